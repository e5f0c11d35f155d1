// The bench as a plain libusb client sees it: ids, device paths, the boot
// ROM's requests and how it judges the answers, unplugging.
#include "bench/VirtualBench.h"
#include "bench/DemoData.h"
#include "UsbTestClient.h"

#include <QtTest>
#include <QTemporaryDir>

#include <libusb.h>

#include <thread>

using namespace bench;

// Each test builds its own bench and talks to it through a real libusb client, mostly from the
// same thread, so a transfer's time-out also bounds how long a missing packet can hold a test up.
// Only the boot loader files are shared.
class TestBenchUsb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void enumeration_data();
    void enumeration();
    void bootChainIsRequestedAndChecked();
    void wrongAnswerLeavesRomStuck_data();
    void wrongAnswerLeavesRomStuck();
    void unplugEndsPendingTransfer();
    void replugAppearsAgain();
    void manyReplugsReuseDeviceNumbers();
    void unansweredRequestIsAskedAgainAfterReclaim();
    void manualPacketsAndRecordedAnswers();
    void openCanBeMadeToFail();
    void bulkFaults_data();
    void bulkFaults();

private:
    QTemporaryDir tmp;
    QString images;
};

// Boot loaders are enough here, as no test goes further than the U-Boot prompt.
void TestBenchUsb::initTestCase()
{
    QVERIFY(tmp.isValid());
    images = tmp.filePath(QStringLiteral("images"));
    QVERIFY(writeBootLoaderSet(images, Chip::VQ7350));
}

void TestBenchUsb::enumeration_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("chip");
    // The rows differ in bus and in hub depth, from a root port (1-7) to three ports in a row
    // (1-2.3.4).
    QTest::newRow("hub port") << "1-3.2" << int(Chip::VQ7350);
    QTest::newRow("second bus") << "2-4.1" << int(Chip::VQ7310);
    QTest::newRow("root port") << "1-7" << int(Chip::VQ7330);
    QTest::newRow("deep hub") << "1-2.3.4" << int(Chip::VQ7350);
}

void TestBenchUsb::enumeration()
{
    QFETCH(QString, path);
    QFETCH(int, chip);
    VirtualBench bench;
    QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
    QVERIFY(bench.addBoard(path, Chip(chip)));
    // A device of other ids, to show that the bench can put more than boards on the bus.
    QVERIFY(bench.addForeignUsbDevice(QStringLiteral("1-5"), 0x046d, 0xc077));
    UsbTestClient usb;
    bool found = false;
    bool foreign = false;
    // The comparisons run only for a matching path, so the flags are needed to make a missing
    // device fail the test.
    for (const auto& s : usb.list()) {
        if (s.path == path) {
            QCOMPARE(s.vid, kBoardVendorId);
            QCOMPARE(s.pid, productIdOf(Chip(chip)));
            found = true;
        }
        if (s.path == QLatin1String("1-5") && s.vid == 0x046d)
            foreign = true;
    }
    QVERIFY(found);
    QVERIFY(foreign);
}

// Serves the whole chain from the test's own thread: eight requests, from the boot monitor to
// U-Boot, with the device path (06) and the last file's size (07) asked for among them. The board
// must accept each answer and reach its prompt without anyone at its console.
void TestBenchUsb::bootChainIsRequestedAndChecked()
{
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    VirtualBoard* b = bench.addBoard(QStringLiteral("1-3.2"), Chip::VQ7350);
    QCOMPARE(b->state(), BoardState::RomWaiting);
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("1-3.2")));
    QStringList served;
    // The result can fall short of 8 when nothing comes for 3 s or an answer cannot be sent.
    QCOMPARE(usb.serve(images, QStringLiteral("1-3.2"), 8, 3000, &served), 8);
    QCOMPARE(served.first(), QStringLiteral("gen3_boot_monitor.bin.usb"));
    QVERIFY(served.contains(QStringLiteral("06_IMAGE")));
    QVERIFY(served.contains(QStringLiteral("07_IMAGE")));
    QCOMPARE(served.last(), QStringLiteral("gen3_uboot.bin.usb"));
    QTRY_COMPARE(b->state(), BoardState::Prompt);
    const auto answers = b->answers();
    QCOMPARE(answers.size(), 8);
    for (const Answer& a : answers)
        QVERIFY2(a.answered && !a.failed, qPrintable(a.name + QLatin1Char(' ') + a.error));
    QVERIFY(b->errors().isEmpty());
}

