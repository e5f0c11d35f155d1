// The console rules of a burn on their own: chunks and timer expiries in,
// decisions out, with no threads, timers or widgets.
#include "serial/BurnRules.h"

#include <QtTest>

namespace {

QList<ImageItem> Items(const QStringList& lstNames, const QList<qint64>& lstWeights)
{
    QList<ImageItem> lst;
    for (int i = 0; i < lstNames.size(); ++i)
        lst << ImageItem{lstNames[i], lstWeights.value(i), QString()};
    return lst;
}

const QString kBanner = QStringLiteral("U-Boot 2020.04 (USB U-Boot)\r");
const QString kPrompt = QStringLiteral("Err:  serial\r=> ");
const QString kDone = QStringLiteral("CMD_PART: list2emmc success");
const QString kMarker = QStringLiteral("write image data success!");

// A board at its prompt, burning three images of 10, 30 and 60 thousand units.
BurnRules Burning(bool bAutoReset = false)
{
    BurnRules rules;
    rules.SetItems(100000, Items({"a.subimg", "b.subimg", "c.subimg"}, {10000, 30000, 60000}));
    rules.OnChunk(kBanner, true);
    rules.OnChunk(kPrompt, true);
    rules.OnBurnCommand(bAutoReset);
    return rules;
}

} // namespace

class TestBurnRules : public QObject
{
    Q_OBJECT

private slots:
    // Readiness needs the prompt and "Err:  " while the start timer runs.
    void promptRules_data()
    {
        QTest::addColumn<QStringList>("lstChunks");
        QTest::addColumn<bool>("bTimer");
        QTest::addColumn<bool>("bReady");
        QTest::newRow("banner, then prompt") << QStringList{kBanner, kPrompt} << true << true;
        QTest::newRow("prompt split") << QStringList{kBanner, "Err:  se", "rial\r=", "> "} << true << true;
        QTest::newRow("no Err") << QStringList{kBanner, "=> "} << true << false;
        QTest::newRow("one space after Err:") << QStringList{kBanner, "Err: serial\r=> "} << true << false;
        QTest::newRow("after the start timer") << QStringList{kBanner, kPrompt} << false << false;
    }
    void promptRules()
    {
        QFETCH(QStringList, lstChunks);
        QFETCH(bool, bTimer);
        QFETCH(bool, bReady);
        BurnRules rules;
        bool bSeen = false;
        for (const QString& s : lstChunks)
            bSeen = rules.OnChunk(s, bTimer).bReady || bSeen;
        QCOMPARE(bSeen, bReady);
        QCOMPARE(rules.State(), bReady ? int(BurnRules::STATE_READY) : int(BurnRules::STATE_IDLE));
        QCOMPARE(rules.OnStartTimerExpired(), !bReady);
    }

    // Every marker, split at every position over two chunks, counts once.
    void markersSplitAtEveryPosition_data()
    {
        QTest::addColumn<QString>("strText");
        QTest::addColumn<int>("eExpect");   // 0 progress, 1 failure (transfer), 2 failure (no burn command), 3 console done
        QTest::newRow("image written") << QString("sd1: " + kMarker + "\r") << 0;
        QTest::newRow("usage manual") << QString("usage manual\r") << 1;
        QTest::newRow("tftp2emmc") << QString("tftp2emmc\r") << 1;
        QTest::newRow("CRC") << QString("CRC verify failed\r") << 1;
        QTest::newRow("unknown command") << QString("Unknown command 'l2emmc' - try 'help'\r") << 2;
        QTest::newRow("completion") << QString(kDone + "\r") << 3;
    }
    void markersSplitAtEveryPosition()
    {
        QFETCH(QString, strText);
        QFETCH(int, eExpect);
        for (int iCut = 0; iCut <= strText.size(); ++iCut) {
            BurnRules rules = Burning();
            const BurnRules::ChunkResult r1 = rules.OnChunk(strText.left(iCut), false);
            const BurnRules::ChunkResult r2 = rules.OnChunk(strText.mid(iCut), false);
            const QByteArray what = QByteArray::number(iCut);
            QVERIFY2((r1.bProgress || r2.bProgress) == (eExpect == 0), what);
            QVERIFY2(r1.bProgress + r2.bProgress <= 1, what);
            QVERIFY2((r1.bFailed || r2.bFailed) == (eExpect == 1 || eExpect == 2), what);
            QVERIFY2((r1.bConsoleDone || r2.bConsoleDone) == (eExpect == 3), what);
            if (eExpect == 0)
                QCOMPARE(rules.Progress(), 10.0f);
            if (eExpect == 1 || eExpect == 2)
                QCOMPARE(int((r1.bFailed ? r1 : r2).eReason),
                         int(eExpect == 1 ? FailReason::TransferError : FailReason::UBootCannotBurn));
        }
    }

