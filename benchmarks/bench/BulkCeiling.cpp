#include "BulkCeiling.h"

#include <QElapsedTimer>
#include <QVector>

#include <libusb.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

namespace bench {

namespace {

double cpuNow()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

struct Board {
    libusb_device_handle* handle = nullptr;
    qint64 left = 0;           // bytes not yet submitted
    int active = 0;            // transfers in flight
    bool failed = false;
    std::vector<libusb_transfer*> transfers;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
};

struct Run {
    std::vector<Board> boards;
    qint64 moved = 0;
    int active = 0;
    int size = 0;
};

void submitNext(Run* run, Board* b, libusb_transfer* t);

void LIBUSB_CALL done(libusb_transfer* t)
{
    auto* run = static_cast<Run*>(t->user_data);
    Board* b = nullptr;
    for (Board& x : run->boards)
        if (x.handle == t->dev_handle)
            b = &x;
    --b->active;
    --run->active;
    if (t->status != LIBUSB_TRANSFER_COMPLETED) {
        b->failed = true;
        return;
    }
    run->moved += t->actual_length;
    submitNext(run, b, t);
}

void submitNext(Run* run, Board* b, libusb_transfer* t)
{
    if (b->left <= 0 || b->failed)
        return;
    int len = int(qMin<qint64>(b->left, run->size));
    t->length = len;
    if (libusb_submit_transfer(t) != 0) {
        b->failed = true;
        return;
    }
    b->left -= len;
    ++b->active;
    ++run->active;
}

} // namespace

CeilingResult pushBulkToSinks(const QStringList& usbPaths, qint64 bytesPerBoard, int transferSize, int inFlight)
{
    CeilingResult res;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        res.error = QStringLiteral("libusb_init failed");
        return res;
    }
    Run run;
    run.size = transferSize;
    run.boards.resize(size_t(usbPaths.size()));
    libusb_device** devs = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devs);
    for (int i = 0; i < usbPaths.size(); ++i) {
        for (ssize_t k = 0; k < n; ++k) {
            uint8_t ports[8];
            int np = libusb_get_port_numbers(devs[k], ports, 8);
            QString p = QString::number(libusb_get_bus_number(devs[k])) + QLatin1Char('-');
            for (int j = 0; j < np; ++j)
                p += (j ? QStringLiteral(".") : QString()) + QString::number(ports[j]);
            if (p == usbPaths[i] && libusb_open(devs[k], &run.boards[size_t(i)].handle) == 0)
                break;
        }
        Board& b = run.boards[size_t(i)];
        if (!b.handle || libusb_claim_interface(b.handle, 0) != 0) {
            res.error = QStringLiteral("cannot open %1").arg(usbPaths[i]);
            break;
        }
        b.left = bytesPerBoard;
        for (int t = 0; t < inFlight; ++t) {
            b.buffers.emplace_back(new unsigned char[size_t(transferSize)]());
            libusb_transfer* tr = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(tr, b.handle, 0x01, b.buffers.back().get(), transferSize, done, &run, 0);
            b.transfers.push_back(tr);
        }
    }
    if (n >= 0)
        libusb_free_device_list(devs, 1);
    if (res.error.isEmpty()) {
        const double cpu0 = cpuNow();
        QElapsedTimer wall;
        wall.start();
        for (Board& b : run.boards)
            for (libusb_transfer* t : b.transfers)
                submitNext(&run, &b, t);
        while (run.active > 0) {
            timeval tv{1, 0};
            libusb_handle_events_timeout(ctx, &tv);
        }
        res.seconds = wall.nsecsElapsed() / 1e9;
        res.cpuSeconds = cpuNow() - cpu0;
        res.bytes = run.moved;
        for (const Board& b : run.boards)
            if (b.failed)
                res.error = QStringLiteral("a transfer failed");
    }
    for (Board& b : run.boards) {
        for (libusb_transfer* t : b.transfers)
            libusb_free_transfer(t);
        if (b.handle) {
            libusb_release_interface(b.handle, 0);
            libusb_close(b.handle);
        }
    }
    libusb_exit(ctx);
    return res;
}

} // namespace bench
