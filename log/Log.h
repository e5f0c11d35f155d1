#pragma once

#include <boost/current_function.hpp>
#include <boost/log/attributes/named_scope.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <functional>
#include <ostream>
#include <string>

// Severities in the order of the system-log convention (smaller is more severe).
enum SeverityLevels
{
    emergency = 0,
    alert = 1,
    critical = 2,
    error = 3,
    warning = 4,
    notice = 5,
    info = 6,
    debug = 7,
};

// Prints the severity's name, or its decimal number when it is outside 0..7.
std::ostream& operator<<(std::ostream& os, SeverityLevels level);

// The process-wide severity logger of the diagnostic log; safe from any thread.
extern boost::log::sources::severity_logger_mt<SeverityLevels> g_logger;

// Sets the diagnostic log up: daily files ./logs/debug-<yyyy-mm-dd>.log named
// by each record's own day, appended on restart, renamed aside only when they
// reach 10 MiB, collected in "logs" within 30 MiB and 100 MiB free space.
// Records with a severity above level are dropped. Records are formatted and
// written on a thread of the log's own, in the order they were made: the
// file is flushed after each batch (every 20 ms or so while records come)
// and at once after an error record.
// False when the log cannot be set up (the folder cannot be made, ...): the
// tool then runs without it and LogProblem() says why.
bool InitLog(int level);

// Waits until every record made so far is in the file.
void FlushLog();
// Writes what is still queued and ends the log's thread; later records are
// dropped. Also run at process exit.
void StopLog();

// The first failure of the diagnostic log (set-up or writing), empty if none.
std::string LogProblem();
// Notes a failure of the diagnostic log; only the first one is kept and
// reported (to stderr and to the reporter).
void ReportLogProblem(const std::string& strWhat);
// Called once with the first failure, at once if one happened already. It
// may run on any thread; an empty function removes it, waiting for a running
// call to end.
void SetLogProblemReporter(std::function<void(const std::string&)> reporter);

// Writes one diagnostic record: BOOT_LOG(info) << strPath << " opened";
// A named scope for the calling function is open while the record is written.
// The if/else form keeps a trailing else of the caller's own attached to it.
#define BOOT_LOG(severity)                                                                                     \
    if (::boost::log::attributes::named_scope::sentry boot_log_scope_sentry_(BOOST_CURRENT_FUNCTION,           \
                                                                             "UsbBoot/UsbBootBurn", __LINE__); \
        false) {                                                                                               \
    } else                                                                                                     \
        BOOST_LOG_SEV(g_logger, (severity))
