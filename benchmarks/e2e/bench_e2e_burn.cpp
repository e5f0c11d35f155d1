// Ten boards burning one large image set each through the real main window
// on the virtual bench, measured as an operator would see it: the window
// shown (on a private Xvfb display, or offscreen when no X server can be
// started), the log pane open, every board's console window alive (the first
// one shown as " 详细 " shows it), and every board's console printing at line
// rate (115200 baud) during the whole run. A 10 ms probe timer on the window
// thread runs from before Start is clicked, so the start itself is measured.
// Prints the window thread's lateness, the resident memory, the CPU per GiB
// served, the wall time and the aggregate rate. Every board must end "成功"
// with its eMMC holding the staged set.
//
//   umockdev-wrapper build-tests/bin/bench_e2e_burn [--mib 1024] [--boards 10] [--offscreen]
//                                                   [--no-console-text]
//
// The main window's page works in the executable's own folder, so the
// program first copies itself into a temporary tool folder and runs from
// there (removed at the end). The CPU figure is that of the whole process,
// the emulated boards (which compare every byte they get with the staged
// file) included; the busiest threads are listed to tell them apart.

#include "E2eRig.h"

#include "serial/ComClient.h"
#include "ui/MainWnd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextEdit>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace e2ebench;

namespace {

constexpr char kCopyEnv[] = "TARVO_BENCH_TOOL_COPY";
constexpr double kLineRate = 11520.0;   // bytes a second at 115200 baud 8N1

// Runs this program again from a copy in a temporary folder, which becomes
// the tool folder of the main window. Returns only in the copy.
void RunFromToolCopy(char** argv)
{
    if (std::getenv(kCopyEnv))
        return;
    char tmpl[] = "/tmp/tarvo-e2e-burn-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::filesystem::path exe = std::filesystem::path(tmpl) / "bench_e2e_burn";
    std::error_code ec;
    std::filesystem::copy_file("/proc/self/exe", exe, ec);
    if (ec) {
        std::fprintf(stderr, "cannot copy the program: %s\n", ec.message().c_str());
        std::exit(2);
    }
    setenv(kCopyEnv, tmpl, 1);
    execv(exe.c_str(), argv);
    std::perror("execv");
    std::exit(2);
}

// A private Xvfb display; false when none can be started.
pid_t g_xvfb = -1;
bool StartXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (g_xvfb < 0) {
        close(fds[0]);
        return false;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopXvfb()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

QByteArray ConsoleLine(int iBoard, qint64 iSeq)
{
    QByteArray line = "console " + QByteArray::number(iBoard) + " line " + QByteArray::number(iSeq) + " ";
    while (line.size() < 70)
        line += char('a' + (line.size() + iSeq) % 26);
    return line + "\r\n";
}

QTreeWidgetItem* TreeRow(ImageBurnWnd* page, int i)
{
    return page->findChild<QTreeWidget*>("objDevTree")->topLevelItem(0)->child(0)->child(i);
}

bool RowReady(ImageBurnWnd* page, const QString& strPath)
{
    for (int i = 0; i < ImageBurnWnd::kPortRows; ++i)
        if (TreeRow(page, i)->text(1) == strPath)
            return TreeRow(page, i)->text(3) == "1";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    RunFromToolCopy(argv);
    const QString strCopy = QString::fromLocal8Bit(std::getenv(kCopyEnv));
    bool bOffscreen = false;
    bool bConsoleText = true;
    for (int i = 1; i < argc; ++i) {
        bOffscreen = bOffscreen || std::strcmp(argv[i], "--offscreen") == 0;
        bConsoleText = bConsoleText && std::strcmp(argv[i], "--no-console-text") != 0;
    }
    QString strDisplay = QStringLiteral("offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (!bOffscreen && StartXvfb())
            strDisplay = QStringLiteral("Xvfb ") + qgetenv("DISPLAY");
        else
            qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        strDisplay = qEnvironmentVariable("QT_QPA_PLATFORM");
    }

    int rc = 0;
    {
        QApplication app(argc, argv);
        QCommandLineParser cl;
        cl.addHelpOption();
        cl.addOption({"mib", "Size of the image set in MiB.", "mib", "1024"});
        cl.addOption({"boards", "Boards burning at once (1 to 10).", "n", "10"});
        cl.addOption({"timeout", "Seconds the run may take.", "s", "3600"});
        cl.addOption({"offscreen", "Do not start Xvfb; use the offscreen platform."});
        cl.addOption({"no-console-text", "Boards print nothing beyond their U-Boot output."});
        cl.process(app);
        const qint64 mib = std::max<qint64>(2, cl.value("mib").toLongLong());
        const int iBoards = std::clamp(cl.value("boards").toInt(), 1, ImageBurnWnd::kPortRows);
        const int iTimeoutMs = cl.value("timeout").toInt() * 1000;

        // The tool folder: settings, the shipped boot-loader sets, the operator's set.
        const QString tool = QCoreApplication::applicationDirPath();
        QDir().mkpath(tool + "/config");
        QElapsedTimer t;
        t.start();
        if (!bench::writeShippedBootLoaderSets(tool + "/images") || !WriteSizedSet(tool + "/src", mib)) {
            std::fprintf(stderr, "cannot write the sets\n");
            return 2;
        }
        {
            QFile f(tool + "/config/InitPara.xml");
            if (!f.open(QIODevice::WriteOnly))
                return 2;
            f.write(e2e::Settings("./src", 2, 0));
        }
        QDir::setCurrent(tool);
        GlobalClass::GetInstance();

        bench::BenchSettings settings;
        settings.imagesDir = tool + "/images";
        auto spBench = std::make_unique<bench::VirtualBench>(settings);
        if (!spBench->isValid()) {
            std::fprintf(stderr, "virtual bench: %s\n", qPrintable(spBench->errorString()));
            return 2;
        }

        auto spWnd = std::make_unique<MainWnd>(nullptr);
        spWnd->show();
        auto* page = spWnd->findChild<ImageBurnWnd*>("objPage0");
        auto* pane = spWnd->findChild<QTextEdit*>("objText");
        auto* start = page->findChild<QPushButton*>("StartBurn");
        auto* showLog = spWnd->findChild<QPushButton*>("objBtnShowLog");
        if (!page || !pane || !start || !showLog)
            return 2;
        showLog->click();   // the log pane open, as an operator keeps it
        if (!RunUntil([&] { return pane->toPlainText().contains("选择VQ7350成功")
                               && pane->toPlainText().contains("检测完成"); }, 600000)) {
            std::fprintf(stderr, "image set not checked and staged:\n%s\n", qPrintable(pane->toPlainText()));
            return 2;
        }
        std::printf("main window shown on %s; set of %lld MiB generated and staged in %.1f s\n",
                    qPrintable(strDisplay), static_cast<long long>(mib), t.elapsed() / 1000.0);

        QList<bench::VirtualBoard*> boards;
        for (int i = 0; i < iBoards; ++i) {
            bench::BoardOptions o;
            o.usbPath = BoardPath(i);
            o.plugged = false;
            bench::VirtualBoard* b = spBench->addBoard(o);
            b->plugConsole();
            if (!RunUntil([&] { return PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()); }, 30000))
                return 2;
            b->plugUsb();
            if (!RunUntil([&] { return RowReady(page, o.usbPath); }, 30000)) {
                std::fprintf(stderr, "board %s not ready\n", qPrintable(o.usbPath));
                return 2;
            }
            boards << b;
        }
        if (!RunUntil([&] { return start->isEnabled(); }, 30000)) {
            std::fprintf(stderr, "start stays disabled\n");
            return 2;
        }
        // The first board's console window open, as " 详细 " opens it.
        for (ComClient* row : page->findChildren<ComClient*>())
            if (row->GetDevPath() == boards.first()->usbPath())
                QMetaObject::invokeMethod(row, "ShowLog");

        qint64 servedBefore = 0;
        for (bench::VirtualBoard* b : boards)
            servedBefore += ServedBytes(b);

        // Console text at line rate on every board, from now to the end of the run.
        QVector<qint64> nextSeq(iBoards, 0);
        QElapsedTimer textClock;
        textClock.start();
        QTimer feed;
        feed.setInterval(20);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            const qint64 due = qint64(textClock.elapsed() / 1000.0 * kLineRate / 72);
            for (int i = 0; i < iBoards; ++i) {
                QByteArray chunk;
                for (; nextSeq[i] < due; ++nextSeq[i])
                    chunk += ConsoleLine(i, nextSeq[i]);
                if (!chunk.isEmpty())
                    boards[i]->writeConsole(chunk);
            }
            for (bench::VirtualBoard* b : boards)
                b->clearConsoleLogs();   // the bench's record of the text is no part of the tool
        });
        if (bConsoleText)
            feed.start();

