/*
 * Copies a regular file by trying the cheapest method first and falling back when one is
 * unavailable. CopyFileFast checks the source, creates the target, then tries a reflink,
 * CopyInKernel and finally CopyByReadWrite on the same two descriptors. The helpers hand back an
 * errno value through err, which CopyFileFast turns into text after removing the partial target.
 */
#include "platform/FileCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes moved per call, so a cancel request is seen within a fraction of a
// second even for files of several hundred MiB.
constexpr size_t kChunk = 64u << 20;
constexpr size_t kBuffer = 1u << 20;

class Fd
{
public:
    explicit Fd(int fd = -1) : iFd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return iFd; }
    bool Close()
    {
        if (iFd < 0)
            return true;
        const int rc = ::close(iFd);
        // Cleared even when close fails: Linux has released the number by then, and a second close
        // could hit an unrelated descriptor that reuses it.
        iFd = -1;
        return rc == 0;
    }

private:
    int iFd;
};

void SetError(QString* pError, const char* what, int err)
{
    if (pError)
        *pError = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

bool Cancelled(const std::function<bool()>& fnCancel)
{
    return fnCancel && fnCancel();
}

// In-kernel copy until the end of the source. Returns 1 when done, 0 when the
// file system cannot do it (nothing was written; the caller falls back), -1
// on a real error.
int CopyInKernel(int in, int out, const std::function<bool()>& fnCancel, int& err)
{
    off_t done = 0;
    for (;;) {
        if (Cancelled(fnCancel)) {
            err = ECANCELED;
            return -1;
        }
        // Null offsets make the kernel use and advance both descriptors' own positions, so each
        // pass resumes where the last short copy ended.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Falling back is allowed only while nothing has been copied; the same errno after
            // some progress is a failure.
            if (done == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                return 0;
            }
            err = errno;
            return -1;
        }
        if (n == 0)
            return 1;
        done += n;
    }
}

bool CopyByReadWrite(int in, int out, const std::function<bool()>& fnCancel, int& err)
{
    // Starts again from byte zero with an empty target, wherever an earlier attempt left the
    // positions.
    if (::lseek(in, 0, SEEK_SET) < 0 || ::lseek(out, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) < 0) {
        err = errno;
        return false;
    }
    std::vector<char> buf(kBuffer);
    size_t sinceCheck = 0;
    for (;;) {
        // Counts bytes, not reads: with full 1 MiB reads, fnCancel is asked after every 64 of
        // them.
        if (sinceCheck >= kChunk) {
            sinceCheck = 0;
            if (Cancelled(fnCancel)) {
                err = ECANCELED;
                return false;
            }
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        ssize_t off = 0;
        // A write may take less than asked: if 300 of 1000 bytes go out, the next pass writes 700
        // from offset 300.
        while (off < n) {
            const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            off += w;
        }
        sinceCheck += static_cast<size_t>(n);
    }
}

}  // namespace

bool CopyFileFast(const QString& strSource, const QString& strTarget, const std::function<bool()>& fnCancel,
                  QString* pError)
{
    const QByteArray src = QFile::encodeName(strSource);
    const QByteArray dst = QFile::encodeName(strTarget);

    // Non-blocking open, so a FIFO put in place of a file cannot hang the copy.
    Fd in(::open(src.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.Get() < 0) {
        SetError(pError, "open source", errno);
        return false;
    }
    struct stat st
    {};
    if (::fstat(in.Get(), &st) != 0) {
        SetError(pError, "stat source", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(pError, "source", EINVAL);
        return false;
    }
    const int flags = ::fcntl(in.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(in.Get(), F_SETFL, flags & ~O_NONBLOCK);

    // The mask drops the set-ID and sticky bits, so 04755 becomes 0755 before the umask applies.
    Fd out(::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777));
    if (out.Get() < 0) {
        SetError(pError, "create target", errno);
        return false;
    }

    int err = 0;
    bool bOk = false;
    // The reflink is a single call with no cancel point, so cancellation is checked before it.
    if (Cancelled(fnCancel)) {
        err = ECANCELED;
    } else if (::ioctl(out.Get(), FICLONE, in.Get()) == 0) {
        bOk = true;
    } else if (st.st_size == 0) {
        // Files that report no size (pseudo files) may still have content;
        // the in-kernel copy would stop at the size, reading does not.
        bOk = CopyByReadWrite(in.Get(), out.Get(), fnCancel, err);
    } else {
        const int rc = CopyInKernel(in.Get(), out.Get(), fnCancel, err);
        if (rc > 0)
            bOk = true;
        else if (rc == 0)
            bOk = CopyByReadWrite(in.Get(), out.Get(), fnCancel, err);
    }
    // Closing can report a delayed write error, so success is settled only after it.
    if (bOk && !out.Close()) {
        err = errno;
        bOk = false;
    }
    // Only a target created by this call gets here, so the unlink is not aimed at a file that
    // existed before. A repeated Close does nothing.
    if (!bOk) {
        out.Close();
        ::unlink(dst.constData());
        SetError(pError, "copy", err);
        return false;
    }
    return true;
}
