/*
 * Opens a path without waiting, confirms with fstat on the descriptor itself that it is a regular
 * file, then restores blocking mode. OpenRegularFile maps Qt open modes onto that routine and
 * hands the descriptor to a QFile, which from then on closes it.
 */
#include "platform/RegularFile.h"
#include "platform/RegularQFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFileFd(const char* pszPath, int iAccess, bool* pbNotRegular)
{
    if (pbNotRegular)
        *pbNotRegular = false;
    // O_NONBLOCK makes the open of a FIFO return at once (a reader) or fail
    // with ENXIO (a writer with no reader) instead of waiting for the other end.
    int fd;
    do {
        fd = ::open(pszPath, (iAccess & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENXIO && pbNotRegular)
            *pbNotRegular = true;
        return -1;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The struct starts zeroed, so a mode of 0 means fstat itself failed; pbNotRegular then
        // stays false.
        const bool bStatFailed = !S_ISREG(st.st_mode) && st.st_mode == 0;
        ::close(fd);
        if (pbNotRegular && !bStatFailed)
            *pbNotRegular = true;
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool OpenRegularFile(QFile& file, QIODevice::OpenMode mode)
{
    int iAccess = O_RDONLY;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        iAccess = O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        iAccess = O_WRONLY;
    const QByteArray path = QFile::encodeName(file.fileName());
    const int fd = OpenRegularFileFd(path.constData(), iAccess);
    if (fd < 0)
        return false;
    // Truncation is kept out of the open and done by resize, after the type check has passed. If
    // the QFile refuses the descriptor, it is still ours to close.
    const bool bTruncate = (mode & QIODevice::Truncate) != 0;
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (bTruncate && !file.resize(0)) {
        file.close();
        return false;
    }
    return true;
}
