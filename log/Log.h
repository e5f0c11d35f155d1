#pragma once

#include <boost/current_function.hpp>
#include <boost/log/attributes/named_scope.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <ostream>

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

// Sets the diagnostic log up: daily files ./logs/debug-%Y-%m-%d.log, appended
// on restart, rotated at 10 MiB and at midnight, collected in "logs" within
// 30 MiB and 100 MiB free space. Records with a severity above level are dropped.
void InitLog(int level);

// Writes one diagnostic record: BOOT_LOG(info) << strPath << " opened";
// A named scope for the calling function is open while the record is written.
// The if/else form keeps a trailing else of the caller's own attached to it.
#define BOOT_LOG(severity)                                                            \
    if (::boost::log::attributes::named_scope::sentry boot_log_scope_sentry_(           \
            BOOST_CURRENT_FUNCTION, "UsbBoot/UsbBootBurn", __LINE__);                   \
        false) {                                                                        \
    } else                                                                              \
        BOOST_LOG_SEV(g_logger, (severity))