void TestBenchUsb::wrongAnswerLeavesRomStuck_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("why");
    // The content the ROM expects for its first request, 24576 bytes; each row spoils one thing
    // about it.
    QByteArray good = demoBytes(QStringLiteral("VQ7350gen3_boot_monitor.bin.usb"), 24 * 1024);
    // Puts the length in the first four bytes and leaves the rest zero; size sets how long the
    // header itself is.
    auto hdr = [](quint32 n, int size = 8) {
        QByteArray h(size, '\0');
        memcpy(h.data(), &n, 4);
        return h;
    };
    QByteArray bad = good;
    // Changes one byte and keeps the length, so only a comparison of the content can notice it.
    bad[1000] = char(bad[1000] ^ 0x55);
    QTest::newRow("short header") << hdr(quint32(good.size()), 4) << good << "header package";
    // Header and payload agree on 24575 bytes, so it is the file's real length that gives this one
    // away.
    QTest::newRow("wrong length") << hdr(quint32(good.size() - 1)) << good.left(good.size() - 1) << "header announces";
    QTest::newRow("wrong bytes") << hdr(quint32(good.size())) << bad << "differs";
    // The header announces the right 24576 bytes, but the payload has one more.
    QTest::newRow("too long") << hdr(quint32(good.size())) << (good + "x") << "longer";
}

void TestBenchUsb::wrongAnswerLeavesRomStuck()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, payload);
    QFETCH(QString, why);
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    VirtualBoard* b = bench.addBoard(QStringLiteral("1-7"), Chip::VQ7350);
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("1-7")));
    QList<UsbTestClient::Request> reqs;
    // Reads that time out or bring only console text are passed over, five at most.
    for (int i = 0; i < 5 && reqs.isEmpty(); ++i)
        reqs = UsbTestClient::parse(usb.readIn(2000));
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].name, QByteArray("gen3_boot_monitor.bin.usb"));
    QCOMPARE(usb.writeOut(header), 0);
    // A bad header can be enough to stop the ROM; the payload is sent only while that has not
    // happened.
    if (b->state() != BoardState::RomStuck)
        QCOMPARE(usb.writeOut(payload), 0);
    QTRY_COMPARE(b->state(), BoardState::RomStuck);
    QVERIFY(!b->errors().isEmpty());
    // The first error is compared, as it names the cause; later ones could be mere consequences.
    QVERIFY2(b->errors().first().contains(why), qPrintable(b->errors().first()));
    QVERIFY(b->answers().first().failed);
    // A stuck ROM asks for nothing more.
    QByteArray more;
    // Console text may still come in these reads; only a further request would be wrong.
    for (int i = 0; i < 3; ++i)
        more += usb.readIn(200);
    QVERIFY(UsbTestClient::parse(more).isEmpty());
}

void TestBenchUsb::unplugEndsPendingTransfer()
{
    VirtualBench bench;
    VirtualBoard* b = bench.addBoard(QStringLiteral("2-4.1"), Chip::VQ7310);
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("2-4.1")));
    usb.readIn(2000);    // the first request; nobody answers it
    // The transfer below blocks this thread; the cable is pulled from another.
    std::thread puller([b] {
        // Gives the read below time to be under way when the cable goes.
        QThread::msleep(300);
        b->unplugUsb();
    });
    int st = 0;
    // The time-out is far longer than the 300 ms delay, so a time-out here would mean that the
    // unplugging did not end the transfer.
    usb.readIn(10000, &st);
    // Joined before the checks: a failing check returns from the function, and destroying a thread
    // that is still joinable ends the whole process.
    puller.join();
    QVERIFY2(st == LIBUSB_ERROR_NO_DEVICE || st == LIBUSB_ERROR_IO, libusb_error_name(st));
    bool listed = false;
    for (const auto& d : usb.list())
        listed = listed || d.path == QLatin1String("2-4.1");
    QVERIFY(!listed);
}

