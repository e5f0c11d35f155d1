// The burn tracker driven through its slots with console chunks, the way the
// port monitor and the burn page call it.
#include "TrackerFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString kDev = QStringLiteral("1-3.2");
const QString kCom = QStringLiteral("ttyUSB0");

QString ReadAll(const QString& strPath)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace

class TestComClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkDir> spWork;

    std::unique_ptr<ComClient> MakeRow(RowRecord& rec, const QList<qint64>& lstWeights = {10000, 30000, 60000})
    {
        auto spRow = std::make_unique<ComClient>();
        rec.Attach(spRow.get());
        const QList<ImageItem> lst = MakeItems(lstWeights);
        spRow->SetImageInfo(TotalOf(lst), lst);
        return spRow;
    }

    // Places a board in the row and brings it to the prompt, as the page and
    // the monitor do.
    static void MakeReady(ComClient& row, RowRecord& rec)
    {
        row.SetDevPath(kDev);
        row.SetChipIndex(0);
        emit row.StartTimer();
        row.SetComName(kCom);
        row.GetComMsg(kCom, QString::fromLatin1(kBootChunk));
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstStart.isEmpty(), 10000);
        QCOMPARE(rec.lstStart.last(), std::make_pair(kDev, int(ComClient::START_READY)));
        QCOMPARE(row.GetBurnState(), int(ComClient::STATE_READY));
    }

    // Resets the bar and gives the burn command, as the page and the monitor
    // do, and lets the resulting repaint arrive.
    static void StartBurn(ComClient& row, bool bAutoRst = false)
    {
        row.ResetClientProc(kDev);
        row.WriteDevCmd(kCom, 0, bAutoRst);
        row.GetComMsg(kCom, QStringLiteral("l2emmc eMMCimg\r"));  // the board echoes the command
        QTest::qWait(300);
    }

