// Soak of the burn page: many consecutive runs of ten boards burning a small
// set, boards staying on the bench. After each run every board goes back into
// USB-boot mode and must be ready again before the next run starts.
//
//   umockdev-wrapper build/bin/bench_e2e_soak [--runs 100] [--boards 10] [--mib 4]
//                                              [--reset replug|auto] [--run-timeout 120]
//                                              [--layout spread|hubs] [--pairing-stress]
//
// --reset replug (default): the operator's way, one board after another: its
//   USB goes (the row frees), comes back in USB-boot mode, and the next board
//   follows once this one is ready.
// --reset auto: "auto reset" ticked and every board's boot button held; the
//   tool resets each board after its burn and all come back at about once.
//
// --layout spread (default): one board per bus (buses 1-8, 10, 11). Every
//   return to USB-boot mode gives a board a new device number on its bus; on
//   a bus of its own each board goes through the 126 numbers alone. hubs: the
//   ten boards on hubs of buses 1 and 2, as the end-to-end tests place them,
//   so the numbers wrap every few runs and come round while other boards on
//   the bus hold theirs.
//
// --pairing-stress: boards return to USB-boot mode two at a time, close
//   together; before each start a stray "USB U-Boot" banner is printed on one
//   board's console; an eleventh board (no row for it) comes and goes, before
//   runs and during them. Failures are then allowed (a pairing the tool
//   cannot be sure of may fail a board), false successes never.
//
// Checked on every run: it ends by itself within the time-out (else: hang),
// it gives one result per board, every "成功" row's board got the whole set
// on its eMMC in this run (else: false success), every board got exactly one
// burn command. Reported: results counted, failures, resident memory after
// the first runs and at the end, time per run.

#include "E2eRig.h"

#include "serial/ComClient.h"
#include "serial/ComClientRow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <malloc.h>

using namespace e2ebench;

