// The main window during a real run: closing asks first, "取消" keeps the
// window and the run, "退出" ends both; the language button is off meanwhile.
#include "BenchPage.h"
#include "../records/RecordFixture.h"

#include "config/GlobalClass.h"
#include "config/ToolPaths.h"
#include "ui/ConfirmQuitWnd.h"
#include "ui/MainWnd.h"
#include "UsbBoot/UsbBootBurn.h"

#include <QApplication>
#include <QTimer>

#include <signal.h>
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

    // The window of the executable's own folder with one board burning.
    struct RunningWindow
    {
        std::unique_ptr<bench::VirtualBench> vb;
        std::unique_ptr<MainWnd> wnd;
        ImageBurnWnd* page = nullptr;
        QPushButton* language = nullptr;
        bench::VirtualBoard* board = nullptr;
    };

    static void StartRun(RunningWindow& r)
    {
        // The window's page works in the executable's own folder.
        const QString tool = QCoreApplication::applicationDirPath();
        QDir(tool + "/images").removeRecursively();
        QDir().mkpath(tool + "/config");
        QVERIFY(bench::writeShippedBootLoaderSets(tool + "/images"));
        QVERIFY(bench::writeImageSet(tool + "/src"));
        {
            QFile f(tool + "/config/InitPara.xml");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(Settings("./src", 2, 0));
        }
        QVERIFY(QDir::setCurrent(tool));
        GlobalClass::GetInstance();

        bench::BenchSettings settings;
        settings.imagesDir = tool + "/images";
        settings.emmcBytesPerSecond = 128 * 1024;   // a run that lasts
        r.vb = std::make_unique<bench::VirtualBench>(settings);
        QVERIFY2(r.vb->isValid(), qPrintable(r.vb->errorString()));

        r.wnd = std::make_unique<MainWnd>(nullptr);
        r.wnd->show();
        r.page = r.wnd->findChild<ImageBurnWnd*>("objPage0");
        QVERIFY(r.page);
        auto* start = r.page->findChild<QPushButton*>("StartBurn");
        r.language = r.wnd->findChild<QPushButton*>("btnMenu_Language");
        QVERIFY(start && r.language);

        bench::BoardOptions o;
        o.usbPath = "1-3.2";
        o.plugged = false;
        r.board = r.vb->addBoard(o);
        r.board->plugConsole();
        QTRY_VERIFY_WITH_TIMEOUT(PortBusyProbe().IsBusy(r.board->consoleLocation(), r.board->consoleName()), kWaitMs);
        r.board->plugUsb();
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);

        QMetaObject::invokeMethod(r.page, "ConfirmStart");
        QVERIFY(r.page->IsRunning());
        QVERIFY(!r.language->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(r.board->state(), bench::BoardState::Burning, kWaitMs);
    }

    // The board that was burning when the window quit has its run record,
    // failed with the reason "quit" (the newest record of the tool folder).
    static void ExpectQuitRecord()
    {
        recfix::Reader reader(ToolPaths::RecordsDatabase(QCoreApplication::applicationDirPath()));
        QVERIFY(reader.IsOpen());
        const QList<RunRecord> recs = reader.All();
        QVERIFY(!recs.isEmpty());
        QCOMPARE(recs.first().strDevPath, QStringLiteral("1-3.2"));
        QCOMPARE(recs.first().strResult, QStringLiteral("fail"));
        QCOMPARE(recs.first().strReasonKey, QStringLiteral("quit"));
    }

    static bool QuitQuestionShown()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ConfirmQuitWnd*>(w) && w->isVisible())
                return true;
        }
        return false;
    }

private slots:
    void closingDuringRun()
    {
        RunningWindow r;
        StartRun(r);
        if (QTest::currentTestFailed())
            return;

        AnswerQuitQuestion("objBtnCancel");
        QVERIFY(!r.wnd->close());
        QVERIFY(r.wnd->isVisible());
        QVERIFY(r.page->IsRunning());

        AnswerQuitQuestion("objBtnQuit");
        QVERIFY(r.wnd->close());
        QVERIFY(!r.page->IsRunning());
        // The page stops the service and its workers with the window.
        r.wnd.reset();
        QVERIFY(!UsbBootBurn::IsRunning());
        ExpectQuitRecord();
    }

    // Termination and hang-up during a run close the window as "退出" does,
    // without asking (nobody may be there to answer); a question already up
    // is answered "退出". The settings are written as the page goes.
    void quitSignalDuringRun_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("questionUp");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, question up") << int(SIGTERM) << true;
    }

    void quitSignalDuringRun()
    {
        QFETCH(int, sig);
        QFETCH(bool, questionUp);
        RunningWindow r;
        StartRun(r);
        if (QTest::currentTestFailed())
            return;
        const QString strSettings = QCoreApplication::applicationDirPath() + "/config/InitPara.xml";
        QVERIFY(QFile::remove(strSettings));

        bool bShown = false;
        if (questionUp) {
            // The signal comes while the question waits for an answer.
            QTimer::singleShot(50, [&] {
                bShown = QuitQuestionShown();
                ::raise(sig);
            });
            QVERIFY(r.wnd->close());
            QVERIFY(bShown);
        } else {
            ::raise(sig);
            QTRY_VERIFY_WITH_TIMEOUT(!r.wnd->isVisible(), kWaitMs);
            QVERIFY(!QuitQuestionShown());
        }
        r.wnd.reset();
        QVERIFY(!UsbBootBurn::IsRunning());
        QFile f(strSettings);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("<devcnt>1</devcnt>"));
        ExpectQuitRecord();
    }
};

QTEST_MAIN(TestE2eMainWnd)
#include "tst_e2e_mainwnd.moc"
