#include "platform/SingleInstance.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

// Portable form: a named shared memory segment, which the system removes with
// the last process attached to it.
struct SingleInstanceGuard::Impl
{
    QSharedMemory shm{QStringLiteral("b")};
};

SingleInstanceGuard::SingleInstanceGuard() : d(new Impl) {}
SingleInstanceGuard::~SingleInstanceGuard() = default;

std::string SingleInstanceGuard::LockPath()
{
    return "TarvoUpgradeTool";
}

bool SingleInstanceGuard::TryAcquire()
{
    QSystemSemaphore sema(QStringLiteral("a"), 1, QSystemSemaphore::Open);
    sema.acquire();
    const bool bFirst = d->shm.create(1, QSharedMemory::ReadWrite);
    sema.release();
    return bFirst;
}
