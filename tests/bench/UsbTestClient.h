// A minimal libusb client for the bench's own tests and benchmarks: it finds
// devices by id and device path, claims interface 0 and moves bytes with
// synchronous transfers. It answers image requests the plain way, so tests
// can drive an emulated board without the product's USB service.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct libusb_context;
struct libusb_device_handle;

class UsbTestClient {
public:
    UsbTestClient();
    ~UsbTestClient();
    UsbTestClient(const UsbTestClient&) = delete;
    UsbTestClient& operator=(const UsbTestClient&) = delete;

    libusb_context* context() const { return ctx; }

    struct Seen { QString path; quint16 vid; quint16 pid; };
    QList<Seen> list() const;                       // every device libusb enumerates

    bool open(const QString& usbPath);              // and claim interface 0
    void close();
    bool isOpen() const { return handle != nullptr; }
    libusb_device_handle* deviceHandle() const { return handle; }

    // One interrupt IN packet (empty on time-out); *status gets the libusb result.
    QByteArray readIn(int timeoutMs, int* status = nullptr);
    int writeOut(const QByteArray& bytes, int timeoutMs = 5000);   // libusb result

    struct Request { quint8 id = 0; QByteArray name; };
    // The requests found in one packet (text between them is console output).
    static QList<Request> parse(const QByteArray& packet);
    // Answers one request from files below root (header, then the payload).
    int answer(const Request& r, const QString& root, const QString& usbPath, quint32* lastSize);
    // Reads and answers requests until `count` were answered or nothing comes for timeoutMs.
    int serve(const QString& root, const QString& usbPath, int count, int timeoutMs,
              QStringList* served = nullptr);

    static QString pathOf(void* libusbDevice);

private:
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    quint32 last = 0;
};
