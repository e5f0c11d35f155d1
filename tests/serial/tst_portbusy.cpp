// Whether a serial port is held open: by an open descriptor of any process
// (reached directly or through a link), or by a live owner of its lock file.
// A pseudo terminal stands in for a serial device node.
#include "platform/PortBusy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo terminal pair; the slave side plays the serial device node.
struct Pty
{
    int iMaster = -1;
    QString strSlave;
    Pty()
    {
        iMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (iMaster >= 0 && grantpt(iMaster) == 0 && unlockpt(iMaster) == 0)
            strSlave = QString::fromLocal8Bit(ptsname(iMaster));
    }
    ~Pty()
    {
        if (iMaster >= 0)
            ::close(iMaster);
    }
};

QString UniqueName(const char* pTag)
{
    static int iSerial = 0;
    return QStringLiteral("tarvotst%1%2%3").arg(QLatin1String(pTag)).arg(::getpid()).arg(++iSerial);
}

} // namespace

class TestPortBusy : public QObject
{
    Q_OBJECT
private slots:
    void openDescriptorMakesBusy()
    {
        Pty pty;
        QVERIFY(!pty.strSlave.isEmpty());
        {
            PortBusyProbe probe;
            QVERIFY(!probe.IsBusy(pty.strSlave, UniqueName("a")));
        }
        const int fd = ::open(QFile::encodeName(pty.strSlave).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        {
            PortBusyProbe probe;
            QVERIFY(probe.IsBusy(pty.strSlave, UniqueName("a")));
        }
        ::close(fd);
        PortBusyProbe probe;
        QVERIFY(!probe.IsBusy(pty.strSlave, UniqueName("a")));
    }

    // A device node that is a link (as udev's by-id names, or an emulated
    // node) is busy when what it leads to is open.
    void linkedNode()
    {
        Pty pty;
        QVERIFY(!pty.strSlave.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString strLink = dir.filePath(QStringLiteral("ttyLINK"));
        QVERIFY(QFile::link(pty.strSlave, strLink));
        QVERIFY(!PortBusyProbe().IsBusy(strLink, UniqueName("b")));
        const int fd = ::open(QFile::encodeName(pty.strSlave).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QVERIFY(PortBusyProbe().IsBusy(strLink, UniqueName("b")));
        ::close(fd);
    }

    void lockFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("busy");
        const QByteArray own = QByteArray::number(qint64(::getpid()));
        QTest::newRow("live owner") << own + "\nprogram\nhost\n" << true;
        QTest::newRow("live owner, padded") << own.rightJustified(10, ' ') + "\n" << true;
        QTest::newRow("dead owner") << QByteArray("2147483000\n") << false;
        QTest::newRow("pid 0") << QByteArray("0\n") << false;
        QTest::newRow("negative") << QByteArray("-1\n") << false;
        QTest::newRow("garbage") << QByteArray("\xff\xfe\x01\x02 lock") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void lockFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, busy);
        const QString strName = UniqueName("l");
        QFile lock(QStringLiteral("/tmp/LCK..") + strName);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        const bool bBusy = PortBusyProbe().IsBusy(QStringLiteral("/dev/") + strName, strName);
        lock.remove();
        QCOMPARE(bBusy, busy);
    }

    // Port names come from the system's enumeration; one that would lead the
    // lock file look-up out of the lock folders is never followed.
    void nameIsNeverAPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << QStringLiteral("x/../../tmp/LCK..tarvo");
        QTest::newRow("dot") << QStringLiteral("..");
        QTest::newRow("empty") << QString();
    }
    void nameIsNeverAPath()
    {
        QFETCH(QString, name);
        QVERIFY(!PortBusyProbe().IsBusy(QStringLiteral("/dev/tarvo-none"), name));
    }

    void missingDevice()
    {
        QVERIFY(!PortBusyProbe().IsBusy(QStringLiteral("/dev/tarvo-none-%1").arg(::getpid()), UniqueName("m")));
    }
};

QTEST_GUILESS_MAIN(TestPortBusy)
#include "tst_portbusy.moc"