    // An error marker wins over the completion marker in the same chunk;
    // after the end nothing more counts.
    void errorBeatsCompletion()
    {
        BurnRules rules = Burning();
        const BurnRules::ChunkResult r = rules.OnChunk("usage manual\r" + kDone + "\r", false);
        QVERIFY(r.bFailed);
        QVERIFY(!r.bConsoleDone);
        QCOMPARE(rules.State(), int(BurnRules::STATE_FAILED));
        QVERIFY(!rules.OnChunk(kDone, false).bConsoleDone);
    }

    // The console's completion is only half: the USB side must have served
    // every image of the list (format steps fetch nothing).
    void witness_data()
    {
        QTest::addColumn<QStringList>("lstServed");
        QTest::addColumn<QStringList>("lstMissing");
        QTest::newRow("all served") << QStringList{"eMMCimg/emmc_part_list", "eMMCimg/a.subimg", "eMMCimg/b.subimg",
                                                   "eMMCimg/c.subimg"}
                                    << QStringList();
        QTest::newRow("other spellings") << QStringList{"./eMMCimg//a.subimg", "eMMCimg/./b.subimg", "eMMCimg/c.subimg"}
                                         << QStringList();
        QTest::newRow("one missing") << QStringList{"eMMCimg/a.subimg", "eMMCimg/c.subimg"} << QStringList{"b.subimg"};
        QTest::newRow("another folder") << QStringList{"a.subimg", "other/b.subimg", "eMMCimg/c.subimg"}
                                        << QStringList{"a.subimg", "b.subimg"};
        QTest::newRow("nothing") << QStringList() << QStringList{"a.subimg", "b.subimg", "c.subimg"};
    }
    void witness()
    {
        QFETCH(QStringList, lstServed);
        QFETCH(QStringList, lstMissing);
        BurnRules rules;
        rules.SetItems(100, Items({"a.subimg", "b.subimg", "sd4", "c.subimg"}, {10, 20, 30, 40}));
        std::vector<std::string> served;
        for (const QString& s : lstServed)
            served.push_back(s.toStdString());
        QCOMPARE(rules.MissingImages(served), lstMissing);
    }

    void completion_data()
    {
        QTest::addColumn<bool>("bUsbAgrees");
        QTest::newRow("USB agrees") << true;
        QTest::newRow("USB disagrees") << false;
    }
    void completion()
    {
        QFETCH(bool, bUsbAgrees);
        BurnRules rules = Burning(true);
        BurnRules::ChunkResult r = rules.OnChunk(kDone + "\r", false);
        QVERIFY(r.bConsoleDone);
        QVERIFY(!r.bPromptAfterDone);
        // Waiting for the USB side: still burning, no further check, no watchdog.
        QCOMPARE(rules.State(), int(BurnRules::STATE_BURNING));
        QVERIFY(rules.Completing());
        QCOMPARE(rules.WatchdogLimitMs(), qint64(0));
        QCOMPARE(rules.OnBurnCheck(QStringLiteral("Vortal> ")), BurnRules::BurnCheck::Nothing);
        r = rules.OnChunk(QStringLiteral("=> "), false);
        QVERIFY(r.bPromptAfterDone);
        rules.Complete(bUsbAgrees);
        QCOMPARE(rules.State(), int(bUsbAgrees ? BurnRules::STATE_DONE : BurnRules::STATE_FAILED));
        QCOMPARE(rules.Progress() == 100.0f, bUsbAgrees);
        QVERIFY(rules.OnChunk(QStringLiteral("resetting ...\r"), false).bResetting == bUsbAgrees);
    }

    // The prompt in the completion chunk itself, after the marker, counts.
    void promptInCompletionChunk()
    {
        BurnRules rules = Burning(true);
        QVERIFY(rules.OnChunk(QStringLiteral("CMD_PART: list2e"), false).bPromptAfterDone == false);
        const BurnRules::ChunkResult r = rules.OnChunk(QStringLiteral("mmc success\r=> "), false);
        QVERIFY(r.bConsoleDone);
        QVERIFY(r.bPromptAfterDone);
        // A prompt before the marker does not.
        BurnRules other = Burning(true);
        QVERIFY(!other.OnChunk("=> " + kDone + "\r", false).bPromptAfterDone);
    }

