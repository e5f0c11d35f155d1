#pragma once

class QSharedMemory;

// Removes a shared memory segment left behind by a copy of the tool that was
// killed without cleaning up. A segment still attached by a running copy is
// left alone, so that copy is still detected. Call it while holding the
// single-instance semaphore, right before QSharedMemory::create().
void ClearStaleSharedMemory(QSharedMemory& shm);
