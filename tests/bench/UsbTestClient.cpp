/*
 * Drives one emulated board through libusb's blocking calls: a packet read from endpoint 0x82 is
 * scanned for requests, and each request found is answered on endpoint 0x01 with an 8-byte header
 * and then the payload. The context lives as long as the object, while the handle comes and goes
 * with open and close. Transfers use the handle unchecked, so they need a successful open first.
 * The size of the last file sent is kept between requests, because request 0x07 is answered with
 * it.
 */
#include "UsbTestClient.h"

#include <QFile>

#include <libusb.h>

UsbTestClient::UsbTestClient()
{
    libusb_init(&ctx);
}

UsbTestClient::~UsbTestClient()
{
    // The handle belongs to the context, so it has to go first.
    close();
    if (ctx)
        libusb_exit(ctx);
}

QString UsbTestClient::pathOf(void* d)
{
    auto* dev = static_cast<libusb_device*>(d);
    uint8_t ports[8];
    // Bus 1 with ports 3 and 2 gives "1-3.2". A root hub has no port numbers, so its path ends at
    // the dash.
    int n = libusb_get_port_numbers(dev, ports, 8);
    QString s = QString::number(libusb_get_bus_number(dev)) + QLatin1Char('-');
    for (int i = 0; i < n; ++i) {
        if (i)
            s += QLatin1Char('.');
        s += QString::number(ports[i]);
    }
    return s;
}

QList<UsbTestClient::Seen> UsbTestClient::list() const
{
    QList<Seen> r;
    libusb_device** devs = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devs);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(devs[i], &d) != 0)
            continue;
        r.append(Seen{pathOf(devs[i]), d.idVendor, d.idProduct});
    }
    if (n >= 0)
        libusb_free_device_list(devs, 1);
    return r;
}

bool UsbTestClient::open(const QString& usbPath)
{
    close();
    libusb_device** devs = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devs);
    for (ssize_t i = 0; i < n && !handle; ++i) {
        if (pathOf(devs[i]) != usbPath)
            continue;
        // The search stops at the first handle it gets; a failed open leaves it null.
        if (libusb_open(devs[i], &handle) != 0)
            handle = nullptr;
    }
    // An open handle keeps its own reference to the device, so the list's references can be
    // dropped.
    if (n >= 0)
        libusb_free_device_list(devs, 1);
    if (!handle)
        return false;
    // The result is ignored: having no kernel driver to detach is no obstacle, and the claim below
    // decides.
    libusb_detach_kernel_driver(handle, 0);
    if (libusb_claim_interface(handle, 0) != 0) {
        close();
        return false;
    }
    last = 0;
    return true;
}

void UsbTestClient::close()
{
    if (!handle)
        return;
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    handle = nullptr;
}

QByteArray UsbTestClient::readIn(int timeoutMs, int* status)
{
    QByteArray buf(1024, '\0');
    int got = 0;
    int r = libusb_interrupt_transfer(handle, 0x82, reinterpret_cast<unsigned char*>(buf.data()),
                                      buf.size(), &got, unsigned(timeoutMs));
    if (status)
        *status = r;
    // Whatever a failed or timed-out transfer left in the buffer is dropped.
    buf.truncate(r == 0 ? got : 0);
    return buf;
}

int UsbTestClient::writeOut(const QByteArray& bytes, int timeoutMs)
{
    int done = 0;
    QByteArray copy = bytes;
    return libusb_bulk_transfer(handle, 0x01, reinterpret_cast<unsigned char*>(copy.data()), copy.size(),
                                &done, unsigned(timeoutMs));
}

QList<UsbTestClient::Request> UsbTestClient::parse(const QByteArray& packet)
{
    QList<Request> r;
    const QByteArray marker("i*m*g*r*q*");
    int pos = 0;
    while ((pos = packet.indexOf(marker, pos)) >= 0) {
        pos += marker.size();
        // A request cut off by the end of the packet is dropped here, and below when a name lacks
        // its NUL; nothing is carried over to the next packet.
        if (pos >= packet.size())
            break;
        Request q;
        q.id = quint8(packet[pos]);
        ++pos;
        if (q.id == 0xFF) {
            int end = packet.indexOf('\0', pos);
            if (end < 0)
                break;
            q.name = packet.mid(pos, end - pos);
            pos = end + 1;
        }
        r.append(q);
    }
    return r;
}

int UsbTestClient::answer(const Request& r, const QString& root, const QString& usbPath, quint32* lastSize)
{
    QByteArray payload;
    if (r.id == 0x06) {
        payload = usbPath.toUtf8() + '\0';
    } else if (r.id == 0x07) {
        quint32 v = lastSize ? *lastSize : 0;
        payload = QByteArray(reinterpret_cast<const char*>(&v), 4);
    } else {
        QFile f(root + QLatin1Char('/') + QString::fromUtf8(r.name));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        payload = f.readAll();
        if (lastSize)
            *lastSize = quint32(payload.size());
    }
    QByteArray header(8, '\0');
    quint32 len = quint32(payload.size());
    memcpy(header.data(), &len, 4);
    int rc = writeOut(header);
    // A payload of 0x100005 bytes goes out as two transfers, the second of one byte; an empty one
    // sends the header alone.
    for (int off = 0; rc == 0 && off < payload.size(); off += 0x100004)
        rc = writeOut(payload.mid(off, 0x100004));
    return rc;
}

int UsbTestClient::serve(const QString& root, const QString& usbPath, int count, int timeoutMs,
                         QStringList* served)
{
    int answered = 0;
    while (answered < count) {
        int st = 0;
        QByteArray pkt = readIn(timeoutMs, &st);
        if (st != 0)
            break;
        // The count is tested between packets only, so a packet with several requests can take the
        // total past it.
        for (const Request& q : parse(pkt)) {
            if (answer(q, root, usbPath, &last) != 0)
                return answered;
            if (served)
                served->append(q.id == 0xFF ? QString::fromUtf8(q.name)
                                            : QStringLiteral("%1_IMAGE").arg(q.id, 2, 16, QLatin1Char('0')));
            ++answered;
        }
    }
    return answered;
}