void TestBenchUsb::replugAppearsAgain()
{
    // Nobody opens the board before it is pulled, so the request must come from the ROM's start
    // after the second plugging.
    VirtualBench bench;
    VirtualBoard* b = bench.addBoard(QStringLiteral("1-3.1"), Chip::VQ7350);
    b->unplugUsb();
    b->plugUsb();
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("1-3.1")));
    QVERIFY(!UsbTestClient::parse(usb.readIn(3000)).isEmpty());
}

// A bus has 126 device numbers. Replugging one board far more often than that
// hands its numbers out again, never the one a plugged board holds, and a host
// that still has a pulled board's node open can close it late.
void TestBenchUsb::manyReplugsReuseDeviceNumbers()
{
    VirtualBench bench;
    // Stays plugged throughout, so its number must not be given to the other board.
    bench.addBoard(QStringLiteral("1-2"), Chip::VQ7350);
    VirtualBoard* cycled = bench.addBoard(QStringLiteral("1-3.1"), Chip::VQ7350);
    // Holds the node of the first plugging open through all the cycles.
    UsbTestClient stale;
    QVERIFY(stale.open(QStringLiteral("1-3.1")));
    cycled->unplugUsb();
    // With the first and last plugging this makes 302, more than twice the 126 numbers of the bus.
    for (int i = 0; i < 300; ++i) {
        cycled->plugUsb();
        cycled->unplugUsb();
    }
    cycled->plugUsb();
    // Closes a node whose number may have been handed out again since; the board plugged now must
    // not be disturbed, which the loop below checks.
    stale.close();
    QVERIFY2(cycled->errors().isEmpty(), qPrintable(cycled->errors().join(QLatin1Char('\n'))));
    for (const QString& path : {QStringLiteral("1-3.1"), QStringLiteral("1-2")}) {
        UsbTestClient usb;
        QVERIFY2(usb.open(path), qPrintable(path));
        QList<UsbTestClient::Request> reqs;
        for (int i = 0; i < 5 && reqs.isEmpty(); ++i)
            reqs = UsbTestClient::parse(usb.readIn(2000));
        QVERIFY2(!reqs.isEmpty(), qPrintable(path));
    }
}

void TestBenchUsb::unansweredRequestIsAskedAgainAfterReclaim()
{
    VirtualBench bench;
    bench.addBoard(QStringLiteral("1-8"), Chip::VQ7350);
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("1-8")));
    QList<UsbTestClient::Request> first;
    for (int i = 0; i < 5 && first.isEmpty(); ++i)
        first = UsbTestClient::parse(usb.readIn(2000));
    QCOMPARE(first.size(), 1);
    usb.close();   // the host gives up without answering
    QVERIFY(usb.open(QStringLiteral("1-8")));
    QList<UsbTestClient::Request> again;
    for (int i = 0; i < 5 && again.isEmpty(); ++i)
        again = UsbTestClient::parse(usb.readIn(2000));
    QCOMPARE(again.size(), 1);
    // The ROM must repeat the request it got no answer to, not go on to the next one.
    QCOMPARE(again[0].name, first[0].name);
}

