// The USB boot service on the virtual bench, through real libusb.
// The boot image protocol: answers, file lookup, refused names.

#include "ServiceRig.h"
#include "tests/BoundedRun.h"

#include "UsbBoot/UsbBootBurn.h"
#include "bench/DemoData.h"
#include "bench/VirtualBench.h"

#include <QtTest>

#include <QSerialPort>

#include <libusb-1.0/libusb.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace bench;
using namespace rig;


class TestUsbBootProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void bootChainCompletes();
    void burnFetchesTheStagedSet();
    void missingFileEndsServiceAndIsFoundAgain_data();
    void missingFileEndsServiceAndIsFoundAgain();
    void namesOutsideTheRootAreRefused_data();
    void namesOutsideTheRootAreRefused();
    void symlinkInsideTheRootIsServed();
    void payloadTransfers_data();
    void payloadTransfers();
    void idRequestsOpenNoFile();
    void malformedRequestsAreNotServed_data();
    void malformedRequestsAreNotServed();
    void consoleFloodDoesNotHideRequests();
    void failedHeaderKeepsServing();
    void stalledTransferDoesNotBlockStop();
};

namespace {

// The lengths of the bulk transfers the service confirmed for a board, in order.
QList<qint64> confirmedWrites(const LogCapture& log, const QString& path)
{
    QList<qint64> out;
    const QString key = path + " actual data wrote ";
    for (const QString& line : log.lines()) {
        if (line.startsWith(key))
            out << line.mid(key.size()).section(',', 0, 0).toLongLong();
    }
    return out;
}

} // namespace

void TestUsbBootProtocol::initTestCase()
{
    VirtualBench probe;
    if (!probe.isValid())
        QFAIL(qPrintable("no virtual bench: " + probe.errorString()));
}

void TestUsbBootProtocol::bootChainCompletes()
{
    Fixture f;
    const QVector<ChainStep> chain = defaultBootChain();
    f.writeChain(chain, 300000);
    VirtualBoard* b = f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();

    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, chain.size()), qPrintable(describe(b)), kWaitMs);
    QVERIFY2(b->errors().isEmpty(), qPrintable(describe(b)));
    QTRY_VERIFY_WITH_TIMEOUT(b->state() != BoardState::RomLoading && b->state() != BoardState::RomWaiting, kWaitMs);
    QVERIFY(b->state() != BoardState::RomStuck);
    for (const Answer& a : b->answers()) {
        QVERIFY(!a.failed);
        QCOMPARE(a.payloadBytes, a.declaredLength);
    }
}

void TestUsbBootProtocol::burnFetchesTheStagedSet()
{
    // The shipped boot-loader set staged flat, the eMMC set in "eMMCimg": the
    // board boots, and on the burn command its U-Boot fetches the lists and
    // every image by name from the sub-folder, each checked byte for byte.
    Fixture f;
    QVERIFY(writeBootLoaderSet(f.images.path(), Chip::VQ7350));
    QVERIFY(writeImageSet(f.dir() + "eMMCimg"));
    VirtualBoard* b = f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();
    QTRY_VERIFY2_WITH_TIMEOUT(b->state() == BoardState::Prompt, qPrintable(describe(b)), kWaitMs);

    QSerialPort console(b->consoleLocation());
    console.setBaudRate(115200);
    QVERIFY2(console.open(QIODevice::ReadWrite), qPrintable(console.errorString()));
    console.write("l2emmc eMMCimg\n");
    QVERIFY(console.waitForBytesWritten(5000));
    QTRY_VERIFY2_WITH_TIMEOUT(b->state() == BoardState::BurnDone, qPrintable(describe(b)), 30000);
    QVERIFY2(b->errors().isEmpty(), qPrintable(describe(b)));
    int images = 0;
    for (const EmmcWrite& w : b->emmc()) {
        if (w.formatted)
            continue;
        ++images;
        QVERIFY2(w.identical, qPrintable(w.image));
    }
    QVERIFY(images >= 3);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 0);
}

void TestUsbBootProtocol::missingFileEndsServiceAndIsFoundAgain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("fifo") << "fifo";        // an open would wait for a writer for ever
    QTest::newRow("folder") << "folder";
}

void TestUsbBootProtocol::missingFileEndsServiceAndIsFoundAgain()
{
    QFETCH(QString, kind);
    Fixture f;
    QVector<ChainStep> chain = defaultBootChain();
    f.writeChain(chain);
    // The first named file of the chain is not there as a regular file.
    QString missing;
    for (const ChainStep& s : chain) {
        if (s.id == 0xFF) {
            missing = s.name;
            break;
        }
    }
    const QString path = f.dir() + missing;
    QVERIFY(QFile::remove(path));
    if (kind == "fifo")
        QVERIFY(bounded::MakeFifo(path));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    // Whatever fails below, the service is stopped with the FIFO released
    // for as long as a board thread might wait on it.
    bounded::AtExit stop([&] { f.burn.StopBurn(); }, {path});
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();

    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Remove, "1-3.2") >= 1, kWaitMs);
    QVERIFY(f.log.count("1-3.2 failed to open image file " + path + ",err") >= 1);
    // The next scan finds the board again.
    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Attach, "1-3.2") >= 2, kWaitMs);
    // And stopping returns while the board keeps asking for it.
    QVERIFY(bounded::ReturnsWithin(10000, [&] { f.burn.StopBurn(); }, {path}));
}

