// Serving throughput of the USB boot service against two references on the
// same emulated sink boards, one board and ten boards each fetching one image:
//
//   bare ceiling  a minimal libusb client that only pushes transfers (its
//                 buffers are never filled): what libusb and the bench cost;
//   fair ceiling  the same client doing the work the boot protocol asks of a
//                 host and nothing else: the 8-byte header, then the same file
//                 read piece by piece (warm page cache) into one buffer per
//                 board, one transfer in flight, the next piece read and
//                 submitted from the completion of the last.
//
// The service is judged against the fair ceiling. Every round runs the three
// side by side, the order reversed every other round (bare, fair, service;
// then service, fair, bare), and the summary gives the median of the
// per-round ratios with their spread, since this bench's speed changes
// several-fold between a quiet and a busy machine. The machine's load and
// core count are printed before and after.
//
//   umockdev-wrapper build-tests/bin/bench_usbboot_throughput [--mib 1024] [--rounds 9]
//   (the old positional form "[MiB per board] [rounds]" still works)
//
// The service runs as in the tool, diagnostic log included (written to a
// temporary folder, one record per piece and completion). CPU is the whole
// process's (bench threads included, alike on every side); "CPU over bare" is
// what the service costs per GiB beyond the bare ceiling.

#include "BulkCeiling.h"
#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"
#include "log/Log.h"
#include "platform/ThreadName.h"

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

