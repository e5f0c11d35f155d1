/*
 * Answers the stream questions through isatty and the TIOCGWINSZ ioctl, and ignores SIGPIPE for
 * the whole process.
 */
#include "platform/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal {

namespace {

int Fd(Stream eStream)
{
    return eStream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool IsTerminal(Stream eStream)
{
    return ::isatty(Fd(eStream)) == 1;
}

int Columns(Stream eStream)
{
    struct winsize ws
    {};
    // A terminal that does not know its size reports 0 columns, which passes through as the
    // documented unknown.
    if (!IsTerminal(eStream) || ::ioctl(Fd(eStream), TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}

int Rows(Stream eStream)
{
    struct winsize ws
    {};
    if (!IsTerminal(eStream) || ::ioctl(Fd(eStream), TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_row;
}

void IgnoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace terminal