        LatenessProbe probe;
        const long hwmBefore = StatusKiB("VmHWM:");
        const auto threadsBefore = ThreadCpu();
        const double cpu0 = CpuSeconds();
        probe.Start();
        QElapsedTimer wall;
        // Start is clicked from the event loop half a second into the probe.
        bool bClicked = false;
        QTimer::singleShot(500, [&] {
            wall.start();
            start->click();
            auto* pConfirm = page->findChild<QPushButton*>("objBtnStart");
            if (pConfirm && pConfirm->isVisible())
                pConfirm->click();
            bClicked = true;
        });
        long rssMax = 0;
        const bool bEnded = RunUntil(
            [&] {
                rssMax = std::max(rssMax, StatusKiB("VmRSS:"));
                return bClicked && !page->IsRunning();
            },
            iTimeoutMs);
        const double sec = wall.elapsed() / 1000.0;
        probe.Stop();
        feed.stop();
        const double cpu = CpuSeconds() - cpu0;
        const auto threadsAfter = ThreadCpu();

        qint64 served = -servedBefore;
        for (bench::VirtualBoard* b : boards)
            served += ServedBytes(b);
        const double gib = served / double(1 << 30);

        int iFailures = 0;
        if (!bEnded) {
            std::printf("FAIL: the run did not end within %d s\n", iTimeoutMs / 1000);
            ++iFailures;
        }
        auto* results = page->findChild<QTableWidget*>("objOkDevs");
        QStringList lstResults;
        for (int r = 0; r < results->rowCount(); ++r)
            lstResults << results->item(r, 0)->text() + "=" + results->item(r, 1)->text();
        for (bench::VirtualBoard* b : boards) {
            if (!lstResults.contains(b->usbPath() + "=成功")) {
                std::printf("FAIL: %s has no success row\n", qPrintable(b->usbPath()));
                ++iFailures;
            }
            const QString why = CheckSetSince(b, 0, tool + "/images/eMMCimg");
            if (!why.isEmpty()) {
                std::printf("FAIL: %s: %s\n", qPrintable(b->usbPath()), qPrintable(why));
                ++iFailures;
            }
        }
        qint64 lines = 0;
        for (qint64 n : nextSeq)
            lines += n;

