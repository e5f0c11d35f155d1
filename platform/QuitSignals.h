#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the requests to end the program that the system sends as signals
// (termination: kill, shutdown; hang-up: logout, the terminal closed) into a
// Qt signal on the thread that owns the object, so the program can close in
// an orderly way instead of dying where it stands. A second request while the
// first is still being handled ends the process the default way.
// With bInterrupt the interrupt from the terminal (Ctrl+C) is taken as such a
// request too; a window leaves it to the terminal it was started from.
// One object at a time; the default handling is restored when it is destroyed.
class QuitSignalWatch : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignalWatch(QObject* parent = nullptr, bool bInterrupt = false);
    ~QuitSignalWatch() override;

    bool IsActive() const { return pNotifier != nullptr; }

signals:
    void QuitRequested(int iSignal);

private:
    void OnReadable();
    QSocketNotifier* pNotifier = nullptr;
};
