// The USB boot service on the virtual bench, through real libusb.
// Raw interrupt IN packets from a board: exact answer bytes, console text
// around requests, a newer request replacing a pending one, hostile packets.

#include "ServiceRig.h"

#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"

#include <QtTest>

#include <QtEndian>

#include <random>

using namespace bench;
using namespace rig;

namespace {

QByteArray req(quint8 id, const QByteArray& name = QByteArray())
{
    QByteArray b("i*m*g*r*q*");
    b.append(static_cast<char>(id));
    if (id == 0xFF) {
        b.append(name);
        b.append('\0');
    }
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

// A board that sends only what the test gives it.
VirtualBoard* addManualBoard(Fixture& f, const QString& path)
{
    BoardOptions o;
    o.usbPath = path;
    o.productId = productIdOf(Chip::VQ7350);
    o.manualRom = true;
    return f.vb->addBoard(o);
}

int answeredCount(const VirtualBoard* b, quint8 id, const QString& name = QString())
{
    int n = 0;
    for (const Answer& a : b->answers()) {
        if (a.answered && a.id == id && (name.isEmpty() || a.name == name))
            ++n;
    }
    return n;
}

} // namespace

class TestUsbBootRaw : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void answerBytes();
    void consoleTextAroundRequests_data();
    void consoleTextAroundRequests();
    void newerRequestReplacesPending();
    void failedHeaderMayBeAskedAgain();
    void brokenAnswerEndsService_data();
    void brokenAnswerEndsService();
    void hostilePackets_data();
    void hostilePackets();
};

void TestUsbBootRaw::initTestCase()
{
    VirtualBench probe;
    if (!probe.isValid())
        QFAIL(qPrintable("no virtual bench: " + probe.errorString()));
}

void TestUsbBootRaw::answerBytes()
{
    Fixture f;
    rig::writeFile(f.dir() + "a.bin", 70000);
    VirtualBoard* b = addManualBoard(f, "2-4.1");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "2-4.1"), 1, kWaitMs);

    // 0x07 before any file: 4 zero bytes.
    b->sendInPacket(req(0x07));
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0x07), 1, kWaitMs);
    // 0x06: the device path and its NUL.
    b->sendInPacket(req(0x06));
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0x06), 1, kWaitMs);
    b->sendInPacket(req(0xFF, "a.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0xFF, "a.bin"), 1, kWaitMs);
    // 0x07 afterwards: the size of that file.
    b->sendInPacket(req(0x07));
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0x07), 2, kWaitMs);

    const QVector<Answer> a = b->answers();
    QCOMPARE(a.size(), 4);
    // The header: payload length, then four unassigned bytes sent as zeros.
    QCOMPARE(a[0].header, le32(4) + le32(0));
    QCOMPARE(a[0].payloadHead, le32(0));
    QCOMPARE(a[1].header, le32(6) + le32(0));
    QCOMPARE(a[1].payloadHead, QByteArray("2-4.1", 6));
    QCOMPARE(a[1].payloadTransfers, 1);
    QCOMPARE(a[2].header, le32(70000) + le32(0));
    QCOMPARE(a[3].payloadHead, le32(70000));
    QVERIFY2(b->errors().isEmpty(), qPrintable(describe(b)));
    // Neither id request opened a file.
    QCOMPARE(f.log.count("2-4.1 image size "), 1);
}

void TestUsbBootRaw::consoleTextAroundRequests_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::newRow("text before, same string") << (QByteArray("BootROM v2.1 loading\r\n") + req(0x06));
    QTest::newRow("text strings before") << (QByteArray("DDR ok\0PLL ok\0", 14) + req(0x06));
    QTest::newRow("text after") << (req(0x06) + "waiting for image\r\n");
    QTest::newRow("marker-like text before") << (QByteArray("i*m*g*r ") + req(0x06));
}

void TestUsbBootRaw::consoleTextAroundRequests()
{
    QFETCH(QByteArray, packet);
    Fixture f;
    VirtualBoard* b = addManualBoard(f, "1-3.2");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);
    b->sendInPacket(packet);
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0x06), 1, kWaitMs);
    QCOMPARE(b->answers().first().payloadHead, QByteArray("1-3.2", 6));
}

void TestUsbBootRaw::newerRequestReplacesPending()
{
    Fixture f;
    const qint64 bigSize = 64 * 1024 * 1024;
    rig::writeFile(f.dir() + "big.bin", bigSize);
    rig::writeFile(f.dir() + "a.bin", 1000);
    rig::writeFile(f.dir() + "b.bin", 2000);
    VirtualBoard* b = addManualBoard(f, "1-3.2");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);

    // While the big answer is in flight, a.bin is asked for and then b.bin:
    // only the newer one is answered after the big one. On a slow machine the
    // big answer may end before the second packet arrives; such a round
    // proves nothing (a.bin is then rightly answered) and is repeated.
    const QString bigDone = QStringLiteral(",data_wrote %1").arg(bigSize);
    const QString bReceived = "received request from dongle to send image " + f.dir() + "b.bin";
    for (int round = 1;; ++round) {
        const int aStarted = f.log.count("start processing image " + f.dir() + "a.bin");
        const int aAnswered = answeredCount(b, 0xFF, "a.bin");
        const int bigStarted = f.log.count("start processing image " + f.dir() + "big.bin");
        const int bAnswered = answeredCount(b, 0xFF, "b.bin");
        b->sendInPacket(req(0xFF, "big.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(f.log.count("start processing image " + f.dir() + "big.bin"), bigStarted + 1,
                                  kWaitMs);
        b->sendInPacket(req(0xFF, "a.bin") + req(0xFF, "b.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0xFF, "b.bin"), bAnswered + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0xFF, "big.bin"), round, kWaitMs);

        // Both lines come from the polling thread, so their order is exact.
        const QStringList lines = f.log.lines();
        int lastB = -1, lastBigDone = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(bReceived))
                lastB = i;
            if (lines[i].endsWith(bigDone))
                lastBigDone = i;
        }
        if (lastB >= 0 && lastB < lastBigDone) {
            QCOMPARE(f.log.count("start processing image " + f.dir() + "a.bin"), aStarted);
            QCOMPARE(answeredCount(b, 0xFF, "a.bin"), aAnswered);
            return;
        }
        QVERIFY2(round < 10, "the big answer always ended before the next packet arrived");
        qInfo("round %d: the big answer ended before the next packet arrived; again", round);
    }
}

