// Results that are true and runs that end, end to end on the virtual bench:
// pairing a console with its board, the USB side as a second witness of a
// success, the watchdog, retries, lost consoles and unasked burns. Every
// success the page shows is checked against the board's eMMC.
#include "BenchPage.h"

#include "app/GlobalClass.h"
#include "serial/ComClient.h"
#include "serial/ComClientRow.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest>

using namespace e2e;

class TestE2eTruth : public QObject
{
    Q_OBJECT
    QTemporaryDir work;
    std::unique_ptr<BenchPage> p;

    ComClient* Tracker(int iRow) const
    {
        auto* pRow = qobject_cast<ComClientRow*>(p->Get<QTreeWidget>("objDevTree")->itemWidget(p->Row(iRow), 2));
        return pRow ? pRow->Tracker() : nullptr;
    }
    QString ComOf(const QString& strPath) const
    {
        const int i = p->RowOf(strPath);
        ComClient* pClient = i >= 0 ? Tracker(i) : nullptr;
        return pClient ? pClient->GetComName() : QString();
    }

    // No row says 成功 unless its board's eMMC holds the set.
    void CheckResultsAgainstBoards(bool bWithDevinfo = false)
    {
        for (const QString& row : p->Results()) {
            const QString strPath = row.section('=', 0, 0);
            bench::VirtualBoard* b = p->spBench->board(strPath);
            QVERIFY2(b, qPrintable(row));
            if (row.endsWith("=成功"))
                QVERIFY2(BenchPage::HoldsSet(b, bWithDevinfo), qPrintable(row));
        }
    }

    void SlowEmmc(qint64 llBytesPerSecond)
    {
        bench::BenchSettings s = p->spBench->settings();
        s.emmcBytesPerSecond = llBytesPerSecond;
        p->spBench->setSettings(s);
    }

