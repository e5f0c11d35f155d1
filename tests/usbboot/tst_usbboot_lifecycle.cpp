// The USB boot service on the virtual bench, through real libusb.
// Board and service life cycle: reset, unplug, stop and restart, threads.

#include "ServiceRig.h"

#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace bench;
using namespace rig;


class TestUsbBootLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void resetReportsRemovalThenNewAttach();
    void unplugReportsRemoval();
    void stopThenStartLeavesOneService();
    void stopJoinsEveryThread();
};

void TestUsbBootLifecycle::initTestCase()
{
    VirtualBench probe;
    if (!probe.isValid())
        QFAIL(qPrintable("no virtual bench: " + probe.errorString()));
}

void TestUsbBootLifecycle::resetReportsRemovalThenNewAttach()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    VirtualBoard* b = f.vb->addBoard("2-4.1", Chip::VQ7350);
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "2-4.1"), 1, kWaitMs);

    b->powerCycle(true); // comes back in USB-boot mode
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Remove, "2-4.1"), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Attach, "2-4.1"), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "2-4.1"), 2, kWaitMs);
    // The removal is reported by the board's own thread.
    QCOMPARE(f.rec.of(Kind::Remove, "2-4.1")[0].thread, f.rec.of(Kind::Conn, "2-4.1")[0].thread);
}

void TestUsbBootLifecycle::unplugReportsRemoval()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    VirtualBoard* b = f.vb->addBoard("1-7", Chip::VQ7350);
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-7"), 1, kWaitMs);
    b->unplugUsb();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Remove, "1-7"), 1, kWaitMs);
    QTest::qWait(2500);
    QCOMPARE(f.rec.count(Kind::Attach, "1-7"), 1);
}

void TestUsbBootLifecycle::stopThenStartLeavesOneService()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);

    f.burn.StopBurn();
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 1); // reported before StopBurn returns
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 2, kWaitMs);
    // A second service would open the board again; one keeps it served.
    QTest::qWait(3500);
    QCOMPARE(f.rec.count(Kind::Attach, "1-3.2"), 2);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 1);
}

void TestUsbBootLifecycle::stopJoinsEveryThread()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    f.vb->addBoard("1-3.1", Chip::VQ7350);
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    QTest::qWait(200);
    const int before = threadCount();
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn), 2, kWaitMs);
    QVERIFY(threadCount() >= before + 4); // main, polling, two boards
    f.burn.StopBurn();
    QCOMPARE(f.rec.count(Kind::Remove), 2);
    QVERIFY(!UsbBootBurn::IsRunning());
    QCOMPARE(threadCount(), before);
    // Nothing is reported once StopBurn has returned.
    const size_t n = f.rec.events().size();
    QTest::qWait(1500);
    QCOMPARE(f.rec.events().size(), n);
}

QTEST_GUILESS_MAIN(TestUsbBootLifecycle)
#include "tst_usbboot_lifecycle.moc"
