// glib headers first: Qt's keyword macros clash with them.
#include <umockdev.h>

#include "bench/BenchCore.h"


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <atomic>

namespace bench {

namespace {

QString hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

// Low byte first, the order USB uses for 16-bit descriptor fields: 0x0403 is appended as 03 04.
// The masks also keep the result independent of the host's own byte order.
void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

// The first byte states the descriptor's own length, so the appended fields must add up to exactly
// 18 bytes; a field added or dropped here needs that byte changed too.
QByteArray deviceDescriptor(quint16 vid, quint16 pid, int cls, int proto)
{
    QByteArray d;
    d.append(char(18)).append(char(1));
    put16(d, 0x0200);
    d.append(char(cls)).append(char(0)).append(char(proto)).append(char(64));
    put16(d, vid);
    put16(d, pid);
    put16(d, 0x0100);
    d.append(char(1)).append(char(2)).append(char(0)).append(char(1));
    return d;
}

// total counts this 9-byte header plus all that follows it in the configuration, because a reader
// uses it to know how many bytes to fetch and parse.
QByteArray configHeader(int total, int interfaces)
{
    QByteArray d;
    d.append(char(9)).append(char(2));
    put16(d, total);
    d.append(char(interfaces)).append(char(1)).append(char(0)).append(char(0x80)).append(char(50));
    return d;
}

// A hub (class 9) gets subclass 0; for the other classes the subclass byte simply repeats the
// class.
QByteArray interfaceDesc(int endpoints, int cls)
{
    QByteArray d;
    d.append(char(9)).append(char(4)).append(char(0)).append(char(0)).append(char(endpoints));
    d.append(char(cls)).append(char(cls == 9 ? 0 : cls)).append(char(0)).append(char(0));
    return d;
}

QByteArray endpointDesc(int addr, int type, int maxPacket, int interval)
{
    QByteArray d;
    d.append(char(7)).append(char(5)).append(char(addr)).append(char(type));
    put16(d, maxPacket);
    d.append(char(interval));
    return d;
}

// kind 0: board (interrupt IN 0x82, bulk OUT 0x01); 1: serial adapter; 2: foreign; 3: hub
QByteArray descriptors(int kind, quint16 vid, quint16 pid)
{
    QByteArray eps;
    int cls = 0xff;
    int devCls = 0;
    int proto = 0;
    if (kind == 0) {
        eps = endpointDesc(0x82, 3, 1024, 1) + endpointDesc(0x01, 2, 512, 0);
    } else if (kind == 1) {
        eps = endpointDesc(0x81, 2, 64, 0) + endpointDesc(0x02, 2, 64, 0);
    } else if (kind == 2) {
        eps = endpointDesc(0x81, 3, 8, 10);
        cls = 3;
    } else {
        eps = endpointDesc(0x81, 3, 4, 12);
        cls = 9;
        devCls = 9;
        proto = 1;
    }
    // Each endpoint descriptor is 7 bytes long, so the count follows from the size. For a board
    // that is 14 / 7 = 2 endpoints and a total of 9 + 9 + 14 = 32 bytes; the device descriptor in
    // front is not part of the total.
    QByteArray iface = interfaceDesc(eps.size() / 7, cls);
    int total = 9 + iface.size() + eps.size();
    return deviceDescriptor(vid, pid, devCls, proto) + configHeader(total, 1) + iface + eps;
}

// Splits a kernel-style path into the bus and the chain of ports: "1-2.3" gives bus 1 and ports
// {2, 3}. Numbers must lie in 1..255 and the chain may be at most 7 long. The outputs may already
// be partly written when it returns false, so use them only after true.
bool parseUsbPath(const QString& path, int* bus, QVector<int>* ports)
{
    int dash = path.indexOf('-');
    if (dash <= 0)
        return false;
    bool ok = false;
    *bus = path.left(dash).toInt(&ok);
    if (!ok || *bus <= 0 || *bus > 255)
        return false;
    ports->clear();
    const QStringList parts = path.mid(dash + 1).split('.');
    for (const QString& p : parts) {
        int v = p.toInt(&ok);
        if (!ok || v <= 0 || v > 255)
            return false;
        ports->append(v);
    }
    return !ports->isEmpty() && ports->size() <= 7;
}

QString exeName()
{
    char buf[PATH_MAX] = {0};
    // readlink adds no terminator, so only the n bytes it reports are used.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return QCoreApplication::applicationName();
    QString p = QString::fromLocal8Bit(buf, int(n));
    return p.mid(p.lastIndexOf('/') + 1);
}

QByteArray hostName()
{
    char buf[256] = {0};
    // The buffer starts zeroed and its last byte is never offered, so a name that gets cut short
    // is still terminated.
    if (gethostname(buf, sizeof(buf) - 1) != 0)
        return QByteArray();
    return QByteArray(buf);
}


} // namespace

// ---------------------------------------------------------------- BenchCore

BenchCore::BenchCore(const BenchSettings& s) : settings(s)
{
    // Each early return below leaves the constructor before valid is set to true, with the reason
    // in error. The destructor stops the thread and deletes ctx only when valid is true.
    const char* preload = getenv("LD_PRELOAD");
    if (s.requirePreload && (!preload || !strstr(preload, "umockdev-preload"))) {
        error = QStringLiteral("not running under umockdev's preload (use umockdev-wrapper)");
        return;
    }
    testbed = umockdev_testbed_new();
    if (!testbed) {
        error = QStringLiteral("cannot create the umockdev testbed");
        return;
    }
    // Console names are unique per process: the serial lock files of the real
    // /run/lock are shared by every process on the machine.
    // 256 numbers per process id (ttyUSB<n>, n < 2^20, also the tty minor).
    minorBase = int(getpid() % 4096) * 256;
    keepDirs();
    thread.setObjectName(QStringLiteral("virtual-bench"));
    // Handles are looked up by index from any thread without the bench
    // thread's help, so the tables never move.
    boardModels.reserve(kMaxBoards);
    boardHandles.reserve(kMaxBoards);
    lines.reserve(kMaxLines);
    portHandles.reserve(kMaxLines);
    // ctx is the receiver of the calls made by run() and post(). Since it lives on the bench
    // thread, Qt executes those calls there; it has to be moved before anything is queued on it.
    ctx = new QObject;
    ctx->moveToThread(&thread);
    thread.start();
    valid = true;
}

// The models are destroyed on the bench thread because their notifiers and timers belong to it.
// The testbed goes last: unplugging a line still sends events and removes devices through it.
BenchCore::~BenchCore()
{
    if (valid) {
        run([this] {
            // Boards first (they use lines), then the lines.
            boardModels.clear();
            lines.clear();
            foreignModels.clear();
            retiredForeign.clear();
        });
        // The quit is queued behind whatever was posted earlier. Once wait() has returned no
        // thread is serving ctx any more, so it can be deleted from here.
        QMetaObject::invokeMethod(ctx, [this] { thread.quit(); }, Qt::QueuedConnection);
        thread.wait();
        delete ctx;
    }
    if (testbed)
        g_object_unref(testbed);
}

// Runs f on the bench thread and returns when it is done. A caller already on that thread runs it
// directly, since a blocking call to one's own thread would deadlock. Do not call it from another
// thread while holding lock: the bench thread takes that mutex in readMaster() and write() and
// could never get to f. Without ctx, f is dropped.
void BenchCore::run(const std::function<void()>& f)
{
    if (!ctx)
        return;
    if (QThread::currentThread() == &thread)
        f();
    else
        QMetaObject::invokeMethod(ctx, f, Qt::BlockingQueuedConnection);
}

// Returns at once and f runs later, even when the caller is the bench thread itself. Whatever f
// captures by reference must therefore still exist at that time.
void BenchCore::post(const std::function<void()>& f)
{
    if (!ctx)
        return;
    QMetaObject::invokeMethod(ctx, f, Qt::QueuedConnection);
}

bool BenchCore::addFromString(const QString& text, QString* err)
{
    // sysfs text attributes end with a newline, as the kernel writes them;
    // not "dev", which umockdev also uses as a file name when it removes a device.
    QStringList lines = text.split(QLatin1Char('\n'));
    // What is appended is the two characters backslash and n, not a line break, which would end
    // the record line: "A: speed=480" becomes "A: speed=480\n" in the text. Lines that already end
    // that way are left alone.
    for (QString& l : lines)
        if (l.startsWith(QLatin1String("A: ")) && !l.startsWith(QLatin1String("A: dev="))
            && !l.endsWith(QLatin1String("\\n")))
            l += QLatin1String("\\n");
    GError* e = nullptr;
    QByteArray t = lines.join(QLatin1Char('\n')).toUtf8();
    if (!umockdev_testbed_add_from_string(testbed, t.constData(), &e)) {
        // The message is copied into err before the GError is freed; err may be null when the
        // caller has no use for the reason.
        if (err)
            *err = QString::fromUtf8(e ? e->message : "add_from_string failed");
        if (e)
            g_error_free(e);
        return false;
    }
    return true;
}

// Called again after every removal of devices; mkpath does nothing for directories that still
// exist, so repeating it is harmless.
void BenchCore::keepDirs()
{
    // With these present the process sees only the bench's devices: a tty
    // scan that finds no udev device falls back to /sys/class/tty and /dev,
    // which must be the testbed's (umockdev removes them when they empty).
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    const QString r = QString::fromUtf8(root);
    g_free(root);
    QDir().mkpath(r + QStringLiteral("/dev"));
    QDir().mkpath(r + QStringLiteral("/sys/class/tty"));
}

void BenchCore::uevent(const QString& sysPath, const char* action)
{
    // Paths are kept without the leading /sys, as the "P:" lines want them, while the testbed's
    // calls take the full path.
    QByteArray p = (QStringLiteral("/sys") + sysPath).toUtf8();
    umockdev_testbed_uevent(testbed, p.constData(), action);
}

QString BenchCore::sysPrefix(int bus) const
{
    // The bus number picks the PCI slot, written in hex: bus 1 gives 0x14 and so 0000:00:14.0, bus
    // 9 gives 0000:00:1c.0. Each bus thus gets a controller path of its own.
    return QStringLiteral("/devices/pci0000:00/0000:00:%1.0").arg(bus + 0x13, 2, 16, QLatin1Char('0'));
}

int BenchCore::nextMinor()
{
    // Counted across the benches of the process, so that two benches alive
    // at once do not share names either.
    static std::atomic<int> counter{0};
    // With process id 5000 the base is (5000 % 4096) * 256 = 231424, so the numbers run from
    // 231424 to 231679. After 256 calls the count wraps and earlier numbers come round again.
    return minorBase + (counter.fetch_add(1) % 256);
}

QString BenchCore::newTtyName()
{
    return QStringLiteral("ttyUSB%1").arg(nextMinor());
}

// Creates the hub and, by recursion, every hub above it first: "1-2.3" needs "1-2", which needs
// the root hub "usb1". The hubs table makes repeated calls cheap and ends the recursion early; a
// hub is entered there only after the testbed has accepted it.
bool BenchCore::ensureHub(const QString& usbPath, QString* err)
{
    if (hubs.contains(usbPath))
        return true;
    UsbNode n;
    int bus = 0;
    QVector<int> ports;
    bool root = usbPath.startsWith(QLatin1String("usb"));
    if (root) {
        bus = usbPath.mid(3).toInt();
    } else if (!parseUsbPath(usbPath, &bus, &ports)) {
        return false;
    }
    if (!root) {
        QString parent = ports.size() == 1
                             ? QStringLiteral("usb%1").arg(bus)
                             : usbPath.left(usbPath.lastIndexOf('.'));
        if (!ensureHub(parent, err))
            return false;
        n.sysPath = hubs[parent].sysPath + QLatin1Char('/') + usbPath;
        n.devnum = allocDevnum(bus, err);
        if (n.devnum == 0)
            return false;
    } else {
        n.sysPath = sysPrefix(bus) + QLatin1Char('/') + usbPath;
        // The root hub has number 1 on its bus; allocDevnum hands out numbers from 2 upwards, so
        // the two cannot collide.
        n.devnum = 1;
    }
    n.usbPath = usbPath;
    n.bus = bus;
    n.devNode = QStringLiteral("/dev/bus/usb/%1/%2").arg(bus, 3, 10, QLatin1Char('0')).arg(n.devnum, 3, 10, QLatin1Char('0'));
    QString devpath = root ? QStringLiteral("0") : usbPath.mid(usbPath.indexOf('-') + 1);
    QString s;
    s += QStringLiteral("P: %1\n").arg(n.sysPath);
    // "N:" takes the name relative to /dev, hence the 5 characters of "/dev/" cut off.
    s += QStringLiteral("N: %1\n").arg(n.devNode.mid(5));
    s += QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=%1\n").arg(n.devNode);
    s += QStringLiteral("E: BUSNUM=%1\nE: DEVNUM=%2\n").arg(bus, 3, 10, QLatin1Char('0')).arg(n.devnum, 3, 10, QLatin1Char('0'));
    s += QStringLiteral("E: PRODUCT=1d6b/2/600\nE: TYPE=9/0/1\n");
    s += QStringLiteral("A: busnum=%1\nA: devnum=%2\nA: devpath=%3\n").arg(bus).arg(n.devnum).arg(devpath);
    s += QStringLiteral("A: idVendor=1d6b\nA: idProduct=0002\nA: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: maxchild=8\n");
    // The kernel's numbering of USB nodes, 128 minors to a bus: device 2 on bus 9 is 8 * 128 + 2 -
    // 1 = 1025.
    s += QStringLiteral("A: dev=189:%1\n").arg((bus - 1) * 128 + n.devnum - 1);
    s += QStringLiteral("L: driver=../../../../bus/usb/drivers/usb\n");
    s += QStringLiteral("H: descriptors=%1\n").arg(hex(descriptors(3, 0x1d6b, 0x0002)));
    if (!addFromString(s, err))
        return false;
    hubs.insert(usbPath, n);
    return true;
}

// Adds one device below its hub, creating missing hubs on the way. kind has the meaning it has in
// descriptors(). out is written only on success, so a caller's node stays as it was after a
// failure.
bool BenchCore::addUsbNode(const QString& usbPath, quint16 vid, quint16 pid, int kind, UsbNode* out,
                           QString* err)
{
    int bus = 0;
    QVector<int> ports;
    if (!parseUsbPath(usbPath, &bus, &ports)) {
        if (err)
            *err = QStringLiteral("bad device path %1").arg(usbPath);
        return false;
    }
    // The last port is the device's own place, the rest names the hub: "9-1.2" hangs on "9-1", and
    // "9-1" on "usb9".
    QString parent = ports.size() == 1 ? QStringLiteral("usb%1").arg(bus)
                                       : usbPath.left(usbPath.lastIndexOf('.'));
    if (!ensureHub(parent, err))
        return false;
    UsbNode n;
    n.usbPath = usbPath;
    n.bus = bus;
    n.devnum = allocDevnum(bus, err);
    if (n.devnum == 0)
        return false;
    n.sysPath = hubs[parent].sysPath + QLatin1Char('/') + usbPath;
    n.devNode = QStringLiteral("/dev/bus/usb/%1/%2").arg(bus, 3, 10, QLatin1Char('0')).arg(n.devnum, 3, 10, QLatin1Char('0'));
    QString s;
    s += QStringLiteral("P: %1\n").arg(n.sysPath);
    // A board's node is made by its USB model once the ioctl emulation is in
    // place (UsbDeviceModel::attach): a scan between the sysfs entry and that
    // moment then finds no node to open, rather than a plain file that
    // answers no ioctl.
    if (kind != 0)
        s += QStringLiteral("N: %1\n").arg(n.devNode.mid(5));
    s += QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=%1\n").arg(n.devNode);
    s += QStringLiteral("E: BUSNUM=%1\nE: DEVNUM=%2\n").arg(bus, 3, 10, QLatin1Char('0')).arg(n.devnum, 3, 10, QLatin1Char('0'));
    s += QStringLiteral("E: PRODUCT=%1/%2/100\nE: TYPE=0/0/0\n").arg(vid, 0, 16).arg(pid, 0, 16);
    s += QStringLiteral("E: ID_VENDOR_ID=%1\nE: ID_MODEL_ID=%2\n").arg(vid, 4, 16, QLatin1Char('0')).arg(pid, 4, 16, QLatin1Char('0'));
    s += QStringLiteral("A: busnum=%1\nA: devnum=%2\nA: devpath=%3\n").arg(bus).arg(n.devnum).arg(usbPath.mid(usbPath.indexOf('-') + 1));
    s += QStringLiteral("A: idVendor=%1\nA: idProduct=%2\n").arg(vid, 4, 16, QLatin1Char('0')).arg(pid, 4, 16, QLatin1Char('0'));
    s += QStringLiteral("A: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bDeviceClass=00\n");
    s += QStringLiteral("A: dev=189:%1\n").arg((bus - 1) * 128 + n.devnum - 1);
    if (kind == 1)
        s += QStringLiteral("A: manufacturer=FTDI\nA: product=FT232R USB UART\nA: serial=TB%1\n").arg(n.devnum, 6, 10, QLatin1Char('0'));
    else if (kind == 0)
        s += QStringLiteral("A: product=VQ73x0 USB boot\n");
    s += QStringLiteral("L: driver=../../../../../bus/usb/drivers/usb\n");
    s += QStringLiteral("H: descriptors=%1\n").arg(hex(descriptors(kind, vid, pid)));
    // A serial adapter's interface has a driver bound and is described by ConsoleLine::plug()
    // instead. Its ifacePath stays empty here, which makes removeUsbNode() skip the interface step
    // for it.
    if (kind != 1) {
        // Interface 0 below it, as the kernel announces it (no driver bound).
        n.ifacePath = n.sysPath + QLatin1Char('/') + usbPath + QStringLiteral(":1.0");
        // The blank line in front ends the device's record and starts a new one; parent and
        // interface are added in a single call.
        s += QStringLiteral("\nP: %1\n").arg(n.ifacePath);
        s += QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: PRODUCT=%1/%2/100\n")
                 .arg(vid, 0, 16)
                 .arg(pid, 0, 16);
        s += QStringLiteral("E: INTERFACE=%1/0/0\n").arg(kind == 0 ? 255 : 3);
        s += QStringLiteral("A: bInterfaceNumber=00\nA: bAlternateSetting=00\nA: bNumEndpoints=02\nA: bInterfaceClass=%1\n")
                 .arg(kind == 0 ? QStringLiteral("ff") : QStringLiteral("03"));
    }
    if (!addFromString(s, err))
        return false;
    *out = n;
    return true;
}

// Searches onwards from the number after the last one given out, wrapping from 127 to 2, so a
// freed number is not reused straight away. The 126 tries cover 2..127 exactly once. Returns 0,
// which is not a valid number, when all are live; removeUsbNode() gives numbers back.
int BenchCore::allocDevnum(int bus, QString* err)
{
    QSet<int>& live = liveDevnums[bus];
    int candidate = nextDevnum.value(bus, 2);
    for (int tries = 0; tries < 126; ++tries, ++candidate) {
        if (candidate > 127 || candidate < 2)
            candidate = 2;
        if (!live.contains(candidate)) {
            live.insert(candidate);
            nextDevnum[bus] = candidate + 1;
            return candidate;
        }
    }
    if (err)
        *err = QStringLiteral("no free device number on bus %1").arg(bus);
    return 0;
}

// The interface goes before its device, child before parent, and each "remove" event is sent while
// the sysfs entry still exists. A node that was never added has an empty path and is ignored.
void BenchCore::removeUsbNode(const UsbNode& n)
{
    if (n.sysPath.isEmpty())
        return;
    liveDevnums[n.bus].remove(n.devnum);
    if (!n.ifacePath.isEmpty()) {
        uevent(n.ifacePath, "remove");
        QByteArray ip = (QStringLiteral("/sys") + n.ifacePath).toUtf8();
        umockdev_testbed_remove_device(testbed, ip.constData());
    }
    uevent(n.sysPath, "remove");
    QByteArray p = (QStringLiteral("/sys") + n.sysPath).toUtf8();
    umockdev_testbed_remove_device(testbed, p.constData());
    keepDirs();
}

// ---------------------------------------------------------------- ConsoleLine

ConsoleLine::ConsoleLine(BenchCore* c, const QString& name, int minor)
    : core(c), ttyName(name), ttyMinor(minor)
{
}

ConsoleLine::~ConsoleLine()
{
    // Release the hold first: unplug() would close the held port but remember the wish to hold it,
    // and it leaves the lock file in place.
    setHeld(false);
    unplug();
}

// masterFd doubles as the plugged state: from 0 upwards the line is plugged and a second call does
// nothing.
void ConsoleLine::plug()
{
    if (masterFd >= 0)
        return;
    QString err;
    // Adapters hang on hubs of bus 9, sixteen to a hub.
    const int k = core->adapterPort++ % 256;
    // Port numbers start at 1: k = 0 gives 9-1.1, k = 17 gives 9-2.2 and k = 255 gives 9-16.16,
    // after which the count starts over.
    QString usbPath = QStringLiteral("9-%1.%2").arg(1 + k / 16).arg(1 + k % 16);
    if (!core->addUsbNode(usbPath, 0x0403, 0x6001, 1, &adapter, &err)) {
        qWarning("virtual bench: %s", qPrintable(err));
        return;
    }
    // Three levels below the adapter, each nested in the one before: interface, serial port, tty.
    // For ttyUSB5 on 9-1.1 the path ends in 9-1.1/9-1.1:1.0/ttyUSB5/tty/ttyUSB5. The records below
    // are written in the same order, parents first.
    ifacePath = adapter.sysPath + QLatin1Char('/') + usbPath + QStringLiteral(":1.0");
    serialPath = ifacePath + QLatin1Char('/') + ttyName;
    ttyPath = serialPath + QStringLiteral("/tty/") + ttyName;
    QString s;
    s += QStringLiteral("P: %1\n").arg(ifacePath);
    s += QStringLiteral("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\nE: INTERFACE=255/255/255\nE: PRODUCT=403/6001/600\n");
    s += QStringLiteral("A: bInterfaceClass=ff\nA: bInterfaceNumber=00\nA: bNumEndpoints=02\n");
    s += QStringLiteral("L: driver=../../../../../../bus/usb/drivers/ftdi_sio\n\n");
    s += QStringLiteral("P: %1\n").arg(serialPath);
    s += QStringLiteral("E: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\nA: port_number=0\n");
    s += QStringLiteral("L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio\n\n");
    s += QStringLiteral("P: %1\n").arg(ttyPath);
    s += QStringLiteral("N: %1=00\n").arg(ttyName);
    s += QStringLiteral("E: SUBSYSTEM=tty\nE: DEVNAME=/dev/%1\nE: MAJOR=188\nE: MINOR=%2\n").arg(ttyName).arg(ttyMinor);
    s += QStringLiteral("E: ID_BUS=usb\nE: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=6001\nE: ID_VENDOR=FTDI\nE: ID_MODEL=FT232R_USB_UART\n");
    s += QStringLiteral("E: ID_SERIAL=FTDI_FT232R_USB_UART_TB%1\nE: ID_SERIAL_SHORT=TB%1\nE: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=ftdi_sio\n").arg(ttyMinor);
    s += QStringLiteral("A: dev=188:%1\n").arg(ttyMinor);
    if (!core->addFromString(s, &err)) {
        qWarning("virtual bench: %s", qPrintable(err));
        return;
    }
    // umockdev made a plain file for the node; the line is a pty of our own,
    // so a replug under the same name gets a fresh one and unplugging closes
    // the master, which hangs up the tool's side as a vanished adapter does.
    QByteArray slave;
    if (!openRawPty(&masterFd, &slave)) {
        qWarning("virtual bench: no pty for %s", qPrintable(ttyName));
        masterFd = -1;
        return;
    }
    gchar* root = umockdev_testbed_get_root_dir(core->testbed);
    // The node inside the testbed becomes a link to the pty's slave end, so opening it reaches
    // this line. The plain file has to go first because symlink fails on an existing name.
    const QByteArray nodePath = QByteArray(root) + "/dev/" + ttyName.toUtf8();
    g_free(root);
    ::unlink(nodePath.constData());
    if (::symlink(slave.constData(), nodePath.constData()) != 0)
        qWarning("virtual bench: cannot link %s", nodePath.constData());
    slavePath = slave;
    // readMaster() and flushOut() loop until the master reports EAGAIN; on a blocking descriptor
    // they would stall the bench thread, and every other line with it.
    int fl = fcntl(masterFd, F_GETFL);
    fcntl(masterFd, F_SETFL, fl | O_NONBLOCK);
    rdNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(rdNotifier, &QSocketNotifier::activated, this, [this] { readMaster(); });
    // setReading() may have been called while the line was unplugged; its choice takes effect
    // here.
    rdNotifier->setEnabled(reading);
    wrNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    connect(wrNotifier, &QSocketNotifier::activated, this, [this] { flushOut(); });
    // A pty with room is always writable, so this notifier would fire without pause. flushOut()
    // enables it only while bytes are waiting.
    wrNotifier->setEnabled(false);
    // Opens of the tty are what ends a hang-up of the master: watch for them.
    inoFd = int(syscall(SYS_inotify_init1, IN_NONBLOCK | IN_CLOEXEC));
    // If the watch cannot be set up, the descriptor is closed and no notifier is made;
    // readMaster() then falls back to looking every 100 ms.
    if (inoFd >= 0 && syscall(SYS_inotify_add_watch, inoFd, slavePath.constData(), IN_OPEN) >= 0) {
        inoNotifier = new QSocketNotifier(inoFd, QSocketNotifier::Read, this);
        connect(inoNotifier, &QSocketNotifier::activated, this, [this] { ttyOpened(); });
        inoNotifier->setEnabled(false);
    } else if (inoFd >= 0) {
        ::close(inoFd);
        inoFd = -1;
    }
    if (heldFd == -2) {
        // held before the replug: a terminal program would reopen the port
        heldFd = -1;
        setHeld(true);
    }
}

void ConsoleLine::unplug()
{
    if (masterFd < 0)
        return;
    // The notifiers are deleted before the descriptors they watch are closed, since a closed
    // number may be handed out again for something else.
    delete rdNotifier;
    rdNotifier = nullptr;
    delete wrNotifier;
    wrNotifier = nullptr;
    delete inoNotifier;
    inoNotifier = nullptr;
    if (inoFd >= 0)
        ::close(inoFd);
    inoFd = -1;
    ::close(masterFd);
    masterFd = -1;
    // Unsent bytes go with the adapter; otherwise a replug would deliver them on the fresh pty.
    outBuf.clear();
    // The reverse of plug(): tty, serial port, interface, and the adapter itself last, so no entry
    // is removed before those below it.
    core->uevent(ttyPath, "remove");
    core->uevent(serialPath, "remove");
    core->uevent(ifacePath, "remove");
    for (const QString& p : {ttyPath, serialPath, ifacePath}) {
        QByteArray sp = (QStringLiteral("/sys") + p).toUtf8();
        umockdev_testbed_remove_device(core->testbed, sp.constData());
    }
    core->keepDirs();
    core->removeUsbNode(adapter);
    adapter = UsbNode();
    // The lock file stays while a held line is unplugged; only setHeld() writes or removes it.
    if (heldFd >= 0) {
        ::close(heldFd);
        heldFd = -2;   // remembered: held again on replug
    }
}

// Takes everything the host has sent, keeping it in received and passing it to onInput, until the
// master has no more or reports a hang-up.
void ConsoleLine::readMaster()
{
    if (masterFd < 0)
        return;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(masterFd, buf, sizeof(buf));
        if (n > 0) {
            QByteArray b(buf, int(n));
            {
                // The lock covers only the append. It is released before onInput runs, because a
                // handler that answers through write() needs it again.
                QMutexLocker lk(&core->lock);
                received.append(b);
            }
            if (onInput)
                onInput(b);
            // The handler may have unplugged the line; its descriptor is then closed and must not
            // be read again.
            if (masterFd < 0)
                return;
            continue;
        }
        // Returning on EINTR loses nothing: the notifier fires again as long as data is waiting.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // EIO: nobody has the port open (the master reports a hang-up until
        // someone opens the tty). Wait for the next open of the tty.
        if (rdNotifier)
            rdNotifier->setEnabled(false);
        if (inoNotifier) {
            // The watch has existed since plug(), so an open that came just before this point is
            // still queued and wakes ttyOpened() at once. An old queued open merely causes one
            // more read, which ends up here again.
            inoNotifier->setEnabled(true);
            return;
        }
        // Without a watch, look again after 100 ms. If the hang-up is still there, readMaster()
        // meets the same error and sets the next timer. Having this object as the timer's context
        // cancels it when the line is destroyed.
        QTimer::singleShot(100, this, [this] {
            if (masterFd < 0 || !reading || !rdNotifier)
                return;
            pollfd p{masterFd, POLLIN, 0};
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
                rdNotifier->setEnabled(true);
            else
                readMaster();
        });
        return;
    }
}

