// The device rows of the main window with boards in them: every row of the
// tree is 30 pixels high, and a language switch after a run re-texts the rows'
// detail buttons and their finished and failed progress texts.
#include "BenchPage.h"

#include "config/GlobalClass.h"
#include "config/Language.h"
#include "ui/MainWnd.h"

#include <QApplication>
#include <QProgressBar>
#include <QTranslator>
#include <QTreeWidgetItemIterator>
#include <QtTest>

using namespace e2e;

namespace {
// Delivers queued LanguageChange events at once, so texts can be compared right after SetLanguage;
// events of other types stay queued. A further pass picks up a LanguageChange that handling an
// earlier one has posted.
void FlushLanguageChange()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}
}

// The helpers look rows up through pTree on every call, so none of them may run before
// rowsWithBoards has set it.
class TestE2eRows : public QObject
{
    Q_OBJECT

    QTreeWidget* pTree = nullptr;

    // Device rows are children of the first port item: column 1 holds the path, column 2 the row
    // widget. Returns null when no row has the path.
    QWidget* RowWidget(const QString& strPath) const
    {
        QTreeWidgetItem* pPort = pTree->topLevelItem(0)->child(0);
        for (int i = 0; i < pPort->childCount(); ++i)
            if (pPort->child(i)->text(1) == strPath)
                return pTree->itemWidget(pPort->child(i), 2);
        return nullptr;
    }
    // Column 3 reads "1" for a ready board. A path without a row counts as not ready, so this can
    // be polled before the board shows up.
    bool IsReady(const QString& strPath) const
    {
        QTreeWidgetItem* pPort = pTree->topLevelItem(0)->child(0);
        for (int i = 0; i < pPort->childCount(); ++i)
            if (pPort->child(i)->text(1) == strPath)
                return pPort->child(i)->text(3) == "1";
        return false;
    }
    // Gives the bar's format string, or an empty one while the path has no row, which lets the
    // polling checks simply try again.
    QString BarText(const QString& strPath) const
    {
        QWidget* pRow = RowWidget(strPath);
        return pRow ? pRow->findChild<QProgressBar*>("objProgressBar")->format() : QString();
    }
    QPushButton* DetailButton(const QString& strPath) const
    {
        QWidget* pRow = RowWidget(strPath);
        return pRow ? pRow->findChild<QPushButton*>("objShowLog") : nullptr;
    }
    // Every row of the tree, boards or not, is 30 pixels high, and the row
    // widgets fit in them without squeezing their buttons.
    void CheckRowHeights(int iBoards) const
    {
        int iRows = 0;
        int iWidgets = 0;
        // The iterator also visits items in collapsed branches, whose visual rectangle is empty,
        // so the height check requires the tree to be expanded too.
        for (QTreeWidgetItemIterator it(pTree); *it; ++it, ++iRows) {
            QCOMPARE(pTree->visualItemRect(*it).height(), 30);
            if (QWidget* pRow = pTree->itemWidget(*it, 2)) {
                ++iWidgets;
                QVERIFY(pRow->height() <= 30);
                auto* pButton = pRow->findChild<QPushButton*>("objShowLog");
                QVERIFY(pButton->height() >= pButton->sizeHint().height());
            }
        }
        // The 12 takes in the parent items and the device rows without a board; only rows with a
        // board have a widget.
        QCOMPARE(iRows, 12);
        QCOMPARE(iWidgets, iBoards);
    }

private slots:
    void rowsWithBoards()
    {
        const QString tool = QCoreApplication::applicationDirPath();
        // The folder lies beside the executable and outlives the test, so images of an earlier run
        // have to go first.
        QDir(tool + "/images").removeRecursively();
        QDir().mkpath(tool + "/config");
        QVERIFY(bench::writeShippedBootLoaderSets(tool + "/images"));
        QVERIFY(bench::writeImageSet(tool + "/src"));
        {
            QFile f(tool + "/config/InitPara.xml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Settings("./src", 2, 0));
        }
        // The settings name the image set as ./src, which leads to the set written above only from
        // this folder.
        QVERIFY(QDir::setCurrent(tool));
        // Language and translator are in place before the window is built, so its first texts are
        // already looked up in Chinese.
        GlobalClass::GetInstance()->iLanguage = LANGUAGE_ZH;
        QTranslator translator;
        QVERIFY(translator.load(":/style/language/tool_zh.qm"));
        QCoreApplication::installTranslator(&translator);

        bench::BenchSettings settings;
        settings.imagesDir = tool + "/images";
        bench::VirtualBench vb(settings);
        QVERIFY2(vb.isValid(), qPrintable(vb.errorString()));

        auto wnd = std::make_unique<MainWnd>(nullptr);
        wnd->SetTranslator(&translator);
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
        auto* page = wnd->findChild<ImageBurnWnd*>("objPage0");
        auto* start = page->findChild<QPushButton*>("StartBurn");
        pTree = page->findChild<QTreeWidget*>("objDevTree");
        QVERIFY(page && start && pTree);

        const QStringList paths{"1-3.1", "1-3.2"};
        for (const QString& path : paths) {
            bench::BoardOptions o;
            o.usbPath = path;
            // The board starts unplugged: its console must be in use before USB appears, and its
            // row ready before the next board is added.
            o.plugged = false;
            bench::VirtualBoard* b = vb.addBoard(o);
            b->plugConsole();
            QTRY_VERIFY_WITH_TIMEOUT(PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()), kWaitMs);
            b->plugUsb();
            QTRY_VERIFY_WITH_TIMEOUT(IsReady(path), kWaitMs);
            // Only 1-3.2 gets the fault, so a single run leaves one finished and one failed row.
            if (path == paths.last()) {
                bench::Fault f;
                f.kind = bench::FaultKind::CrcVerifyFailed;
                f.stage = bench::Stage::BurnImage;
                f.index = 3;
                b->addFault(f);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);
        CheckRowHeights(2);

        // Called on the page's own thread, the method runs before invokeMethod returns, so
        // IsRunning can be checked on the next line.
        QMetaObject::invokeMethod(page, "ConfirmStart");
        QVERIFY(page->IsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!page->IsRunning(), 120000);
        QTRY_COMPARE(BarText(paths[0]), QString("烧写完成(100%)"));
        // Only the start is compared, as the number in the brackets depends on where the burn
        // failed.
        QTRY_VERIFY2(BarText(paths[1]).startsWith("烧写失败("), qPrintable(BarText(paths[1])));
        QCOMPARE(DetailButton(paths[0])->text(), QString(" 详细 "));

        // After a run, English everywhere in the rows; then Chinese again.
        const QString strFailedNumber = BarText(paths[1]).mid(4);
        wnd->SetLanguage(LANGUAGE_EN);
        FlushLanguageChange();
        QCOMPARE(BarText(paths[0]), QString("Burn finished(100%)"));
        // The Chinese prefix is four characters, so mid(4) keeps the rest: 烧写失败(40%) would leave
        // (40%) and have to become Burn failed(40%).
        QCOMPARE(BarText(paths[1]), "Burn failed" + strFailedNumber);
        for (const QString& path : paths) {
            QCOMPARE(DetailButton(path)->text(), QString(" Detail "));
            QCOMPARE(DetailButton(path)->toolTip(), QString("Detail log"));
        }
        // The button's size hint follows its text, so the English labels need their own height
        // check.
        CheckRowHeights(2);

        wnd->SetLanguage(LANGUAGE_ZH);
        FlushLanguageChange();
        QCOMPARE(BarText(paths[0]), QString("烧写完成(100%)"));
        QCOMPARE(BarText(paths[1]), "烧写失败" + strFailedNumber);
        QCOMPARE(DetailButton(paths[1])->text(), QString(" 详细 "));

        // The window goes first: it was given a pointer to this local translator, and removing a
        // translator sends another language change.
        wnd.reset();
        QCoreApplication::removeTranslator(&translator);
    }
};

// The test builds widgets, so it needs the full QApplication that this macro creates here.
QTEST_MAIN(TestE2eRows)
#include "tst_e2e_rows.moc"
