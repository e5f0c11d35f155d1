// Keep-awake over D-Bus: a private session bus with a stand-in desktop screen
// saver service records what the tool asks for. (Starting without any bus is
// covered by the entry tests, which run the tool with no session bus.)
#include "platform/KeepAwake.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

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

        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system");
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

        QDBusConnection::disconnectFromBus("service");
        bus.kill();
        bus.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keepawake.moc"
