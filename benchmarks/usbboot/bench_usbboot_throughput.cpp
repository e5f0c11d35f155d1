// Serving throughput of the USB boot service next to the bare libusb ceiling
// of the virtual bench, one run, same sink boards: one board and ten boards
// each fetching one image (256 MiB by default). Also the resident memory of
// the process while ten boards are being served.
//
//   umockdev-wrapper build/bin/bench_usbboot_throughput [MiB per board] [rounds]
//
// The service runs as in the tool, diagnostic log included (written to a
// temporary folder, auto-flushed, one record per block). The image is read
// once before timing so both sides start from a warm page cache.
//
// The service reads each piece of the file into the board's one block buffer
// on the polling thread, between a completion and the next submission, so
// per piece it costs the bench's round trip plus the file read. Each round
// therefore also times the read alone (the same image, the same piece size,
// one buffer) and prints the bound that follows: ceiling time / (ceiling
// time + read time), with ten boards' reads one after another on one thread.
// It also prints how far the service is above ten USB 2.0 high-speed wires
// (53 MB/s each), the load it must never limit.

#include "BulkCeiling.h"
#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"
#include "log/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <condition_variable>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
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
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

bool writeImage(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < size; done += block.size()) {
        for (int i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (f.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Seconds to read the image in pieces of 1,048,580 bytes, as the service
// does (warm cache); with several boards each piece goes to the next board's
// buffer in turn, so the buffers compete for the caches as they do there.
double readAloneSeconds(const QString& path, int buffers)
{
    FILE* fp = fopen(path.toLocal8Bit().constData(), "rb");
    if (!fp)
        return 0;
    std::vector<std::unique_ptr<unsigned char[]>> bufs;
    for (int i = 0; i < buffers; ++i) {
        bufs.emplace_back(new unsigned char[0x100004]);
        memset(bufs.back().get(), 0, 0x100004);
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; fread(bufs[i % buffers].get(), 1, 0x100004, fp) > 0; ++i) {
    }
    const double s = t.nsecsElapsed() / 1e9;
    fclose(fp);
    return s;
}

void warmCache(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.read(1 << 20).isEmpty()) {
    }
}

// Counts the answers the service completed, from its own diagnostic records
// (", data_wrote <size>" on the last piece), so the timing loop does not have
// to query the bench while it works.
class DoneCounter
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding>
{
public:
    explicit DoneCounter(qint64 size)
        : tail(",data_wrote " + std::to_string(size))
    {
    }
    void consume(const boost::log::record_view&, const std::string& msg)
    {
        if (msg.size() >= tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0) {
            std::lock_guard<std::mutex> g(mtx);
            ++done;
            cv.notify_all();
        }
    }
    // Waits until `count` more answers than `from` are complete.
    bool waitFor(int target, int ms)
    {
        std::unique_lock<std::mutex> lk(mtx);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return done >= target; });
    }
    int count()
    {
        std::lock_guard<std::mutex> g(mtx);
        return done;
    }

private:
    const std::string tail;
    std::mutex mtx;
    std::condition_variable cv;
    int done = 0;
};

DoneCounter* g_done = nullptr;

struct Result
{
    qint64 bytes = 0;
    double seconds = 0;
    double cpu = 0;
    long peakKiB = 0;
    QString error;
    double mbPerSec() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
    double cpuPerGiB() const { return bytes > 0 ? cpu / (double(bytes) / (1 << 30)) : 0; }
};

