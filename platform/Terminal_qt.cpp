#include "platform/Terminal.h"

// Platforms without a terminal query: the streams are taken for files.
namespace terminal {

bool IsTerminal(Stream)
{
    return false;
}

int Columns(Stream)
{
    return 0;
}

int Rows(Stream)
{
    return 0;
}

void IgnoreBrokenPipe() {}

}  // namespace terminal
