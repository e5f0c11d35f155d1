#include "platform/PortNotifier.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <fcntl.h>

#include <cstring>

struct PortNotifier::Impl
{
    udev* pUdev = nullptr;
    udev_monitor* pMonitor = nullptr;
    QSocketNotifier* pSocket = nullptr;  // child of the notifier

    ~Impl()
    {
        if (pMonitor)
            udev_monitor_unref(pMonitor);
        if (pUdev)
            udev_unref(pUdev);
    }
};

PortNotifier::PortNotifier(QObject* parent) : QObject(parent), d(new Impl)
{
    d->pUdev = udev_new();
    if (!d->pUdev)
        return;
    d->pMonitor = udev_monitor_new_from_netlink(d->pUdev, "udev");
    if (!d->pMonitor)
        return;
    if (udev_monitor_filter_add_match_subsystem_devtype(d->pMonitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(d->pMonitor) < 0) {
        udev_monitor_unref(d->pMonitor);
        d->pMonitor = nullptr;
        return;
    }
    const int fd = udev_monitor_get_fd(d->pMonitor);
    if (fd < 0)
        return;
    // The socket is drained on the window thread; it must never block there.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    d->pSocket = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // Named connection: the descriptor-and-type form of the signal is the one
    // both Qt 5.15 and Qt 6 have.
    connect(d->pSocket, SIGNAL(activated(QSocketDescriptor, QSocketNotifier::Type)), this, SLOT(ReadEvents()));
}

void PortNotifier::ReadEvents()
{
    // Take every queued event, then report each arrival or removal in the
    // order the system sent them.
    while (udev_device* pDev = udev_monitor_receive_device(d->pMonitor)) {
        const char* pAction = udev_device_get_action(pDev);
        const bool bAdd = pAction && std::strcmp(pAction, "add") == 0;
        const bool bRemove = pAction && std::strcmp(pAction, "remove") == 0;
        const char* pName = udev_device_get_sysname(pDev);
        const QString strName = pName ? QString::fromLocal8Bit(pName) : QString();
        udev_device_unref(pDev);
        if (bAdd)
            emit PortArrived();
        else if (bRemove)
            emit PortRemoved(strName);
    }
}

PortNotifier::~PortNotifier()
{
    // The socket notifier goes before the monitor that owns its descriptor.
    delete d->pSocket;
    d->pSocket = nullptr;
}

bool PortNotifier::IsActive() const
{
    return d->pSocket != nullptr;
}
