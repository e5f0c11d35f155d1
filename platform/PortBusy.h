#pragma once

#include <QString>

#include <memory>

// Answers "is this serial port held open by any program, this one included?"
// for the ports of one scan.
//
// Construction takes a snapshot of what is open at that moment; IsBusy then
// checks ports against it, so a scan over many ports looks at the system
// once. A port counts as busy when a process has its device open, or when a
// live process holds the port's lock file (the convention by which serial
// programs, Qt's among them, claim a port).
class PortBusyProbe
{
public:
    PortBusyProbe();
    ~PortBusyProbe();
    PortBusyProbe(const PortBusyProbe&) = delete;
    PortBusyProbe& operator=(const PortBusyProbe&) = delete;

    // strSystemLocation: the device node ("/dev/ttyUSB0"); strPortName: the
    // port's name as the enumeration reports it ("ttyUSB0").
    bool IsBusy(const QString& strSystemLocation, const QString& strPortName) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
