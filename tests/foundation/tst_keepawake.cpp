// Keep-awake over D-Bus: a private session bus with a stand-in desktop screen
// saver service records what the tool asks for. (Starting without any bus is
// covered by the entry tests, which run the tool with no session bus.)
#include "platform/KeepAwake.h"
#include "XTestDisplay.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QUuid>
#include <signal.h>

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

// Processes other than this one whose environment holds the marker: what
// this process started, directly or not, that is still alive.
QList<qint64> ProcessesWithMarker(const QByteArray& marker)
{
    QList<qint64> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool bPid = false;
        const qint64 pid = entry.toLongLong(&bPid);
        if (!bPid || pid == QCoreApplication::applicationPid())
            continue;
        QFile env("/proc/" + entry + "/environ");
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(marker))
            found << pid;
    }
    return found;
}

class TestKeepAwake : public QObject
{
    Q_OBJECT
    QProcess bus;

    // The screen saver service on a private bus at the given address.
    struct PrivateSession
    {
        QProcess daemon;
        ScreenSaverService saver;
        QString strAddress;
        bool Start(const QString& strListen)
        {
            QStringList args{"--session", "--nofork", "--print-address"};
            if (!strListen.isEmpty())
                args << "--address=" + strListen;
            daemon.start("dbus-daemon", args);
            if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000))
                return false;
            strAddress = QString::fromLatin1(daemon.readLine().trimmed());
            QDBusConnection service = QDBusConnection::connectToBus(strAddress, "session-service");
            return service.isConnected() && service.registerService("org.freedesktop.ScreenSaver")
                && service.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots);
        }
        ~PrivateSession()
        {
            QDBusConnection::disconnectFromBus("session-service");
            daemon.kill();
            daemon.waitForFinished(5000);
        }
    };

    // Holds and releases the screen saver inhibit on a KeepAwake of its own
    // thread, serving the calls on this one.
    static bool InhibitsThrough(PrivateSession& session)
    {
        bool bHeld = false;
        std::thread user([&] {
            KeepAwake keep;
            bHeld = keep.IsHeld();
        });
        QElapsedTimer t;
        t.start();
        while (session.saver.lstReleased.isEmpty() && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        user.join();
        return bHeld && session.saver.iInhibits == 1 && session.saver.lstReleased.size() == 1;
    }

private slots:
    // (First: Qt keeps a process-wide session bus once anyone asked for it.)
    // No session bus but a display: libdbus would start a bus daemon of its
    // own ("autolaunch"), which outlives the tool. Nothing may be started, and
    // an address that asks for autolaunch explicitly is not followed either.
    void neverStartsABusDaemon_data()
    {
        QTest::addColumn<QByteArray>("address");   // empty: not set at all
        QTest::newRow("no address") << QByteArray();
        QTest::newRow("autolaunch address") << QByteArray("autolaunch:");
    }

    void neverStartsABusDaemon()
    {
        QFETCH(QByteArray, address);
        XTestDisplay display;
        QVERIFY2(display.Start(), "Xvfb did not start");
        QTemporaryDir runtime;   // a runtime folder without a bus socket
        QVERIFY(runtime.isValid());

        // Everything this process starts inherits the marker.
        const QByteArray marker = "TARVO_KEEPAWAKE_PROBE=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const int iEq = marker.indexOf('=');
        qputenv(marker.left(iEq), marker.mid(iEq + 1));
        qputenv("DISPLAY", display.Name().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(runtime.path()) + "/no-system-bus");
        if (address.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        bool bHeld = true;
        {
            KeepAwake keep;
            bHeld = keep.IsHeld();
        }
        const QList<qint64> started = ProcessesWithMarker(marker);
        for (qint64 pid : started)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        qunsetenv(marker.left(iEq));
        qunsetenv("DISPLAY");
        QVERIFY2(started.isEmpty(), "a bus daemon was started");
        QVERIFY(!bHeld);
    }

    // With no session bus announced, the per-user bus socket of the session
    // is used when it exists.
    void usesRuntimeDirBus()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        PrivateSession session;
        QVERIFY(session.Start("unix:path=" + runtime.path() + "/bus"));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(runtime.path()) + "/no-system-bus");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QVERIFY(InhibitsThrough(session));
    }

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