void warmCache(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.read(1 << 20).isEmpty()) {
    }
}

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
// taken the header and the whole payload (the counters are atomics; polled
// every 2 ms, which the timing of a run of a second or more hardly notices
// and which costs the process next to no CPU, as the CPU of this thread is
// counted against the service).
Result serveOnce(const QVector<VirtualBoard*>& boards, qint64 size)
{
    Result r;
    QVector<quint64> start;
    for (VirtualBoard* b : boards)
        start << b->sinkBytes();
    QByteArray req("i*m*g*r*q*\xff" "big.img", 18);
    req.append('\0');
    const quint64 want = quint64(size) + 8;

    std::atomic<bool> sampling{true};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        SetCurrentThreadName("rss sampler");
        while (sampling.load()) {
            peak.store(std::max(peak.load(), residentKiB()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (VirtualBoard* b : boards)
        b->sendInPacket(req);
    for (;;) {
        bool bAll = true;
        for (int i = 0; i < boards.size() && bAll; ++i)
            bAll = boards[i]->sinkBytes() - start[i] >= want;
        if (bAll)
            break;
        if (t.elapsed() > 600000) {
            r.error = "time-out";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.seconds = t.nsecsElapsed() / 1e9;
    r.cpu = cpuSeconds() - cpu0;
    sampling.store(false);
    sampler.join();
    r.peakKiB = peak.load();
    r.bytes = qint64(size) * boards.size();
    for (int i = 0; i < boards.size(); ++i) {
        if (boards[i]->sinkBytes() - start[i] != want)
            r.error = "a sink did not get the whole answer";
    }
    return r;
}

QString machineLoad()
{
    QString s;
    if (FILE* p = popen("uptime", "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            s += QString::fromLocal8Bit(buf).trimmed();
        pclose(p);
    }
    return QStringLiteral("%1 | %2 cores online").arg(s).arg(sysconf(_SC_NPROCESSORS_ONLN));
}

double median(QVector<double> v)
{
    if (v.isEmpty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "median (min .. max, middle half q1 .. q3)"
QString spread(QVector<double> v, int decimals)
{
    if (v.isEmpty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    const QVector<double> lo = v.mid(0, v.size() / 2);
    const QVector<double> hi = v.mid((v.size() + 1) / 2);
    return QStringLiteral("%1 (min %2, max %3, middle half %4 .. %5)")
        .arg(median(v), 0, 'f', decimals)
        .arg(v.first(), 0, 'f', decimals)
        .arg(v.last(), 0, 'f', decimals)
        .arg(median(lo.isEmpty() ? v : lo), 0, 'f', decimals)
        .arg(median(hi.isEmpty() ? v : hi), 0, 'f', decimals);
}

struct Series {
    QVector<double> bare, fair, service, ratioFair, ratioBare, cpuBare, cpuFair, cpuService, cpuOverBare, cpuOverFair;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 1024;
    int rounds = 9;
    QStringList args = app.arguments().mid(1);
    int positional = 0;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--mib" && i + 1 < args.size())
            mib = args[++i].toLongLong();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (positional++ == 0)
            mib = args[i].toLongLong();
        else
            rounds = args[i].toInt();
    }
    mib = std::max<qint64>(1, std::min<qint64>(mib, 4095));   // the header holds 32 bits
    rounds = std::max(1, rounds);
    const qint64 size = mib << 20;

    printf("machine before: %s\n", qPrintable(machineLoad()));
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
    InitLog(qEnvironmentVariableIsSet("BENCH_LOG_LEVEL") ? qEnvironmentVariableIntValue("BENCH_LOG_LEVEL") : 7);

    BenchSettings s;
    s.imagesDir = images;
    VirtualBench vb(s);
    if (!vb.isValid()) {
        fprintf(stderr, "%s\n", qPrintable(vb.errorString()));
        return 2;
    }
    // Two sets of ten sink boards on the same bench: one for the bare and
    // fair clients (a product id the service does not serve), one for the
    // service, so all can be measured in turn without reopening anything.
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

    printf("image %lld MiB per board, %d round(s), pieces of 1,048,580 bytes, one transfer in flight per board\n",
           static_cast<long long>(mib), rounds);
    int rc = 0;
    Series series[2];
    long peakKiB = 0;
    const double gib = double(size) / (1 << 30);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int n = k == 0 ? 1 : 10;
            CeilingResult bare, fair;
            Result svc;
            auto runBare = [&] { bare = pushBulkToSinks(ceilingPaths.mid(0, n), size); };
            auto runFair = [&] { fair = serveFileToSinks(ceilingPaths.mid(0, n), images + "/big.img"); };
            auto runService = [&] { svc = serveOnce(boards.mid(0, n), size); };
            const bool bServiceFirst = round % 2 == 1;
            if (bServiceFirst) {
                runService();
                runFair();
                runBare();
            } else {
                runBare();
                runFair();
                runService();
            }
            if (!bare.error.isEmpty() || !fair.error.isEmpty() || !svc.error.isEmpty()) {
                fprintf(stderr, "round %d, %d board(s): %s %s %s\n", round + 1, n, qPrintable(bare.error),
                        qPrintable(fair.error), qPrintable(svc.error));
                rc = 1;
                continue;
            }
            if (n == 10)
                peakKiB = std::max(peakKiB, svc.peakKiB);
            Series& se = series[k];
            const double cpuSvc = svc.cpu / (gib * n);
            se.bare << bare.mbPerSec();
            se.fair << fair.mbPerSec();
            se.service << svc.mbPerSec();
            se.ratioFair << svc.mbPerSec() / fair.mbPerSec();
            se.ratioBare << svc.mbPerSec() / bare.mbPerSec();
            se.cpuBare << bare.cpuSecPerGiB();
            se.cpuFair << fair.cpuSecPerGiB();
            se.cpuService << cpuSvc;
            se.cpuOverBare << cpuSvc - bare.cpuSecPerGiB();
            se.cpuOverFair << cpuSvc - fair.cpuSecPerGiB();
            printf("round %2d %2d board%s (%s first): bare %7.1f MB/s %5.3f CPU s/GiB | fair %7.1f MB/s %5.3f | "
                   "service %7.1f MB/s %5.3f | service/fair %.3f  service/bare %.3f  CPU over bare %+.3f s/GiB\n",
                   round + 1, n, n == 1 ? " " : "s", bServiceFirst ? "service" : "bare", bare.mbPerSec(),
                   bare.cpuSecPerGiB(), fair.mbPerSec(), fair.cpuSecPerGiB(), svc.mbPerSec(), cpuSvc,
                   svc.mbPerSec() / fair.mbPerSec(), svc.mbPerSec() / bare.mbPerSec(), cpuSvc - bare.cpuSecPerGiB());
            fflush(stdout);
        }
    }
    burn.StopBurn();

    printf("\nsummary over %d round(s) of %lld MiB per board: median of the per-round figures (spread)\n", rounds,
           static_cast<long long>(mib));
    bool bGoal = true;
    for (int k = 0; k < 2; ++k) {
        const Series& se = series[k];
        const char* label = k == 0 ? " 1 board " : "10 boards";
        printf("%s  MB/s          bare %s\n", label, qPrintable(spread(se.bare, 1)));
        printf("%s  MB/s          fair %s\n", label, qPrintable(spread(se.fair, 1)));
        printf("%s  MB/s       service %s\n", label, qPrintable(spread(se.service, 1)));
        printf("%s  ratio service/fair %s\n", label, qPrintable(spread(se.ratioFair, 3)));
        printf("%s  ratio service/bare %s\n", label, qPrintable(spread(se.ratioBare, 3)));
        printf("%s  CPU s/GiB     bare %s\n", label, qPrintable(spread(se.cpuBare, 3)));
        printf("%s  CPU s/GiB     fair %s\n", label, qPrintable(spread(se.cpuFair, 3)));
        printf("%s  CPU s/GiB  service %s\n", label, qPrintable(spread(se.cpuService, 3)));
        printf("%s  CPU s/GiB service over bare %s\n", label, qPrintable(spread(se.cpuOverBare, 3)));
        printf("%s  CPU s/GiB service over fair %s\n", label, qPrintable(spread(se.cpuOverFair, 3)));
        bGoal = bGoal && median(se.ratioFair) >= 0.95 && median(se.cpuOverBare) <= 0.1;
    }
    printf("goal (service >= 0.95 x fair ceiling at 1 and 10 boards, CPU over bare <= 0.1 s/GiB): %s\n",
           bGoal ? "met" : "NOT met");
    printf("ten boards served at %.1f MB/s: %.1f times ten USB 2.0 high-speed wires (10 x 53 MB/s)\n",
           median(series[1].service), median(series[1].service) / 530.0);
    printf("resident memory: before the service %ld KiB; ten boards served, idle %ld KiB (+%ld); "
           "peak while ten fetch %ld KiB (+%ld)\n",
           baseKiB, idleKiB, idleKiB - baseKiB, peakKiB, peakKiB - baseKiB);
    printf("machine after: %s\n", qPrintable(machineLoad()));
    return rc;
}
