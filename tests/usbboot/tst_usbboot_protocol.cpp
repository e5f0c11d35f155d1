// The USB boot service on the virtual bench, through real libusb.
// The boot image protocol: answers, file lookup, refused names.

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


class TestUsbBootProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void bootChainCompletes();
    void missingFileEndsServiceAndIsFoundAgain();
    void namesOutsideTheRootAreRefused_data();
    void namesOutsideTheRootAreRefused();
    void symlinkInsideTheRootIsServed();
};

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

void TestUsbBootProtocol::missingFileEndsServiceAndIsFoundAgain()
{
    Fixture f;
    QVector<ChainStep> chain = defaultBootChain();
    f.writeChain(chain);
    // The first named file of the chain is missing.
    QString missing;
    for (const ChainStep& s : chain) {
        if (s.id == 0xFF) {
            missing = s.name;
            break;
        }
    }
    QVERIFY(QFile::remove(f.dir() + missing));
    f.vb->addBoard("1-3.2", Chip::VQ7350);
    f.start();

    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Remove, "1-3.2") >= 1, kWaitMs);
    QVERIFY(f.log.count("1-3.2 failed to open image file " + f.dir() + missing + ",err") >= 1);
    // The next scan finds the board again.
    QTRY_VERIFY_WITH_TIMEOUT(f.rec.count(Kind::Attach, "1-3.2") >= 2, kWaitMs);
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

QTEST_GUILESS_MAIN(TestUsbBootProtocol)
#include "tst_usbboot_protocol.moc"
