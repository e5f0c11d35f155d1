#pragma once

#include <condition_variable>
#include <mutex>

// A wake-up event with the semantics of a Win32 event object.
//
// An auto-reset event releases exactly one waiter per Set() and returns to the
// non-signalled state as that waiter wakes; setting an event that is already
// set has no further effect. A manual-reset event stays signalled, releasing
// every waiter, until Reset() is called.
class Event
{
public:
    static constexpr int kInfinite = -1;

    explicit Event(bool bManualReset = false, bool bInitialState = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // Waits until the event is signalled or the time-out (milliseconds,
    // kInfinite for none) passes. Returns true when signalled.
    bool Wait(int iTimeoutMs = kInfinite);

    bool IsSet() const;

private:
    const bool bManual;
    bool bSignalled;
    mutable std::mutex mtx;
    std::condition_variable cv;
};

// Sleeps the calling thread for the given number of milliseconds.
void SleepMs(int iMs);