    // A board whose console is plugged and counted, then put into USB-boot
    // mode, without waiting for it to become ready.
    bench::VirtualBoard* AddBoard(const QString& strPath, bool bPlugUsb = true)
    {
        bench::BoardOptions o;
        o.usbPath = strPath;
        o.plugged = false;
        bench::VirtualBoard* b = p->spBench->addBoard(o);
        b->plugConsole();
        if (!p->WaitFor([&] { return PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()); }))
            return nullptr;
        if (bPlugUsb)
            b->plugUsb();
        return b;
    }

    // Start as the operator does, once the page offers it (the ready count
    // reaches the button a moment after the row shows a board ready).
    void Start()
    {
        QVERIFY(p->WaitFor([&] { return p->Get<QPushButton>("StartBurn")->isEnabled(); }));
        p->ClickStart();
    }

    QString ConsoleLog(const QString& strPath) const
    {
        QFile f(ComClient::MakeLogPath(strPath));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(work.path()));
        QDir().mkpath(work.path() + "/logs");
        GlobalClass::GetInstance();
    }
    void init()
    {
        p = std::make_unique<BenchPage>();
        // Images large enough that a slow eMMC keeps the console silent
        // for several seconds while one is written.
        if (QByteArray(QTest::currentTestFunction()) == "silentConsoleWithUsbDataIsAlive")
            p->iImageScale = 5;
        QVERIFY(p->Create());
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7350成功") && p->LogHas("检测完成"); }));
        QVERIFY(p->WaitFor([&] { return p->ComCount() >= 0; }));
    }
    void cleanup()
    {
        ComClient::SetTimeScale(1.0);
        p->Destroy();
        p.reset();
    }

    // An eleventh board gets no row and its console pairs nobody, before a
    // run and during one; the ten rows keep their consoles and burn.
    void boardsWithoutRowPairNobody()
    {
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            paths << QString("2-4.%1").arg(i + 1);
            QVERIFY2(p->AddReadyBoard(paths.last()), qPrintable(paths.last()));
        }
        bench::VirtualBoard* b11 = AddBoard("2-5.1");
        QVERIFY(b11);
        QVERIFY(b11->waitForState(bench::BoardState::Prompt, kWaitMs));
        QTest::qWait(500);  // its banner has reached the page by now
        QCOMPARE(p->RowOf("2-5.1"), -1);
        for (const QString& strPath : paths)
            QCOMPARE(ComOf(strPath), p->spBench->board(strPath)->consoleName());

        SlowEmmc(256 * 1024);  // the run lasts while a twelfth board boots
        Start();
        QVERIFY(p->spPage->IsRunning());
        bench::VirtualBoard* b12 = AddBoard("2-5.2");
        QVERIFY(b12);
        QVERIFY(b12->waitForState(bench::BoardState::Prompt, kWaitMs));
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));

        QStringList expected;
        for (const QString& strPath : paths) {
            expected << strPath + "=成功";
            QCOMPARE(p->spBench->board(strPath)->burnCommands(), 1);
        }
        expected.sort();
        QCOMPARE(p->Results(), expected);
        CheckResultsAgainstBoards();
        for (bench::VirtualBoard* b : {b11, b12}) {
            QCOMPARE(b->burnCommands(), 0);
            QVERIFY(b->emmc().isEmpty());
        }
    }

    // A stray banner on a paired console (a board printing it again) moves
    // no row: each board is burned once, by its own row.
    void strayBannerPairsNobody()
    {
        bench::VirtualBoard* a = p->AddReadyBoard("1-3");
        bench::VirtualBoard* b = p->AddReadyBoard("1-4");
        QVERIFY(a && b);
        // The banner again on the first board's console, while the second
        // was the last one placed.
        a->print("U-Boot 2019.04 VQ7350 USB U-Boot\r\n");
        QVERIFY(p->WaitFor([&] { return ConsoleLog("1-3").contains("VQ7350 USB U-Boot\r"); }));
        QTest::qWait(200);
        QCOMPARE(ComOf("1-3"), a->consoleName());
        QCOMPARE(ComOf("1-4"), b->consoleName());
        Start();
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), QStringList({"1-3=成功", "1-4=成功"}));
        QCOMPARE(a->burnCommands(), 1);
        QCOMPARE(b->burnCommands(), 1);
        CheckResultsAgainstBoards();
    }

    // Two boards booting at the same time (their banners come late): each
    // row gets its own board's console, and the ready messages say so.
    void boardsBootingTogether()
    {
        bench::BenchSettings s = p->spBench->settings();
        s.bootDelayMs = 2500;
        p->spBench->setSettings(s);
        bench::VirtualBoard* a = AddBoard("1-5", false);
        bench::VirtualBoard* b = AddBoard("1-6", false);
        QVERIFY(a && b);
        a->plugUsb();
        QVERIFY(p->WaitFor([&] { return p->RowOf("1-5") >= 0; }));
        b->plugUsb();
        QVERIFY(p->WaitFor([&] { return p->IsReady("1-5") && p->IsReady("1-6"); }));
        QCOMPARE(ComOf("1-5"), a->consoleName());
        QCOMPARE(ComOf("1-6"), b->consoleName());
        QVERIFY(p->LogHas(QString("设备 1-5-%1 已在USBBOOT模式").arg(a->consoleName())));
        QVERIFY(p->LogHas(QString("设备 1-6-%1 已在USBBOOT模式").arg(b->consoleName())));
        Start();
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), QStringList({"1-5=成功", "1-6=成功"}));
        CheckResultsAgainstBoards();
    }

    // A large image written slowly keeps the console silent for longer than
    // the watchdog's limit; the data still going to the board over USB shows
    // it alive.
    void silentConsoleWithUsbDataIsAlive()
    {
        bench::VirtualBoard* b = p->AddReadyBoard("1-7");
        QVERIFY(b);
        SlowEmmc(512 * 1024);              // the 6 MiB image takes 12 s, a piece every 2 s
        Start();
        // Once the first image is written (the burn command's own check is
        // long past by then), the watchdog's 60 s floor becomes 6 s; the next
        // console line arms it so.
        QVERIFY(p->WaitFor([&] { return b->emmc().size() >= 1 || !p->spPage->IsRunning(); }, 60000));
        if (b->emmc().isEmpty())
            p->Explain(b, "no image written");
        QVERIFY(!b->emmc().isEmpty());
        ComClient::SetTimeScale(0.1);
        b->print("\r\n");
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), QStringList({"1-7=成功"}));
        CheckResultsAgainstBoards();
        QVERIFY(!p->LogHas("请检查1-7-COM两端连线是否稳固"));
    }

    // A board that answers every burn command with its own prompt is given
    // up after a few repetitions: the run ends by itself.
    void boardThatNeverBurnsEndsTheRun()
    {
        bench::VirtualBoard* b = p->AddReadyBoard("1-8");
        bench::VirtualBoard* c = p->AddReadyBoard("1-9");
        QVERIFY(b && c);
        bench::Fault f;
        f.kind = bench::FaultKind::VortalPrompt;
        f.stage = bench::Stage::BurnCommand;
        f.count = 1000;
        b->addFault(f);
        ComClient::SetTimeScale(0.4);  // the check after each command: 2 s
        Start();
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 180000));
        QCOMPARE(p->Results(), QStringList({"1-8=失败", "1-9=成功"}));
        QCOMPARE(b->burnCommands(), 1 + BurnRules::kMaxBurnRetries);
        QVERIFY(p->LogHas("请检查1-8-COM两端连线是否稳固"));
        CheckResultsAgainstBoards();
    }

    // A console cable pulled during the burn fails its board at once (not
    // through the watchdog, a minute later), every time.
    void lostConsolesNoticedAtOnce()
    {
        QList<bench::VirtualBoard*> boards;
        for (int i = 0; i < 4; ++i) {
            boards << p->AddReadyBoard(QString("1-%1").arg(10 + i));
            QVERIFY(boards.last());
            bench::Fault f;
            f.kind = bench::FaultKind::ConsoleUnplug;
            f.stage = bench::Stage::BurnImage;
            f.index = 2 + i % 2;
            boards.last()->addFault(f);
        }
        Start();
        // Well inside the watchdog's 60 s.
        QVERIFY(p->WaitFor([&] { return !p->spPage->IsRunning(); }, 40000));
        QCOMPARE(p->Results(), QStringList({"1-10=失败", "1-11=失败", "1-12=失败", "1-13=失败"}));
        for (int i = 0; i < 4; ++i)
            QVERIFY(p->LogHas(QString("请检查1-%1-COM两端连线是否稳固").arg(10 + i)));
    }

    // A start that fails at its refresh ends there: a later check of a new
    // folder does not start a burn nobody asked for.
    void failedStartBurnsNothingLater()
    {
        bench::VirtualBoard* b = p->AddReadyBoard("1-14");
        QVERIFY(b);
        QVERIFY(p->WaitFor([&] { return p->Get<QPushButton>("StartBurn")->isEnabled(); }));
        const QByteArray part = [&] {
            QFile f(p->strSource + "/emmc_part_list");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(QFile::remove(p->strSource + "/emmc_part_list"));
        p->spLog->clear();
        Start();
        QVERIFY(!p->spPage->IsRunning());
        QVERIFY(p->WaitFor([&] { return p->LogHas("eMMC: 路径无效,请重新【浏览】路径"); }));

        // The operator puts the list back and chooses the folder again.
        QFile f(p->strSource + "/emmc_part_list");
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(part) == part.size());
        f.close();
        p->spLog->clear();
        QTimer accept;
        QObject::connect(&accept, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                    d->setDirectory(p->strSource);
                    QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
                }
            }
        });
        accept.start(50);
        p->Get<QPushButton>("BtnBrowse")->click();
        accept.stop();
        QVERIFY(p->WaitFor([&] { return p->LogHas("检测完成"); }));
        QTest::qWait(300);  // what the check's end queued has been delivered
        QVERIFY(!p->spPage->IsRunning());
        QCOMPARE(b->burnCommands(), 0);
        QCOMPARE(p->Get<QTableWidget>("objOkDevs")->rowCount(), 0);
    }
};

QTEST_MAIN(TestE2eTruth)
#include "tst_e2e_truth.moc"
