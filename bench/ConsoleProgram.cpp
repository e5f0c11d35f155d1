#include "bench/ConsoleProgram.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

#include <signal.h>

namespace bench {

namespace {

bool InUBoot(BoardState s)
{
    return s == BoardState::UBootBooting || s == BoardState::Prompt || s == BoardState::Burning
        || s == BoardState::BurnDone || s == BoardState::BurnFailed;
}

} // namespace

ConsoleProgram::ConsoleProgram(VirtualBoard* b, const QString& command, QObject* parent)
    : QObject(parent), board(b), strCommand(command)
{
    board->setConsoleTap([this](const QByteArray& bytes) {
        QMetaObject::invokeMethod(this, [this, bytes] {
            if (proc)
                proc->write(bytes);
        }, Qt::QueuedConnection);
    });
    connect(&poll, &QTimer::timeout, this, [this] { follow(); });
    poll.start(20);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { stop(); });
}

ConsoleProgram::~ConsoleProgram()
{
    board->setConsoleTap({});
    stop();
}

void ConsoleProgram::follow()
{
    const bool bBooted = InUBoot(board->state());
    if (bBooted && !proc)
        start();
    else if (!bBooted && proc)
        stop();
}

void ConsoleProgram::start()
{
    proc = new QProcess(this);
    proc->setProcessChannelMode(QProcess::SeparateChannels);
    proc->setReadChannel(QProcess::StandardOutput);
    QProcess* p = proc;
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] { board->writeConsole(p->readAllStandardOutput()); });
    connect(p, &QProcess::readyReadStandardError, this, [p] {
        fprintf(stderr, "%s", p->readAllStandardError().constData());
    });
    // setsid(1) gives the shell a session and process group of its own (its
    // pid, as it is not a group leader when it starts), so the shell and
    // everything it started end together.
    p->start(QStringLiteral("setsid"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), strCommand});
    if (!p->waitForStarted(5000)) {
        fprintf(stderr, "virtual-bench: cannot start %s\n", qPrintable(strCommand));
        return;
    }
    pgid = static_cast<pid_t>(p->processId());
}

void ConsoleProgram::stop()
{
    if (!proc)
        return;
    QProcess* p = proc;
    proc = nullptr;
    p->closeWriteChannel();
    if (pgid > 0)
        ::kill(-pgid, SIGTERM);
    if (!p->waitForFinished(2000) && pgid > 0)
        ::kill(-pgid, SIGKILL);
    p->waitForFinished(1000);
    // Children that outlived the shell are still in the group.
    if (pgid > 0)
        ::kill(-pgid, SIGKILL);
    pgid = -1;
    delete p;
}

} // namespace bench
