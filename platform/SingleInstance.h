#pragma once

#include <memory>
#include <string>

// Lets one copy of the tool run per machine.
//
// The guard is a lock on a file at a fixed per-machine path that every user
// can open. The kernel drops the lock when the holder ends in any way (a
// crash or SIGKILL included), so a copy that was killed never blocks the next
// start, whoever started either copy; and since the path depends neither on
// the user nor on TMPDIR, copies of different users or environments see each
// other.
class SingleInstanceGuard
{
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();  // releases the guard
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process is now the one running copy; false when another
    // copy holds the guard. When the guard cannot be set up at all (its file
    // cannot be opened or is not a regular file) the tool is not kept from
    // running: true.
    bool TryAcquire();

    // Where the guard lives (for diagnostics).
    static std::string LockPath();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