private slots:
    void init()
    {
        spWork = std::make_unique<WorkDir>();
        ComClient::SetTimeScale(1.0);
    }
    void cleanup()
    {
        ComClient::SetTimeScale(1.0);
        spWork.reset();
    }

    void logPathNamesDayAndBoard()
    {
        const QString strExpected = QDir::currentPath() + "/logs/soc-" +
                                    QDate::currentDate().toString("yyyy-MM-dd") + "-1-3.2.log";
        QCOMPARE(ComClient::MakeLogPath(kDev), strExpected);
    }

    // Chunks of another port, or any chunk while the row holds no board,
    // change nothing and are not logged.
    void foreignChunksAreDropped_data()
    {
        QTest::addColumn<bool>("bWithBoard");
        QTest::addColumn<QString>("strPort");
        QTest::newRow("other port") << true << QStringLiteral("ttyUSB1");
        QTest::newRow("free row") << false << kCom;
    }
    void foreignChunksAreDropped()
    {
        QFETCH(bool, bWithBoard);
        QFETCH(QString, strPort);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        if (bWithBoard)
            spRow->SetDevPath(kDev);
        spRow->SetComName(kCom);
        emit spRow->StartTimer();
        spRow->GetComMsg(strPort, QString::fromLatin1(kBootChunk));
        QTest::qWait(300);
        QCOMPARE(rec.Signals(), 0);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_IDLE));
        QVERIFY(!QFile::exists(ComClient::MakeLogPath(kDev)));
    }

    void promptMakesReady_data()
    {
        QTest::addColumn<QStringList>("lstChunks");
        QTest::addColumn<bool>("bReady");
        QTest::newRow("banner and prompt") << QStringList{QString::fromLatin1(kBootChunk)} << true;
        QTest::newRow("prompt before Err") << QStringList{"USB U-Boot\r=> ", "Err:  serial"} << true;
        QTest::newRow("both split over chunks")
            << QStringList{"USB U-Boot\rEr", "r: ", " serial\r=", "> "} << true;
        QTest::newRow("prompt without Err") << QStringList{"USB U-Boot\rIn: serial\r=> "} << false;
        QTest::newRow("Err with one blank") << QStringList{"USB U-Boot\rErr: serial\r=> "} << false;
        QTest::newRow("Err without prompt") << QStringList{"USB U-Boot\rErr:  serial\r"} << false;
        QTest::newRow("wrong letter case") << QStringList{"USB U-Boot\rERR:  serial\r=> "} << false;
    }
    // The tracker's threads carry the board's path in their names once the
    // board's console has spoken (top -H, gdb and the benchmarks list them).
    void threadsNamedAfterTheBoard()
    {
        auto ThreadNames = [] {
            QStringList lst;
            for (const QString& strTask : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile f(QStringLiteral("/proc/self/task/%1/comm").arg(strTask));
                if (f.open(QIODevice::ReadOnly))
                    lst << QString::fromUtf8(f.readAll()).trimmed();
            }
            return lst;
        };
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        QTRY_VERIFY_WITH_TIMEOUT(ThreadNames().contains(QStringLiteral("parse ") + kDev), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ThreadNames().contains(QStringLiteral("clog ") + kDev), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ThreadNames().contains(QStringLiteral("prog ") + kDev), 10000);
    }

    void promptMakesReady()
    {
        QFETCH(QStringList, lstChunks);
        QFETCH(bool, bReady);
        ComClient::SetTimeScale(bReady ? 1.0 : 0.1);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        spRow->SetDevPath(kDev);
        emit spRow->StartTimer();
        spRow->SetComName(kCom);
        for (const QString& s : lstChunks)
            spRow->GetComMsg(kCom, s);
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, 10000);
        if (bReady) {
            QCOMPARE(rec.lstStart[0], std::make_pair(kDev, 2));
            QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_READY));
            QCOMPARE(rec.lstLog.size(), 1);
            QCOMPARE(rec.lstLog[0], std::make_pair(QStringLiteral("设备 1-3.2-ttyUSB0 已在USBBOOT模式"), true));
            // The start timer was stopped: no "not booted" report follows.
            QTest::qWait(300);
            QCOMPARE(rec.lstStart.size(), 1);
        } else {
            QCOMPARE(rec.lstStart[0], std::make_pair(kDev, 1));
            QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_NO_UBOOT));
            QCOMPARE(rec.lstLog.size(), 1);
            QCOMPARE(rec.lstLog[0], std::make_pair(QStringLiteral("设备 1-3.2 请重新进USBBOOT模式"), false));
        }
    }

    // Text that arrives once the start timer has expired does not count.
    void promptAfterExpiryDoesNotCount()
    {
        ComClient::SetTimeScale(0.05);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        spRow->SetDevPath(kDev);
        emit spRow->StartTimer();
        spRow->SetComName(kCom);
        spRow->GetComMsg(kCom, "USB U-Boot\r=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, 10000);
        QCOMPARE(rec.lstStart[0].second, 1);
        spRow->GetComMsg(kCom, "Err:  serial\r=> ");
        QTest::qWait(300);
        QCOMPARE(rec.lstStart.size(), 1);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_NO_UBOOT));
    }

    // Chip index 1 waits twice as long for the prompt.
    void startTimeDependsOnChip_data()
    {
        QTest::addColumn<int>("iChip");
        QTest::addColumn<int>("iAtLeastMs");
        QTest::newRow("VQ7310") << 0 << 450;
        QTest::newRow("VQ7330") << 1 << 900;
        QTest::newRow("VQ7350") << 2 << 450;
    }
    void startTimeDependsOnChip()
    {
        QFETCH(int, iChip);
        QFETCH(int, iAtLeastMs);
        ComClient::SetTimeScale(0.1);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        spRow->SetDevPath(kDev);
        spRow->SetChipIndex(static_cast<quint8>(iChip));
        QElapsedTimer t;
        t.start();
        emit spRow->StartTimer();
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, 10000);
        QVERIFY2(t.elapsed() >= iAtLeastMs, qPrintable(QString::number(t.elapsed())));
        if (iChip != 1)
            QVERIFY(t.elapsed() < 900 + 5000);
        QCOMPARE(rec.lstStart[0].second, 1);
    }

    // The burn button restarts the start timer.
    void burnButtonRestartsStartTimer()
    {
        ComClient::SetTimeScale(0.05);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        spRow->SetDevPath(kDev);
        QVERIFY(QMetaObject::invokeMethod(spRow.get(), "BurnBtnClicked"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, 10000);
        QCOMPARE(rec.lstStart[0].second, 1);
    }

    // Three items of 10, 30 and 60 thousand units: 10, the estimate to 35 and
    // hold, 40, the estimate up to 95 and hold, then 100 on completion.
    void progressAndEstimate()
    {
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.05);  // 50 ms estimate tick
        StartBurn(*spRow);
        QCOMPARE(rec.lstLog.last(), std::make_pair(QStringLiteral("设备 1-3.2 启动烧写"), true));
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));

        auto checkRun = [&](int iFrom, float fFirst, float fHold) {
            QTRY_VERIFY_WITH_TIMEOUT(rec.lstProc.size() > iFrom && rec.lstProc.last() == fHold, 15000);
            QTest::qWait(400);  // eight more ticks: the bar holds
            const QList<float> lst = rec.lstProc.mid(iFrom);
            QCOMPARE(lst.first(), fFirst);
            QCOMPARE(lst.last(), fHold);
            for (int i = 0; i < lst.size(); ++i) {
                QVERIFY2(std::fmod(lst[i], 5.0f) == 0.0f, qPrintable(QString::number(lst[i])));
                QVERIFY(lst[i] >= fFirst && lst[i] <= fHold);
                if (i > 0)
                    QVERIFY(lst[i] >= lst[i - 1]);
            }
            // Every step of 5 was shown.
            for (float f = fFirst; f <= fHold; f += 5.0f)
                QVERIFY2(lst.contains(f), qPrintable(QString::number(f)));
        };

        int iFrom = rec.lstProc.size();
        spRow->GetComMsg(kCom, QString("part0 ") + kMarker + "\r");
        checkRun(iFrom, 10.0f, 35.0f);
        iFrom = rec.lstProc.size();
        spRow->GetComMsg(kCom, QString("part1 ") + kMarker + "\r");
        checkRun(iFrom, 40.0f, 95.0f);
        iFrom = rec.lstProc.size();
        spRow->GetComMsg(kCom, QString("part2 ") + kMarker + "\r");
        QTest::qWait(300);
        // The last item reaches 100 by weight but the bar waits for completion.
        QVERIFY(rec.lstProc.mid(iFrom).isEmpty());
        ServeImages(kDev, 3);
        spRow->GetComMsg(kCom, QString(kDone) + "\r=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, false));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstProc.last(), 100.0f, 10000);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_DONE));
        QCOMPARE(rec.lstLog.last(), std::make_pair(QStringLiteral("设备 1-3.2 镜像烧写完成,请退出USBBOOT模式"), true));
        QVERIFY(rec.lstReset.isEmpty());
    }

    // Markers, however they fall into chunks, move the items they confirm.
    void markersMoveItems_data()
    {
        QTest::addColumn<QList<qint64>>("lstWeights");
        QTest::addColumn<QStringList>("lstChunks");
        QTest::addColumn<float>("fExpected");
        const QString m = QString::fromLatin1(kMarker);
        QTest::newRow("two in one chunk") << QList<qint64>{10000, 30000, 60000} << QStringList{m + "\r" + m + "\r"}
                                          << 40.0f;
        QTest::newRow("split over chunks")
            << QList<qint64>{10000, 30000, 60000} << QStringList{"write image da", "ta succ", "ess!\r"} << 10.0f;
        QTest::newRow("split, then one more")
            << QList<qint64>{10000, 30000, 60000} << QStringList{"xx write image data su", "ccess!\r" + m} << 40.0f;
        QTest::newRow("tiny first item shows 1") << QList<qint64>{500, 99500} << QStringList{m} << 1.0f;
        QTest::newRow("more markers than items") << QList<qint64>{50000, 50000} << QStringList{m + m + m} << 100.0f;
        QTest::newRow("no total weight shows 1") << QList<qint64>{0, 0} << QStringList{m} << 1.0f;
    }
    void markersMoveItems()
    {
        QFETCH(QList<qint64>, lstWeights);
        QFETCH(QStringList, lstChunks);
        QFETCH(float, fExpected);
        ComClient::SetTimeScale(20.0);  // no estimate tick during the check
        RowRecord rec;
        auto spRow = MakeRow(rec, lstWeights);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        StartBurn(*spRow);
        QCOMPARE(rec.lstProc.last(), 0.0f);
        const int iFrom = rec.lstProc.size();
        for (const QString& s : lstChunks)
            spRow->GetComMsg(kCom, s);
        if (fExpected == 100.0f) {
            // A full bar by weight is not drawn before the completion marker.
            QTest::qWait(300);
            QCOMPARE(rec.lstProc.size(), iFrom);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(rec.lstProc.size() > iFrom, 10000);
        QTest::qWait(200);
        QCOMPARE(rec.lstProc.mid(iFrom).first(), fExpected);
        QCOMPARE(rec.lstProc.last(), fExpected);
    }

    // Markers printed before the row was paired (before "USB U-Boot") do not count.
    void bannerStartsCountingAfresh()
    {
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        spRow->GetComMsg(kCom, QString(kMarker) + "\r");
        spRow->GetComMsg(kCom, QStringLiteral("usb u-boot again\r=> "));
        QTest::qWait(300);  // both are parsed before the burn command
        StartBurn(*spRow);
        QCOMPARE(rec.lstProc.last(), 0.0f);
        const int iFrom = rec.lstProc.size();
        spRow->GetComMsg(kCom, QString(kMarker) + "\r");
        QTRY_VERIFY_WITH_TIMEOUT(rec.lstProc.size() > iFrom, 10000);
        QCOMPARE(rec.lstProc.last(), 10.0f);
    }

    void burnOutcome_data()
    {
        QTest::addColumn<QString>("strChunk");
        QTest::addColumn<int>("iServed");   // images the USB side served whole (of three)
        QTest::addColumn<int>("eReason");
        QTest::addColumn<QString>("strMessage");
        const QString strUsb = QStringLiteral("设备 1-3.2 USB数据传输错误，请检查USB连线是否稳固");
        const QString strDone = QStringLiteral("设备 1-3.2 镜像烧写完成,请退出USBBOOT模式");
        const int eTransfer = int(FailReason::TransferError);
        QTest::newRow("usage manual") << "Err: usage manual\r=> " << 3 << eTransfer << strUsb;
        QTest::newRow("tftp2emmc") << "tftp2emmc - write\r=> " << 3 << eTransfer << strUsb;
        QTest::newRow("CRC") << "part1 CRC verify failed\r" << 3 << eTransfer << strUsb;
        QTest::newRow("error and completion in one chunk")
            << QString("usage manual\r") + kDone + "\r" << 3 << eTransfer << strUsb;
        QTest::newRow("completion") << QString(kDone) + "\r=> " << 3 << int(FailReason::None) << strDone;
        QTest::newRow("completion split") << "CMD_PART: list2e|mmc success\r" << 3 << int(FailReason::None) << strDone;
        // The console alone never proves a burn: the USB side must have served
        // every image of the list to this board.
        QTest::newRow("completion, nothing served") << QString(kDone) + "\r=> " << 0
                                                    << int(FailReason::WitnessDisagree)
                                                    << QStringLiteral("设备 1-3.2 的USB未传完镜像"
                                                                      "part0.subimg, part1.subimg, part2.subimg，烧写失败");
        QTest::newRow("completion, last image not served") << QString(kDone) + "\r=> " << 2
                                                           << int(FailReason::WitnessDisagree)
                                                           << QStringLiteral("设备 1-3.2 的USB未传完镜像part2.subimg，烧写失败");
        QTest::newRow("U-Boot without the burn command")
            << "l2emmc eMMCimg\rUnknown command 'l2emmc' - try 'help'\r=> " << 0 << int(FailReason::UBootCannotBurn)
            << QStringLiteral("设备 1-3.2 的UBoot无烧写功能，请检查芯片类型，UBoot文件是否正确");
    }
    void burnOutcome()
    {
        QFETCH(QString, strChunk);
        QFETCH(int, iServed);
        QFETCH(int, eReason);
        QFETCH(QString, strMessage);
        const bool bFailed = eReason != int(FailReason::None);
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ServeImages(kDev, 3);   // served before the burn command: does not count
        StartBurn(*spRow);
        ServeImages(kDev, iServed, 1000);
        for (const QString& s : strChunk.split('|'))
            spRow->GetComMsg(kCom, s);
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, bFailed));
        QCOMPARE(spRow->GetBurnState(), int(bFailed ? ComClient::STATE_FAILED : ComClient::STATE_DONE));
        QCOMPARE(rec.lstLog.last(), std::make_pair(strMessage, !bFailed));
        // The outcome comes first, with the reason, the message and the bytes
        // served since the command.
        QCOMPARE(rec.lstOutcome.size(), 1);
        QCOMPARE(int(rec.lstOutcome[0].eReason), eReason);
        QCOMPARE(rec.lstOutcome[0].bFailed, bFailed);
        QCOMPARE(rec.lstOutcome[0].strMessage, strMessage);
        QCOMPARE(rec.lstOutcome[0].strComName, kCom);
        QCOMPARE(rec.lstOutcome[0].ullUsbBytes, quint64(iServed) * 1000);
        QVERIFY(rec.lstOrder.indexOf("SendBurnOutcome") < rec.lstOrder.indexOf("SendDevBurnStatus"));
        // Further console output after the end changes nothing.
        spRow->GetComMsg(kCom, QString(kDone) + "\rusage manual\r");
        QTest::qWait(300);
        QCOMPARE(rec.lstBurn.size(), 1);
        // The row keeps its board; the bar's last value is the final one.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstProc.isEmpty(), 10000);
        if (!bFailed)
            QTRY_COMPARE_WITH_TIMEOUT(rec.lstProc.last(), 100.0f, 10000);
        QCOMPARE(spRow->GetDevPath(), kDev);
    }

    // A board burned again after a failed burn counts its markers afresh.
    void reburnAfterErrorCountsAfresh()
    {
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        StartBurn(*spRow);
        spRow->GetComMsg(kCom, QString(kMarker) + "\r" + kMarker + "\r");
        spRow->GetComMsg(kCom, "CRC verify failed\r=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        StartBurn(*spRow);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));
        const int iFrom = rec.lstProc.size();
        spRow->GetComMsg(kCom, QString(kMarker) + "\r");
        QTRY_VERIFY_WITH_TIMEOUT(rec.lstProc.size() > iFrom, 10000);
        QCOMPARE(rec.lstProc.last(), 10.0f);
    }

    // With automatic reset the reset command goes once the board's prompt
    // follows the completion marker (or after a short bound), and it is
    // reported only when the board is seen to reset; one more try otherwise.
    void autoResetAfterCompletion_data()
    {
        QTest::addColumn<QString>("strDone");    // the completion chunk
        QTest::addColumn<QString>("strLater");   // a chunk after the result, if any
        QTest::addColumn<int>("iConfirm");       // 0 text, 1 removal, 2 nothing
        QTest::newRow("prompt with the marker, reset text")
            << QString(kDone) + "\r=> " << QString() << 0;
        QTest::newRow("prompt later, removal") << QString(kDone) + "\r" << QStringLiteral("=> ") << 1;
        QTest::newRow("no prompt, never resets") << QString(kDone) + "\r" << QString() << 2;
    }
    void autoResetAfterCompletion()
    {
        QFETCH(QString, strDone);
        QFETCH(QString, strLater);
        QFETCH(int, iConfirm);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.1);  // prompt bound 300 ms, reset seen within 500 ms
        StartBurn(*spRow, true);
        ServeImages(kDev, 3);
        spRow->GetComMsg(kCom, strDone);
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, false));
        if (!strLater.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(rec.lstReset.isEmpty());  // still waiting for the prompt
            spRow->GetComMsg(kCom, strLater);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstReset.size(), 1, 10000);
        QCOMPARE(rec.lstReset[0], std::make_tuple(kCom, 1, false));
        QVERIFY(rec.lstOrder.indexOf("SendDevBurnStatus") < rec.lstOrder.indexOf("SendRstWrite"));
        // The monitor's report of the command is not yet the reset.
        spRow->WriteDevCmd(kCom, 1, false);
        const auto resetLog = std::make_pair(QStringLiteral("设备 1-3.2 烧写成功，正在退出UBoot模式"), true);
        QVERIFY(!rec.lstLog.contains(resetLog));
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_DONE));

        if (iConfirm == 0) {
            spRow->GetComMsg(kCom, QStringLiteral("resetting ...\r"));
            QTRY_VERIFY_WITH_TIMEOUT(rec.lstLog.contains(resetLog), 10000);
        } else if (iConfirm == 1) {
            spRow->DevAbDisConn(kDev, false);
            QVERIFY(rec.lstLog.contains(resetLog));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rec.lstReset.size(), 2, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(
                rec.lstLog.contains(std::make_pair(QStringLiteral("设备 1-3.2 未能自动退出UBoot模式，请重新上电"), false)),
                10000);
            QVERIFY(!rec.lstLog.contains(resetLog));
        }
        QTest::qWait(700);
        QCOMPARE(rec.lstReset.size(), iConfirm == 2 ? 2 : 1);
        QCOMPARE(rec.lstBurn.size(), 1);
        // The end of the reset is told once, after its message.
        QCOMPARE(rec.lstResetEnded, (QList<std::pair<QString, bool>>{{kDev, iConfirm != 2}}));
        QVERIFY(rec.lstOrder.lastIndexOf("ResetEnded") > rec.lstOrder.lastIndexOf("SendLog"));
        // Other codes and other ports do nothing.
        const int iSignals = rec.Signals();
        spRow->WriteDevCmd(kCom, 5, false);
        spRow->WriteDevCmd("ttyUSB9", 0, false);
        QCOMPARE(rec.Signals(), iSignals);
    }

    // Five seconds after the burn command: the board's own prompt means the
    // command was not taken; no output at all means a loose console cable.
    void burnCommandCheck_data()
    {
        QTest::addColumn<QString>("strAfter");
        QTest::addColumn<int>("iExpect");  // 0 nothing, 1 restart, 2 lost
        QTest::newRow("board prompt") << "l2emmc eMMCimg\rUnknown command\rVortal> " << 1;
        QTest::newRow("board prompt in pieces") << "l2emmc eMMCimg\r\rVor|tal> " << 1;
        QTest::newRow("silent console") << QString() << 2;
        QTest::newRow("transfer running") << "l2emmc eMMCimg\rreading part0\r" << 0;
        QTest::newRow("prompt, but burn already done") << QString(kDone) + "\rVortal> " << 0;
    }
    void burnCommandCheck()
    {
        QFETCH(QString, strAfter);
        QFETCH(int, iExpect);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.1);  // check after 500 ms
        spRow->ResetClientProc(kDev);
        spRow->WriteDevCmd(kCom, 0, false);
        if (!strAfter.isEmpty())
            for (const QString& strPiece : strAfter.split('|'))
                spRow->GetComMsg(kCom, strPiece);
        const int iStarts = rec.lstStart.size();
        QTest::qWait(1500);
        if (iExpect == 1) {
            QCOMPARE(rec.lstRestart.size(), 1);
            QCOMPARE(rec.lstRestart[0], std::make_tuple(kCom, 0, true));
            QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));
            // The monitor writes the command again: a new check follows.
            spRow->WriteDevCmd(kCom, 0, true);
            spRow->GetComMsg(kCom, "Vortal> ");
            QTRY_COMPARE_WITH_TIMEOUT(rec.lstRestart.size(), 2, 10000);
        } else if (iExpect == 2) {
            QVERIFY(rec.lstRestart.isEmpty());
            QCOMPARE(rec.lstLog.last(), std::make_pair(QStringLiteral("请检查1-3.2-COM两端连线是否稳固"), false));
            QCOMPARE(rec.lstStart.mid(iStarts), (QList<std::pair<QString, int>>{{kDev, 6}}));
            QCOMPARE(rec.lstBurn, (QList<std::pair<QString, bool>>{{kDev, true}}));
            QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_FAILED));
            QVERIFY(spRow->GetDevPath().isEmpty());
            QVERIFY(spRow->GetComName().isEmpty());
        } else {
            QVERIFY(rec.lstRestart.isEmpty());
            QCOMPARE(rec.lstStart.size(), iStarts);
        }
    }

    // The check of a burn command that has been overtaken (the board was lost
    // and the row holds the next board) leaves the new board alone.
    void burnCheckAfterRowReused()
    {
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.1);
        spRow->WriteDevCmd(kCom, 0, false);
        spRow->DevAbDisConn(kDev, true);
        spRow->SetDevPath("1-9");
        spRow->SetComName("ttyUSB5");
        const int iStarts = rec.lstStart.size();
        QTest::qWait(1500);
        QCOMPARE(rec.lstStart.size(), iStarts);
        QCOMPARE(rec.lstBurn.size(), 1);
        QCOMPARE(spRow->GetDevPath(), QStringLiteral("1-9"));
    }

    // A burn whose console falls silent is ended by the watchdog like a lost
    // console; its limit follows the size of the image being written.
    void watchdogEndsSilentBurn_data()
    {
        QTest::addColumn<qint64>("llWeight");
        QTest::addColumn<int>("iAliveMs");  // silence that must still be tolerated
        // scale 0.005: the 60 s floor is 300 ms; 1,000,000 KiB allow 3 * 200 s = 3000 ms.
        QTest::newRow("small image: floor") << qint64(1000) << 0;
        QTest::newRow("large image: three times its time") << qint64(1000000) << 1500;
    }
    void watchdogEndsSilentBurn()
    {
        QFETCH(qint64, llWeight);
        QFETCH(int, iAliveMs);
        RowRecord rec;
        auto spRow = MakeRow(rec, {llWeight, llWeight});
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        StartBurn(*spRow);
        spRow->GetComMsg(kCom, "l2emmc eMMCimg\rreading part0\r");
        ComClient::SetTimeScale(0.005);
        spRow->GetComMsg(kCom, "writing part0\r");  // rearms with the short scale
        if (iAliveMs > 0) {
            QTest::qWait(iAliveMs);
            QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 15000);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, true));
        QCOMPARE(rec.lstStart.last(), std::make_pair(kDev, 6));
        QCOMPARE(rec.lstLog.last(), std::make_pair(QStringLiteral("请检查1-3.2-COM两端连线是否稳固"), false));
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_FAILED));
        QVERIFY(spRow->GetDevPath().isEmpty());
        QCOMPARE(rec.lstOutcome.size(), 1);
        QCOMPARE(int(rec.lstOutcome[0].eReason), int(FailReason::Silence));
    }

    // Data still going to the board over USB keeps a burn with a silent
    // console alive; once both are silent the watchdog fires.
    void watchdogSparedByUsbData()
    {
        RowRecord rec;
        auto spRow = MakeRow(rec, {1000, 1000});
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.01);  // floor 600 ms
        StartBurn(*spRow);
        for (int i = 0; i < 12; ++i) {
            ledger_transfer(kDev.toStdString(), 65536);
            QTest::qWait(150);
        }
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));
        QVERIFY(rec.lstBurn.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, true));
        QCOMPARE(int(rec.lstOutcome.value(0).eReason), int(FailReason::Silence));
    }

    // A board that keeps answering the burn command with its own prompt is
    // given up after a few repetitions, so the run ends.
    void burnRetriesAreCapped()
    {
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        ComClient::SetTimeScale(0.02);  // check 100 ms after each command
        // The monitor's part: the repeated command is written and reported
        // back, and the board answers with its prompt again.
        ComClient* pRow = spRow.get();
        QObject::connect(pRow, &ComClient::ReStartBurn, pRow, [pRow](QString strCom, int iOper, bool bAuto) {
            pRow->WriteDevCmd(strCom, iOper, bAuto);
            pRow->GetComMsg(strCom, QStringLiteral("Vortal> "));
        }, Qt::QueuedConnection);
        spRow->ResetClientProc(kDev);
        spRow->WriteDevCmd(kCom, 0, false);
        spRow->GetComMsg(kCom, QStringLiteral("l2emmc eMMCimg\rVortal> "));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 15000);
        QCOMPARE(rec.lstRestart.size(), BurnRules::kMaxBurnRetries);
        QCOMPARE(rec.lstBurn[0], std::make_pair(kDev, true));
        QCOMPARE(int(rec.lstOutcome.value(0).eReason), int(FailReason::RetriesExhausted));
        QVERIFY(rec.lstLog.contains(std::make_pair(QStringLiteral("请检查1-3.2-COM两端连线是否稳固"), false)));
        QVERIFY(spRow->GetDevPath().isEmpty());
        QTest::qWait(500);
        QCOMPARE(rec.lstRestart.size(), BurnRules::kMaxBurnRetries);
    }

    // Console output keeps the watchdog off, and a finished burn disarms it.
    void watchdogSparesLiveAndEndedBurns()
    {
        RowRecord rec;
        auto spRow = MakeRow(rec, {1000, 1000});
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        StartBurn(*spRow);
        ComClient::SetTimeScale(0.01);  // floor 600 ms
        for (int i = 0; i < 12; ++i) {
            spRow->GetComMsg(kCom, QStringLiteral("writing %1\r").arg(i));
            QTest::qWait(150);
        }
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_BURNING));
        QVERIFY(rec.lstBurn.isEmpty());
        ServeImages(kDev, 2);
        spRow->GetComMsg(kCom, QString(kDone) + "\r");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(rec.lstBurn.size(), 1);
        QCOMPARE(rec.lstBurn[0].second, false);
        QCOMPARE(spRow->GetDevPath(), kDev);
    }

    // Losing the port or the board frees the row; during a run the board fails.
    void lossFreesRow_data()
    {
        QTest::addColumn<bool>("bPort");
        QTest::addColumn<bool>("bRunning");
        QTest::newRow("port gone, running") << true << true;
        QTest::newRow("port gone, idle") << true << false;
        QTest::newRow("device gone, running") << false << true;
        QTest::newRow("device gone, idle") << false << false;
    }
    void lossFreesRow()
    {
        QFETCH(bool, bPort);
        QFETCH(bool, bRunning);
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        StartBurn(*spRow);
        spRow->GetComMsg(kCom, QString(kMarker) + "\r");
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstProc.isEmpty() && rec.lstProc.last() >= 10.0f, 10000);
        const int iLogs = rec.lstLog.size();
        const int iStarts = rec.lstStart.size();

        // Keys of other boards and ports are ignored.
        spRow->GetComDisConn("ttyUSB7", bRunning);
        spRow->DevAbDisConn("1-4", bRunning);
        QCOMPARE(rec.lstStart.size(), iStarts);

        if (bPort)
            spRow->GetComDisConn(kCom, bRunning);
        else
            spRow->DevAbDisConn(kDev, bRunning);
        QCOMPARE(rec.lstLog.size(), iLogs + (bPort ? 1 : 0));
        if (bPort)
            QCOMPARE(rec.lstLog.last(), std::make_pair(QStringLiteral("请检查1-3.2-COM两端连线是否稳固"), false));
        QCOMPARE(rec.lstStart.mid(iStarts), (QList<std::pair<QString, int>>{{kDev, 6}}));
        QCOMPARE(rec.lstBurn, bRunning ? (QList<std::pair<QString, bool>>{{kDev, true}})
                                       : (QList<std::pair<QString, bool>>{}));
        QCOMPARE(spRow->GetBurnState(), int(bRunning ? ComClient::STATE_FAILED : ComClient::STATE_NO_UBOOT));
        QVERIFY(spRow->GetDevPath().isEmpty());
        QVERIFY(spRow->GetComName().isEmpty());

        // The freed row ignores the old port's output.
        const int iSignals = rec.Signals();
        spRow->GetComMsg(kCom, QString(kBootChunk));
        QTest::qWait(300);
        QCOMPARE(rec.Signals(), iSignals);
    }

    void resetClientProc()
    {
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstProc.isEmpty(), 10000);
        const int iProcs = rec.lstProc.size();
        spRow->ResetClientProc("1-3.3");
        QTest::qWait(200);
        QCOMPARE(rec.lstProc.size(), iProcs);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_READY));
        spRow->ResetClientProc(kDev);
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstProc.size(), iProcs + 1, 10000);
        QCOMPARE(rec.lstProc.last(), 0.0f);
        QCOMPARE(spRow->GetBurnState(), int(ComClient::STATE_IDLE));
    }

    // The log file holds every chunk the row took in; a header line comes in
    // front of the chunks written while the board was ready.
    void logFileHeaders()
    {
        ComClient::SetTimeScale(20.0);
        RowRecord rec;
        auto spRow = MakeRow(rec);
        spRow->SetDevPath(kDev);
        emit spRow->StartTimer();
        spRow->SetComName("COM7");
        const QString strPath = ComClient::MakeLogPath(kDev);
        spRow->GetComMsg("COM7", "USB U-Boot 2020\r\n");  // state 0: no header
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(strPath), QStringLiteral("USB U-Boot 2020\r\n"), 10000);
        spRow->GetComMsg("COM7", "Err:  serial\r=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(strPath).endsWith("Err:  serial\r=> "), 10000);
        const int iBefore = ReadAll(strPath).size();
        spRow->GetComMsg("COM7", "help\r");  // state 2: header
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(strPath).size() > iBefore, 10000);
        const QString strTail = ReadAll(strPath).mid(iBefore);
        QVERIFY2(QRegularExpression("^---\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dCOM7---\nhelp\r$")
                     .match(strTail)
                     .hasMatch(),
                 qPrintable(strTail));
        spRow->WriteDevCmd("COM7", 0, false);
        const int iBurnAt = ReadAll(strPath).size();
        spRow->GetComMsg("COM7", "中文 reading\r");  // state 3: no header
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(strPath).size() > iBurnAt, 10000);
        QCOMPARE(ReadAll(strPath).mid(iBurnAt), QStringLiteral("中文 reading\r"));
    }

    // Without the logs folder nothing is written, and the row carries on.
    void logFileUnwritable()
    {
        ComClient::SetTimeScale(20.0);
        QDir().rmdir("logs");
        RowRecord rec;
        auto spRow = MakeRow(rec);
        MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
        QTest::qWait(200);
        QVERIFY(!QFile::exists(ComClient::MakeLogPath(kDev)));
        QVERIFY(!QDir("logs").exists());
    }

    // A hostile console: a flood of markers and junk while the row is torn
    // down. The threads end and nothing hangs.
    void destructionWhileBusy()
    {
        for (int iRound = 0; iRound < 3; ++iRound) {
            RowRecord rec;
            auto spRow = MakeRow(rec);
            MakeReady(*spRow, rec);
        RETURN_IF_FAILED();
            StartBurn(*spRow);
            QString strJunk(4096, QChar(0xFFFD));
            for (int i = 0; i < 200; ++i)
                spRow->GetComMsg(kCom, (i % 2) ? strJunk : QString(kMarker).repeated(40));
            spRow.reset();
        }
    }
};

// No QApplication: a tracker needs no widgets and no display.
QTEST_GUILESS_MAIN(TestComClient)
#include "tst_comclient.moc"
