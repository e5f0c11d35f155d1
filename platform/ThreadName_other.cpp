#include "platform/ThreadName.h"

// Platforms without thread names (or whose native call a port adds in a file
// of its own): the name is only a debugging aid, so nothing is done.
void SetCurrentThreadName(const std::string&) {}
