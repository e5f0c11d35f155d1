// The board protocol: image requests on the interrupt IN endpoint, answers
// (an 8-byte header, then the payload) on the bulk OUT endpoint. What each
// piece of an answer holds is built in BootAnswer.cpp; this file opens and
// reads the files and submits the pieces.

#include "UsbBoot/UsbBootService.h"

#include "log/Log.h"
#include "platform/RegularFile.h"
#include "UsbBoot/BootAnswer.h"
#include "UsbBoot/BootRequest.h"
#include "UsbBoot/ServeLedger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void sleep_one_ms()
{
    timespec ts{0, 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Reads up to `want` bytes at `offset` of the file, retrying interrupted and
// partial reads; returns how many were read (short only at the file's end or
// on an error).
std::size_t read_piece(FILE* fp, unsigned char* buf, std::size_t want, std::uint32_t offset)
{
    const int fd = fileno(fp);
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n = pread(fd, buf + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Ends a completion: forget that libusb holds the transfer (unless it was
// resubmitted from this completion) and, when the answer ended, clear
// `sending`. Both under xfer_lock, as the last touch of the record.
void finish_completion(boot_device* t, bool* busy, bool bResubmitted, bool bAnswerEnded)
{
    pthread_mutex_lock(&t->xfer_lock);
    if (!bResubmitted)
        *busy = false;
    if (bAnswerEnded) {
        t->sending.store(0);
        wake_target(*t);
    }
    if (!t->running.load())
        wake_target(*t);
    pthread_cond_broadcast(&t->xfer_cond);
    pthread_mutex_unlock(&t->xfer_lock);
}

// Resolves the file an answer reads, refusing anything that leaves the file
// root, by its name or through a symbolic link, and anything that is not a
// regular file whose size fits the 32-bit header. Returns an open file or
// null with the reason in strErr.
FILE* open_image_file(const std::string& path, std::string& strErr)
{
    const std::string rel = relative_image_name(path);
    if (path.compare(0, g_img_dir.size(), g_img_dir) != 0 || !IsSafeImageName(rel)) {
        strErr = "name leaves the image folder";
        return nullptr;
    }

    char rootReal[PATH_MAX];
    char fileReal[PATH_MAX];
    if (realpath(g_img_dir.c_str(), rootReal) == nullptr || realpath(path.c_str(), fileReal) == nullptr) {
        strErr = std::strerror(errno);
        return nullptr;
    }
    std::string root = rootReal;
    if (root.empty() || root.back() != '/')
        root += '/';
    if (std::strncmp(fileReal, root.c_str(), root.size()) != 0) {
        strErr = "name leaves the image folder";
        return nullptr;
    }

    // Opened without blocking and refused unless it is a regular file: a FIFO
    // in the images folder would otherwise hold this board's thread for ever.
    bool bNotRegular = false;
    const int fd = OpenRegularFileFd(fileReal, O_RDONLY, &bNotRegular);
    if (fd < 0) {
        strErr = bNotRegular ? "not a regular file" : std::strerror(errno);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        strErr = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        std::fclose(fp);
        strErr = std::strerror(errno);
        return nullptr;
    }
    if (static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
        std::fclose(fp);
        strErr = "file too large for the 32-bit header";
        return nullptr;
    }
    return fp;
}

}  // namespace

std::string relative_image_name(const std::string& path)
{
    if (path.size() >= g_img_dir.size() && path.compare(0, g_img_dir.size(), g_img_dir) == 0)
        return path.substr(g_img_dir.size());
    return path;
}

int allocate_transfer(boot_device& t)
{
    t.img_transfer = libusb_alloc_transfer(0);
    t.intr_in_transfer = libusb_alloc_transfer(0);
    if (t.img_transfer == nullptr || t.intr_in_transfer == nullptr) {
        free_transfers(t);
        BOOT_LOG(error) << "libusb_alloc_transfer error";
        return -1;
    }
    libusb_fill_bulk_transfer(t.img_transfer, nullptr, kBulkOutEndpoint, t.img_buf, kImgBufSize, cb_img_write, &t, 0);
    libusb_fill_interrupt_transfer(t.intr_in_transfer, nullptr, kIntrInEndpoint, t.in_buf, kInBufSize, cb_intr_in, &t,
                                   0);
    return 0;
}

int submit_with_retry(boot_device& t, libusb_transfer* transfer)
{
    int r;
    while ((r = libusb_submit_transfer(transfer)) == LIBUSB_ERROR_BUSY)
        sleep_one_ms();
    if (r < 0) {
        BOOT_LOG(error) << t.name << " libusb_submit_transfer err " << r;
    }
    return r;
}

int submit_first_urbs(boot_device& t)
{
    BOOT_LOG(info) << t.name << " submit_first_urbs";
    if (submit_intr_in_urb(t) < 0) {
        BOOT_LOG(error) << t.name << " libusb_submit_transfer error";
        return 1;
    }
    return 0;
}

int submit_intr_in_urb(boot_device& t)
{
    pthread_mutex_lock(&t.xfer_lock);
    int r = LIBUSB_ERROR_INTERRUPTED;
    if (t.running.load()) {
        libusb_fill_interrupt_transfer(t.intr_in_transfer, t.handle, kIntrInEndpoint, t.in_buf, kInBufSize, cb_intr_in,
                                       &t, 0);
        r = submit_with_retry(t, t.intr_in_transfer);
        if (r == 0)
            t.intr_in_busy = true;
    }
    pthread_mutex_unlock(&t.xfer_lock);
    return r;
}

void LIBUSB_CALL cb_intr_in(libusb_transfer* transfer)
{
    boot_device* t = static_cast<boot_device*>(transfer->user_data);
    bool bResubmitted = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        BOOT_LOG(error) << t->name << " img transfer status " << static_cast<int>(transfer->status);
        t->running.store(0);
    } else {
        if (transfer->actual_length > 0)
            scan_intr_in_data(transfer);
        if (submit_intr_in_urb(*t) == 0) {
            bResubmitted = true;
        } else {
            t->running.store(0);
            BOOT_LOG(error) << t->name << " libusb_submit_transfer error";
        }
    }
    finish_completion(t, &t->intr_in_busy, bResubmitted, false);
}

void scan_intr_in_data(libusb_transfer* transfer)
{
    boot_device* t = static_cast<boot_device*>(transfer->user_data);
    int len = transfer->actual_length;
    if (len < 0)
        len = 0;
    if (len > static_cast<int>(kInBufSize))
        len = static_cast<int>(kInBufSize);

    const ScanResult result =
        ScanImageRequests(t->in_buf, static_cast<std::size_t>(len), [t](unsigned char id, const char* rest) {
            int consumed = 0;
            process_img_request(t, id, rest, &consumed);
            return consumed;
        });
    if (result.bTruncated) {
        BOOT_LOG(error) << t->name << " incomplete image request dropped";
    }

    // The console text is not used; clear what arrived.
    std::memset(t->in_buf, 0, static_cast<std::size_t>(len));
}

void process_img_request(boot_device* t, unsigned char id, const char* rest, int* consumed)
{
    std::string path = g_img_dir;
    std::size_t nameLen = 0;
    if (id == kImgIdByName) {
        nameLen = std::strlen(rest);  // the scanner made sure a NUL follows
        path.append(rest, nameLen);
    } else {
        path += ImageNameForId(id);
    }

    pthread_mutex_lock(&t->lock);
    t->img_path = path;
    t->img_requested = 1;
    pthread_mutex_unlock(&t->lock);
    wake_target(*t);

    BOOT_LOG(info) << t->name << " received request from dongle to send image " << PrintableText(path);

    if (id == kImgIdByName)
        *consumed = static_cast<int>(kImgReqBaseLen + nameLen + 1);
    else
        *consumed = static_cast<int>(kImgReqBaseLen);
}

int send_first_img_block(boot_device& t, const char* path)
{
    const std::string strPath = path;
    BOOT_LOG(info) << t.name << " start processing image " << PrintableText(strPath) << " request";

    t.answer_name = relative_image_name(strPath);
    t.answer_kind = AnswerKindForName(t.answer_name);
    if (t.answer_kind == AnswerKind::File) {
        if (t.fp != nullptr) {
            std::fclose(t.fp);
            t.fp = nullptr;
        }
        std::string strErr;
        t.fp = open_image_file(strPath, strErr);
        if (t.fp == nullptr) {
            BOOT_LOG(error) << t.name << " failed to open image file " << PrintableText(strPath) << ",err" << strErr;
            return -1;
        }
        get_img_size(t);
    }
    t.img_size = AnswerPayloadSize(t.answer_kind, t.file_size, t.name);

    // The answer is in progress: from the header's submission on, only the
    // completions touch fp, data_wrote, header_sent and img_buf.
    t.sending.store(1);
    const unsigned int len = feed_buf(&t);
    if (len != 0 && write_image(&t, len) < 0) {
        BOOT_LOG(error) << t.name << " Error, write image failed";
        return -1;
    }
    return 0;
}

unsigned int get_img_size(boot_device& t)
{
    std::fseek(t.fp, 0, SEEK_END);
    const long size = std::ftell(t.fp);
    std::fseek(t.fp, 0, SEEK_SET);
    t.file_size = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    BOOT_LOG(info) << t.name << " image size " << t.file_size;
    return t.file_size;
}

unsigned int feed_buf(boot_device* t)
{
    AnswerState state;
    state.kind = t->answer_kind;
    state.uPayloadSize = t->img_size;
    state.uFileSize = t->file_size;
    state.devPath = t->name;
    state.bHeaderSent = t->header_sent != 0;
    state.uSent = t->data_wrote;
    const AnswerPiece piece = BuildAnswerPiece(state, t->img_buf, kImgBufSize);
    if (!t->header_sent) {
        BOOT_LOG(info) << t->name << " sending image header package, size " << t->img_size;
        return static_cast<unsigned int>(piece.uLen);
    }
    if (!piece.bFromFile)
        return static_cast<unsigned int>(piece.uLen);
    if (t->fp != nullptr) {
        // Never more than the header announced, even if the file has grown.
        const std::size_t want = piece.uLen;
        // One positioned read straight into the board's buffer: the pieces
        // are not page multiples, so the stream's buffered read would take two
        // reads and an extra copy through its own buffer for each of them.
        const std::size_t count = read_piece(t->fp, t->img_buf, want, piece.uFileOffset);
        BOOT_LOG(info) << t->name << " read bytes from image file : " << count;
        if (count != want) {
            // The file shrank (or cannot be read) after its size went out in
            // the header: the board would wait for bytes that never come.
            BOOT_LOG(error) << t->name << " image file " << PrintableText(t->answer_name) << " ended after "
                            << (t->data_wrote + count) << " of " << t->img_size << " bytes";
            return 0;
        }
        return static_cast<unsigned int>(count);
    }
    BOOT_LOG(info) << t->name << " t->fp is null!";
    return 0;
}

int write_image(boot_device* t, const unsigned int len)
{
    pthread_mutex_lock(&t->xfer_lock);
    int r = LIBUSB_ERROR_INTERRUPTED;  // the board's service is ending
    if (t->running.load()) {
        libusb_fill_bulk_transfer(t->img_transfer, t->handle, kBulkOutEndpoint, t->img_buf, static_cast<int>(len),
                                  cb_img_write, t, 0);
        r = submit_with_retry(*t, t->img_transfer);
        if (r == 0)
            t->img_busy = true;
    }
    pthread_mutex_unlock(&t->xfer_lock);
    return r;
}

void LIBUSB_CALL cb_img_write(libusb_transfer* transfer)
{
    boot_device* t = static_cast<boot_device*>(transfer->user_data);
    bool bResubmitted = false;
    bool bAnswerEnded = false;

    bool bFailed = false;
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        BOOT_LOG(error) << t->name << " img transfer status " << static_cast<int>(transfer->status);
        bFailed = true;
    } else if (transfer->actual_length != transfer->length) {
        // Part of the piece did not reach the board: going on would send
        // the rest of the file shifted, so the answer is treated as failed.
        BOOT_LOG(error) << t->name << " short image write " << transfer->actual_length << " of " << transfer->length;
        bFailed = true;
    }

    bool bStalled = false;
    if (bFailed) {
        // A failed header may be asked for again; after a failed payload the
        // answer cannot go on.
        if (!t->header_sent)
            bAnswerEnded = true;
        else
            bStalled = true;
    } else {
        ledger_transfer(t->name, t->header_sent ? static_cast<std::uint32_t>(transfer->actual_length) : 0);
        if (t->header_sent)
            t->data_wrote += static_cast<std::uint32_t>(transfer->actual_length);
        else
            t->header_sent = 1;
        BOOT_LOG(info) << t->name << " actual data wrote " << transfer->actual_length << ",data_wrote "
                       << t->data_wrote;

        if (t->data_wrote < t->img_size) {
            bResubmitted = send_next_image_block(t);
            bStalled = !bResubmitted;
        } else {
            if (t->answer_kind == AnswerKind::File)
                ledger_file_served(t->name, t->answer_name);
            t->data_wrote = 0;
            t->header_sent = 0;
            pthread_mutex_lock(&t->lock);
            const bool bPending = t->img_requested != 0;
            pthread_mutex_unlock(&t->lock);
            if (t->fp != nullptr && !bPending) {
                std::fclose(t->fp);
                t->fp = nullptr;
            }
            bAnswerEnded = true;
        }
    }
    if (bStalled && t->running.load()) {
        // Nothing more will go out for this answer and the board ignores
        // everything until it has it: end the board's service, as for a
        // missing file, so its row fails and a reset brings it back.
        BOOT_LOG(error) << t->name << " answer of " << PrintableText(t->answer_name)
                        << " cannot be completed, ending the board's service";
        t->running.store(0);
    }
    finish_completion(t, &t->img_busy, bResubmitted, bAnswerEnded);
}

bool send_next_image_block(boot_device* t)
{
    const unsigned int len = feed_buf(t);
    if (len == 0)
        return false;
    if (write_image(t, len) < 0) {
        BOOT_LOG(error) << t->name << " Error, write iamge failed";
        return false;
    }
    return true;
}

void free_transfers(boot_device& t)
{
    if (t.img_transfer != nullptr) {
        libusb_free_transfer(t.img_transfer);
        t.img_transfer = nullptr;
    }
    if (t.intr_in_transfer != nullptr) {
        libusb_free_transfer(t.intr_in_transfer);
        t.intr_in_transfer = nullptr;
    }
}

bool cancel_and_wait_transfers(boot_device& t)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 10;

    pthread_mutex_lock(&t.xfer_lock);
    if (t.intr_in_busy)
        libusb_cancel_transfer(t.intr_in_transfer);
    if (t.img_busy)
        libusb_cancel_transfer(t.img_transfer);
    while (t.intr_in_busy || t.img_busy) {
        if (pthread_cond_timedwait(&t.xfer_cond, &t.xfer_lock, &deadline) == ETIMEDOUT)
            break;
    }
    const bool bIdle = !t.intr_in_busy && !t.img_busy;
    pthread_mutex_unlock(&t.xfer_lock);
    if (!bIdle) {
        BOOT_LOG(error) << t.name << " transfers did not end after cancelling";
    }
    return bIdle;
}
