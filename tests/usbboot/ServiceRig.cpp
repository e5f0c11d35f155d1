/*
 * Records what the USB boot service reports and logs during a test, and measures the process it
 * runs in. Callbacks and log messages are appended under a mutex on the thread that delivers them
 * and read back as copies, so a test can poll while the service is still working. The file writer
 * and the two /proc readers share no state with the recorders.
 */
#include "ServiceRig.h"

#include "log/Log.h"

#include <QDir>
#include <QFile>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <fstream>
#include <random>
#include <string>

namespace rig {

Recorder::Recorder()
{
    clock.start();
}

void Recorder::install(UsbBootBurn& burn)
{
    // Both lambdas keep this, so the recorder must outlive the callbacks; Fixture declares rec
    // before burn, so burn is destroyed first.
    burn.SetDevAttachCallback([this](bool bAttached, char* path) { push(bAttached ? Kind::Attach : Kind::Remove, path); });
    burn.SetDevConnCallback([this](char* path) { push(Kind::Conn, path); });
}

void Recorder::push(Kind kind, const char* path)
{
    std::lock_guard<std::mutex> guard(mtx);
    // The time is read under the lock, so the list stays in order of ms.
    list.push_back(Event{kind, QString::fromLocal8Bit(path), std::this_thread::get_id(), clock.elapsed()});
}

std::vector<Event> Recorder::events() const
{
    std::lock_guard<std::mutex> guard(mtx);
    return list;
}

std::vector<Event> Recorder::of(Kind kind, const QString& path) const
{
    std::vector<Event> out;
    // Filters a copy and takes no lock itself, as events() already locks the non-recursive mutex.
    for (const Event& e : events()) {
        if (e.kind == kind && (path.isEmpty() || e.path == path))
            out.push_back(e);
    }
    return out;
}

int Recorder::count(Kind kind, const QString& path) const
{
    return static_cast<int>(of(kind, path).size());
}

namespace {

class CollectBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding>
{
public:
    void consume(const boost::log::record_view&, const std::string& line)
    {
        // The sink frontend serialises consume() only; all() reaches the backend directly and
        // needs this lock.
        std::lock_guard<std::mutex> guard(mtx);
        lines << QString::fromStdString(line);
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> guard(mtx);
        return lines;
    }

private:
    mutable std::mutex mtx;
    QStringList lines;
};

using CollectSink = boost::log::sinks::synchronous_sink<CollectBackend>;

} // namespace

struct LogCapture::Impl
{
    boost::shared_ptr<CollectBackend> backend;
    boost::shared_ptr<CollectSink> sink;
};

LogCapture::LogCapture()
    : d(new Impl)
{
    d->backend = boost::make_shared<CollectBackend>();
    d->sink = boost::make_shared<CollectSink>(d->backend);
    d->sink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);
    boost::log::core::get()->add_sink(d->sink);
}

LogCapture::~LogCapture()
{
    boost::log::core::get()->remove_sink(d->sink);
}

QStringList LogCapture::lines() const
{
    return d->backend->all();
}

int LogCapture::count(const QString& part) const
{
    int n = 0;
    for (const QString& line : lines()) {
        // Counts lines, not occurrences: a line holding part twice adds one.
        if (line.contains(part))
            ++n;
    }
    return n;
}

QByteArray writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Seeded by the full path, so a second write to it in the same run repeats the same bytes, and
    // a shorter file is a prefix of a longer one.
    std::mt19937 rng(static_cast<unsigned>(qHash(path)));
    QByteArray bytes(static_cast<int>(size), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(rng() & 0xFF);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return bytes;
}

int threadCount()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

long residentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        // Drops the rest of the line so that the next read starts at a key; "VmRSS: 5120 kB" gives
        // 5120.
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

} // namespace rig
