/*
 * Measures how fast a host can push bytes to USB boards through libusb, and how much processor
 * time that takes. Both entry points lead to one routine that opens the boards by path, prepares
 * their transfers and submits the first ones. From then on each completion callback submits the
 * next piece in the same buffer, until the board has nothing left or has failed. A shared count of
 * bulk transfers in flight ends the event loop at zero. Callbacks run inside that loop on the
 * calling thread, so the shared state needs no locks.
 */
#include "BulkCeiling.h"

#include <QElapsedTimer>

#include <libusb.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace bench {

namespace {

// User plus system time of the whole process in seconds; only the difference of two calls is used.
double cpuNow()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

struct Run;

// libusb keeps the address of a Board as user data, so a Board must not move once its transfers
// are filled in.
struct Board {
    Run* run = nullptr;
    libusb_device_handle* handle = nullptr;
    qint64 left = 0;           // bare: bytes not yet submitted
    bool failed = false;
    std::vector<libusb_transfer*> transfers;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    // file answers
    libusb_transfer* requests = nullptr;   // the interrupt IN the host keeps pending for requests
    unsigned char requestBuf[1024] = {};
    bool requestPending = false;
    int fd = -1;
    qint64 fileSize = 0;
    qint64 sent = 0;           // payload bytes confirmed
    bool headerSent = false;
};

struct Run {
    std::vector<Board> boards;
    // Payload bytes completed on all boards, without the file header.
    qint64 moved = 0;
    // Bulk transfers submitted and not yet completed. The pending interrupt transfers are left
    // out, or the loop would never end.
    int active = 0;
    int size = 0;
    bool fromFile = false;
};

bool submit(Board* b, libusb_transfer* t, int len)
{
    // The last piece can be shorter than the buffer; done() compares the bytes moved with this
    // length.
    t->length = len;
    if (libusb_submit_transfer(t) != 0) {
        b->failed = true;
        return false;
    }
    ++b->run->active;
    return true;
}

// Bare: the next transfer of the same (never filled) buffer.
void submitNextBare(Board* b, libusb_transfer* t)
{
    if (b->left <= 0 || b->failed)
        return;
    // With 2500 bytes left and a size of 1000, the pieces are 1000, 1000 and 500. left drops at
    // submission, not completion, so transfers in flight together do not claim the same bytes.
    const int len = int(qMin<qint64>(b->left, b->run->size));
    if (submit(b, t, len))
        b->left -= len;
}

// File: the header first, then each piece read into the board's buffer.
void submitNextFromFile(Board* b, libusb_transfer* t)
{
    if (b->failed)
        return;
    if (!b->headerSent) {
        // The size goes into the first four bytes, lowest byte first, and the other four stay
        // zero: 300 becomes 2C 01 00 00 00 00 00 00.
        std::memset(t->buffer, 0, 8);
        const quint32 n = quint32(b->fileSize);
        for (int i = 0; i < 4; ++i)
            t->buffer[i] = static_cast<unsigned char>(n >> (8 * i));
        submit(b, t, 8);
        return;
    }
    const qint64 left = b->fileSize - b->sent;
    if (left <= 0)
        return;
    const size_t want = size_t(qMin<qint64>(left, b->run->size));
    // sent is also the read offset. It grows only on completion, so a second transfer in flight
    // would read the same piece again.
    const ssize_t got = pread(b->fd, t->buffer, want, b->sent);
    // Reading nothing before the expected end counts as a failure. A short read is fine: only the
    // bytes read are sent, and the next read starts after them.
    if (got <= 0) {
        b->failed = true;
        return;
    }
    submit(b, t, int(got));
}

// The cleared flag tells the cleanup that the transfer may be freed.
void LIBUSB_CALL requestDone(libusb_transfer* t)
{
    // The sink boards ask nothing here: the transfer only ends when cancelled.
    static_cast<Board*>(t->user_data)->requestPending = false;
}

void LIBUSB_CALL done(libusb_transfer* t)
{
    auto* b = static_cast<Board*>(t->user_data);
    Run* run = b->run;
    // Lowered before the next submit raises it again, so zero after a callback means no board has
    // a bulk transfer in flight.
    --run->active;
    // A short transfer counts as failed too. The board's other transfers still finish, but submit
    // nothing more.
    if (t->status != LIBUSB_TRANSFER_COMPLETED || t->actual_length != t->length) {
        b->failed = true;
        return;
    }
    if (run->fromFile) {
        // The first completion is the header, which adds nothing to the byte counts.
        if (!b->headerSent) {
            b->headerSent = true;
        } else {
            b->sent += t->actual_length;
            run->moved += t->actual_length;
        }
        submitNextFromFile(b, t);
    } else {
        run->moved += t->actual_length;
        submitNextBare(b, t);
    }
}

// A non-empty filePath selects file mode. Setup errors leave the loop with break instead of
// returning, so the cleanup at the end still runs for the boards opened so far.
CeilingResult pushImpl(const QStringList& usbPaths, qint64 bytesPerBoard, int transferSize, int inFlight,
                       const QString& filePath)
{
    CeilingResult res;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        res.error = QStringLiteral("libusb_init failed");
        return res;
    }
    Run run;
    run.size = transferSize;
    run.fromFile = !filePath.isEmpty();
    // Sized once, before any address of an element is taken.
    run.boards.resize(size_t(usbPaths.size()));
    libusb_device** devs = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devs);
    for (int i = 0; i < usbPaths.size(); ++i) {
        Board& b = run.boards[size_t(i)];
        b.run = &run;
        for (ssize_t k = 0; k < n; ++k) {
            // Builds the path in the form the caller uses: bus 1 with ports 1 and 2 gives "1-1.2".
            uint8_t ports[8];
            int np = libusb_get_port_numbers(devs[k], ports, 8);
            QString p = QString::number(libusb_get_bus_number(devs[k])) + QLatin1Char('-');
            for (int j = 0; j < np; ++j)
                p += (j ? QStringLiteral(".") : QString()) + QString::number(ports[j]);
            if (p == usbPaths[i] && libusb_open(devs[k], &b.handle) == 0)
                break;
        }
        if (!b.handle || libusb_claim_interface(b.handle, 0) != 0) {
            res.error = QStringLiteral("cannot open %1").arg(usbPaths[i]);
            break;
        }
        if (run.fromFile) {
            b.fd = open(filePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            if (b.fd < 0 || fstat(b.fd, &st) != 0) {
                res.error = QStringLiteral("cannot open %1").arg(filePath);
                break;
            }
            b.fileSize = st.st_size;
            // One transfer at a time, because the read offset follows the confirmed bytes.
            inFlight = 1;
            // As a host must, listen for the board's requests all along.
            b.requests = libusb_alloc_transfer(0);
            libusb_fill_interrupt_transfer(b.requests, b.handle, 0x82, b.requestBuf, sizeof b.requestBuf,
                                           requestDone, &b, 0);
            // Set only on success, so the cleanup does not wait for a transfer that never started.
            if (libusb_submit_transfer(b.requests) == 0)
                b.requestPending = true;
        }
        b.left = bytesPerBoard;
        for (int t = 0; t < inFlight; ++t) {
            // Each buffer has its own allocation, so its address holds when the vector grows.
            b.buffers.emplace_back(new unsigned char[size_t(transferSize)]());
            libusb_transfer* tr = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(tr, b.handle, 0x01, b.buffers.back().get(), transferSize, done, &b, 0);
            b.transfers.push_back(tr);
        }
    }
    // Drops the list's device references; open handles hold their own.
    if (n >= 0)
        libusb_free_device_list(devs, 1);
    if (res.error.isEmpty()) {
        const double cpu0 = cpuNow();
        QElapsedTimer wall;
        wall.start();
        // Transfers beyond the data available are simply not submitted.
        for (Board& b : run.boards)
            for (libusb_transfer* t : b.transfers)
                run.fromFile ? submitNextFromFile(&b, t) : submitNextBare(&b, t);
        while (run.active > 0) {
            timeval tv{1, 0};
            libusb_handle_events_timeout(ctx, &tv);
        }
        res.seconds = wall.nsecsElapsed() / 1e9;
        res.cpuSeconds = cpuNow() - cpu0;
        res.bytes = run.moved;
        for (const Board& b : run.boards)
            if (b.failed || (run.fromFile && b.sent != b.fileSize))
                res.error = QStringLiteral("a transfer failed");
    }
    for (Board& b : run.boards) {
        if (b.requests && b.requestPending) {
            // Cancelling only requests the end; the callback confirms it. The loop handles events
            // for up to 100 rounds of 100 ms, about 10 seconds.
            libusb_cancel_transfer(b.requests);
            for (int i = 0; i < 100 && b.requestPending; ++i) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout(ctx, &tv);
            }
        }
        // A transfer still pending belongs to libusb and is not freed.
        if (b.requests && !b.requestPending)
            libusb_free_transfer(b.requests);
        for (libusb_transfer* t : b.transfers)
            libusb_free_transfer(t);
        if (b.handle) {
            libusb_release_interface(b.handle, 0);
            libusb_close(b.handle);
        }
        if (b.fd >= 0)
            close(b.fd);
    }
    libusb_exit(ctx);
    return res;
}

} // namespace

CeilingResult pushBulkToSinks(const QStringList& usbPaths, qint64 bytesPerBoard, int transferSize, int inFlight)
{
    return pushImpl(usbPaths, bytesPerBoard, transferSize, inFlight, QString());
}

CeilingResult serveFileToSinks(const QStringList& usbPaths, const QString& filePath, int pieceSize)
{
    // The 0 for bytes per board has no effect here, since the file's size sets the amount.
    return pushImpl(usbPaths, 0, pieceSize, 1, filePath);
}

} // namespace bench
