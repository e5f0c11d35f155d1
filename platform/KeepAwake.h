#pragma once

#include <memory>

// Keeps the system and the display awake for as long as the object lives.
// On Linux this holds a logind sleep/idle inhibitor and a desktop screen saver
// inhibit over D-Bus; where no bus or service exists it does nothing.
class KeepAwake
{
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // True when at least one inhibitor is held (useful for diagnostics only).
    bool IsHeld() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