void TestUsbBootProtocol::namesOutsideTheRootAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("symlinkOut"); // name is a link in the root pointing outside
    QTest::newRow("parent component") << "../outside.bin" << false;
    QTest::newRow("absolute") << "/etc/hostname" << false;
    QTest::newRow("drive letter") << "C:outside.bin" << false;
    QTest::newRow("backslash") << "\\outside.bin" << false;
    QTest::newRow("symbolic link out of the root") << "escape.bin" << true;
}

void TestUsbBootProtocol::namesOutsideTheRootAreRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, symlinkOut);

    Fixture f;
    QTemporaryDir outside;
    writeFile(outside.path() + "/outside.bin", 1000);
    if (symlinkOut)
        QVERIFY(QFile::link(outside.path() + "/outside.bin", f.dir() + name));

    QVector<ChainStep> chain;
    ChainStep s;
    s.id = 0xFF;
    s.name = name;
    chain << s;
    BoardOptions o;
    o.usbPath = "1-3.2";
    o.productId = productIdOf(Chip::VQ7350);
    o.bootChain = chain;
    VirtualBoard* b = f.vb->addBoard(o);
    f.start();

    // The request is handled as a file that cannot be opened: the board's
    // service ends and nothing of the file is sent.
    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Remove, "1-3.2") >= 1, kWaitMs);
    QVERIFY(f.log.count("1-3.2 failed to open image file ") >= 1);
    for (const Answer& a : b->answers()) {
        QVERIFY(!a.answered);
        QCOMPARE(a.payloadBytes, qint64(0));
    }
}

void TestUsbBootProtocol::symlinkInsideTheRootIsServed()
{
    Fixture f;
    writeFile(f.dir() + "real/u-boot.bin", 5000);
    QVERIFY(QFile::link(f.dir() + "real/u-boot.bin", f.dir() + "alias.bin"));
    QVector<ChainStep> chain;
    ChainStep s;
    s.id = 0xFF;
    s.name = "alias.bin";
    chain << s;
    BoardOptions o;
    o.usbPath = "1-3.2";
    o.productId = productIdOf(Chip::VQ7350);
    o.bootChain = chain;
    VirtualBoard* b = f.vb->addBoard(o);
    f.start();
    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, 1), qPrintable(describe(b)), kWaitMs);
    QCOMPARE(b->answers().first().payloadBytes, qint64(5000));
}

void TestUsbBootProtocol::payloadTransfers_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("writes"); // header first
    QTest::newRow("empty file: header only") << qint64(0) << QList<qint64>{8};
    QTest::newRow("one byte") << qint64(1) << QList<qint64>{8, 1};
    QTest::newRow("exactly one block") << qint64(1048580) << QList<qint64>{8, 1048580};
    QTest::newRow("one byte more") << qint64(1048581) << QList<qint64>{8, 1048580, 1};
    QTest::newRow("three blocks") << qint64(3000000) << QList<qint64>{8, 1048580, 1048580, 902840};
}

void TestUsbBootProtocol::payloadTransfers()
{
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, writes);
    Fixture f;
    rig::writeFile(f.dir() + "image.bin", size);
    VirtualBoard* b = f.addChainBoard("1-3.2", {named("image.bin")});
    f.start();

    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, 1), qPrintable(describe(b)), kWaitMs);
    const Answer a = b->answers().first();
    QCOMPARE(a.declaredLength, size);
    QCOMPARE(a.payloadBytes, size);
    // The board has the bytes before the service sees the last completion.
    QTRY_COMPARE_WITH_TIMEOUT(confirmedWrites(f.log, "1-3.2"), writes, kWaitMs);
}

