// The burn tracker behind real serial ports on the virtual bench: the port
// monitor and its workers carry the consoles, and, for whole boards, the USB
// boot service serves the boot and the image set. The rows are wired the way
// the burn page wires them.
#include "TrackerFixture.h"

#include "UsbBoot/UsbBootBurn.h"
#include "bench/DemoData.h"
#include "bench/VirtualBench.h"
#include "serial/ComMonitor.h"

#include <QFile>
#include <QtTest>

#include <memory>

using namespace bench;

namespace {

constexpr int kWaitMs = 30000;

QString ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class TestTrackerBench : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkDir> spWork;

    // The page's per-row connections with the monitor, and its pairing rule:
    // the port that shows "USB U-Boot" next belongs to the newest board.
    static void Wire(ComMonitor& mon, ComClient& row)
    {
        QObject::connect(&mon, &ComMonitor::SendComMsg, &row, &ComClient::GetComMsg);
        QObject::connect(&mon, &ComMonitor::SendBurnCmd, &row, &ComClient::WriteDevCmd);
        QObject::connect(&row, &ComClient::ReStartBurn, &mon, &ComMonitor::WriteDevCmd);
        QObject::connect(&row, &ComClient::SendRstWrite, &mon, &ComMonitor::WriteDevCmd);
        QObject::connect(&mon, &ComMonitor::SendCurComName, &row, [&row](QString s) { row.SetComName(s); });
    }

    static void StopUsbService()
    {
        UsbBootBurn usb;
        usb.StopBurn();
        usb.SetDevAttachCallback({});
        usb.SetDevConnCallback({});
    }

    // Stops the service when the test function returns, early on a failed
    // check included, before the rows its callbacks reach are destroyed.
    struct StopUsbOnReturn
    {
        ~StopUsbOnReturn() { StopUsbService(); }
    };

private slots:
    void init() { spWork = std::make_unique<WorkDir>(); }
    void cleanup()
    {
        // Whatever failed: the process-wide USB service must not outlive the
        // test with callbacks into its rows.
        StopUsbService();
        ComClient::SetTimeScale(1.0);
        spWork.reset();
    }

