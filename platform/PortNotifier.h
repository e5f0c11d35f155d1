#pragma once

#include <QObject>

#include <memory>

// Tells the window thread when a serial port has appeared or disappeared.
//
// An arrival only says "the set of serial ports may have changed": the
// receiver looks at the whole port list again. A removal names the port that
// went (its name as the port enumeration gives it, "ttyUSB0"; empty when the
// system did not say), since at that instant the port may still be listed.
// The notifier lives on the thread that creates it (the window thread) and
// emits there.
//
// On Linux the tty subsystem is followed through a udev monitor whose socket
// is watched by the thread's event loop. A Windows build puts its own source
// behind the same class (device-interface notifications for the COM port
// class on a hidden window, turned into the same two signals).
class PortNotifier : public QObject
{
    Q_OBJECT
public:
    explicit PortNotifier(QObject* parent = nullptr);
    ~PortNotifier() override;

    // False when the system's notifications could not be set up; the
    // notifier then never emits.
    bool IsActive() const;

signals:
    void PortArrived();
    void PortRemoved(QString strPortName);

private slots:
    void ReadEvents();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
