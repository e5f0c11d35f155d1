// Ten boards burning one large image set each through the real burn page on
// the virtual bench, measured while the run goes: the window thread's
// lateness (a 10 ms probe timer), the resident memory peak, the CPU per GiB
// served, the wall time and the aggregate rate. Every board must end "成功"
// with its eMMC holding the staged set.
//
//   umockdev-wrapper build/bin/bench_e2e_burn [--mib 1024] [--boards 10]
//
// The set is generated once in the tool's source folder and staged once by
// the page; every board fetches it from the staging folder. The CPU figure is
// that of the whole process, the emulated boards (which compare every byte
// they get with the staged file) included; the busiest threads are listed
// to tell the two apart.

#include "E2eRig.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

using namespace e2ebench;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOption({"mib", "Size of the image set in MiB.", "mib", "1024"});
    cl.addOption({"boards", "Boards burning at once (1 to 10).", "n", "10"});
    cl.addOption({"timeout", "Seconds the run may take.", "s", "3600"});
    cl.process(app);
    const qint64 mib = std::max<qint64>(2, cl.value("mib").toLongLong());
    const int iBoards = std::clamp(cl.value("boards").toInt(), 1, ImageBurnWnd::kPortRows);
    const int iTimeoutMs = cl.value("timeout").toInt() * 1000;

    // Diagnostic and per-board logs go below a folder of their own.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    GlobalClass::GetInstance();

    e2e::BenchPage p;
    QElapsedTimer t;
    t.start();
    std::set<long> benchThreads;
    if (!CreatePage(p, mib, 0, &benchThreads)) {
        std::fprintf(stderr, "cannot set up the page\n");
        return 2;
    }
    if (!WaitPageUp(p, 600000)) {
        std::fprintf(stderr, "image set not checked and staged\n");
        PrintLog(p);
        return 2;
    }
    std::printf("set of %lld MiB generated and staged in %.1f s\n", static_cast<long long>(mib),
                t.elapsed() / 1000.0);

    QList<bench::VirtualBoard*> boards;
    for (int i = 0; i < iBoards; ++i) {
        bench::VirtualBoard* b = p.AddReadyBoard(BoardPath(i));
        if (!b) {
            std::fprintf(stderr, "board %s not ready\n", qPrintable(BoardPath(i)));
            return 2;
        }
        boards << b;
    }
    if (!p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); })) {
        std::fprintf(stderr, "start stays disabled\n");
        return 2;
    }
    qint64 servedBefore = 0;
    for (bench::VirtualBoard* b : boards)
        servedBefore += ServedBytes(b);

    LatenessProbe probe;
    const long hwmBefore = StatusKiB("VmHWM:");
    const auto threadsBefore = ThreadCpu();
    const auto tidsBefore = ThreadCpuById();
    const double cpu0 = CpuSeconds();
    probe.Start();
    QElapsedTimer wall;
    wall.start();
    p.ClickStart();
    long rssMax = 0;
    const bool bEnded = RunUntil(
        [&] {
            rssMax = std::max(rssMax, StatusKiB("VmRSS:"));
            return !p.spPage->IsRunning();
        },
        iTimeoutMs);
    const double sec = wall.elapsed() / 1000.0;
    probe.Stop();
    const double cpu = CpuSeconds() - cpu0;
    const auto threadsAfter = ThreadCpu();
    const auto tidsAfter = ThreadCpuById();

    qint64 served = -servedBefore;
    for (bench::VirtualBoard* b : boards)
        served += ServedBytes(b);
    const double gib = served / double(1 << 30);

    int iFailures = 0;
    if (!bEnded) {
        std::printf("FAIL: the run did not end within %d s\n", iTimeoutMs / 1000);
        ++iFailures;
    }
    const QStringList results = p.Results();
    for (bench::VirtualBoard* b : boards) {
        if (!results.contains(b->usbPath() + "=成功")) {
            std::printf("FAIL: %s has no success row\n", qPrintable(b->usbPath()));
            ++iFailures;
        }
        const QString why = CheckSetSince(b, 0, p.strImages + "/eMMCimg");
        if (!why.isEmpty()) {
            std::printf("FAIL: %s: %s\n", qPrintable(b->usbPath()), qPrintable(why));
            ++iFailures;
        }
    }
    if (results.size() != iBoards || p.Text("objSuccessNum") != QString::number(iBoards)
        || p.Text("objFailedNum") != "0") {
        std::printf("FAIL: results %s, success %s, fail %s\n", qPrintable(results.join(' ')),
                    qPrintable(p.Text("objSuccessNum")), qPrintable(p.Text("objFailedNum")));
        ++iFailures;
    }

    std::printf("%d boards x %lld MiB: %.1f s wall, %.3f GiB served, %.1f MB/s aggregate\n", iBoards,
                static_cast<long long>(mib), sec, gib, served / 1e6 / sec);
    std::printf("  window thread lateness over %zu ticks: p50 %.2f ms, p99 %.2f ms, max %.2f ms (target p99 < 50)\n",
                probe.Ticks(), probe.Percentile(50), probe.Percentile(99), probe.Percentile(100));
    std::printf("  resident memory: peak (VmHWM) %.1f MiB (%.1f MiB before the run), VmRSS max during the run "
                "%.1f MiB (target < 300)\n",
                StatusKiB("VmHWM:") / 1024.0, hwmBefore / 1024.0, rssMax / 1024.0);
    std::printf("  CPU (user+sys, whole process) %.1f s = %.2f s per GiB served\n", cpu, gib > 0 ? cpu / gib : 0.0);
    PrintThreadCpu(threadsBefore, threadsAfter);
    PrintBusiestThreads(tidsBefore, tidsAfter, benchThreads);
    std::printf("%s\n", iFailures ? "RESULT: FAILED" : "RESULT: all boards 成功 with the set on their eMMC");

    p.Destroy();
    return iFailures ? 1 : 0;
}