void TestUsbBootProtocol::idRequestsOpenNoFile()
{
    Fixture f;
    rig::writeFile(f.dir() + "a.bin", 1234);
    rig::writeFile(f.dir() + "0a_IMAGE", 777);
    // 0x07 before any file (4 zero bytes), a file, 0x07 again (its size),
    // 0x0a looked up as "0a_IMAGE", 0x06 (the device path and its NUL).
    VirtualBoard* b = f.addChainBoard("2-4.1", {byId(0x07), named("a.bin"), byId(0x07), byId(0x0a), byId(0x06)});
    f.start();

    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, 5), qPrintable(describe(b)), kWaitMs);
    QVERIFY2(b->errors().isEmpty(), qPrintable(describe(b)));
    const QVector<Answer> a = b->answers();
    QCOMPARE(a[0].declaredLength, qint64(4));
    QCOMPARE(a[2].declaredLength, qint64(4));
    QCOMPARE(a[3].declaredLength, qint64(777));
    QCOMPARE(a[4].declaredLength, qint64(QString("2-4.1").size() + 1));
    // Only the two real files were opened.
    QCOMPARE(f.log.count("2-4.1 image size "), 2);
    QCOMPARE(f.log.count("2-4.1 image size 1234"), 1);
    QCOMPARE(f.log.count("2-4.1 image size 777"), 1);
    QCOMPARE(f.log.count("start processing image " + f.dir() + "0a_IMAGE request"), 1);
}

void TestUsbBootProtocol::malformedRequestsAreNotServed_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("index");
    QTest::newRow("truncated marker") << int(FaultKind::TruncatedMarker) << 2;
    QTest::newRow("name without NUL") << int(FaultKind::MissingNul) << 2;
    QTest::newRow("over-long name") << int(FaultKind::OverlongName) << 2;
    QTest::newRow("traversal name") << int(FaultKind::TraversalName) << 0;
}

void TestUsbBootProtocol::malformedRequestsAreNotServed()
{
    QFETCH(int, kind);
    QFETCH(int, index);
    Fixture f;
    f.writeChain(defaultBootChain());
    VirtualBoard* b = f.vb->addBoard("1-3.2", Chip::VQ7350);
    Fault fault;
    fault.kind = static_cast<FaultKind>(kind);
    fault.stage = Stage::Rom;
    fault.index = index;
    b->addFault(fault);
    f.start();

    // The bad request is not answered; the board then asks properly (on
    // the same service, or after its service ended and a scan found it
    // again) and boots.
    QTRY_VERIFY2_WITH_TIMEOUT(b->state() == BoardState::UBootBooting || b->state() == BoardState::Prompt,
                              qPrintable(describe(b)), kWaitMs);
    for (const Answer& a : b->answers())
        QVERIFY2(!a.error.contains("malformed request was served"), qPrintable(describe(b)));
}

void TestUsbBootProtocol::consoleFloodDoesNotHideRequests()
{
    Fixture f;
    f.writeChain(defaultBootChain());
    VirtualBoard* b = f.vb->addBoard("1-3.2", Chip::VQ7350);
    Fault flood;
    flood.kind = FaultKind::ConsoleFlood;
    flood.stage = Stage::Rom;
    flood.index = 1;
    flood.count = 200000;
    b->addFault(flood);
    f.start();
    QTRY_VERIFY2_WITH_TIMEOUT(allAnswered(b, defaultBootChain().size()), qPrintable(describe(b)), kWaitMs);
    QVERIFY2(b->errors().isEmpty(), qPrintable(describe(b)));
}

void TestUsbBootProtocol::failedHeaderKeepsServing()
{
    Fixture f;
    rig::writeFile(f.dir() + "a.bin", 5000);
    VirtualBoard* b = f.addChainBoard("1-3.2", {named("a.bin"), byId(0x06)});
    Q_UNUSED(b);
    Fault fail;
    fail.kind = FaultKind::BulkFail;
    fail.stage = Stage::Rom;
    fail.index = 0;
    b->addFault(fail);
    f.start();

    QTRY_VERIFY_WITH_TIMEOUT(f.log.count("1-3.2 img transfer status ") >= 1, kWaitMs);
    // The service goes on: the board is not removed, and is not reported again.
    QTest::qWait(1500);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 0);
    QCOMPARE(f.rec.count(Kind::Attach, "1-3.2"), 1);
}

void TestUsbBootProtocol::stalledTransferDoesNotBlockStop()
{
    Fixture f;
    rig::writeFile(f.dir() + "big.bin", 4 * 1048580);
    VirtualBoard* b = f.addChainBoard("1-3.2", {named("big.bin")});
    Fault stall;
    stall.kind = FaultKind::BulkStall;
    stall.stage = Stage::Rom;
    stall.index = 0;
    b->addFault(stall);
    f.start();
    QTRY_VERIFY_WITH_TIMEOUT(f.log.count("1-3.2 sending image header package") >= 1, kWaitMs);
    QTest::qWait(300);

    // The bulk transfer in flight is cancelled and completed before the
    // board's record goes away; stop returns with every thread joined.
    QElapsedTimer t;
    t.start();
    f.burn.StopBurn();
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 1);
    QCOMPARE(f.log.count("transfers did not end after cancelling"), 0);
    // Both the interrupt IN and the stalled bulk transfer ended cancelled.
    QCOMPARE(f.log.count("1-3.2 img transfer status " + QString::number(LIBUSB_TRANSFER_CANCELLED)), 2);
}

QTEST_GUILESS_MAIN(TestUsbBootProtocol)
#include "tst_usbboot_protocol.moc"
