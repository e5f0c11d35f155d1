#include "log/Log.h"

#include "platform/ThreadName.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    static const char* const names[] = {"emergency", "alert",  "critical", "error",
                                        "warning",   "notice", "info",     "debug"};
    const int i = static_cast<int>(level);
    if (i >= 0 && i < 8)
        os << names[i];
    else
        os << i;
    return os;
}

namespace {

// Name a full file is renamed to on a size rotation, so that the day's own
// name is free again for the records that follow: the file's day, then the
// time of the rotation and a counter.
std::string RotatedName(const boost::gregorian::date& day)
{
    return "debug-" + boost::gregorian::to_iso_extended_string(day) + "_%H%M%S.%N.log";
}

// The daily file backend. A record's day (from its own time stamp) decides
// its file: when the day changes, the previous day's file is closed under its
// own name and the new day's file is opened; only a size rotation renames a
// file. A record that cannot be written is dropped and the failure is
// reported once; the next record tries the file again.
class DailyFileBackend : public sinks::text_file_backend
{
public:
    DailyFileBackend()
    {
        set_open_mode(std::ios_base::out | std::ios_base::app);
        set_rotation_size(10 * 1024 * 1024);
        // The log's own thread flushes after each batch of records (and at
        // once after an error record), so the file is current without a
        // write for every record.
        auto_flush(false);
        // Leave the day's file in place at exit so a restart appends to it.
        enable_final_rotation(false);
    }

    void consume(const logging::record_view& rec, const string_type& formatted)
    {
        try {
            const auto ts = rec[timestamp_kw];
            const boost::gregorian::date day = ts ? ts->date() : boost::posix_time::microsec_clock::local_time().date();
            if (day != dayOfFile) {
                if (!dayOfFile.is_not_a_date()) {
                    // Close the previous day's file without renaming it.
                    set_target_file_name_pattern(boost::filesystem::path());
                    rotate_file();
                }
                set_target_file_name_pattern(RotatedName(day));
                set_file_name_pattern("./logs/debug-" + boost::gregorian::to_iso_extended_string(day) + ".log");
                dayOfFile = day;
            }
            sinks::text_file_backend::consume(rec, formatted);
            consumed.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::exception& e) {
            // The stream may hold a failed state that Boost.Log would keep
            // retrying on an empty name; closing it lets the next record try
            // the day's file again.
            try {
                rotate_file();
            } catch (...) {
            }
            ReportLogProblem(e.what());
        }
    }

    // Records taken so far (written or dropped), for the feeding thread.
    std::atomic<unsigned long> consumed{0};

private:
    boost::gregorian::date dayOfFile{boost::gregorian::not_a_date_time};
};

using Sink = sinks::asynchronous_sink<DailyFileBackend>;

// The log's own thread: takes the queued records in batches, about every
// 20 ms while records come, at once for an error record, and sleeps while
// nothing comes. The threads that log only queue their records: no lock of
// the file, no write, no wake-up of this thread for an ordinary record.
class Feeder
{
public:
    Feeder(boost::shared_ptr<Sink> sink, boost::shared_ptr<DailyFileBackend> backend)
        : spSink(std::move(sink)), spBackend(std::move(backend)), thr([this] { Run(); })
    {}
    // Ends the thread. The object itself stays: a logging thread may still
    // be about to wake it.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            bStop = true;
        }
        cv.notify_one();
        if (thr.joinable())
            thr.join();
    }

    // From any logging thread; cheap when nothing is to be done.
    void Wake(bool bUrgent)
    {
        if (!bUrgent && !bIdle.exchange(false, std::memory_order_relaxed))
            return;
        {
            std::lock_guard<std::mutex> lock(mtx);
            bWoken = true;
            bUrgentWake = bUrgentWake || bUrgent;
        }
        cv.notify_one();
    }

private:
    void FeedBatch()
    {
        try {
            spSink->feed_records();
        } catch (const std::exception&) {
            // Another thread is feeding (a flush): it takes these records.
        }
        try {
            spSink->locked_backend()->flush();
        } catch (const std::exception& e) {
            ReportLogProblem(e.what());
        }
    }

    void Run()
    {
        SetCurrentThreadName("log feed");
        bool bWasIdle = false;
        for (;;) {
            bool bUrgent;
            {
                std::unique_lock<std::mutex> lock(mtx);
                // While idle a record wakes the thread; the bounded wait only
                // covers a record queued just as the thread fell idle.
                cv.wait_for(lock, bWasIdle ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(20),
                            [this] { return bStop || bWoken; });
                if (bStop)
                    return;
                bWoken = false;
                bUrgent = bUrgentWake;
                bUrgentWake = false;
            }
            const unsigned long before = spBackend->consumed.load(std::memory_order_relaxed);
            FeedBatch();
            if (bUrgent) {
                // The record that woke the thread is queued just after its filter ran.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                FeedBatch();
            }
            bWasIdle = spBackend->consumed.load(std::memory_order_relaxed) == before;
            if (bWasIdle) {
                bIdle.store(true, std::memory_order_relaxed);
                FeedBatch();  // a record queued before the flag was seen
            }
        }
    }

    boost::shared_ptr<Sink> spSink;
    boost::shared_ptr<DailyFileBackend> spBackend;
    std::mutex mtx;
    std::condition_variable cv;
    bool bStop = false;
    bool bWoken = false;
    bool bUrgentWake = false;
    std::atomic<bool> bIdle{true};
    std::thread thr;  // last: starts once the rest is built
};