// Makes each board ask for the image at once and waits until every sink has
// taken the header and the whole payload.
Result serveOnce(const QVector<VirtualBoard*>& boards, qint64 size)
{
    Result r;
    QVector<quint64> start;
    for (VirtualBoard* b : boards)
        start << b->sinkBytes();
    QByteArray req("i*m*g*r*q*\xff" "big.img", 18);
    req.append('\0');

    const int target = g_done->count() + boards.size();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            peak.store(std::max(peak.load(), residentKiB()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (VirtualBoard* b : boards)
        b->sendInPacket(req);
    if (!g_done->waitFor(target, 600000))
        r.error = "time-out";
    r.seconds = t.nsecsElapsed() / 1e9;
    r.cpu = cpuSeconds() - cpu0;
    sampling.store(false);
    sampler.join();
    r.peakKiB = peak.load();
    const quint64 want = quint64(size) + 8;
    r.bytes = qint64(size) * boards.size();
    for (int i = 0; i < boards.size(); ++i) {
        if (boards[i]->sinkBytes() - start[i] != want)
            r.error = "a sink did not get the whole answer";
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    const qint64 size = mib << 20;

    QTemporaryDir tmp;
    tmp.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    const QString images = tmp.filePath("images");
    QDir().mkpath(images);
    if (!writeImage(images + "/big.img", size)) {
        fprintf(stderr, "cannot write the image\n");
        return 2;
    }
    warmCache(images + "/big.img");
    // The diagnostic log goes to ./logs of the working directory.
    if (chdir(tmp.path().toLocal8Bit().constData()) != 0)
        return 2;
    g_done = new DoneCounter(size);
    auto doneSink =
        boost::make_shared<boost::log::sinks::synchronous_sink<DoneCounter>>(boost::shared_ptr<DoneCounter>(g_done));
    doneSink->set_formatter(boost::log::expressions::stream << boost::log::expressions::smessage);
    boost::log::core::get()->add_sink(doneSink);
    InitLog(qEnvironmentVariableIsSet("BENCH_LOG_LEVEL") ? qEnvironmentVariableIntValue("BENCH_LOG_LEVEL") : 7);

    BenchSettings s;
    s.imagesDir = images;
    VirtualBench vb(s);
    if (!vb.isValid()) {
        fprintf(stderr, "%s\n", qPrintable(vb.errorString()));
        return 2;
    }
    // Two sets of ten sink boards on the same bench: one for the bare client
    // (a product id the service does not serve), one for the service, so the
    // two can be measured in turn without reopening anything.
    QStringList ceilingPaths;
    QVector<VirtualBoard*> boards;
    for (int i = 0; i < 20; ++i) {
        BoardOptions o;
        o.usbPath = QStringLiteral("%1-%2.%3").arg(i < 10 ? 1 : 2).arg(1 + (i % 10) / 4).arg(1 + i % 4);
        o.productId = productIdOf(i < 10 ? Chip::VQ7330 : Chip::VQ7350);
        o.bulkSink = true;
        o.withConsole = false;
        VirtualBoard* b = vb.addBoard(o);
        if (i < 10)
            ceilingPaths << o.usbPath;
        else
            boards << b;
    }

    const long baseKiB = residentKiB();
    std::mutex mtx;
    std::set<std::string> served;
    UsbBootBurn burn;
    burn.SetDevAttachCallback([](bool, char*) {});
    burn.SetDevConnCallback([&](char* p) {
        std::lock_guard<std::mutex> g(mtx);
        served.insert(p);
    });
    burn.StartBurn(0x06CB, productIdOf(Chip::VQ7350), (images + "/").toLocal8Bit().toStdString());
    QElapsedTimer wait;
    wait.start();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mtx);
            if (served.size() == size_t(boards.size()))
                break;
        }
        if (wait.elapsed() > 60000) {
            fprintf(stderr, "boards not all served\n");
            return 1;
        }
        QThread::msleep(20);
    }
    QThread::msleep(200);
    const long idleKiB = residentKiB();

    printf("image %lld MiB per board, %d round(s), transfers of 1,048,580 bytes, one in flight per board\n",
           static_cast<long long>(mib), rounds);
    int rc = 0;
    QVector<double> c1s, s1s, c10s, s10s, b1s, b10s, r1s, r10s;
    long peakKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        const CeilingResult c1 = pushBulkToSinks(ceilingPaths.mid(0, 1), size);
        const Result s1 = serveOnce(boards.mid(0, 1), size);
        const CeilingResult c10 = pushBulkToSinks(ceilingPaths, size);
        const Result s10 = serveOnce(boards, size);
        const double read1 = readAloneSeconds(images + "/big.img", 1);
        const double read10 = readAloneSeconds(images + "/big.img", boards.size());
        if (!c1.error.isEmpty() || !c10.error.isEmpty() || !s1.error.isEmpty() || !s10.error.isEmpty()) {
            fprintf(stderr, "round %d: %s %s %s %s\n", round + 1, qPrintable(c1.error), qPrintable(c10.error),
                    qPrintable(s1.error), qPrintable(s10.error));
            rc = 1;
            continue;
        }
        peakKiB = std::max(peakKiB, s10.peakKiB);
        c1s << c1.mbPerSec();
        s1s << s1.mbPerSec();
        c10s << c10.mbPerSec();
        s10s << s10.mbPerSec();
        const double bound1 = c1.seconds / (c1.seconds + read1);
        const double bound10 = c10.seconds / (c10.seconds + read10 * boards.size());
        b1s << bound1;
        b10s << bound10;
        r1s << s1.mbPerSec() / c1.mbPerSec();
        r10s << s10.mbPerSec() / c10.mbPerSec();
        printf("round %2d   1 board : ceiling %7.1f MB/s (%5.3f CPU s/GiB)  service %7.1f MB/s (%5.3f CPU s/GiB)"
               "  ratio %.3f  read-bound %.3f\n",
               round + 1, c1.mbPerSec(), c1.cpuSecPerGiB(), s1.mbPerSec(), s1.cpuPerGiB(),
               s1.mbPerSec() / c1.mbPerSec(), bound1);
        printf("round %2d  10 boards: ceiling %7.1f MB/s (%5.3f CPU s/GiB)  service %7.1f MB/s (%5.3f CPU s/GiB)"
               "  ratio %.3f  read-bound %.3f\n",
               round + 1, c10.mbPerSec(), c10.cpuSecPerGiB(), s10.mbPerSec(), s10.cpuPerGiB(),
               s10.mbPerSec() / c10.mbPerSec(), bound10);
        printf("round %2d  file read alone %7.1f MB/s into one buffer, %7.1f MB/s into ten\n", round + 1,
               read1 > 0 ? size / 1e6 / read1 : 0.0, read10 > 0 ? size / 1e6 / read10 : 0.0);
        fflush(stdout);
    }
    burn.StopBurn();

    auto median = [](QVector<double> v) {
        if (v.isEmpty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    printf("median     1 board : ceiling %7.1f MB/s  service %7.1f MB/s  ratio %.3f\n", median(c1s), median(s1s),
           median(s1s) / median(c1s));
    printf("median    10 boards: ceiling %7.1f MB/s  service %7.1f MB/s  ratio %.3f\n", median(c10s), median(s10s),
           median(s10s) / median(c10s));
    // Each round's ratio pairs measurements taken next to each other, so a
    // slow spell of the machine weighs on both sides of it alike.
    printf("median of the rounds' ratios: 1 board %.3f, 10 boards %.3f\n", median(r1s), median(r10s));
    printf("median read-bound: 1 board %.3f, 10 boards %.3f\n", median(b1s), median(b10s));
    printf("ten boards served at %.1f MB/s: %.1f times ten USB 2.0 high-speed wires (10 x 53 MB/s)\n",
           median(s10s), median(s10s) / 530.0);
    printf("resident memory: before the service %ld KiB; ten boards served, idle %ld KiB (+%ld); "
           "peak while ten fetch %ld KiB (+%ld)\n",
           baseKiB, idleKiB, idleKiB - baseKiB, peakKiB, peakKiB - baseKiB);
    return rc;
}
