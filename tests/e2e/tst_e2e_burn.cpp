// The whole bench end to end: boards served over USB, paired with their
// consoles, burned together, results counted; faults; rows, chips, settings.
#include "BenchPage.h"

#include "config/GlobalClass.h"
#include "config/Language.h"
#include "serial/ComClient.h"

#include <QApplication>
#include <QtTest>

using namespace e2e;

// Drives the burn page through its own widgets against virtual boards and checks three sides of
// the outcome: what the page shows, what it logged and what landed on the boards' eMMC. For each
// test or data row, init() builds a fresh page and bench in a temporary tool folder and waits
// until both are settled, and cleanup() takes them down again. A typical test adds ready boards,
// arms faults or changes files, clicks start, then waits for IsRunning() to drop before it reads
// results. The waits run this thread's event loop, so the page keeps working while a test blocks.
// Only the working directory and the GlobalClass singleton carry over between tests.
class TestE2eBurn : public QObject
{
    Q_OBJECT
    QTemporaryDir work;
    // The fixture of the current test. Two tests destroy its page early; Destroy() copes with that
    // because resetting an empty unique_ptr does nothing.
    std::unique_ptr<BenchPage> p;

private slots:
    // Qt Test runs this once before the tests, and a failure here skips them all.
    void initTestCase()
    {
        // Diagnostic and per-board logs go below the working directory.
        QVERIFY(QDir::setCurrent(work.path()));
        GlobalClass::GetInstance();
    }
    // Also runs before each data row. The tests may start only after the chip choice and the image
    // check have been logged and the COM label has been filled in.
    void init()
    {
        p = std::make_unique<BenchPage>();
        QVERIFY(p->Create());
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7350成功") && p->LogHas("检测完成"); }));
        // ComCount() gives -1 while the label holds no number and 0 for the "no port" text, so an
        // empty bench passes here too.
        QVERIFY(p->WaitFor([&] { return p->ComCount() >= 0; }));
    }
    void cleanup()
    {
        p->Destroy();
        p.reset();
    }

    void allBoardsBurn_data()
    {
        QTest::addColumn<int>("iBoards");
        QTest::addColumn<bool>("bEraseDevinfo");
        QTest::newRow("ten boards") << 10 << false;
        QTest::newRow("erase devinfo") << 2 << true;
    }
    void allBoardsBurn()
    {
        // The fetched names must match the column names in the _data function, because Qt looks
        // them up by string at run time.
        QFETCH(int, iBoards);
        QFETCH(bool, bEraseDevinfo);
        p->Get<QCheckBox>("objCheckDevinfo")->setChecked(bEraseDevinfo);

        QList<bench::VirtualBoard*> boards;
        for (int i = 0; i < iBoards; ++i) {
            // Spreads the boards over two buses and several hubs without repeating a path: i = 0
            // gives 1-3.1, i = 1 gives 2-3.2, i = 4 gives 1-4.1 and i = 9 gives 2-5.2.
            const QString path = QString("%1-%2.%3").arg(1 + i % 2).arg(3 + i / 4).arg(1 + i % 4);
            bench::VirtualBoard* b = p->AddReadyBoard(path);
            QVERIFY2(b, qPrintable(path));
            boards << b;
        }
        QVERIFY(p->WaitFor([&] { return p->Get<QPushButton>("StartBurn")->isEnabled(); }));
        QVERIFY(p->WaitFor([&] { return p->Text("objDevStatus").contains(QString::number(iBoards)); }));

        // Attached before the click so that the signal sent at the start of the run is counted as
        // well; the test expects two by the end, the last one carrying true.
        QSignalSpy edit(p->spPage.get(), &ImageBurnWnd::SendEdit);
        p->ClickStart();
        // Checked without a wait: the run has to be under way by the time the clicks return.
        QVERIFY(p->spPage->IsRunning());
        QCOMPARE(p->Text("StartBurn"), QString(" 烧写中 "));
        QVERIFY(!p->Get<QPushButton>("BtnBrowse")->isEnabled());
        QCOMPARE(p->Text("objSum"), QString::number(iBoards));

        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QStringList expected;
        for (bench::VirtualBoard* b : boards) {
            expected << b->usbPath() + "=成功";
            // Exactly one burn command per board, so a silent retry would fail the test even if
            // the burn succeeded.
            QCOMPARE(b->burnCommands(), 1);
            // With devinfo erased the eMMC must hold three identical images including devinfo on
            // sd2, otherwise exactly two and no devinfo.
            QVERIFY2(BenchPage::HoldsSet(b, bEraseDevinfo), qPrintable(b->usbPath()));
            QVERIFY2(b->errors().isEmpty(), qPrintable(b->errors().join("; ")));
        }
        // Results() returns its rows sorted, since boards may finish in any order, so the expected
        // list has to be sorted the same way.
        expected.sort();
        QCOMPARE(p->Results(), expected);
        QCOMPARE(p->Text("objSuccessNum"), QString::number(iBoards));
        QCOMPARE(p->Text("objFailedNum"), QString("0"));
        QCOMPARE(p->Text("objSum"), QString::number(iBoards));
        QCOMPARE(p->Text("StartBurn"), QString("启动烧写"));
        QVERIFY(p->Get<QPushButton>("BtnBrowse")->isEnabled());
        QCOMPARE(edit.count(), 2);
        QCOMPARE(edit.last().value(0).toBool(), true);

        // The staged part list is in its GPT form.
        QFile parts(p->strImages + "/eMMCimg/emmc_part_list");
        QVERIFY(parts.open(QIODevice::ReadOnly));
        QVERIFY(parts.readLine().startsWith("#GPT"));
    }

