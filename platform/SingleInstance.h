#pragma once

class QSharedMemory;

// Creates the single-instance segment of shm (1 byte, read-write). Returns
// true when this process is the first copy, false when a running copy holds
// the segment. Segments left behind by a copy that was killed without
// cleaning up are recognised and cleared first, so they never block a start.
// Call it while holding the single-instance semaphore.
bool CreateSingleInstanceSegment(QSharedMemory& shm);