    // A whole board: USB boot, pairing, readiness, the burn with its
    // per-image progress, completion, the automatic reset and the board's
    // departure.
    void wholeBoardBurnsAndResets()
    {
        const QString strImages = spWork->dir.filePath("images");
        QVERIFY(writeBootLoaderSet(strImages, Chip::VQ7350));
        QVERIFY(writeImageSet(strImages + "/eMMCimg"));
        BenchSettings settings;
        settings.imagesDir = strImages;
        settings.emmcBytesPerSecond = 1 << 20;  // the images are written one after another, visibly
        VirtualBench bench(settings);
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));

        ComClient::SetTimeScale(4.0);  // a slow machine still boots within the start time
        RowRecord rec;
        ComClient row;
        rec.Attach(&row);
        // The set's three images and the format step, one marker each.
        QList<ImageItem> lstItems = MakeItems({20000, 30000, 40000, 10000});
        const char* const names[] = {"boot.subimg", "devinfo.subimg", "system.subimg", "sd4"};
        for (int i = 0; i < lstItems.size(); ++i)
            lstItems[i].name = QString::fromLatin1(names[i]);
        row.SetImageInfo(TotalOf(lstItems), lstItems);
        ComMonitor mon;
        Wire(mon, row);
        mon.StartMonitor();

        UsbBootBurn usb;
        StopUsbOnReturn stopOnReturn;
        usb.SetDevAttachCallback([&row](bool bAttached, char* pDevPath) {
            const QString strPath = QString::fromLocal8Bit(pDevPath);
            QMetaObject::invokeMethod(
                &row,
                [&row, bAttached, strPath] {
                    if (bAttached) {
                        row.SetDevPath(strPath);
                        row.SetChipIndex(2);
                        emit row.StartTimer();
                    } else {
                        row.DevAbDisConn(strPath, false);
                    }
                },
                Qt::QueuedConnection);
        });
        usb.StartBurn(kBoardVendorId, productIdOf(Chip::VQ7350), (strImages + "/").toStdString());

        VirtualBoard* pBoard = bench.addBoard("1-3.2", Chip::VQ7350);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstStart.isEmpty(), kWaitMs);
        QCOMPARE(rec.lstStart[0], std::make_pair(QStringLiteral("1-3.2"), 2));
        QCOMPARE(row.GetComName(), pBoard->consoleName());
        QCOMPARE(rec.lstLog[0].first, QStringLiteral("设备 1-3.2-%1 已在USBBOOT模式").arg(pBoard->consoleName()));

        row.ResetClientProc("1-3.2");
        mon.WriteDevCmd(row.GetComName(), 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstBurn.isEmpty(), kWaitMs);
        QCOMPARE(rec.lstBurn[0], std::make_pair(QStringLiteral("1-3.2"), false));
        QCOMPARE(pBoard->emmc().size(), 4);
        // The images moved the bar: 20 and 50 by weight, then 90 (unless the
        // format step's marker follows at once), then 100.
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstProc.last(), 100.0f, kWaitMs);
        for (float f : {20.0f, 50.0f})
            QVERIFY2(rec.lstProc.contains(f), qPrintable(QString::number(f)));
        for (int i = rec.lstProc.indexOf(20.0f) + 1; i < rec.lstProc.size(); ++i)
            QVERIFY(rec.lstProc[i] >= rec.lstProc[i - 1]);

        // The automatic reset: the monitor writes "reset" and the row logs it.
        QTRY_COMPARE_WITH_TIMEOUT(pBoard->resets(), 1, kWaitMs);
        QVERIFY(pBoard->consoleReceived().contains("reset\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstLog.isEmpty() && rec.lstLog.last().first ==
                                                              QStringLiteral("设备 1-3.2 烧写成功，正在退出UBoot模式"),
                                 kWaitMs);
        // The board leaves USB: the row is freed.
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.last(), std::make_pair(QStringLiteral("1-3.2"), 6), kWaitMs);
        QVERIFY(row.GetDevPath().isEmpty());

        // The console log holds the board's console from the pairing on, with a
        // header line in front of what came while the board was ready.
        const QString strLog = ReadAll(ComClient::MakeLogPath("1-3.2"));
        QVERIFY(strLog.contains("USB U-Boot"));
        QVERIFY(strLog.contains("CMD_PART: list2emmc success"));
        QVERIFY(strLog.contains(QStringLiteral("%1---\n").arg(pBoard->consoleName())));
        usb.StopBurn();
    }

    // Scripted consoles on two plain ports: the other port's output is
    // ignored, a board prompt after the burn command has the command written
    // again, a marker split over two arrivals counts once, and a lost port
    // fails the burn.
    void scriptedConsoles()
    {
        VirtualBench bench;
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        VirtualSerialPort* pMine = bench.addSerialPort();
        VirtualSerialPort* pOther = bench.addSerialPort();
        RowRecord rec;
        ComClient row;
        rec.Attach(&row);
        const QList<ImageItem> lstItems = MakeItems({25000, 75000});
        row.SetImageInfo(TotalOf(lstItems), lstItems);
        ComMonitor mon;
        Wire(mon, row);
        mon.StartMonitor();
        QTest::qWait(500);  // the workers have opened their ports

        row.SetDevPath("2-1");
        emit row.StartTimer();
        pMine->write("U-Boot 2020 (USB U-Boot)\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(row.GetComName(), pMine->portName(), kWaitMs);
        pOther->write("other board: Err:  serial\r\n=> ");
        QTest::qWait(500);
        QVERIFY(rec.lstStart.isEmpty());
        pMine->write("Err:  serial\r\n=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstStart.size(), 1, kWaitMs);
        QCOMPARE(rec.lstStart[0].second, 2);

        ComClient::SetTimeScale(0.2);  // the burn check after 1 s
        row.ResetClientProc("2-1");
        mon.WriteDevCmd(pMine->portName(), 0, false);
        QVERIFY(pMine->waitForReceived("l2emmc eMMCimg\n", kWaitMs));
        pMine->clearReceived();
        pMine->write("l2emmc eMMCimg\r\nVortal> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstRestart.size(), 1, kWaitMs);
        QCOMPARE(rec.lstRestart[0], std::make_tuple(pMine->portName(), 0, true));
        QVERIFY(pMine->waitForReceived("l2emmc eMMCimg\n", kWaitMs));

        pMine->write("reading part0\r\nsd1: write image da");
        QTest::qWait(300);
        pMine->write("ta success!\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstProc.isEmpty() && rec.lstProc.last() >= 25.0f, kWaitMs);
        QVERIFY(rec.lstProc.contains(25.0f));
        QVERIFY(rec.lstBurn.isEmpty());
        QCOMPARE(row.GetBurnState(), int(ComClient::STATE_BURNING));

        // The page hears of the lost port from the monitor and tells the rows.
        QObject::connect(&mon, &ComMonitor::ComChanged, &row, [&row](QString s) { row.GetComDisConn(s, true); });
        pMine->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(rec.lstBurn.size(), 1, kWaitMs);
        QCOMPARE(rec.lstBurn[0], std::make_pair(QStringLiteral("2-1"), true));
        QCOMPARE(rec.lstStart.last(), std::make_pair(QStringLiteral("2-1"), 6));
        QCOMPARE(row.GetBurnState(), int(ComClient::STATE_FAILED));
    }
};

// No QApplication: trackers and the port monitor need no widgets and no display.
QTEST_GUILESS_MAIN(TestTrackerBench)
#include "tst_tracker_bench.moc"
