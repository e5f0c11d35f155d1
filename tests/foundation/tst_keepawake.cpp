// Keep-awake over D-Bus: a private session bus with a stand-in desktop screen
// saver service records what the tool asks for. (Starting without any bus is
// covered by the entry tests, which run the tool with no session bus.)
#include "platform/KeepAwake.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

// The desktop's screen saver service, as a session would provide it.
class ScreenSaverService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int iInhibits = 0;
    QList<uint> lstReleased;
public slots:
    uint Inhibit(const QString& app, const QString& reason)
    {
        Q_UNUSED(app);
        Q_UNUSED(reason);
        return static_cast<uint>(1000 + ++iInhibits);
    }
    void UnInhibit(uint cookie) { lstReleased << cookie; }
};

// logind's manager: hands out the write end of a pipe as the inhibitor; the
// test sees the inhibitor released when the read end reports end of file.
class LogindService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    int iReadFd = -1;
    QString strWhat;
public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Q_UNUSED(who);
        Q_UNUSED(why);
        strWhat = what + "/" + mode;
        int fds[2];
        if (::pipe(fds) != 0)
            return QDBusUnixFileDescriptor();
        iReadFd = fds[0];
        QDBusUnixFileDescriptor fd(fds[1]);   // dup'ed by Qt
        ::close(fds[1]);
        return fd;
    }
};

class TestKeepAwake : public QObject
{
    Q_OBJECT
    QProcess bus;

private slots:
    void holdsAndReleasesScreenSaverInhibit()
    {
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        QVERIFY(bus.waitForStarted(10000));
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());

        // The service answers on its own connection and thread, as a separate
        // desktop process would, while KeepAwake makes blocking calls.
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), "service");
        QVERIFY(service.isConnected());
        ScreenSaverService saver;
        QVERIFY(service.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(service.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));

        LogindService logind;
        QVERIFY(service.registerService("org.freedesktop.login1"));
        QVERIFY(service.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));

        // The private bus plays both the session and the system bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        bool bHeld = false;
        std::thread user([&] {
            KeepAwake keep;
            bHeld = keep.IsHeld();
        });
        // Serve the calls on this thread until the user thread is done.
        QElapsedTimer t;
        t.start();
        while (saver.lstReleased.isEmpty() && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        user.join();
        QVERIFY(bHeld);
        QCOMPARE(saver.iInhibits, 1);
        QCOMPARE(saver.lstReleased, QList<uint>({1001}));

        QCOMPARE(logind.strWhat, QString("sleep:idle/block"));
        QVERIFY(logind.iReadFd >= 0);
        // Every copy of the inhibitor's descriptor is closed once KeepAwake is gone.
        ::fcntl(logind.iReadFd, F_SETFL, O_NONBLOCK);
        char c;
        QTRY_COMPARE_WITH_TIMEOUT(::read(logind.iReadFd, &c, 1), ssize_t(0), 5000);
        ::close(logind.iReadFd);

        QDBusConnection::disconnectFromBus("service");
        bus.kill();
        bus.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keepawake.moc"
