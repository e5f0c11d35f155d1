// The USB boot service on the virtual bench, through real libusb.
// The scan: device paths, ids, boards already served, boards plugged together.

#include "ServiceRig.h"

#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"

#include <QtTest>

#include <libusb-1.0/libusb.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace bench;
using namespace rig;


class TestUsbBootDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void devicePath_data();
    void devicePath();
    void otherIdsNeverOpened();
    void servedBoardSkipped();
    void twoBoardsTogether();
    void boardThatCannotBeOpened();
};

void TestUsbBootDiscovery::initTestCase()
{
    VirtualBench probe;
    if (!probe.isValid())
        QFAIL(qPrintable("no virtual bench: " + probe.errorString()));
}

void TestUsbBootDiscovery::devicePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("behind a hub") << "2-4.1";
    QTest::newRow("root port") << "1-7";
}

void TestUsbBootDiscovery::devicePath()
{
    QFETCH(QString, path);
    Fixture f;
    f.writeChain(defaultBootChain());
    VirtualBoard* b = f.vb->addBoard(path, Chip::VQ7350);
    f.start();

    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, path), 1, kWaitMs);
    QCOMPARE(f.rec.count(Kind::Attach, path), 1);
    // The board learns the same name through its id 0x06 request.
    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, defaultBootChain().size()), qPrintable(describe(b)), kWaitMs);
    bool bSawPath = false;
    for (const Answer& a : b->answers()) {
        if (a.id == 0x06) {
            bSawPath = true;
            QCOMPARE(a.declaredLength, qint64(path.size() + 1));
        }
    }
    QVERIFY(bSawPath);
}

void TestUsbBootDiscovery::otherIdsNeverOpened()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    f.vb->addForeignUsbDevice("1-2", 0x1234, 0x5678);
    VirtualBoard* otherPid = f.vb->addBoard("1-3", Chip::VQ7330); // right vendor, other product id
    BoardOptions otherVendor;
    otherVendor.usbPath = "1-4";
    otherVendor.vendorId = 0x1111;
    otherVendor.productId = productIdOf(Chip::VQ7350);
    VirtualBoard* otherVid = f.vb->addBoard(otherVendor);
    f.start(Chip::VQ7350);

    QTest::qWait(3500);
    QCOMPARE(f.rec.count(Kind::Attach), 0);
    QCOMPARE(f.vb->foreignUsbOpens("1-2"), 0);
    QCOMPARE(otherPid->usbOpens(), 0);
    QCOMPARE(otherVid->usbOpens(), 0);

    // A board with the right ids plugged now is the only one served.
    f.vb->addBoard("1-5", Chip::VQ7350);
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-5"), 1, kWaitMs);
    QTest::qWait(2500);
    QCOMPARE(f.rec.count(Kind::Attach), 1);
    QCOMPARE(f.vb->foreignUsbOpens("1-2"), 0);
    QCOMPARE(otherPid->usbOpens(), 0);
    QCOMPARE(otherVid->usbOpens(), 0);
}

void TestUsbBootDiscovery::servedBoardSkipped()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);
    // Several more scans pass; the board matches the ids but is served.
    QTest::qWait(3500);
    QCOMPARE(f.rec.count(Kind::Attach, "1-3.2"), 1);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 0);
}

void TestUsbBootDiscovery::twoBoardsTogether()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    f.vb->addBoard("1-3.1", Chip::VQ7350);
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();

    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn), 2, kWaitMs);
    const std::vector<Event> attach = f.rec.of(Kind::Attach);
    QCOMPARE(attach.size(), size_t(2));
    QVERIFY(attach[0].path != attach[1].path);
    // One new board per scan, scans a second apart.
    const qint64 gap = attach[1].ms - attach[0].ms;
    QVERIFY2(gap >= 600 && gap <= 5000, qPrintable(QString::number(gap)));

    // Each board has a thread of its own, apart from the scanning thread.
    const std::vector<Event> conn = f.rec.of(Kind::Conn);
    QVERIFY(conn[0].thread != conn[1].thread);
    QVERIFY(conn[0].thread != attach[0].thread);
    QVERIFY(conn[1].thread != attach[0].thread);
    QCOMPARE(attach[0].thread, attach[1].thread);
}

void TestUsbBootDiscovery::boardThatCannotBeOpened()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    // Boards another program holds, one on each side of a free one, so one
    // of them comes before it in the device list whatever the list's order.
    VirtualBoard* held = f.vb->addBoard("1-3", Chip::VQ7350);
    held->setUsbOpenFails(true);
    f.vb->addBoard("1-4", Chip::VQ7350);
    VirtualBoard* held2 = f.vb->addBoard("1-5", Chip::VQ7350);
    held2->setUsbOpenFails(true);
    f.start();

    // Boards that cannot be opened do not keep the others from service.
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-4"), 1, kWaitMs);
    // One failure line per held board and scan, scans a second apart.
    const int first = f.log.count("open device failed ");
    QTest::qWait(4000);
    const int lines = f.log.count("open device failed ") - first;
    QVERIFY2(lines >= 2 * 3 && lines <= 2 * 5, qPrintable(QString::number(lines)));
    QCOMPARE(f.log.count("open device failed " + QString::number(LIBUSB_ERROR_IO)), f.log.count("open device failed "));
    QCOMPARE(f.rec.count(Kind::Attach, "1-3"), 0);
    QCOMPARE(f.rec.count(Kind::Attach, "1-5"), 0);

    // Once the other program lets go, the next scan serves it.
    held->setUsbOpenFails(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3"), 1, kWaitMs);
}

QTEST_GUILESS_MAIN(TestUsbBootDiscovery)
#include "tst_usbboot_discovery.moc"