void TestUsbBootRaw::failedHeaderMayBeAskedAgain()
{
    Fixture f;
    rig::writeFile(f.dir() + "a.bin", 5000);
    VirtualBoard* b = addManualBoard(f, "1-3.2");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);

    Fault fail;
    fail.kind = FaultKind::BulkFail;
    fail.stage = Stage::Rom;
    b->addFault(fail);
    b->sendInPacket(req(0xFF, "a.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.log.count("1-3.2 img transfer status ") >= 1, kWaitMs);
    // The header failed: the board may ask again and gets the whole answer.
    b->sendInPacket(req(0xFF, "a.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(answeredCount(b, 0xFF, "a.bin"), 1, kWaitMs);
    QCOMPARE(f.rec.count(Kind::Remove, "1-3.2"), 0);
}

// An answer that cannot be completed (its payload transfer failed, or its
// file shrank after the header announced the size) ends the board's service
// with an error, as a missing file does, so the board is not left waiting
// for ever; the next scan finds it again.
void TestUsbBootRaw::brokenAnswerEndsService_data()
{
    QTest::addColumn<bool>("bShrink");
    QTest::newRow("payload transfer fails") << false;
    QTest::newRow("file shrinks") << true;
}

void TestUsbBootRaw::brokenAnswerEndsService()
{
    QFETCH(bool, bShrink);
    Fixture f;
    const qint64 llSize = qint64(256) * 1024 * 1024;  // long enough to strike while it is sent
    QFile big(f.dir() + "big.bin");
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(llSize));
    big.close();
    VirtualBoard* b = addManualBoard(f, "1-3.2");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);

    b->sendInPacket(req(0xFF, "big.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(f.log.count(QString("1-3.2 sending image header package, size %1").arg(llSize)) >= 1, kWaitMs);
    if (bShrink) {
        QVERIFY(QFile::resize(f.dir() + "big.bin", 1000));
    } else {
        Fault fail;
        fail.kind = FaultKind::BulkFail;
        fail.stage = Stage::Rom;
        fail.index = 1;
        b->addFault(fail);
        b->sendInPacket("console text\r\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.log.count("1-3.2 answer of big.bin cannot be completed, ending the board's service") == 1,
                             kWaitMs);
    if (bShrink)
        QCOMPARE(f.log.count("1-3.2 image file big.bin ended after "), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Remove, "1-3.2"), 1, kWaitMs);
    QCOMPARE(answeredCount(b, 0xFF, "big.bin"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Attach, "1-3.2") >= 2, kWaitMs);
}

void TestUsbBootRaw::hostilePackets_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");

    QByteArray markers;
    while (markers.size() < 1024)
        markers += req(0x06);
    markers.truncate(1024);
    QByteArray noNul = req(0xFF, QByteArray(1012, 'x'));
    noNul.chop(1); // 1023 bytes: a name without its NUL up to the end
    noNul.append('y');
    QList<QByteArray> random;
    std::mt19937 rng(4242);
    for (int i = 0; i < 40; ++i) {
        QByteArray p(1 + static_cast<int>(rng() % 1024), '\0');
        for (int k = 0; k < p.size(); ++k)
            p[k] = static_cast<char>(rng() & 0xFF);
        if (i % 4 == 0)
            p.replace(static_cast<int>(rng() % static_cast<unsigned>(p.size())), 10, "i*m*g*r*q*");
        random << p.left(1024);
    }

    QTest::newRow("1024 bytes of markers") << QList<QByteArray>{markers};
    QTest::newRow("marker at the very end") << QList<QByteArray>{QByteArray("console i*m*g*r*q*")};
    QTest::newRow("name without NUL to the end") << QList<QByteArray>{noNul};
    QTest::newRow("only NULs") << QList<QByteArray>{QByteArray(1024, '\0')};
    QTest::newRow("random bytes") << random;
}

void TestUsbBootRaw::hostilePackets()
{
    QFETCH(QList<QByteArray>, packets);
    Fixture f;
    VirtualBoard* b = addManualBoard(f, "1-3.2");
    f.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.rec.count(Kind::Conn, "1-3.2"), 1, kWaitMs);
    for (const QByteArray& p : packets)
        b->sendInPacket(p);
    // Whatever came before, the service is still there for a proper request.
    // A random named request may have ended it, and a request that reaches
    // the ending service is lost with it; the next scan serves the board
    // again, so the board asks again (as a boot ROM does) until answered.
    const int before = answeredCount(b, 0x06);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kWaitMs) {
        b->sendInPacket(req(0x06));
        if (QTest::qWaitFor([&] { return answeredCount(b, 0x06) > before; }, 1000))
            break;
    }
    QVERIFY2(answeredCount(b, 0x06) > before, qPrintable(describe(b)));
}

QTEST_GUILESS_MAIN(TestUsbBootRaw)
#include "tst_usbboot_raw.moc"
