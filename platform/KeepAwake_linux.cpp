#include "KeepAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const kWho = "TarvoUpgradeTool";
const char* const kWhy = "Writing eMMC images to boards";
// D-Bus calls made at start-up must never hold up the tool for long.
const int kCallTimeoutMs = 2000;
const char* const kSessionConnection = "tarvo-keepawake-session";
const char* const kSystemConnection = "tarvo-keepawake-system";

// The session bus this process is meant to use, or an empty text when there
// is none: the address the session announced, without its "autolaunch:"
// entries, or else the per-user bus socket that systemd sessions provide.
// Qt's own session bus connection would, with no address but a display, have
// libdbus start a bus daemon of its own that outlives the tool.
QString SystemBusAddress()
{
    const QString strEnv = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return strEnv.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : strEnv;
}

QString ExistingSessionBusAddress()
{
    const QString strEnv = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!strEnv.isEmpty()) {
        QStringList kept;
        for (const QString& entry : strEnv.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!entry.trimmed().startsWith(QLatin1String("autolaunch:")))
                kept << entry;
        }
        return kept.join(QLatin1Char(';'));
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray socket = runtime + "/bus";
        struct stat st
        {};
        if (::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            return QStringLiteral("unix:path=") + QString::fromLocal8Bit(socket);
    }
    return QString();
}
}  // namespace

struct KeepAwake::Impl
{
    int iLogindFd = -1;
    quint32 uScreenSaverCookie = 0;
    bool bScreenSaver = false;
    bool bSessionOpened = false;
};

KeepAwake::KeepAwake() : d(new Impl)
{
    // Connections of its own (not Qt's shared ones), made and closed with the
    // object, so each KeepAwake sees the buses as they are now.
    QDBusConnection system = QDBusConnection::connectToBus(SystemBusAddress(), QString::fromLatin1(kSystemConnection));
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QString("sleep:idle") << QString(kWho) << QString(kWhy) << QString("block");
        QDBusReply<QDBusUnixFileDescriptor> reply = system.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid() && reply.value().isValid())
            d->iLogindFd = ::dup(reply.value().fileDescriptor());
    }
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kSystemConnection));

    const QString strSession = ExistingSessionBusAddress();
    if (strSession.isEmpty())
        return;
    QDBusConnection session = QDBusConnection::connectToBus(strSession, QString::fromLatin1(kSessionConnection));
    d->bSessionOpened = true;
    if (session.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit");
        call << QString(kWho) << QString(kWhy);
        QDBusReply<quint32> reply = session.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid()) {
            d->uScreenSaverCookie = reply.value();
            d->bScreenSaver = true;
        }
    }
}

KeepAwake::~KeepAwake()
{
    if (d->bScreenSaver) {
        QDBusConnection session(QString::fromLatin1(kSessionConnection));
        if (session.isConnected()) {
            QDBusMessage call =
                QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver", "UnInhibit");
            call << d->uScreenSaverCookie;
            session.call(call, QDBus::Block, kCallTimeoutMs);
        }
    }
    if (d->bSessionOpened)
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kSessionConnection));
    // Closing the descriptor releases the logind inhibitor.
    if (d->iLogindFd >= 0)
        ::close(d->iLogindFd);
}

bool KeepAwake::IsHeld() const
{
    return d->iLogindFd >= 0 || d->bScreenSaver;
}
