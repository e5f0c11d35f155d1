// The port monitor on the virtual bench: scans, arrivals and removals seen
// through the system's port notifications, busy ports, the relays and the
// board commands.
#include "serial/ComMonitor.h"

#include "platform/PortNotifier.h"

#include "SerialRecorder.h"
#include "bench/VirtualBench.h"

#include <QSerialPortInfo>
#include <QTest>

#include <memory>

namespace {

constexpr int kWaitMs = 30000; // generous: only reached when something is wrong or the machine is loaded

int PortCount()
{
    return QSerialPortInfo::availablePorts().size();
}

// Everything the monitor emits, in order, as short texts.
class MonitorLog : public QObject
{
    Q_OBJECT
public:
    QStringList lst;

    explicit MonitorLog(ComMonitor* pMon)
    {
        connect(pMon, &ComMonitor::SendCurComName, this, [this](QString s) { lst << QStringLiteral("name ") + s; });
        connect(pMon, &ComMonitor::SendComMsg, this,
                [this](QString s, QString m) { lst << QStringLiteral("msg ") + s + QLatin1Char(' ') + m; });
        connect(pMon, &ComMonitor::ComChanged, this, [this](QString s) { lst << QStringLiteral("changed ") + s; });
        connect(pMon, &ComMonitor::EndComThread, this, [this](QString s) { lst << QStringLiteral("end ") + s; });
        connect(pMon, &ComMonitor::UpdateComs, this, [this](int n, QString s) {
            lst << QStringLiteral("update %1").arg(n) + (s.isEmpty() ? QString() : QStringLiteral(" ") + s);
        });
        connect(pMon, &ComMonitor::SendComCmd, this,
                [this](QString s, QString c) { lst << QStringLiteral("cmd ") + s + QLatin1Char(' ') + c; });
        connect(pMon, &ComMonitor::SendBurnCmd, this, [this](QString s, int i, bool b) {
            lst << QStringLiteral("burn %1 %2 %3").arg(s).arg(i).arg(b ? 1 : 0);
        });
    }
    QStringList Matching(const QString& strPrefix) const { return lst.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(strPrefix))); }
};

} // namespace

class TestComMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<bench::VirtualBench> spBench;
    QList<bench::VirtualSerialPort*> lstPorts;
    std::unique_ptr<ComMonitor> spMon;
    std::unique_ptr<MonitorLog> spLog;

    bench::VirtualSerialPort* AddPort()
    {
        bench::VirtualSerialPort* pPort = spBench->addSerialPort();
        lstPorts << pPort;
        return pPort;
    }

    QStringList Threads(const QList<bench::VirtualSerialPort*>& lst) const
    {
        QStringList lstNames;
        for (auto* p : lst)
            lstNames << ComThreadName(p->portName());
        lstNames.sort();
        return lstNames;
    }

    // A monitor with its first scan done over the ports present now.
    void StartMonitor()
    {
        spMon = std::make_unique<ComMonitor>();
        spLog = std::make_unique<MonitorLog>(spMon.get());
        spMon->StartMonitor();
    }

