/*
 * Builds an event from a flag guarded by one mutex and a condition variable: Set raises the flag
 * and notifies, Wait blocks on it, and an auto-reset Wait lowers it again.
 */
#include "Event.h"

#include <chrono>
#include <thread>

Event::Event(bool bManualReset, bool bInitialState) : bManual(bManualReset), bSignalled(bInitialState) {}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (bSignalled)
            return;
        bSignalled = true;
    }
    if (bManual)
        cv.notify_all();
    else
        cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(mtx);
    bSignalled = false;
}

bool Event::Wait(int iTimeoutMs)
{
    std::unique_lock<std::mutex> lock(mtx);
    if (iTimeoutMs < 0) {
        // The predicate absorbs spurious wake-ups and returns at once if Set came first.
        cv.wait(lock, [this] { return bSignalled; });
    } else if (!cv.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [this] { return bSignalled; })) {
        return false;
    }
    // Still under the lock, so two waiters cannot both consume one Set.
    if (!bManual)
        bSignalled = false;
    return true;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return bSignalled;
}

void SleepMs(int iMs)
{
    if (iMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}