    // The board's own prompt after the burn command has it sent again, a few
    // times only; no output at all means a loose console cable.
    void burnCheckAndRetryCap()
    {
        BurnRules rules = Burning();
        QCOMPARE(rules.OnBurnCheck(QString()), BurnRules::BurnCheck::Silent);
        QCOMPARE(rules.OnBurnCheck(QStringLiteral("reading a.subimg\r")), BurnRules::BurnCheck::Nothing);
        // The prompt must be where the board's text ends: the board sits there.
        QCOMPARE(rules.OnBurnCheck(QStringLiteral("Vortal> l2emmc eMMCimg\rreading a.subimg\r")),
                 BurnRules::BurnCheck::Nothing);
        for (int i = 0; i < BurnRules::kMaxBurnRetries; ++i) {
            QCOMPARE(rules.OnBurnCheck(QStringLiteral("Vortal> ")), BurnRules::BurnCheck::Retry);
            rules.OnBurnCommand(true);
        }
        QCOMPARE(rules.OnBurnCheck(QStringLiteral("Vortal> ")), BurnRules::BurnCheck::Exhausted);
        // A new burn from the page starts the count afresh.
        rules.OnChunk(kBanner, true);
        rules.OnChunk(kPrompt, true);
        rules.OnBurnCommand(false);
        QCOMPARE(rules.OnBurnCheck(QStringLiteral("Vortal> ")), BurnRules::BurnCheck::Retry);
    }

    // The watchdog's limit follows the image being written; it fires only
    // when the console and the USB side have both been silent that long.
    void watchdog_data()
    {
        QTest::addColumn<qint64>("llNow");
        QTest::addColumn<qint64>("llConsole");
        QTest::addColumn<qint64>("llUsb");
        QTest::addColumn<qint64>("llWait");
        const qint64 L = 60000;
        QTest::newRow("both fresh") << qint64(1000000) << qint64(1000000) << qint64(999000) << L;
        QTest::newRow("console silent, USB busy") << qint64(1000000) << qint64(100) << qint64(999990) << L - 10;
        QTest::newRow("USB silent, console busy") << qint64(1000000) << qint64(990000) << qint64(0) << L - 10000;
        QTest::newRow("both silent past the limit") << qint64(1000000) << qint64(900000) << qint64(930000) << qint64(0);
        QTest::newRow("exactly the limit") << qint64(1000000) << qint64(940000) << qint64(0) << qint64(0);
    }
    void watchdog()
    {
        QFETCH(qint64, llNow);
        QFETCH(qint64, llConsole);
        QFETCH(qint64, llUsb);
        QFETCH(qint64, llWait);
        QCOMPARE(BurnRules::WatchdogWaitMs(llNow, llConsole, llUsb, 60000), llWait);
    }

    void watchdogLimitFollowsImage()
    {
        BurnRules rules;
        // 400 MiB: three times its expected 82 s at 5000 KiB/s.
        rules.SetItems(500 * 1024, Items({"small.subimg", "big.subimg"}, {1000, 400 * 1024}));
        QCOMPARE(rules.WatchdogLimitMs(), qint64(0));  // no burn
        rules.OnChunk(kBanner, true);
        rules.OnChunk(kPrompt, true);
        rules.OnBurnCommand(false);
        QCOMPARE(rules.WatchdogLimitMs(), BurnRules::kWatchdogMinMs);
        rules.OnChunk("sd1: " + kMarker + "\r", false);
        QCOMPARE(rules.WatchdogLimitMs(), qint64(400 * 1024) * 1000 / BurnRules::kStepWeight * 3);
    }

    // The estimate moves the bar by the step weight each second and stops
    // below the value the next marker gives.
    void estimate()
    {
        BurnRules rules = Burning();
        float fShow = 0;
        QVERIFY(!rules.Estimate(0, &fShow));  // nothing written yet: next target 0
        rules.OnChunk(kMarker, false);
        QCOMPARE(rules.Progress(), 10.0f);
        QCOMPARE(rules.NextTarget(), 40);
        QList<float> shown;
        for (int t = 0; rules.Estimate(t, &fShow); ++t)
            if (fShow >= 0)
                shown << fShow;
        QCOMPARE(shown, (QList<float>{10, 15, 20, 25, 30, 35}));
        // Losing the board during a run keeps the bar's value; outside a run 0.
        rules.OnLost(true, 35.0f);
        QCOMPARE(rules.State(), int(BurnRules::STATE_FAILED));
        QCOMPARE(rules.Progress(), 35.0f);
        QVERIFY(!rules.Estimate(0, &fShow));
    }
};

QTEST_GUILESS_MAIN(TestBurnRules)
#include "tst_burnrules.moc"