void ConsoleLine::ttyOpened()
{
    char buf[4096];
    while (::read(inoFd, buf, sizeof(buf)) > 0) {
    }
    // Switched off before readMaster() is called, since that call switches it on again if the port
    // has already been closed.
    inoNotifier->setEnabled(false);
    if (masterFd < 0 || !reading || !rdNotifier)
        return;
    rdNotifier->setEnabled(true);
    readMaster();
}

// Bytes count as sent once they are queued, whether or not the host ever reads them. On an
// unplugged line they are neither recorded nor queued.
void ConsoleLine::write(const QByteArray& bytes)
{
    if (masterFd < 0 || bytes.isEmpty())
        return;
    {
        QMutexLocker lk(&core->lock);
        sent.append(bytes);
    }
    outBuf.append(bytes);
    // An enabled write notifier means earlier bytes are still waiting; the new ones follow them in
    // outBuf and go out when it fires.
    if (!wrNotifier || !wrNotifier->isEnabled())
        flushOut();
}

void ConsoleLine::flushOut()
{
    while (masterFd >= 0 && !outBuf.isEmpty()) {
        ssize_t n = ::write(masterFd, outBuf.constData(), size_t(outBuf.size()));
        if (n > 0) {
            // A write may take only part of the buffer; the rest stays at the front and keeps its
            // order.
            outBuf.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (wrNotifier)
                wrNotifier->setEnabled(true);
            return;
        }
        // Nobody listens on the line: what is sent now is lost, as on a wire.
        outBuf.clear();
    }
    if (wrNotifier)
        wrNotifier->setEnabled(false);
}

