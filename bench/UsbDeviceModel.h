// usbdevfs emulation of one USB device node on the umockdev testbed.
//
// libusb's ioctls on the node arrive on umockdev's worker thread. URBs are
// kept until the board side completes them; completed URBs are handed back by
// REAPURB(NDELAY). libusb learns that something can be reaped from POLLOUT on
// the node, which is a pty slave: output flow on that pty is stopped while
// nothing is reapable and started when something is, so an idle device costs
// no CPU.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace bench {

// Opens a pty pair with raw kernel calls (the preload library must not wrap
// these fds): the master, raw mode set for the slave, and the slave's path.
bool openRawPty(int* master, QByteArray* slavePath);
// Opens a path (a pty slave) without going through the preload library.
int openRaw(const char* path);

// A bulk/interrupt OUT payload handed to the board; keeps the data alive.
class OutChunk {
public:
    OutChunk(UMockdevIoctlData* buffer, quint64 key, int endpoint, int length);
    ~OutChunk();
    OutChunk(const OutChunk&) = delete;
    OutChunk& operator=(const OutChunk&) = delete;
    const unsigned char* data() const { return ptr; }
    int size() const { return len; }
    quint64 key() const { return urbKey; }
    int endpoint() const { return ep; }
private:
    UMockdevIoctlData* buf;
    const unsigned char* ptr;
    quint64 urbKey;
    int ep;
    int len;
};

class UsbDeviceModel {
public:
    struct Callbacks {
        // Both run on umockdev's worker thread and must only queue work.
        std::function<void()> inUrbSubmitted;
        std::function<void(std::shared_ptr<OutChunk>)> outUrbSubmitted;
        std::function<void()> interfaceClaimed;
        std::function<void()> interfaceReleased;
        // false: OUT payloads are not fetched from the host (a sink only counts them)
        bool wantsOutData = true;
    };

    UsbDeviceModel(const QString& devnode, Callbacks callbacks);
    ~UsbDeviceModel();
    UsbDeviceModel(const UsbDeviceModel&) = delete;
    UsbDeviceModel& operator=(const UsbDeviceModel&) = delete;

    // Attaches the ioctl handler to the node (call after the node exists).
    bool attach(UMockdevTestbed* testbed, QString* error);
    // Takes the handler off the node's path, so that a later device may get
    // the same node. Hosts that still hold the old node open keep their
    // connection to this handler (which answers ENODEV once the model is
    // gone). Done at most once; the destructor does it if nobody did.
    void detach();

    // Board side (any thread).
    bool hasPendingIn(int endpoint) const;
    bool completeIn(int endpoint, const QByteArray& bytes);   // false: no IN URB pending
    void completeOut(quint64 key, int status);                  // status 0 or -errno
    bool claimed() const;
    int opens() const { return openCount.load(); }
    // Opening the node fails (EISDIR: libusb reports an I/O error), as when
    // another program holds the device.
    void setOpenFails(bool fail);
    void clientConnected() { openCount.fetch_add(1); }
    // The device is gone: every URB ends with -ENODEV, further ioctls fail.
    void disconnect();
    bool isDisconnected() const;

    // Called by the GObject handler.
    bool handleIoctl(UMockdevIoctlClient* client);

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // ref held
        UMockdevIoctlData* buffer = nullptr;  // ref held (may be null for zero length)
        unsigned long clientAddr = 0;
        quint64 key = 0;
        int endpoint = 0;
        int type = 0;
        int length = 0;
    };
    void finishLocked(std::deque<Urb>& from, std::deque<Urb>::iterator it, int status, int actual);
    void setReapableLocked(bool on);
    static void releaseUrb(Urb& u);

    QString devnode;
    Callbacks cb;
    UMockdevIoctlBase* handler = nullptr;
    UMockdevTestbed* bed = nullptr;   // set while the handler is attached
    std::atomic<int> openCount{0};
    QByteArray nodePath, slavePath;
    int flowFd = -1;
    int ptyMaster = -1;
    mutable std::mutex mtx;
    std::deque<Urb> pending;
    std::deque<Urb> done;
    quint64 nextKey = 1;
    bool isClaimed = false;
    bool gone = false;
    bool reapable = true;
};

} // namespace bench
