#pragma once

// Shared parts of the end-to-end benchmarks: a burn page in a tool folder of
// its own on a virtual bench (the end-to-end test fixture, with an image set
// of any size), a lateness probe on the window thread, and the process
// figures read from /proc and getrusage.

#include "tests/e2e/BenchPage.h"

#include "config/GlobalClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace e2ebench {

inline double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string k;
    while (in >> k) {
        if (k == key) {
            long kib = 0;
            in >> kib;
            return kib;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// Runs the calling thread's event loop until fn() holds or ms have passed.
// Unlike QTest::qWait, it never sleeps between events, so a probe timer on
// this thread sees only the lateness the window's own work causes.
inline bool RunUntil(const std::function<bool()>& fn, int ms)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer t;
    t.start();
    bool ok = fn();
    QObject::connect(&check, &QTimer::timeout, [&] {
        ok = fn();
        if (ok || t.elapsed() > ms)
            loop.quit();
    });
    if (!ok) {
        check.start(20);
        loop.exec();
    }
    return ok;
}

// CPU seconds and count of the live threads of the process, by thread name
// (every thread of the tool names itself; the main thread, which carries the
// program's name, is marked).
struct ThreadCpuUse
{
    double sec = 0.0;
    int threads = 0;
};
inline std::map<std::string, ThreadCpuUse> ThreadCpu()
{
    std::map<std::string, ThreadCpuUse> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QStringList tids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile f("/proc/self/task/" + tid + "/stat");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        std::string name = stat.mid(open + 1, close - open - 1).toStdString();
        if (tid.toLong() == long(getpid()))
            name += " [main]";
        // Fields after the name: state is field 3; utime and stime are 14 and 15.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadCpuUse& use = out[name];
        use.sec += (fields[11].toDouble() + fields[12].toDouble()) / tick;
        ++use.threads;
    }
    return out;
}

// Prints the thread names that used most CPU between two snapshots, with
// how many live threads carry each name.
inline void PrintThreadCpu(const std::map<std::string, ThreadCpuUse>& before,
                           const std::map<std::string, ThreadCpuUse>& after)
{
    std::vector<std::tuple<double, std::string, int>> rows;
    for (const auto& kv : after) {
        auto it = before.find(kv.first);
        rows.emplace_back(kv.second.sec - (it == before.end() ? 0.0 : it->second.sec), kv.first, kv.second.threads);
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("  CPU by thread name (live threads):");
    for (size_t i = 0; i < rows.size() && i < 14; ++i) {
        if (std::get<2>(rows[i]) > 1)
            std::printf(" %s (x%d) %.2f s;", std::get<1>(rows[i]).c_str(), std::get<2>(rows[i]), std::get<0>(rows[i]));
        else
            std::printf(" %s %.2f s;", std::get<1>(rows[i]).c_str(), std::get<0>(rows[i]));
    }
    std::printf("\n");
}

// Fires every 10 ms on the thread that creates it and records how late each
// tick came (interval minus 10 ms).
class LatenessProbe
{
public:
    LatenessProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                lateMs.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
            last = now;
        });
    }
    void Start()
    {
        lateMs.clear();
        last = -1;
        clock.start();
        timer.start();
    }
    void Stop() { timer.stop(); }
    double Percentile(double p) const
    {
        if (lateMs.empty())
            return 0.0;
        std::vector<double> v = lateMs;
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
        return v[i];
    }
    size_t Ticks() const { return lateMs.size(); }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<double> lateMs;
};

