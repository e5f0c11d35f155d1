#include "SingleInstance.h"

#include <QSharedMemory>

// System V segments outlive a crashed creator. Attaching and detaching again
// makes Qt destroy the segment when no other process is attached; a running
// copy stays attached, so its segment survives and create() fails as it must.
void ClearStaleSharedMemory(QSharedMemory& shm)
{
    if (shm.attach())
        shm.detach();
}
