#include "platform/PortBusy.h"
#include "platform/RegularQFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// Where serial programs put their "LCK..<name>" files.
QStringList LockDirectories()
{
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

bool ProcessAlive(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;  // exists, belongs to someone else
}

// A lock file names its owner's pid on its first line (as ASCII decimal,
// possibly padded with blanks). A file without a live owner is stale.
bool LockHeldByLiveProcess(const QString& strPath)
{
    QFile file(strPath);
    // Any local user can put something else than a file there: never wait on it.
    if (!OpenRegularFile(file, QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readLine(64).trimmed();
    bool bOk = false;
    const qint64 pid = line.toLongLong(&bOk);
    return bOk && ProcessAlive(pid);
}

std::string ReadLink(const std::string& strPath)
{
    char buf[4096];
    const ssize_t n = ::readlink(strPath.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

struct PortBusyProbe::Impl
{
    std::set<std::string> setOpenPaths;  // targets of every readable open descriptor
    std::set<dev_t> setOpenDevices;      // character devices among them
};

PortBusyProbe::PortBusyProbe() : d(new Impl)
{
    DIR* pProc = ::opendir("/proc");
    if (!pProc)
        return;
    while (dirent* pEnt = ::readdir(pProc)) {
        const char* pName = pEnt->d_name;
        if (*pName < '0' || *pName > '9')
            continue;
        const std::string strFdDir = std::string("/proc/") + pName + "/fd";
        DIR* pFds = ::opendir(strFdDir.c_str());
        if (!pFds)
            continue;  // gone, or another user's process
        while (dirent* pFd = ::readdir(pFds)) {
            if (pFd->d_name[0] == '.')
                continue;
            const std::string strFd = strFdDir + "/" + pFd->d_name;
            const std::string strTarget = ReadLink(strFd);
            if (strTarget.compare(0, 5, "/dev/") != 0)
                continue;
            d->setOpenPaths.insert(strTarget);
            struct stat st;
            if (::stat(strFd.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
                d->setOpenDevices.insert(st.st_rdev);
        }
        ::closedir(pFds);
    }
    ::closedir(pProc);
}

PortBusyProbe::~PortBusyProbe() = default;

bool PortBusyProbe::IsBusy(const QString& strSystemLocation, const QString& strPortName) const
{
    // The node itself and, when it is a link, every name it leads to: an open
    // descriptor shows the final name.
    std::string strPath = QFile::encodeName(strSystemLocation).toStdString();
    for (int i = 0; i < 8 && !strPath.empty(); ++i) {
        if (d->setOpenPaths.count(strPath))
            return true;
        std::string strNext = ReadLink(strPath);
        if (strNext.empty())
            break;
        if (strNext[0] != '/') {
            const size_t slash = strPath.rfind('/');
            strNext = strPath.substr(0, slash + 1) + strNext;
        }
        strPath = strNext;
    }
    struct stat st;
    if (::stat(QFile::encodeName(strSystemLocation).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
        d->setOpenDevices.count(st.st_rdev))
        return true;

    // A port name never contains a path: anything else is not looked up.
    if (strPortName.isEmpty() || strPortName.contains(QLatin1Char('/')) || strPortName.startsWith(QLatin1Char('.')))
        return false;
    const QString strLockName = QStringLiteral("LCK..") + strPortName;
    for (const QString& strDir : LockDirectories()) {
        if (strDir.isEmpty())
            continue;
        if (LockHeldByLiveProcess(QDir(strDir).filePath(strLockName)))
            return true;
    }
    return false;
}
