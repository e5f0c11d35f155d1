#pragma once

// The console of a raw board (BoardOptions::ubootModel false) played by an
// external program, for the launcher's --console-exec and its tests.

#include "bench/VirtualBench.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

class QProcess;

namespace bench {

// A board whose console is played by an external program: what the tool
// writes goes to the program's standard input, what it prints goes to the
// tool. The program starts when the board boots its USB U-Boot (the boot ROM
// has loaded its chain) and ends when the board leaves it (reset, unplug);
// it runs in a process group of its own, so the children of a shell command
// end with it.
class ConsoleProgram : public QObject
{
public:
    ConsoleProgram(VirtualBoard* b, const QString& command, QObject* parent = nullptr);
    ~ConsoleProgram() override;

    // The program's process group while it runs, else -1.
    pid_t processGroup() const { return pgid; }

private:
    void follow();
    void start();
    void stop();

    VirtualBoard* board;
    QString strCommand;
    QTimer poll;
    QProcess* proc = nullptr;
    pid_t pgid = -1;
};

} // namespace bench
