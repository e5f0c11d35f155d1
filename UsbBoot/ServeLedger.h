#pragma once

// What the USB boot service has served to each board, by device path: the
// payload bytes, when data last went to the board, and which files were
// served whole. The trackers use it as a second witness beside the console
// (a board reported done must have fetched every image of its list) and as a
// sign of life while the console is silent. Thread-safe; kept for the life
// of the process, also across service restarts.

#include <cstdint>
#include <string>
#include <vector>

// A point in a board's history, taken when a burn command goes out.
struct ServedMark
{
    std::uint64_t ullSeq = 0;    // completions recorded so far (all boards)
    std::uint64_t ullBytes = 0;  // payload bytes served to this board so far
};

// What a board was served after a mark.
struct ServedSince
{
    std::uint64_t ullBytes = 0;         // payload bytes
    std::int64_t llLastActivityMs = 0;  // steady-clock ms of the last transfer to it; 0 = never
    std::vector<std::string> lstFiles;  // files served whole, names below the file root, oldest first
};

// Steady-clock milliseconds, the time base of llLastActivityMs.
std::int64_t ledger_now_ms();

// One transfer to the board completed, carrying iPayloadBytes of a file's
// (or an answer's) payload; 0 for a header.
void ledger_transfer(const std::string& strDev, std::uint32_t uPayloadBytes);
// The board was served the whole file strName (below the file root).
void ledger_file_served(const std::string& strDev, const std::string& strName);

ServedMark ledger_mark(const std::string& strDev);
// Steady-clock ms of the last transfer to the board; 0 = never.
std::int64_t ledger_last_activity(const std::string& strDev);
ServedSince ledger_since(const std::string& strDev, const ServedMark& mark);

// A file name below the file root in one spelling: empty and "." parts
// dropped ("eMMCimg//a" and "./eMMCimg/a" are "eMMCimg/a").
std::string ledger_normal_name(const std::string& strName);