// Looks through the open descriptors of every process under /proc for a link to the slave. The
// kernel shows the resolved pty path there, not the ttyUSB name, so slavePath is what to compare
// with. Processes whose fd directory cannot be read contribute nothing.
bool ConsoleLine::openedByHost() const
{
    if (masterFd < 0 || slavePath.isEmpty())
        return false;
    const QByteArray self = QByteArray::number(qint64(getpid()));
    QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        // Entries that link to device files are listed under QDir::System; without that flag a tty
        // would not appear.
        for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            if (pid.toLatin1() == self && fd.toInt() == heldFd)
                continue;   // the bench itself, holding the port for a test
            char target[PATH_MAX];
            const QByteArray link = (fdDir + QLatin1Char('/') + fd).toLocal8Bit();
            ssize_t n = readlink(link.constData(), target, sizeof(target) - 1);
            if (n > 0 && QByteArray(target, int(n)) == slavePath)
                return true;
        }
    }
    return false;
}

qint64 ConsoleLine::pendingOutput() const
{
    // Only bytes the pty has not accepted yet. Zero does not mean the host has read them, as some
    // may still be in the pty's buffer.
    return outBuf.size();
}

// While reading is off, the host's bytes stay in the pty's buffer, which can fill up and hold back
// its writes. Switching it on collects what has gathered at once, and also restarts the wait for
// an open if the port is closed.
void ConsoleLine::setReading(bool on)
{
    reading = on;
    if (rdNotifier)
        rdNotifier->setEnabled(on);
    if (on)
        readMaster();
}

void ConsoleLine::writeLockFile(bool on)
{
    QString path = QStringLiteral("/run/lock/LCK..") + ttyName;
    if (!on) {
        QFile::remove(path);
        return;
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // One item per line, process id, program name and host name, as QLockFile lays out its
        // files.
        f.write(QByteArray::number(qint64(getpid())) + '\n' + exeName().toLocal8Bit() + '\n'
                + hostName() + '\n');
    }
}

// heldFd has three states: -1 is not held, -2 is held without an open descriptor (unplugged, or
// the open failed), and 0 or more is the open port. plug() turns -2 back into an open port.
void ConsoleLine::setHeld(bool held)
{
    if (held) {
        if (heldFd >= 0)
            return;
        heldFd = -2;
        if (masterFd >= 0) {
            heldFd = openRaw(slavePath.constData());
            if (heldFd < 0)
                heldFd = -2;
        }
        writeLockFile(true);
    } else {
        if (heldFd >= 0)
            ::close(heldFd);
        // At -1 this line has written no lock file, so a file of that name may belong to another
        // process and is left alone.
        if (heldFd != -1)
            writeLockFile(false);
        heldFd = -1;
    }
}

} // namespace bench
