// glib headers first: Qt's keyword macros clash with them.
#include <umockdev.h>

#include "bench/UsbDeviceModel.h"

#include <QDir>
#include <QFileInfo>


#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// GObject handler that forwards every ioctl to its UsbDeviceModel.
// The model may go away while umockdev's worker thread still holds the
// handler; `gate` orders a call in progress before the model's end.
struct BenchUsbHandler {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent, and the casts below rely on that.
    UMockdevIoctlBase parent_instance;
    // Null before attach() and again once the model is destroyed; read and written under the gate
    // after instance init.
    bench::UsbDeviceModel* model;
    // A pointer because GObject allocates the instance as plain memory and runs no C++
    // constructors. The handler owns it, so it outlives the model.
    std::mutex* gate;
};
struct BenchUsbHandlerClass {
    UMockdevIoctlBaseClass parent_class;
};

GType bench_usb_handler_get_type();

GObjectClass* handlerParentClass = nullptr;

// Holds the gate for the whole call, which makes the model's destructor wait for it. The callbacks
// made from handleIoctl therefore run under the gate too, and must not destroy the model: the
// mutex is not recursive and the thread would lock itself out.
gboolean benchHandleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client)
{
    auto* self = reinterpret_cast<BenchUsbHandler*>(base);
    std::lock_guard<std::mutex> lk(*self->gate);
    if (!self->model) {
        // The handler can outlive its model; late callers then see what an unplugged device would
        // give them.
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    return self->model->handleIoctl(client) ? TRUE : FALSE;
}

// Runs at the last unref, whether that is the model's or umockdev's. The parent's finalize has to
// be called as well, since it frees what the base class holds.
void benchFinalize(GObject* obj)
{
    delete reinterpret_cast<BenchUsbHandler*>(obj)->gate;
    handlerParentClass->finalize(obj);
}

void benchClientConnected(UMockdevIoctlBase* base, UMockdevIoctlClient*)
{
    auto* self = reinterpret_cast<BenchUsbHandler*>(base);
    std::lock_guard<std::mutex> lk(*self->gate);
    if (self->model)
        self->model->clientConnected();
}

void bench_usb_handler_class_init(gpointer klass, gpointer)
{
    UMOCKDEV_IOCTL_BASE_CLASS(klass)->handle_ioctl = benchHandleIoctl;
    UMOCKDEV_IOCTL_BASE_CLASS(klass)->client_connected = benchClientConnected;
    handlerParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = benchFinalize;
}

void bench_usb_handler_init(GTypeInstance* instance, gpointer)
{
    reinterpret_cast<BenchUsbHandler*>(instance)->model = nullptr;
    reinterpret_cast<BenchUsbHandler*>(instance)->gate = new std::mutex;
}

// Registers the GObject type once per process. g_once_init_enter lets one thread register while
// others wait, as a type name cannot be registered twice.
GType bench_usb_handler_get_type()
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        GTypeInfo info{};
        info.class_size = sizeof(BenchUsbHandlerClass);
        info.class_init = bench_usb_handler_class_init;
        info.instance_size = sizeof(BenchUsbHandler);
        info.instance_init = bench_usb_handler_init;
        GType t = g_type_register_static(UMOCKDEV_TYPE_IOCTL_BASE, "TarvoBenchUsbHandler",
                                         &info, GTypeFlags(0));
        g_once_init_leave(&type, t);
    }
    return GType(type);
}