namespace {

// Why a board is not ready: its state, its row and what the page said about
// it or its console since the last run started.
void Explain(const e2e::BenchPage& p, const bench::VirtualBoard* b)
{
    const int row = p.RowOf(b->usbPath());
    std::printf("\n  %s: board state %s, console %s, row %d", qPrintable(b->usbPath()),
                qPrintable(bench::stateName(b->state())), qPrintable(b->consoleName()), row);
    if (row >= 0)
        std::printf(" [%s | %s | ready %s]", qPrintable(p.Row(row)->text(0)), qPrintable(p.Row(row)->text(1)),
                    qPrintable(p.Row(row)->text(3)));
    std::printf(", %d USB opens, errors: %s\n", b->usbOpens(), qPrintable(b->errors().join("; ")));
    for (const QString& line : p.spLog->texts()) {
        if (line.contains(b->usbPath()) || line.contains(b->consoleName()))
            std::printf("    log: %s\n", qPrintable(line));
    }
    // The board's last console text, and which console each row listens to.
    const QByteArray sent = b->consoleSent();
    std::printf("    console since the run began (%d bytes, \"USB U-Boot\" %d times), last 300: %s\n",
                int(sent.size()), int(sent.count("USB U-Boot")), sent.right(300).toPercentEncoding(" =>:!.,-_").constData());
    auto* tree = p.Get<QTreeWidget>("objDevTree");
    std::printf("    rows:");
    for (int i = 0; i < ImageBurnWnd::kPortRows; ++i) {
        auto* row = qobject_cast<ComClientRow*>(tree->itemWidget(p.Row(i), 2));
        ComClient* c = row ? row->Tracker() : nullptr;
        std::printf(" %d=%s@%s", i, qPrintable(p.Row(i)->text(1)), c ? qPrintable(c->GetComName()) : "-");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOption({"runs", "Consecutive runs.", "n", "100"});
    cl.addOption({"boards", "Boards on the bench (1 to 10).", "n", "10"});
    cl.addOption({"mib", "Size of the image set in MiB.", "mib", "4"});
    cl.addOption({"reset", "How boards return to USB-boot mode: replug or auto.", "mode", "replug"});
    cl.addOption({"run-timeout", "Seconds one run (and one return to USB-boot mode) may take.", "s", "120"});
    cl.addOption({"layout", "Where the boards sit: spread (a bus each) or hubs.", "layout", "spread"});
    cl.addOption({"early", "Run after which the early memory figure is taken.", "n", "10"});
    cl.addOption({"pairing-stress", "Boards booting close together, stray banners, an eleventh board."});
    cl.process(app);
    const int iRuns = std::max(1, cl.value("runs").toInt());
    const int iBoards = std::clamp(cl.value("boards").toInt(), 1, ImageBurnWnd::kPortRows);
    const qint64 mib = std::max<qint64>(2, cl.value("mib").toLongLong());
    const bool bAuto = cl.value("reset") == "auto";
    const int iTimeoutMs = cl.value("run-timeout").toInt() * 1000;
    const int iEarly = std::clamp(cl.value("early").toInt(), 1, iRuns);
    const bool bSpread = cl.value("layout") != "hubs";
    const bool bStress = cl.isSet("pairing-stress");
    if (!bAuto && cl.value("reset") != "replug") {
        std::fprintf(stderr, "--reset is replug or auto\n");
        return 2;
    }

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    GlobalClass::GetInstance();

    e2e::BenchPage p;
    if (!CreatePage(p, mib, bAuto ? 1 : 0) || !WaitPageUp(p, 120000)) {
        std::fprintf(stderr, "cannot set up the page\n");
        if (p.spLog)
            PrintLog(p);
        return 2;
    }
    QList<bench::VirtualBoard*> boards;
    for (int i = 0; i < iBoards; ++i) {
        const QString path = bSpread ? QString("%1-1").arg(i < 8 ? i + 1 : i + 2) : BoardPath(i);
        bench::VirtualBoard* b = p.AddReadyBoard(path);
        if (!b) {
            std::fprintf(stderr, "board %s not ready\n", qPrintable(path));
            return 2;
        }
        b->setBootButtonHeld(bAuto);
        boards << b;
    }
    // The eleventh board: it never gets a row while ten boards hold theirs.
    bench::VirtualBoard* pExtra = nullptr;
    if (bStress && iBoards == ImageBurnWnd::kPortRows) {
        bench::BoardOptions o;
        o.usbPath = "12-1";
        o.plugged = false;
        pExtra = p.spBench->addBoard(o);
        pExtra->plugConsole();
    }
    std::srand(12345);
    const QString strStaged = p.strImages + "/eMMCimg";
    auto allReady = [&] {
        for (bench::VirtualBoard* b : boards)
            if (!p.IsReady(b->usbPath()))
                return false;
        return p.Get<QPushButton>("StartBurn")->isEnabled();
    };

    long long llResults = 0, llSuccess = 0, llFailed = 0;
    int iFalseSuccess = 0, iMissing = 0, iHangs = 0, iNotReady = 0, iBurnCmdOff = 0, iRepaired = 0;
    long rssEarly = 0, rssEarlyTrim = 0;
    double burnSecTotal = 0, cycleSecTotal = 0;
    QElapsedTimer total;
    total.start();
    int iRun = 0;
    for (iRun = 1; iRun <= iRuns; ++iRun) {
        QElapsedTimer cycle;
        cycle.start();
        if (!RunUntil(allReady, iTimeoutMs)) {
            std::printf("run %d: HANG: boards not ready again within %d s:", iRun, iTimeoutMs / 1000);
            for (bench::VirtualBoard* b : boards)
                if (!p.IsReady(b->usbPath()))
                    Explain(p, b);
            ++iNotReady;
            break;
        }
        QVector<int> emmcFrom, burnsFrom;
        for (bench::VirtualBoard* b : boards) {
            emmcFrom << b->emmc().size();
            burnsFrom << b->burnCommands();
            b->clearConsoleLogs();
        }
        p.spLog->clear();

        if (bStress) {
            // A stray banner on some board's console pairs nobody.
            boards[std::rand() % boards.size()]->print("U-Boot 2019.04 VQ7350 USB U-Boot\r\n");
            if (pExtra && iRun % 2 == 1)
                pExtra->plugUsb();
            RunUntil([] { return false; }, 200);
        }
        QElapsedTimer burn;
        burn.start();
        p.ClickStart();
        if (pExtra) {
            // It comes during the run or leaves during it.
            if (iRun % 2 == 1)
                pExtra->unplugUsb();
            else
                pExtra->plugUsb();
        }
        if (!RunUntil([&] { return !p.spPage->IsRunning(); }, iTimeoutMs)) {
            std::printf("run %d: HANG: the run did not end within %d s; results so far: %s\n", iRun,
                        iTimeoutMs / 1000, qPrintable(p.Results().join(' ')));
            ++iHangs;
            break;
        }
        const double burnSec = burn.elapsed() / 1000.0;
        burnSecTotal += burnSec;

        const QStringList rows = p.Results();
        llResults += rows.size();
        QStringList problems;
        if (rows.size() != iBoards) {
            iMissing += iBoards - int(rows.size());
            problems << QString("%1 results").arg(rows.size());
        }
        for (int i = 0; i < boards.size(); ++i) {
            bench::VirtualBoard* b = boards[i];
            const bool bOk = rows.contains(b->usbPath() + "=成功");
            const bool bFail = rows.contains(b->usbPath() + "=失败");
            llSuccess += bOk;
            llFailed += bFail;
            if (bFail)
                problems << b->usbPath() + " 失败";
            if (bOk) {
                const QString why = CheckSetSince(b, emmcFrom[i], strStaged);
                if (!why.isEmpty()) {
                    ++iFalseSuccess;
                    problems << "FALSE SUCCESS " + b->usbPath() + ": " + why;
                }
            }
            if (b->burnCommands() - burnsFrom[i] != 1) {
                ++iBurnCmdOff;
                problems << QString("%1 got %2 burn commands").arg(b->usbPath()).arg(b->burnCommands() - burnsFrom[i]);
            }
        }

        // Back into USB-boot mode for the next run.
        if (pExtra && iRun % 2 == 0)
            pExtra->unplugUsb();
        if (!bAuto && iRun < iRuns && bStress) {
            // Two at a time: the second enters USB-boot mode while the first
            // still boots.
            for (int i = 0; i < boards.size(); i += 2) {
                QList<bench::VirtualBoard*> pair{boards[i]};
                if (i + 1 < boards.size())
                    pair << boards[i + 1];
                for (bench::VirtualBoard* b : pair) {
                    const QString path = b->usbPath();
                    b->unplugUsb();
                    if (!RunUntil([&] { return p.RowOf(path) < 0; }, iTimeoutMs))
                        problems << path + " kept its row after leaving";
                }
                for (bench::VirtualBoard* b : pair) {
                    b->plugUsb();
                    RunUntil([] { return false; }, 50 + std::rand() % 400);
                }
                bool bBothReady = true;
                for (bench::VirtualBoard* b : pair) {
                    const QString path = b->usbPath();
                    bBothReady = RunUntil([&] { return p.IsReady(path); }, 15000) && bBothReady;
                }
                // Boards found in the same scan may have their banners taken
                // the other way round; one of them then times out (its own
                // console is held by the other's row). The operator does what
                // the page asks, one board at a time, as the pairing rule
                // wants: both leave, then each comes back alone.
                if (!bBothReady) {
                    ++iRepaired;
                    problems << QString("%1 and %2 paired again one at a time")
                                    .arg(pair.first()->usbPath(), pair.last()->usbPath());
                    for (bench::VirtualBoard* b : pair) {
                        const QString path = b->usbPath();
                        b->unplugUsb();
                        RunUntil([&] { return p.RowOf(path) < 0; }, iTimeoutMs);
                    }
                    for (bench::VirtualBoard* b : pair) {
                        const QString path = b->usbPath();
                        b->plugUsb();
                        if (!RunUntil([&] { return p.IsReady(path); }, iTimeoutMs))
                            problems << path + " not ready after replug";
                    }
                }
            }
        } else if (!bAuto && iRun < iRuns) {
            for (bench::VirtualBoard* b : boards) {
                const QString path = b->usbPath();
                b->unplugUsb();
                if (!RunUntil([&] { return p.RowOf(path) < 0; }, iTimeoutMs))
                    problems << path + " kept its row after leaving";
                b->plugUsb();
                if (!RunUntil([&] { return p.IsReady(path); }, iTimeoutMs)) {
                    problems << path + " not ready after replug";
                    break;
                }
            }
        }
        cycleSecTotal += cycle.elapsed() / 1000.0;

        const long rss = StatusKiB("VmRSS:");
        if (iRun == iEarly) {
            rssEarly = rss;
            malloc_trim(0);
            rssEarlyTrim = StatusKiB("VmRSS:");
        }
        if (!problems.isEmpty() || iRun % 10 == 0 || iRun == 1)
            std::printf("run %d: %lld results (%lld 成功, %lld 失败), burn %.2f s, cycle %.2f s, VmRSS %.1f MiB%s%s\n",
                        iRun, llResults, llSuccess, llFailed, burnSec, cycle.elapsed() / 1000.0,
                        rss / 1024.0, problems.isEmpty() ? "" : "; ", qPrintable(problems.join("; ")));
        std::fflush(stdout);
    }
    const int iDone = std::min(iRun, iRuns);
    const long rssEnd = StatusKiB("VmRSS:");
    malloc_trim(0);
    const long rssEndTrim = StatusKiB("VmRSS:");

    std::printf("soak: %d of %d runs x %d boards (%lld MiB set, reset %s) in %.0f s\n", iDone, iRuns, iBoards,
                static_cast<long long>(mib), bAuto ? "auto" : "replug", total.elapsed() / 1000.0);
    std::printf("  results %lld (成功 %lld, 失败 %lld), missing %d, false successes %d, wrong burn-command counts %d, "
                "hangs %d, not ready again %d\n",
                llResults, llSuccess, llFailed, iMissing, iFalseSuccess, iBurnCmdOff, iHangs, iNotReady);
    if (bStress)
        std::printf("  pairs of boards found together that had to be paired again one at a time: %d\n", iRepaired);
    std::printf("  mean burn %.2f s, mean cycle (burn + return to USB-boot mode) %.2f s\n",
                burnSecTotal / std::max(1, iDone), cycleSecTotal / std::max(1, iDone));
    std::printf("  VmRSS after run %d: %.1f MiB (%.1f after malloc_trim); at the end: %.1f MiB (%.1f after "
                "malloc_trim); growth %+.1f MiB (%+.1f trimmed); VmHWM %.1f MiB\n",
                iEarly, rssEarly / 1024.0, rssEarlyTrim / 1024.0, rssEnd / 1024.0, rssEndTrim / 1024.0,
                (rssEnd - rssEarly) / 1024.0, (rssEndTrim - rssEarlyTrim) / 1024.0, StatusKiB("VmHWM:") / 1024.0);
    const bool bOk = iDone == iRuns && iHangs == 0 && iNotReady == 0 && iFalseSuccess == 0 && iMissing == 0
        && (bStress || (llFailed == 0 && iBurnCmdOff == 0)) && llResults == qint64(iRuns) * iBoards;
    std::printf("RESULT: %s\n", !bOk ? "FAILED (see above)"
                                 : bStress ? "every run ended by itself, no false success"
                                           : "every run ended by itself with every board 成功 and its set on the eMMC");
    // What the page and the bench hold at the end: resident memory once the
    // page is gone, then once the bench is gone (both trimmed).
    p.spPage.reset();
    p.spLog.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    const long rssNoPage = StatusKiB("VmRSS:");
    p.spBench.reset();
    malloc_trim(0);
    const long rssNoBench = StatusKiB("VmRSS:");
    std::printf("  VmRSS after closing the page %.1f MiB (the page held %.1f), after removing the bench %.1f MiB "
                "(the bench held %.1f)\n",
                rssNoPage / 1024.0, (rssEndTrim - rssNoPage) / 1024.0, rssNoBench / 1024.0,
                (rssNoPage - rssNoBench) / 1024.0);
    std::fflush(stdout);
    p.Destroy();
    return bOk ? 0 : 1;
}