    void mixedFaults()
    {
        using bench::FaultKind;
        using bench::Stage;
        // One board with one fault, and whether its burn should still end in success.
        struct Case {
            const char* path;
            FaultKind kind;
            Stage stage;
            int index;
            int count;
            bool bSuccess;
        };
        const Case cases[] = {
            {"1-1", FaultKind::UsbUnplug, Stage::BurnImage, 3, 1, false},
            {"1-2", FaultKind::ConsoleUnplug, Stage::BurnImage, 3, 1, false},
            {"1-3", FaultKind::CrcVerifyFailed, Stage::BurnImage, 2, 1, false},
            {"1-4", FaultKind::SilentAfterBurnCmd, Stage::BurnCommand, 0, 1, false},
            {"1-5", FaultKind::VortalPrompt, Stage::BurnCommand, 0, 2, true},
            {"1-6", FaultKind::ConsoleFlood, Stage::BurnImage, 2, 200000, true},
        };
        QStringList expected;
        QMap<QString, bench::VirtualBoard*> boards;
        for (const Case& c : cases) {
            bench::VirtualBoard* b = p->AddReadyBoard(c.path);
            QVERIFY2(b, c.path);
            bench::Fault f;
            f.kind = c.kind;
            f.stage = c.stage;
            f.index = c.index;
            f.count = c.count;
            // Armed after the board is ready but before the start, so the fault strikes within the
            // run and not during AddReadyBoard().
            b->addFault(f);
            boards[c.path] = b;
            expected << QString(c.path) + (c.bSuccess ? "=成功" : "=失败");
        }
        expected.sort();
        QVERIFY(p->WaitFor([&] { return p->Get<QPushButton>("StartBurn")->isEnabled(); }));
        p->ClickStart();
        QVERIFY(p->spPage->IsRunning());

        // The run ends by itself once every board has reported.
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), expected);
        QCOMPARE(p->Text("objSuccessNum"), QString("2"));
        QCOMPARE(p->Text("objFailedNum"), QString("4"));
        QCOMPARE(p->Text("objSum"), QString("6"));
        // No success without the set really on the eMMC.
        for (const QString& row : p->Results())
            if (row.endsWith("=成功"))
                QVERIFY2(BenchPage::HoldsSet(boards[row.section('=', 0, 0)], false), qPrintable(row));
        // The fault is set to occur twice, so success takes at least a third burn command.
        QVERIFY(boards["1-5"]->burnCommands() >= 3);
    }

    void rowsForBoards()
    {
        // Eleven boards: the eleventh gets no row, the ten keep theirs.
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            paths << QString("2-4.%1").arg(i + 1);
            QVERIFY(p->AddReadyBoard(paths.last()));
        }
        // Added directly, because AddReadyBoard() would wait for a ready row that this board must
        // never get.
        bench::BoardOptions o;
        o.usbPath = "2-5";
        bench::VirtualBoard* b11 = p->spBench->addBoard(o);
        QVERIFY(p->WaitFor([&] { return p->LogHas("接入设备 2-5"); }));
        // The absence of a row can't be waited for, so the page gets half a second in which it
        // could wrongly add one.
        QTest::qWait(500);
        QCOMPARE(p->RowOf("2-5"), -1);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(p->Row(i)->text(1), paths[i]);
        // Takes the extra board away so that it can't compete for the rows freed below.
        b11->unplugUsb();

        // Outside a run a board that left frees its row; coming back it takes
        // the first free row.
        bench::VirtualBoard* b3 = p->spBench->board(paths[2]);
        bench::VirtualBoard* b5 = p->spBench->board(paths[4]);
        b5->unplugUsb();
        QVERIFY(p->WaitFor([&] { return p->RowOf(paths[4]) < 0; }));
        b3->unplugUsb();
        QVERIFY(p->WaitFor([&] { return p->RowOf(paths[2]) < 0; }));
        b5->plugUsb();
        // Row 4 was freed before row 2, yet the board that had row 4 comes back in row 2: the
        // lowest free index wins, not the board's old row or the one freed first.
        QVERIFY(p->WaitFor([&] { return p->RowOf(paths[4]) == 2; }));

        // A result from a board outside a run adds no row.
        QMetaObject::invokeMethod(p->spPage.get(), "UpdateBurnStatus", Q_ARG(QString, paths[0]), Q_ARG(bool, false));
        QCOMPARE(p->Get<QTableWidget>("objOkDevs")->rowCount(), 0);
    }

    void returningBoardKeepsItsRowDuringRun()
    {
        bench::VirtualBoard* a = p->AddReadyBoard("1-7");
        bench::VirtualBoard* b = p->AddReadyBoard("1-8");
        QVERIFY(a && b);
        bench::Fault f;
        f.kind = bench::FaultKind::UsbUnplug;
        f.stage = bench::Stage::BurnImage;
        f.index = 3;
        a->addFault(f);
        // A slow eMMC keeps the other board, and so the run, going meanwhile.
        bench::BenchSettings s = p->spBench->settings();
        s.emmcBytesPerSecond = 256 * 1024;
        p->spBench->setSettings(s);
        p->ClickStart();
        QVERIFY(p->WaitFor([&] { return a->state() == bench::BoardState::Off; }));
        // Column 3 is the ready flag that IsReady() reads. It drops to "0" while column 1 still
        // holds the path.
        QVERIFY(p->WaitFor([&] { return p->Row(0)->text(3) == "0"; }));
        // During the run the row keeps the board's ID; back in USB-boot mode
        // it gets that row again.
        QVERIFY(p->spPage->IsRunning());
        QCOMPARE(p->RowOf("1-7"), 0);
        a->plugUsb();
        QVERIFY(p->WaitFor([&] { return p->LogHas("接入设备 1-7") && p->spLog->count() > 0; }));
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->RowOf("1-7"), 0);
        // Coming back doesn't rescue the board: its failure stands, and it is listed once.
        QCOMPARE(p->Results(), QStringList({"1-7=失败", "1-8=成功"}));
    }

    void chipSwitch()
    {
        // Refused while a board is ready: the radio snaps back.
        bench::VirtualBoard* b = p->AddReadyBoard("1-3.2");
        QVERIFY(b);
        p->Get<QRadioButton>("objVQ7310")->click();
        // Read right after the click, so the refusal has to be logged within the click itself.
        QVERIFY(p->LogHas("要切换芯片类型，请先移除ID列存在的设备(Reset/下电)"));
        QVERIFY(p->Get<QRadioButton>("objVQ7350")->isChecked());

        // With no ready board the service restarts for the new product id and
        // the chip's boot-loader set is staged.
        b->unplugUsb();
        b->unplugConsole();
        // Both conditions must hold before the next click, or the switch could be refused again.
        QVERIFY(p->WaitFor([&] { return p->RowOf("1-3.2") < 0 && p->Text("objDevStatus").contains("未检测到设备"); }));
        p->spLog->clear();
        p->Get<QRadioButton>("objVQ7310")->click();
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7310成功"); }));
        QFile staged(p->strImages + "/gen3_uboot.bin.usb");
        QFile shipped(p->strImages + "/UBoot_SDK/UBoot_VQ7310/gen3_uboot.bin.usb");
        // The file is compared as soon as success is logged, so staging must be complete by then.
        QVERIFY(staged.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
        QCOMPARE(staged.readAll(), shipped.readAll());

        // This board still has the previous chip's product id. It is plugged in before the
        // matching one, so by the time that one is ready the service has had time to open it
        // wrongly; the open count must stay 0.
        bench::VirtualBoard* old = p->spBench->addBoard("1-9", bench::Chip::VQ7350);
        QVERIFY(p->AddReadyBoard("1-10", 0xB2));
        QCOMPARE(old->usbOpens(), 0);
    }

    void touchedImageRestartsByItself()
    {
        QVERIFY(p->AddReadyBoard("1-4"));
        QVERIFY(p->WaitFor([&] { return p->Get<QPushButton>("StartBurn")->isEnabled(); }));
        // The operator's image changes after its check.
        QFile img(p->strSource + "/system.subimg");
        QVERIFY(img.open(QIODevice::ReadWrite));
        // Moves only the timestamp, a full minute ahead so that coarse file times still show a
        // change. The content stays valid, which lets the burn succeed later.
        img.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        img.close();
        // init() already waited for the same "检测完成" message, so the old entries must go or the
        // check below would prove nothing.
        p->spLog->clear();
        p->ClickStart();
        QVERIFY(!p->spPage->IsRunning());
        // Re-checked and re-staged, then started without a second click.
        QVERIFY(p->WaitFor([&] { return p->spPage->IsRunning(); }));
        QVERIFY(p->LogHas("检测完成"));
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), QStringList({"1-4=成功"}));
    }

    void closingStopsStaging()
    {
        // Many files make a staging copy that lasts; the page closes meanwhile.
        const int iFiles = 20000;
        // Zero-padded names, such as extra00042.bin, in the operator's image folder.
        for (int i = 0; i < iFiles; ++i) {
            QFile f(p->strSource + QString("/extra%1.bin").arg(i, 5, 10, QChar('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QFile img(p->strSource + "/boot.subimg");
        QVERIFY(img.open(QIODevice::ReadWrite));
        img.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        img.close();
        p->spLog->clear();
        // A start finds the changed image and has the set checked and staged again.
        QMetaObject::invokeMethod(p->spPage.get(), "ConfirmStart");
        QVERIFY(p->WaitFor([&] { return p->LogHas("eMMC:正在对镜像文件进行检测，请稍等..."); }));
        // The page goes before the log record, because its threads may emit into the record until
        // they have ended.
        p->spPage.reset();
        p->spLog.reset();
        // A finished copy would hold the 20000 extra files plus the images, so any count below
        // iFiles shows that closing cut it short.
        const int iStaged = QDir(p->strImages + "/eMMCimg").entryList(QDir::Files).size();
        QVERIFY2(iStaged < iFiles, qPrintable(QString::number(iStaged)));
    }

    void settingsWrittenAtClose()
    {
        p->Get<QCheckBox>("objCheckAutoRst")->setChecked(true);
        p->Get<QRadioButton>("objVQ7330")->click();
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7330成功"); }));
        const QString strXml = p->strTool + "/config/InitPara.xml";
        // Destroying the page is what triggers the write, so the file is opened only afterwards.
        p->spPage.reset();
        QFile f(strXml);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        // The fixture wrote pid 177, chiptype 2 and autorst 0, so these three values prove that
        // the changes were saved, while mdk must come through unchanged.
        QVERIFY2(xml.contains("pid=\"176\""), xml.constData());
        QVERIFY(xml.contains("chiptype=\"1\""));
        QVERIFY(xml.contains("autorst=\"1\""));
        QVERIFY(xml.contains("mdk=\"1\""));
        // "./" is resolved against the tool folder.
        QVERIFY(xml.contains(("imagepath=\"" + p->strTool + "/src\"").toUtf8()));
        QVERIFY(xml.contains(("socpath=\"" + p->strTool + "/soc\"").toUtf8()));
    }

    void languageRetextsStatusLabels()
    {
        QVERIFY(p->AddReadyBoard("1-3"));
        QVERIFY(p->WaitFor([&] { return p->Text("objDevStatus").contains("检测到设备 1 个"); }));
        auto global = GlobalClass::GetInstance();
        global->iLanguage = LANGUAGE_EN;
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers before it returns, so the labels can be compared without waiting.
        QApplication::sendEvent(p->spPage.get(), &change);
        QCOMPARE(p->Text("objDevStatus"), QString(" 1 device(s) found "));
        QCOMPARE(p->Text("objComStatus"), QString("1 com(s) found"));
        // The singleton outlives this page, so the language is put back for the pages of later
        // tests as well as for the comparisons below.
        global->iLanguage = LANGUAGE_ZH;
        QApplication::sendEvent(p->spPage.get(), &change);
        QCOMPARE(p->Text("objDevStatus"), QString("检测到设备1个"));
        QCOMPARE(p->Text("objComStatus"), QString("串口 1 个  "));
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestE2eBurn)
#include "tst_e2e_burn.moc"
