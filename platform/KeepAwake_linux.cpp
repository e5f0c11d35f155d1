#include "KeepAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace {
const char* const kWho = "TarvoUpgradeTool";
const char* const kWhy = "Writing eMMC images to boards";
// D-Bus calls made at start-up must never hold up the tool for long.
const int kCallTimeoutMs = 2000;
}

struct KeepAwake::Impl
{
    int iLogindFd = -1;
    quint32 uScreenSaverCookie = 0;
    bool bScreenSaver = false;
};

KeepAwake::KeepAwake() : d(new Impl)
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "Inhibit");
        call << QString("sleep:idle") << QString(kWho) << QString(kWhy) << QString("block");
        QDBusReply<QDBusUnixFileDescriptor> reply = system.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid() && reply.value().isValid())
            d->iLogindFd = ::dup(reply.value().fileDescriptor());
    }

    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "Inhibit");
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
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "UnInhibit");
            call << d->uScreenSaverCookie;
            session.call(call, QDBus::Block, kCallTimeoutMs);
        }
    }
    // Closing the descriptor releases the logind inhibitor.
    if (d->iLogindFd >= 0)
        ::close(d->iLogindFd);
}

bool KeepAwake::IsHeld() const
{
    return d->iLogindFd >= 0 || d->bScreenSaver;
}