std::atomic<Feeder*> g_feeder{nullptr};

// The sink's filter, run on the logging thread: the level, and a wake-up of
// the feeding thread for an error record or when it sleeps.
struct LevelFilter
{
    SeverityLevels level;
    bool operator()(const logging::attribute_value_set& attrs) const
    {
        const auto sev = logging::extract<SeverityLevels>("Severity", attrs);
        if (!sev || *sev > level)
            return false;
        if (Feeder* f = g_feeder.load(std::memory_order_acquire))
            f->Wake(*sev <= error);
        return true;
    }
};

std::mutex g_logMtx;
boost::shared_ptr<Sink> g_sink;  // under g_logMtx
Feeder* g_pFeeder = nullptr;     // under g_logMtx; stopped ones are kept
std::string g_problem;           // first set-up or write failure
bool g_problemReported = false;
std::mutex g_reportMtx;                              // held while the reporter runs
std::function<void(const std::string&)> g_reporter;  // under both locks

void StopLogAtExit()
{
    StopLog();
}

}  // namespace

void ReportLogProblem(const std::string& strWhat)
{
    std::lock_guard<std::mutex> report(g_reportMtx);
    bool bCall = false;
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        if (!g_problem.empty())
            return;
        g_problem = strWhat.empty() ? std::string("unknown error") : strWhat;
        if (g_reporter) {
            g_problemReported = true;
            bCall = true;
        }
    }
    std::fprintf(stderr, "diagnostic log: %s\n", strWhat.c_str());
    if (bCall)
        g_reporter(strWhat);
}

void SetLogProblemReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard<std::mutex> report(g_reportMtx);
    std::string strPending;
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        g_reporter = std::move(reporter);
        if (g_reporter && !g_problem.empty() && !g_problemReported) {
            g_problemReported = true;
            strPending = g_problem;
        }
    }
    if (!strPending.empty())
        g_reporter(strPending);
}

std::string LogProblem()
{
    std::lock_guard<std::mutex> lock(g_logMtx);
    return g_problem;
}

bool InitLog(int level)
{
    auto core = logging::core::get();
    // Nothing a sink or filter throws may end the process: a record that
    // cannot be written is lost, the tool goes on.
    core->set_exception_handler(logging::make_exception_suppressor());
    boost::shared_ptr<Sink> sink;
    boost::shared_ptr<DailyFileBackend> backend;
    try {
        backend = boost::make_shared<DailyFileBackend>();
        auto collector = sinks::file::make_collector(keywords::target = "logs", keywords::max_size = 30 * 1024 * 1024,
                                                     keywords::min_free_space = 100 * 1024 * 1024);
        backend->set_file_collector(collector);
        try {
            // Earlier days' files and the rotated parts both count against the limits.
            collector->scan_for_files(sinks::file::scan_matching, "logs/debug-%Y-%m-%d.log");
            collector->scan_for_files(sinks::file::scan_matching, "logs/debug-%Y-%m-%d_%H%M%S.%N.log");
        } catch (const std::exception&) {
            // An unreadable logs folder must not stop the tool.
        }

        // Records are formatted and written on the sink's own thread, in the
        // order they were made, so the threads that log never wait for the disk.
        sink = boost::make_shared<Sink>(backend, false);
        sink->set_formatter(expr::format("[%1%][%2%]:%3%") %
                            expr::format_date_time(timestamp_kw, "%Y-%m-%d,%H:%M:%S.%f") % severity_kw %
                            expr::smessage);
        sink->set_filter(LevelFilter{static_cast<SeverityLevels>(level)});
        sink->set_exception_handler(logging::make_exception_suppressor());

        logging::add_common_attributes();
        core->add_global_attribute("Scope", attrs::named_scope());
        core->add_global_attribute("Uptime", attrs::timer());
    } catch (const std::exception& e) {
        if (sink)
            sink->stop();
        ReportLogProblem(e.what());
        return false;
    }

    bool bFirst;
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        bFirst = !g_sink;
    }
    if (!bFirst)
        StopLog();
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        g_sink = sink;
        g_pFeeder = new Feeder(sink, backend);
        g_feeder.store(g_pFeeder, std::memory_order_release);
    }
    core->add_sink(sink);
    // What is still queued at exit is written before the process ends.
    if (bFirst)
        std::atexit(StopLogAtExit);
    return true;
}

void FlushLog()
{
    boost::shared_ptr<Sink> sink;
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        sink = g_sink;
    }
    if (sink)
        sink->flush();
}

void StopLog()
{
    boost::shared_ptr<Sink> sink;
    Feeder* pFeeder = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_logMtx);
        sink.swap(g_sink);
        std::swap(pFeeder, g_pFeeder);
    }
    if (!sink)
        return;
    logging::core::get()->remove_sink(sink);
    g_feeder.store(nullptr, std::memory_order_release);
    if (pFeeder) {
        pFeeder->Stop();
        // A thread that logs may still hold the feeder it took a moment ago:
        // stopped feeders stay alive (and reachable) for the rest of the run.
        static std::vector<Feeder*>* pStopped = new std::vector<Feeder*>;
        std::lock_guard<std::mutex> lock(g_logMtx);
        pStopped->push_back(pFeeder);
    }
    // Whatever was queued before the sink left the core is written now.
    sink->flush();
}
