/*
 * Keeps running totals per board in one map, with one mutex guarding the map and the sequence
 * counter. A caller takes ledger_mark before an action and later hands it to ledger_since, which
 * returns the bytes and files added in between. Boards are added on their first record and not
 * removed, so byte totals keep growing across a board's reconnections.
 */
#include "UsbBoot/ServeLedger.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace {

// Completions older than this many per board are forgotten; a burn needs
// only those since its own command.
constexpr std::size_t kKeptFiles = 512;

// files stays in ascending sequence order, since numbers are drawn and appended under the same
// lock; dropping from the front therefore drops the oldest.
struct BoardLedger
{
    std::uint64_t ullBytes = 0;
    std::int64_t llLastMs = 0;
    std::deque<std::pair<std::uint64_t, std::string>> files;  // (sequence, name)
};

std::mutex g_ledger_lock;
std::map<std::string, BoardLedger> g_ledger;
std::uint64_t g_ledger_seq = 0;

}  // namespace

std::int64_t ledger_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ledger_transfer(const std::string& strDev, std::uint32_t uPayloadBytes)
{
    const std::int64_t llNow = ledger_now_ms();
    std::lock_guard<std::mutex> lock(g_ledger_lock);
    BoardLedger& board = g_ledger[strDev];
    board.ullBytes += uPayloadBytes;
    // Set even when the byte count is 0, so a header alone counts as activity.
    board.llLastMs = llNow;
}

void ledger_file_served(const std::string& strDev, const std::string& strName)
{
    // Stored in one spelling so that readers can compare names directly; done before locking to
    // keep the lock short.
    const std::string strNormal = ledger_normal_name(strName);
    std::lock_guard<std::mutex> lock(g_ledger_lock);
    BoardLedger& board = g_ledger[strDev];
    board.files.emplace_back(++g_ledger_seq, strNormal);
    while (board.files.size() > kKeptFiles)
        board.files.pop_front();
}

ServedMark ledger_mark(const std::string& strDev)
{
    std::lock_guard<std::mutex> lock(g_ledger_lock);
    ServedMark mark;
    mark.ullSeq = g_ledger_seq;
    // find, unlike operator[], does not create an entry for a board that was merely asked about.
    auto it = g_ledger.find(strDev);
    if (it != g_ledger.end())
        mark.ullBytes = it->second.ullBytes;
    return mark;
}

std::int64_t ledger_last_activity(const std::string& strDev)
{
    std::lock_guard<std::mutex> lock(g_ledger_lock);
    auto it = g_ledger.find(strDev);
    return it == g_ledger.end() ? 0 : it->second.llLastMs;
}

ServedSince ledger_since(const std::string& strDev, const ServedMark& mark)
{
    std::lock_guard<std::mutex> lock(g_ledger_lock);
    ServedSince since;
    auto it = g_ledger.find(strDev);
    if (it == g_ledger.end())
        return since;
    const BoardLedger& board = it->second;
    // Bytes are a difference of totals: a mark at 1000 and a total of 1500 give 500.
    since.ullBytes = board.ullBytes >= mark.ullBytes ? board.ullBytes - mark.ullBytes : 0;
    since.llLastActivityMs = board.llLastMs;
    for (const auto& entry : board.files)
        if (entry.first > mark.ullSeq)
            since.lstFiles.push_back(entry.second);
    return since;
}

std::string ledger_normal_name(const std::string& strName)
{
    std::string out;
    std::size_t i = 0;
    // "./a//b/" splits into ".", "a", "", "b" and "", which leaves "a/b". A ".." part is kept as
    // it is, and an empty name stays empty.
    while (i <= strName.size()) {
        std::size_t j = strName.find('/', i);
        if (j == std::string::npos)
            j = strName.size();
        const std::string part = strName.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        i = j + 1;
    }
    return out;
}
