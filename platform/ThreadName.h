#pragma once

#include <cstddef>
#include <string>

// Names the calling thread, so that top -H, gdb, /proc/<pid>/task/*/comm and
// the benchmarks can tell the tool's threads apart. Linux keeps at most
// kThreadNameMax bytes of a name: longer names are cut there (never inside a
// UTF-8 character), so names are kept short with the distinguishing part
// (board path, port) early, e.g. "usb 1-3.2" or "log feed". Where the
// platform has no thread names this does nothing.
constexpr std::size_t kThreadNameMax = 15;

void SetCurrentThreadName(const std::string& strName);
