#include "log/Log.h"

#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace attrs = boost::log::attributes;
namespace keywords = boost::log::keywords;

boost::log::sources::severity_logger_mt<SeverityLevels> g_logger;

BOOST_LOG_ATTRIBUTE_KEYWORD(severity_kw, "Severity", SeverityLevels)
BOOST_LOG_ATTRIBUTE_KEYWORD(timestamp_kw, "TimeStamp", boost::posix_time::ptime)

std::ostream& operator<<(std::ostream& os, SeverityLevels level)
{
    static const char* const names[] = {"emergency", "alert", "critical", "error",
                                        "warning",   "notice", "info",    "debug"};
    const int i = static_cast<int>(level);
    if (i >= 0 && i < 8)
        os << names[i];
    else
        os << i;
    return os;
}

void InitLog(int level)
{
    using backend_t = sinks::text_file_backend;
    auto backend = boost::make_shared<backend_t>(
        keywords::file_name = "./logs/debug-%Y-%m-%d.log",
        // On a size rotation the full file is renamed aside with a counter, so
        // the day's file name is free again and a new file really starts.
        keywords::target_file_name = "debug-%Y-%m-%d_%H%M%S.%N.log",
        keywords::open_mode = std::ios_base::out | std::ios_base::app,
        keywords::rotation_size = 10 * 1024 * 1024,
        keywords::time_based_rotation = sinks::file::rotation_at_time_point(0, 0, 0),
        keywords::auto_flush = true,
        // Leave the day's file in place at exit so a restart appends to it.
        keywords::enable_final_rotation = false);

    auto collector = sinks::file::make_collector(
        keywords::target = "logs",
        keywords::max_size = 30 * 1024 * 1024,
        keywords::min_free_space = 100 * 1024 * 1024);
    backend->set_file_collector(collector);
    try {
        // Earlier days' files and the rotated parts both count against the limits.
        collector->scan_for_files(sinks::file::scan_matching, "logs/debug-%Y-%m-%d.log");
        collector->scan_for_files(sinks::file::scan_matching, "logs/debug-%Y-%m-%d_%H%M%S.%N.log");
    } catch (const std::exception&) {
        // An unreadable logs folder must not stop the tool.
    }

    auto sink = boost::make_shared<sinks::synchronous_sink<backend_t>>(backend);
    sink->set_formatter(expr::format("[%1%][%2%]:%3%")
                        % expr::format_date_time(timestamp_kw, "%Y-%m-%d,%H:%M:%S.%f")
                        % severity_kw
                        % expr::smessage);
    sink->set_filter(expr::has_attr(severity_kw) && severity_kw <= static_cast<SeverityLevels>(level));

    auto core = logging::core::get();
    core->add_sink(sink);
    logging::add_common_attributes();
    core->add_global_attribute("Scope", attrs::named_scope());
    core->add_global_attribute("Uptime", attrs::timer());
}