// The preload library wraps open() and ioctl() in this process too; the flow
// control fd must reach the kernel's pty directly.
int rawOpen(const char* path)
{
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    return int(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// TCOOFF suspends output on the tty, so a poll for writability stops reporting it ready; TCOON
// resumes it. Without a pty the fd is -1 and the call does nothing.
void rawFlow(int fd, bool on)
{
    if (fd >= 0)
        syscall(SYS_ioctl, fd, TCXONC, on ? TCOON : TCOOFF);
}

// 64 << 20 is 67108864 bytes. A URB of exactly that length is accepted, one byte more gets ENOMEM.
const int kMaxUrbBytes = 64 << 20;

// Reap-after-disconnect is a promise that handleIoctl keeps: finished URBs can still be collected
// once the device is gone.
const quint32 kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION
                              | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT
                              | USBDEVFS_CAP_ZERO_PACKET;

} // namespace

namespace bench {

int openRaw(const char* path)
{
    return rawOpen(path);
}

// On success the caller owns the master fd. On failure neither output is touched and nothing stays
// open.
bool openRawPty(int* master, QByteArray* slavePath)
{
    int m = int(syscall(SYS_openat, AT_FDCWD, "/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (m < 0)
        return false;
    // Zero clears the slave's lock; a pty slave cannot be opened while it is locked.
    int unlock = 0;
    unsigned int ptn = 0;
    if (syscall(SYS_ioctl, m, TIOCSPTLCK, &unlock) != 0 || syscall(SYS_ioctl, m, TIOCGPTN, &ptn) != 0) {
        ::close(m);
        return false;
    }
    // fds opened here are unknown to the preload library, so termios calls on
    // them reach the kernel; on a master they set the slave's modes.
    termios t{};
    if (tcgetattr(m, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(m, TCSANOW, &t);
    }
    *master = m;
    *slavePath = "/dev/pts/" + QByteArray::number(ptn);
    return true;
}

// Takes a reference of its own, so the bytes stay valid after the URB has been completed, reaped
// and released. Without a buffer ptr stays null while len still tells the URB's length; otherwise
// len is cut to the bytes present.
OutChunk::OutChunk(UMockdevIoctlData* buffer, quint64 key, int endpoint, int length)
    : buf(buffer), ptr(nullptr), urbKey(key), ep(endpoint), len(length)
{
    if (buf) {
        g_object_ref(buf);
        ptr = buf->data;
        if (len > buf->data_len)
            len = buf->data_len;
    }
}

OutChunk::~OutChunk()
{
    if (buf)
        g_object_unref(buf);
}

UsbDeviceModel::UsbDeviceModel(const QString& node, Callbacks callbacks)
    : devnode(node), cb(std::move(callbacks))
{
}

// The order matters: detach first, then shut the gate, and only then release the URBs that an
// ioctl might have been using. The handler reference goes after that because the gate lives inside
// it.
UsbDeviceModel::~UsbDeviceModel()
{
    detach();
    // Shut the gate: no ioctl runs on this model from here on.
    if (handler) {
        auto* h = reinterpret_cast<BenchUsbHandler*>(handler);
        {
            std::lock_guard<std::mutex> lk(*h->gate);
            h->model = nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> lk(mtx);
        for (auto& u : pending)
            releaseUrb(u);
        for (auto& u : done)
            releaseUrb(u);
        pending.clear();
        done.clear();
    }
    if (handler)
        g_object_unref(handler);
    if (flowFd >= 0)
        ::close(flowFd);
    if (ptyMaster >= 0)
        ::close(ptyMaster);
}

// Returns true only when the pty is in place. False has two meanings: the handler could not be
// attached and there is no emulation, or the node is a plain file and the emulation works without
// flow control. Only in the second case is bed set.
bool UsbDeviceModel::attach(UMockdevTestbed* testbed, QString* error)
{
    // umockdev backs USB nodes with a plain file, which always polls ready.
    // A pty slave takes its place: libusb opens that instead, and its output
    // flow (stopped or started from here) tells libusb when to reap. The node
    // appears only after the ioctl handler is attached, so nothing can open
    // it without emulation.
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    nodePath = QByteArray(root) + devnode.toUtf8();
    g_free(root);
    QByteArray slave;
    if (openRawPty(&ptyMaster, &slave)) {
        flowFd = rawOpen(slave.constData());
        slavePath = slave;
    }
    if (flowFd < 0 && error)
        *error = QStringLiteral("no pty for %1: transfers will be polled").arg(devnode);
    {
        std::lock_guard<std::mutex> lk(mtx);
        setReapableLocked(false);
    }
    handler = UMOCKDEV_IOCTL_BASE(g_object_new(bench_usb_handler_get_type(), nullptr));
    {
        // The model is entered before the handler is attached, so the first client already finds
        // it.
        auto* h = reinterpret_cast<BenchUsbHandler*>(handler);
        std::lock_guard<std::mutex> lk(*h->gate);
        h->model = this;
    }
    GError* err = nullptr;
    const QByteArray node = devnode.toUtf8();
    if (!umockdev_testbed_attach_ioctl(testbed, node.constData(), handler, &err)) {
        if (error)
            *error = QString::fromUtf8(err ? err->message : "attach_ioctl failed");
        if (err)
            g_error_free(err);
        return false;
    }
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(nodePath)).absolutePath());
    ::unlink(nodePath.constData());
    bool bNode = false;
    if (flowFd >= 0)
        bNode = ::symlink(slave.constData(), nodePath.constData()) == 0;
    // Dropping flowFd and slavePath together switches off what depends on the pty: rawFlow ignores
    // the -1, and setOpenFails returns at once on the empty path.
    if (!bNode) {
        // No pty: a plain file, as umockdev itself would make.
        if (flowFd >= 0) {
            ::close(flowFd);
            flowFd = -1;
        }
        slavePath.clear();
        const int fd = ::open(nodePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
    }
    // Doubles as the attached flag: detach() does nothing while it is null, which covers a failed
    // attach and a second call.
    bed = testbed;
    return flowFd >= 0;
}

void UsbDeviceModel::detach()
{
    if (!bed)
        return;
    GError* err = nullptr;
    const QByteArray node = devnode.toUtf8();
    if (!umockdev_testbed_detach_ioctl(bed, node.constData(), &err) && err)
        qWarning("virtual bench: detaching %s: %s", node.constData(), err->message);
    if (err)
        g_error_free(err);
    bed = nullptr;
    // The node goes with the emulation (the sysfs entry has no node of
    // umockdev's own to remove).
    if (!nodePath.isEmpty())
        ::unlink(nodePath.constData());
}

// Urb copies share one reference per pointer, so just one copy may be released. Nulling the
// pointers makes a repeated call on the same Urb harmless.
void UsbDeviceModel::releaseUrb(Urb& u)
{
    if (u.buffer)
        g_object_unref(u.buffer);
    if (u.urb)
        g_object_unref(u.urb);
    u.buffer = nullptr;
    u.urb = nullptr;
}

// Caller holds mtx. The flag mirrors the tty's flow state, so the ioctl is issued only on a
// change.
void UsbDeviceModel::setReapableLocked(bool on)
{
    if (reapable == on)
        return;
    reapable = on;
    rawFlow(flowFd, on);
}

// Caller holds mtx. Moves a URB from `from` to the done queue, handing over its references, and
// wakes the client. The erase invalidates `it`, so callers must return or start again from
// begin(). Status is zero or a negative errno, as usbfs reports it.
void UsbDeviceModel::finishLocked(std::deque<Urb>& from, std::deque<Urb>::iterator it, int status,
                                  int actual)
{
    Urb u = *it;
    from.erase(it);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
    urb->status = status;
    urb->actual_length = actual;
    done.push_back(u);
    setReapableLocked(true);
}

// Opening a directory for writing fails, so pointing the link at "/" makes the next open of the
// node fail while files already open keep working.
void UsbDeviceModel::setOpenFails(bool fail)
{
    if (nodePath.isEmpty() || slavePath.isEmpty())
        return;
    ::unlink(nodePath.constData());
    if (::symlink(fail ? "/" : slavePath.constData(), nodePath.constData()) != 0)
        qWarning("virtual bench: cannot relink %s", nodePath.constData());
}

bool UsbDeviceModel::hasPendingIn(int endpoint) const
{
    std::lock_guard<std::mutex> lk(mtx);
    for (const auto& u : pending)
        if (u.endpoint == endpoint)
            return true;
    return false;
}

// Completes the oldest URB waiting on the endpoint. Bytes beyond its length are dropped: 600 bytes
// for a 512-byte URB deliver 512 and still return true. False means nothing was consumed, so the
// caller may keep the bytes and try again.
bool UsbDeviceModel::completeIn(int endpoint, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lk(mtx);
    if (gone)
        return false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->endpoint != endpoint)
            continue;
        int n = int(bytes.size());
        if (n > it->length)
            n = it->length;
        if (n > 0 && it->buffer)
            std::memcpy(it->buffer->data, bytes.constData(), size_t(n));
        finishLocked(pending, it, 0, it->buffer ? n : 0);
        return true;
    }
    return false;
}

// The key comes from the OutChunk. A URB that was discarded or flushed by disconnect() in the
// meantime is no longer pending, and the call then has no effect.
void UsbDeviceModel::completeOut(quint64 key, int status)
{
    std::lock_guard<std::mutex> lk(mtx);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->key != key)
            continue;
        finishLocked(pending, it, status, status == 0 ? it->length : 0);
        return;
    }
}

bool UsbDeviceModel::claimed() const
{
    std::lock_guard<std::mutex> lk(mtx);
    return isClaimed && !gone;
}

void UsbDeviceModel::disconnect()
{
    std::lock_guard<std::mutex> lk(mtx);
    if (gone)
        return;
    gone = true;
    isClaimed = false;
    // Each call erases the front element, so the loop takes begin() afresh. The URBs land in done
    // with -ENODEV, in the order they were submitted.
    while (!pending.empty())
        finishLocked(pending, pending.begin(), -ENODEV, 0);
    // Needed when no URB was pending: a client waiting on the node must still wake up to learn of
    // the ENODEV.
    setReapableLocked(true);
}

bool UsbDeviceModel::isDisconnected() const
{
    std::lock_guard<std::mutex> lk(mtx);
    return gone;
}

// Answers one usbfs request. Each path completes the client and returns true, failures included,
// so no request falls through to umockdev's default handling. It runs under the gate and takes mtx
// only for the state it touches.
bool UsbDeviceModel::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const size_t size = _IOC_SIZE(request);

    auto fail = [client](int err) {
        umockdev_ioctl_client_complete(client, -1, err);
        return true;
    };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError* err = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, &err);
        if (!d) {
            if (err)
                g_error_free(err);
            return fail(EFAULT);
        }
        std::memcpy(d->data, &kCapabilities, sizeof(kCapabilities));
        g_object_unref(d);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        bool claim = request == USBDEVFS_CLAIMINTERFACE;
        {
            std::lock_guard<std::mutex> lk(mtx);
            if (gone)
                return fail(ENODEV);
            isClaimed = claim;
        }
        // mtx is released before the callbacks, so they can call back into methods such as
        // claimed() or completeIn() that lock it.
        if (claim && cb.interfaceClaimed)
            cb.interfaceClaimed();
        if (!claim && cb.interfaceReleased)
            cb.interfaceReleased();
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // These succeed without doing anything; even a reset leaves pending URBs where they are.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET: {
        std::lock_guard<std::mutex> lk(mtx);
        if (gone)
            return fail(ENODEV);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_IOCTL:      // kernel driver (dis)connect: there is no kernel driver
    case USBDEVFS_GETDRIVER:
        // libusb takes ENODATA to mean that no kernel driver is bound to the interface.
        return fail(ENODATA);
    case USBDEVFS_SUBMITURB: {
        GError* err = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, &err);
        if (!d) {
            if (err)
                g_error_free(err);
            return fail(EFAULT);
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
        Urb u;
        u.urb = d;
        // The URB's address in the client's own memory, by which a later DISCARDURB names it.
        u.clientAddr = d->client_addr;
        u.endpoint = urb->endpoint;
        u.type = urb->type;
        u.length = urb->buffer_length;
        if ((u.type != USBDEVFS_URB_TYPE_BULK && u.type != USBDEVFS_URB_TYPE_INTERRUPT)
            || u.length < 0) {
            g_object_unref(d);
            return fail(EINVAL);
        }
        // usbfs limits the memory of a device's URBs as well (usbfs_memory_mb)
        if (u.length > kMaxUrbBytes) {
            g_object_unref(d);
            return fail(ENOMEM);
        }
        // IN buffers are always needed, as completeIn writes into them. OUT data is fetched only
        // if the owner wants it; otherwise the chunk carries a length and no bytes.
        const bool fetch = (u.endpoint & 0x80) || cb.wantsOutData;
        if (u.length > 0 && fetch) {
            UMockdevIoctlData* b = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer),
                                                               size_t(u.length), &err);
            if (!b) {
                if (err)
                    g_error_free(err);
                g_object_unref(d);
                return fail(EFAULT);
            }
            u.buffer = b;
        }
        std::shared_ptr<OutChunk> chunk;
        {
            std::lock_guard<std::mutex> lk(mtx);
            // Checked under the same lock as the push, so disconnect() either flushes this URB or
            // makes the submit fail; none can be left behind.
            if (gone) {
                releaseUrb(u);
                return fail(ENODEV);
            }
            u.key = nextKey++;
            pending.push_back(u);
            if (!(u.endpoint & 0x80))
                chunk = std::make_shared<OutChunk>(u.buffer, u.key, u.endpoint, u.length);
        }
        // The submit is answered before the callbacks run, so the client is not held up by them,
        // and they may complete the URB straight away.
        umockdev_ioctl_client_complete(client, 0, 0);
        if (chunk) {
            if (cb.outUrbSubmitted)
                cb.outUrbSubmitted(chunk);
        } else if (cb.inUrbSubmitted) {
            cb.inUrbSubmitted();
        }
        return true;
    }
    case USBDEVFS_DISCARDURB: {
        unsigned long addr = 0;
        if (arg->data_len >= int(sizeof(addr)))
            std::memcpy(&addr, arg->data, sizeof(addr));
        std::lock_guard<std::mutex> lk(mtx);
        // Only pending URBs can be discarded; one that has already finished gives EINVAL. A
        // discarded URB is not freed here: it goes to done with -ENOENT and the client still has
        // to reap it.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->clientAddr == addr) {
                finishLocked(pending, it, -ENOENT, 0);
                umockdev_ioctl_client_complete(client, 0, 0);
                return true;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    // Both requests behave alike and neither blocks: with nothing finished the client gets EAGAIN
    // and has to poll the node.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        GError* err = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, &err);
        if (!d) {
            if (err)
                g_error_free(err);
            return fail(EFAULT);
        }
        Urb u;
        bool have = false;
        int empty_errno = EAGAIN;
        {
            std::lock_guard<std::mutex> lk(mtx);
            if (!done.empty()) {
                u = done.front();
                done.pop_front();
                have = true;
            } else {
                // Reached only with done empty, so the client collects the URBs flushed by
                // disconnect() before it sees ENODEV.
                empty_errno = gone ? ENODEV : EAGAIN;
            }
            // Stopping the flow under the same lock as the pop keeps a URB that finishes at this
            // moment from losing its wake-up.
            if (done.empty())
                setReapableLocked(false);
        }
        if (!have) {
            g_object_unref(d);
            return fail(empty_errno);
        }
        // Hands the client the pointer to its own URB. The queue's references are dropped only
        // after the client has been answered.
        umockdev_ioctl_data_set_ptr(d, 0, u.urb);
        g_object_unref(d);
        umockdev_ioctl_client_complete(client, 0, 0);
        releaseUrb(u);
        return true;
    }
    default:
        return fail(ENOTTY);
    }
}

} // namespace bench