        std::printf("%d boards x %lld MiB: %.1f s wall from the click, %.3f GiB served, %.1f MB/s aggregate\n",
                    iBoards, static_cast<long long>(mib), sec, gib, served / 1e6 / sec);
        std::printf("  console text during the run: %lld lines (%.1f MiB) in all, every board at line rate\n",
                    static_cast<long long>(lines), lines * 72.0 / (1 << 20));
        std::printf("  window thread lateness over %zu ticks, Start included: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                    "(target p99 < 50)\n",
                    probe.Ticks(), probe.Percentile(50), probe.Percentile(99), probe.Percentile(100));
        std::printf("  resident memory: peak (VmHWM) %.1f MiB (%.1f MiB before the run), VmRSS max during the run "
                    "%.1f MiB (target < 300)\n",
                    StatusKiB("VmHWM:") / 1024.0, hwmBefore / 1024.0, rssMax / 1024.0);
        std::printf("  CPU (user+sys, whole process) %.1f s = %.2f s per GiB served\n", cpu, gib > 0 ? cpu / gib : 0.0);
        PrintThreadCpu(threadsBefore, threadsAfter);
        std::printf("%s\n", iFailures ? "RESULT: FAILED" : "RESULT: all boards 成功 with the set on their eMMC");
        rc = iFailures ? 1 : 0;

        spWnd->close();
        spWnd.reset();   // the product goes before the devices it uses
        spBench.reset();
    }
    StopXvfb();
    QDir(strCopy).removeRecursively();
    return rc;
}
