#include "platform/SingleInstance.h"

#include <QSharedMemory>

// System V segments outlive a crashed creator. Attaching and detaching again
// makes Qt destroy a segment that no other process is attached to; a running
// copy stays attached, so its segment survives and create() keeps failing as
// it must. Clearing also removes the key file, and the recreated file may map
// to the key of another stale segment, hence the few rounds.
bool CreateSingleInstanceSegment(QSharedMemory& shm)
{
    constexpr int kRounds = 4;
    for (int i = 0; i < kRounds; ++i) {
        if (shm.attach())
            shm.detach();
        if (shm.create(1, QSharedMemory::ReadWrite))
            return true;
        if (shm.error() != QSharedMemory::AlreadyExists)
            return false;
    }
    return false;
}
