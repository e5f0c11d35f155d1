// The main window during a real run: closing asks first, "取消" keeps the
// window and the run, "退出" ends both; the language button is off meanwhile.
#include "BenchPage.h"

#include "app/GlobalClass.h"
#include "ui/ConfirmQuitWnd.h"
#include "ui/MainWnd.h"
#include "UsbBoot/UsbBootBurn.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

using namespace e2e;

class TestE2eMainWnd : public QObject
{
    Q_OBJECT

    // Answers the quit question as soon as it is up.
    static void AnswerQuitQuestion(const char* button)
    {
        QTimer::singleShot(50, [button] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dlg = qobject_cast<ConfirmQuitWnd*>(w)) {
                    if (dlg->isVisible()) {
                        dlg->findChild<QPushButton*>(button)->click();
                        return;
                    }
                }
            }
            AnswerQuitQuestion(button);
        });
    }

private slots:
    void closingDuringRun()
    {
        // The window's page works in the executable's own folder.
        const QString tool = QCoreApplication::applicationDirPath();
        QDir(tool + "/images").removeRecursively();
        QDir().mkpath(tool + "/config");
        QVERIFY(bench::writeShippedBootLoaderSets(tool + "/images"));
        QVERIFY(bench::writeImageSet(tool + "/src"));
        {
            QFile f(tool + "/config/InitPara.xml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Settings("./src", 2, 0));
        }
        QVERIFY(QDir::setCurrent(tool));
        GlobalClass::GetInstance();

        bench::BenchSettings settings;
        settings.imagesDir = tool + "/images";
        settings.emmcBytesPerSecond = 128 * 1024;   // a run that lasts
        bench::VirtualBench vb(settings);
        QVERIFY2(vb.isValid(), qPrintable(vb.errorString()));

        auto wnd = std::make_unique<MainWnd>(nullptr);
        wnd->show();
        auto* page = wnd->findChild<ImageBurnWnd*>("objPage0");
        auto* start = page->findChild<QPushButton*>("StartBurn");
        auto* language = wnd->findChild<QPushButton*>("btnMenu_Language");
        QVERIFY(page && start && language);

        bench::BoardOptions o;
        o.usbPath = "1-3.2";
        o.plugged = false;
        bench::VirtualBoard* b = vb.addBoard(o);
        b->plugConsole();
        QTRY_VERIFY_WITH_TIMEOUT(PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()), kWaitMs);
        b->plugUsb();
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);

        QMetaObject::invokeMethod(page, "ConfirmStart");
        QVERIFY(page->IsRunning());
        QVERIFY(!language->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(b->state(), bench::BoardState::Burning, kWaitMs);

        AnswerQuitQuestion("objBtnCancel");
        QVERIFY(!wnd->close());
        QVERIFY(wnd->isVisible());
        QVERIFY(page->IsRunning());

        AnswerQuitQuestion("objBtnQuit");
        QVERIFY(wnd->close());
        // The page stops the service and its workers with the window.
        wnd.reset();
        QVERIFY(!UsbBootBurn::IsRunning());
    }
};

QTEST_MAIN(TestE2eMainWnd)
#include "tst_e2e_mainwnd.moc"