void TestBenchUsb::manualPacketsAndRecordedAnswers()
{
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("1-4");
    // The ROM asks for nothing by itself, so the packet sent below is the only request.
    o.manualRom = true;
    VirtualBoard* b = bench.addBoard(o);
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("1-4")));
    // The board may notice the claim a little later than the client, and the packet is sent only
    // once it has.
    QTRY_VERIFY(b->usbClaimed());
    // 12 bytes of text, a NUL, the 10-byte marker and the id make 24. The length is explicit
    // because of the NUL, and the parser has to find the request behind the text.
    b->sendInPacket(QByteArray("console text\0i*m*g*r*q*\x06", 24));
    const auto reqs = UsbTestClient::parse(usb.readIn(3000));
    QCOMPARE(reqs.size(), 1);
    // No size is passed: request 06 is answered with the path alone.
    QCOMPARE(usb.answer(reqs[0], images, QStringLiteral("1-4"), nullptr), 0);
    // An answer may be listed before it is complete, hence the second wait.
    QTRY_COMPARE(b->answers().size(), 1);
    QTRY_VERIFY(b->answers()[0].answered);
    const Answer a = b->answers()[0];
    QCOMPARE(a.name, QStringLiteral("06_IMAGE"));
    // The payload is "1-4" and its NUL, so the header announces 4.
    QCOMPARE(a.header, QByteArray("\x04\0\0\0\0\0\0\0", 8));
    QCOMPARE(a.payloadHead, QByteArray("1-4\0", 4));
    QCOMPARE(a.payloadTransfers, 1);
    QCOMPARE(b->usbOpens(), 1);
}

void TestBenchUsb::openCanBeMadeToFail()
{
    VirtualBench bench;
    VirtualBoard* b = bench.addBoard(QStringLiteral("1-6"), Chip::VQ7350);
    QVERIFY(bench.addForeignUsbDevice(QStringLiteral("1-5"), 0x046d, 0xc077));
    b->setUsbOpenFails(true);
    UsbTestClient usb;
    QVERIFY(!usb.open(QStringLiteral("1-6")));
    b->setUsbOpenFails(false);
    QVERIFY(usb.open(QStringLiteral("1-6")));
    // A lower bound only, so it holds whether or not the failed open is counted.
    QVERIFY(b->usbOpens() >= 1);
    // Finding 1-6 goes through the whole device list, but must not open the other devices in it.
    QCOMPARE(bench.foreignUsbOpens(QStringLiteral("1-5")), 0);
    UsbTestClient other;
    QVERIFY(other.open(QStringLiteral("1-5")) || true);   // claiming may fail; the open counts
    QTRY_COMPARE(bench.foreignUsbOpens(QStringLiteral("1-5")), 1);
}

void TestBenchUsb::bulkFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("result");
    // The second column is the libusb result that the write must return.
    QTest::newRow("failing transfer") << int(FaultKind::BulkFail) << int(LIBUSB_ERROR_PIPE);
    // A stalled transfer never completes: libusb's time-out cancels (discards) it.
    QTest::newRow("stalled transfer") << int(FaultKind::BulkStall) << int(LIBUSB_ERROR_TIMEOUT);
}

void TestBenchUsb::bulkFaults()
{
    QFETCH(int, kind);
    QFETCH(int, result);
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("2-1");
    // The fault must be in place before the ROM starts, as it is set for index 0 of that stage.
    o.plugged = false;
    VirtualBoard* b = bench.addBoard(o);
    Fault f;
    f.kind = FaultKind(kind);
    f.stage = Stage::Rom;
    f.index = 0;
    b->addFault(f);
    b->plugUsb();
    UsbTestClient usb;
    QVERIFY(usb.open(QStringLiteral("2-1")));
    QList<UsbTestClient::Request> reqs;
    for (int i = 0; i < 5 && reqs.isEmpty(); ++i)
        reqs = UsbTestClient::parse(usb.readIn(2000));
    QCOMPARE(reqs.size(), 1);
    // An 8-byte write, as a header would be. The stalled row ends only through the 500 ms
    // time-out.
    QCOMPARE(usb.writeOut(QByteArray(8, '\0'), 500), result);
    // The device still works for the next transfer (a failure) or goes on
    // stalling (a stall); unplugging ends it either way.
    b->unplugUsb();
    // The client still holds its handle, so the write reaches libusb and must report the missing
    // device.
    QCOMPARE(usb.writeOut(QByteArray(8, '\0'), 500), int(LIBUSB_ERROR_NO_DEVICE));
}

QTEST_GUILESS_MAIN(TestBenchUsb)
#include "tst_bench_usb.moc"