private slots:
    void initTestCase()
    {
        spBench = std::make_unique<bench::VirtualBench>();
        QVERIFY2(spBench->isValid(), qPrintable(spBench->errorString()));
    }

    void cleanup()
    {
        spLog.reset();
        spMon.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), QStringList(), kWaitMs);
        for (auto* p : lstPorts)
            if (p->isPlugged())
                p->unplug();
        lstPorts.clear();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 0, kWaitMs);
    }

    void cleanupTestCase() { spBench.reset(); }

    // The system's notifications: one arrival per plugged port, one removal
    // per unplugged one; other devices do not count.
    void notifications()
    {
        PortNotifier notifier;
        QVERIFY(notifier.IsActive());
        int iArrived = 0;
        int iRemoved = 0;
        connect(&notifier, &PortNotifier::PortArrived, this, [&]() { ++iArrived; });
        connect(&notifier, &PortNotifier::PortRemoved, this, [&]() { ++iRemoved; });
        auto* pA = AddPort();
        QTRY_VERIFY_WITH_TIMEOUT(iArrived >= 1, kWaitMs);
        QCOMPARE(iRemoved, 0);
        pA->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(iRemoved >= 1, kWaitMs);
        const int iArrivedBefore = iArrived;
        spBench->addForeignUsbDevice(QStringLiteral("3-1"), 0x1234, 0x5678);
        spBench->removeForeignUsbDevice(QStringLiteral("3-1"));
        // A port event after the foreign device shows that its events have
        // been read (and not counted).
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(iArrived, iArrivedBefore + 1, kWaitMs);
        QCOMPARE(iRemoved, 1);
        Q_UNUSED(pB);
    }

    void firstScanTakesEveryFreePort()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        QCOMPARE(spLog->lst, QStringList({QStringLiteral("update 2")}));
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
    }

    // An adapter plugged beside two monitored ports gets exactly one new
    // worker; the running consoles are left alone, also by a repeated scan.
    void arrivalAddsOneWorker()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        spLog->lst.clear();

        auto* pC = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB, pC}), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("update 3")), kWaitMs);
        spMon->StartMonitor();
        QCOMPARE(spLog->lst.last(), QStringLiteral("update 3"));
        QCOMPARE(spLog->Matching(QStringLiteral("end ")), QStringList());
        const QStringList lstUpdates = spLog->Matching(QStringLiteral("update "));
        QCOMPARE(lstUpdates.count(QStringLiteral("update 3")), lstUpdates.size());
        QCOMPARE(ComThreads(), Threads({pA, pB, pC}));

        // All three consoles reach the monitor.
        for (auto* p : {pA, pB, pC})
            p->write("=> ");
        for (auto* p : {pA, pB, pC})
            QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("msg ") + p->portName() + QStringLiteral(" => ")), kWaitMs);
    }

    // Unplugging a monitored adapter: ComChanged before EndComThread, then
    // the new count; its worker's thread ends and the others keep going.
    void removal()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        spLog->lst.clear();

        const QString strB = pB->portName();
        pB->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("update 1")), kWaitMs);
        QCOMPARE(spLog->lst, QStringList({QStringLiteral("changed ") + strB, QStringLiteral("end ") + strB,
                                          QStringLiteral("update 1")}));
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA}), kWaitMs);

        // A command for the gone port is dropped; the remaining port works.
        spLog->lst.clear();
        spMon->WriteDevCmd(strB, OPER_BURN, false);
        QCOMPARE(spLog->lst, QStringList());
        pA->write("=> ");
        QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("msg ") + pA->portName() + QStringLiteral(" => ")), kWaitMs);

        // Plugged in again, it is monitored again.
        pB->plug();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
    }

    // Every unplug of a console is noticed, though the port may still be
    // listed when its removal event is read, and its worker ends rather than
    // spinning on the hung-up port; a quick replug whose two events are read
    // together leaves the port watched by a new worker.
    void everyUnplugNoticedAndReplugWatched()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        const QString strB = pB->portName();
        for (int i = 0; i < 20; ++i) {
            spLog->lst.clear();
            pB->unplug();
            QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("changed ") + strB), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA}), kWaitMs);
            QCOMPARE(spLog->Matching(QStringLiteral("changed ")), QStringList({QStringLiteral("changed ") + strB}));
            pB->plug();
            QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
        }
        for (int i = 0; i < 5; ++i) {
            // Both events wait in the socket until the window thread reads them.
            pB->unplug();
            pB->plug();
            spLog->lst.clear();
            QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
            const QString strMsg = QStringLiteral("msg ") + strB + QStringLiteral(" => %1").arg(i);
            QTRY_VERIFY_WITH_TIMEOUT((pB->write(QStringLiteral("=> %1").arg(i).toUtf8()), spLog->lst.contains(strMsg)),
                                     kWaitMs);
        }
    }

    // A port held by another program is counted but not taken until that
    // program lets it go.
    void busyPortIsCountedButLeftAlone()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        pB->setHeldByOtherProgram(true);
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        QCOMPARE(spLog->lst, QStringList({QStringLiteral("update 2")}));
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA}), kWaitMs);
        pB->write("USB U-Boot\r\n");
        QTest::qWait(200);
        QCOMPARE(spLog->Matching(QStringLiteral("msg ")), QStringList());

        // The monitor does not write to it either.
        spMon->WriteDevCmd(pB->portName(), OPER_RESET, false);
        QCOMPARE(spLog->Matching(QStringLiteral("cmd ")), QStringList());

        pB->setHeldByOtherProgram(false);
        spMon->StartMonitor();
        QCOMPARE(spLog->lst.last(), QStringLiteral("update 2"));
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
        pB->write("USB U-Boot\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("msg ") + pB->portName() + QStringLiteral(" USB U-Boot\r")), kWaitMs);
    }

    // The relays keep the worker's order: the announcement before its chunk.
    void relays()
    {
        auto* pA = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 1, kWaitMs);
        StartMonitor();
        spLog->lst.clear();
        const QString strA = pA->portName();
        pA->write("U-Boot 2020.04 USB U-Boot\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(spLog->lst, QStringList({QStringLiteral("name ") + strA,
                                                           QStringLiteral("msg ") + strA + QStringLiteral(" U-Boot 2020.04 USB U-Boot\r")}),
                                  kWaitMs);
    }

    void writeDevCmd_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("autoRst");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("burn") << 0 << false << QByteArray("l2emmc eMMCimg\n");
        QTest::newRow("burn, auto reset") << 0 << true << QByteArray("l2emmc eMMCimg\n");
        QTest::newRow("reset") << 1 << false << QByteArray("reset\n");
        QTest::newRow("other code") << 5 << true << QByteArray();
        QTest::newRow("negative code") << -1 << false << QByteArray();
    }
    void writeDevCmd()
    {
        QFETCH(int, code);
        QFETCH(bool, autoRst);
        QFETCH(QByteArray, written);
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
        spLog->lst.clear();

        const QString strA = pA->portName();
        spMon->WriteDevCmd(strA, code, autoRst);
        QCOMPARE(spLog->lst, QStringList({QStringLiteral("cmd ") + strA + QLatin1Char(' ') + QString::fromLatin1(written),
                                          QStringLiteral("burn %1 %2 %3").arg(strA).arg(code).arg(autoRst ? 1 : 0)}));
        // What the worker writes, and only to its own port. (The next
        // command goes once this one has arrived: a command discards what
        // has not left the port yet.)
        if (!written.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(pA->received(), written, kWaitMs);
        spMon->WriteDevCmd(strA, OPER_RESET, false);
        QTRY_COMPARE_WITH_TIMEOUT(pA->received(), written + "reset\n", kWaitMs);
        QTest::qWait(100);
        QCOMPARE(pB->received(), QByteArray());
    }

    // A command for a port that is not monitored is dropped without a trace.
    void writeDevCmdUnknownPort_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("longer") << QStringLiteral("0");
        QTest::newRow("empty name") << QString();
    }
    void writeDevCmdUnknownPort()
    {
        QFETCH(QString, suffix);
        auto* pA = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 1, kWaitMs);
        StartMonitor();
        spLog->lst.clear();
        const QString strTo = suffix.isEmpty() ? QString() : pA->portName() + suffix;
        spMon->WriteDevCmd(strTo, OPER_BURN, true);
        spMon->WriteDevCmd(pA->portName().toUpper(), OPER_RESET, true);
        QCOMPARE(spLog->lst, QStringList());
        QTest::qWait(100);
        QCOMPARE(pA->received(), QByteArray());
    }

    // Destroying the monitor ends every worker thread and frees the ports.
    void destructionEndsAllThreads()
    {
        auto* pA = AddPort();
        auto* pB = AddPort();
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 2, kWaitMs);
        StartMonitor();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
        pA->write(QByteArray(256 * 1024, 'z'));   // output still flowing
        spLog.reset();
        spMon.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), QStringList(), kWaitMs);
        // The next monitor takes both ports again.
        StartMonitor();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), Threads({pA, pB}), kWaitMs);
    }
    // A board's own console adapter is followed like any other port: its
    // banner is relayed, the reset command reaches it, and pulling the
    // console cable is reported.
    void boardConsole()
    {
        bench::VirtualBoard* pBoard = spBench->addBoard(QStringLiteral("1-3.2"), bench::Chip::VQ7350);
        QVERIFY(pBoard);
        const QString strCom = pBoard->consoleName();
        QVERIFY(!strCom.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(PortCount(), 1, kWaitMs);
        StartMonitor();
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), QStringList({ComThreadName(strCom)}), kWaitMs);
        spLog->lst.clear();

        pBoard->writeConsole("U-Boot 2020.04 (USB U-Boot)\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(spLog->lst, QStringList({QStringLiteral("name ") + strCom,
                                                           QStringLiteral("msg ") + strCom + QStringLiteral(" U-Boot 2020.04 (USB U-Boot)\r")}),
                                  kWaitMs);
        spMon->WriteDevCmd(strCom, OPER_RESET, false);
        QVERIFY(pBoard->waitForConsoleReceived("reset\n", kWaitMs));

        spLog->lst.clear();
        pBoard->unplugConsole();
        QTRY_VERIFY_WITH_TIMEOUT(spLog->lst.contains(QStringLiteral("update 0")), kWaitMs);
        QCOMPARE(spLog->lst.mid(0, 2), QStringList({QStringLiteral("changed ") + strCom, QStringLiteral("end ") + strCom}));
        QTRY_COMPARE_WITH_TIMEOUT(ComThreads(), QStringList(), kWaitMs);
        pBoard->unplugUsb();
    }
};

// No QApplication: the port monitor needs no widgets and no display.
QTEST_GUILESS_MAIN(TestComMonitor)
#include "tst_commonitor.moc"
