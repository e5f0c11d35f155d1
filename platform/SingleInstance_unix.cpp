#include "platform/SingleInstance.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLockName = "TarvoUpgradeTool.lock";

// World-writable system folders for lock files, in order of preference; the
// first that exists is used, so the choice is the same for every user.
const char* const kLockDirs[] = {"/run/lock", "/var/lock", "/tmp"};

// Opens the lock file, creating it when absent. It is opened read-only
// (flock needs no write access), so a file created by another user — root
// included — can be locked by anyone; it is never followed through a
// symbolic link, and an open that would wait (a FIFO) is refused.
int OpenLockFile(const std::string& strPath)
{
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(strPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::fchmod(fd, 0644);  // whatever the umask: every user must be able to open it
            else if (errno == EEXIST)
                continue;  // another copy created it meanwhile
        }
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        struct stat st
        {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

}  // namespace

struct SingleInstanceGuard::Impl
{
    int fd = -1;
};

SingleInstanceGuard::SingleInstanceGuard() : d(new Impl) {}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (d->fd >= 0)
        ::close(d->fd);  // closing drops the lock
}

std::string SingleInstanceGuard::LockPath()
{
    for (const char* pszDir : kLockDirs) {
        struct stat st
        {};
        if (::stat(pszDir, &st) == 0 && S_ISDIR(st.st_mode))
            return std::string(pszDir) + "/" + kLockName;
    }
    return std::string("/tmp/") + kLockName;
}

bool SingleInstanceGuard::TryAcquire()
{
    if (d->fd >= 0)
        return true;
    const int fd = OpenLockFile(LockPath());
    if (fd < 0)
        return true;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            d->fd = fd;
            return true;
        }
        if (errno == EINTR)
            continue;
        const bool bHeld = errno == EWOULDBLOCK;
        ::close(fd);
        return !bHeld;
    }
}