// Pseudo-random content, seeded by the file name, written in 1 MiB blocks so
// that no file is ever held in memory whole.
inline bool WriteGenerated(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    quint64 x = qHash(QFileInfo(path).fileName()) * 0x9E3779B97F4A7C15ull + 1;
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0; done < size;) {
        for (int i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        if (f.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return f.flush();
}

// An image set of about `mib` MiB: boot (1/16), devinfo (4 KiB, dropped as
// the page does unless devinfo erasing is ticked), system and vendor (half
// of the rest each, as the page takes no image above 900 MiB) and a userdata
// format step. Partitions are sized to hold the images.
inline bool WriteSizedSet(const QString& dir, qint64 mib)
{
    if (!QDir().mkpath(dir))
        return false;
    const qint64 bootMiB = std::max<qint64>(1, mib / 16);
    const qint64 restMiB = std::max<qint64>(2, mib - bootMiB);
    const qint64 sizes[] = {(bootMiB << 20) + 5, ((restMiB / 2) << 20) + 77, ((restMiB - restMiB / 2) << 20) + 3};
    const char* names[] = {"boot", "system", "vendor"};
    QByteArray parts = "# sized benchmark partition table: name, start, size in MiB, type\n";
    QByteArray images;
    qint64 start = 0;
    for (int i = 0; i < 3; ++i) {
        const qint64 partMiB = (sizes[i] >> 20) + 2;
        parts += QByteArray(names[i]) + ", 0x" + QByteArray::number(start, 16) + ", " + QByteArray::number(partMiB)
            + (i == 0 ? ", raw\n" : ", ext4\n");
        start += partMiB << 20;
        if (i == 0) {
            parts += "devinfo, 0x" + QByteArray::number(start, 16) + ", 1, raw\n";
            start += 1 << 20;
        }
    }
    parts += "userdata, 0x" + QByteArray::number(start, 16) + ", 512, ext4\n";
    // Devices as the part list numbers its lines: sd1 boot, sd2 devinfo,
    // sd3 system, sd4 vendor, sd5 userdata.
    images = "boot.subimg,sd1\ndevinfo.subimg,sd2\nsystem.subimg,sd3\nvendor.subimg,sd4\nformat,sd5\n";
    QFile p(dir + "/emmc_part_list"), l(dir + "/emmc_image_list");
    if (!p.open(QIODevice::WriteOnly) || p.write(parts) != parts.size() || !l.open(QIODevice::WriteOnly)
        || l.write(images) != images.size())
        return false;
    for (int i = 0; i < 3; ++i)
        if (!WriteGenerated(dir + "/" + names[i] + ".subimg", sizes[i]))
            return false;
    return WriteGenerated(dir + "/devinfo.subimg", 4096);
}

// The images of the sized set and the devices they go to.
inline const QVector<QPair<QString, QString>>& SetImages()
{
    static const QVector<QPair<QString, QString>> images = {
        {"sd1", "boot.subimg"}, {"sd3", "system.subimg"}, {"sd4", "vendor.subimg"}};
    return images;
}

// The end-to-end fixture with a sized image set in <tool>/src; the page is
// up and its image check started.
inline bool CreatePage(e2e::BenchPage& p, qint64 mib, int iAutoRst = 0)
{
    p.strTool = p.dir.path();
    p.strImages = p.strTool + "/images";
    p.strSource = p.strTool + "/src";
    QDir().mkpath(p.strTool + "/config");
    QDir().mkpath(p.strImages);
    if (!bench::writeShippedBootLoaderSets(p.strImages) || !WriteSizedSet(p.strSource, mib))
        return false;
    QFile f(p.strTool + "/config/InitPara.xml");
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(e2e::Settings("./src", 2, iAutoRst));
    f.close();

    bench::BenchSettings settings;
    settings.imagesDir = p.strImages;
    p.spBench = std::make_unique<bench::VirtualBench>(settings);
    if (!p.spBench->isValid()) {
        std::fprintf(stderr, "virtual bench: %s\n", qPrintable(p.spBench->errorString()));
        return false;
    }
    p.spPage = std::make_unique<ImageBurnWnd>(p.strTool, nullptr);
    p.spLog = std::make_unique<e2e::LogRecord>(p.spPage.get());
    p.spPage->StartUsbboot();
    return true;
}

// What a board's eMMC got from index `from` of its write log on: exactly
// the staged set (boot and system identical and whole, userdata formatted,
// no devinfo) and no error. Empty when it holds the set, else why not.
inline QString CheckSetSince(const bench::VirtualBoard* b, int from, const QString& strStaged)
{
    const QVector<bench::EmmcWrite> all = b->emmc();
    bool bFormat = false;
    QStringList got;
    for (int i = from; i < all.size(); ++i) {
        const bench::EmmcWrite& w = all[i];
        if (w.formatted) {
            bFormat = bFormat || w.device == "sd5";
            continue;
        }
        if (!w.identical)
            return "image " + w.image + " not identical";
        const qint64 size = QFileInfo(strStaged + "/" + w.image).size();
        if (w.size != size)
            return QString("image %1 has %2 bytes, staged %3").arg(w.image).arg(w.size).arg(size);
        got << w.device + ":" + w.image;
    }
    if (!b->errors().isEmpty())
        return "board errors: " + b->errors().join("; ");
    QStringList want;
    for (const auto& img : SetImages())
        want << img.first + ":" + img.second;
    if (got != want || !bFormat)
        return QString("eMMC got %1%2, expected %3 and the format step")
            .arg(got.join(' '), bFormat ? " + format" : "", want.join(' '));
    return QString();
}

// The page's log lines, for a failing wait.
inline void PrintLog(const e2e::BenchPage& p)
{
    for (const QString& line : p.spLog->texts())
        std::fprintf(stderr, "  log: %s\n", qPrintable(line));
}

// Bytes of every answer payload the board received (boot chain, lists, images).
inline qint64 ServedBytes(const bench::VirtualBoard* b)
{
    qint64 n = 0;
    for (const bench::Answer& a : b->answers())
        n += a.payloadBytes;
    return n;
}

inline QString BoardPath(int i)
{
    return QString("%1-%2.%3").arg(1 + i % 2).arg(3 + i / 4).arg(1 + i % 4);
}

// The page is up: boot loaders chosen, image set checked and staged.
inline bool WaitPageUp(e2e::BenchPage& p, int ms)
{
    return p.WaitFor([&] { return p.LogHas("选择VQ7350成功") && p.LogHas("检测完成"); }, ms)
        && p.WaitFor([&] { return p.ComCount() >= 0; });
}

} // namespace e2ebench
