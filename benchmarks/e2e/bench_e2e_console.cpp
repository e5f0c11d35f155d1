// Memory while boards print without end: ten ready boards on the real burn
// page, each console printing at line rate (115200 baud 8N1, 11,520 bytes a
// second) for the given time, one board's console window shown as the
// " 详细 " button shows it. Prints the resident memory as it goes and at the
// end, and checks that every board's console log file holds every line it
// printed, once and in order.
//
//   umockdev-wrapper build-tests/bin/bench_e2e_console [--minutes 30] [--speed 1] [--boards 10]
//
// --speed N prints N times faster than the line (the same text in 1/N of the
// time): memory follows the amount of text, so a short fast run shows the
// trend of a long one; --speed 1 is the real rate. Goal: resident memory
// below 300 MiB after 30 minutes of line-rate text on ten boards.

#include "E2eRig.h"

#include "serial/ComClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>

using namespace e2ebench;

namespace {

constexpr double kLineRate = 11520.0;   // bytes a second at 115200 baud 8N1
constexpr int kLineLen = 72;            // bytes per line, CR LF included

QByteArray ConsoleLine(int iBoard, qint64 iSeq)
{
    QByteArray line = "console " + QByteArray::number(iBoard) + " line " + QByteArray::number(iSeq) + " ";
    while (line.size() < kLineLen - 2)
        line += char('a' + (line.size() + iSeq) % 26);
    return line + "\r\n";
}

// The numbers of this board's lines found in its log file, in file order.
QVector<qint64> LinesInFile(const QString& path, int iBoard)
{
    QVector<qint64> seqs;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return seqs;
    // Console chunks keep a lone CR as their line end.
    const QByteArray prefix = "console " + QByteArray::number(iBoard) + " line ";
    const QByteArray all = f.readAll();
    int at = 0;
    while ((at = all.indexOf(prefix, at)) >= 0) {
        const int from = at + prefix.size();
        const int sp = all.indexOf(' ', from);
        if (sp < 0)
            break;
        seqs << all.mid(from, sp - from).toLongLong();
        at = sp;
    }
    return seqs;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOption({"minutes", "Minutes of console text at line rate.", "min", "30"});
    cl.addOption({"speed", "Times faster than the line (1 = real time).", "n", "1"});
    cl.addOption({"boards", "Boards printing at once (1 to 10).", "n", "10"});
    cl.process(app);
    const double minutes = std::max(0.1, cl.value("minutes").toDouble());
    const double speed = std::max(0.01, cl.value("speed").toDouble());
    const int iBoards = std::clamp(cl.value("boards").toInt(), 1, ImageBurnWnd::kPortRows);

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    GlobalClass::GetInstance();
    e2e::BenchPage p;
    if (!CreatePage(p, 4) || !WaitPageUp(p, 600000)) {
        std::fprintf(stderr, "cannot set up the page\n");
        return 2;
    }
    QList<bench::VirtualBoard*> boards;
    for (int i = 0; i < iBoards; ++i) {
        bench::VirtualBoard* b = p.AddReadyBoard(BoardPath(i));
        if (!b) {
            std::fprintf(stderr, "board %s not ready\n", qPrintable(BoardPath(i)));
            return 2;
        }
        boards << b;
    }
    // One console window open, as the operator opens one with " 详细 ".
    const QList<ComClient*> rows = p.spPage->findChildren<ComClient*>();
    for (ComClient* row : rows) {
        if (row->GetDevPath() == boards.first()->usbPath()) {
            QMetaObject::invokeMethod(row, "ShowLog");
            break;
        }
    }

    const double seconds = minutes * 60.0 / speed;
    std::printf("%d boards, %.1f minutes of console text at line rate (%.0f bytes/s each), printed %.2fx as fast "
                "(%.1f s)\n",
                iBoards, minutes, kLineRate, speed, seconds);
    const long rssStart = StatusKiB("VmRSS:");
    std::printf("resident memory with the boards ready: %.1f MiB\n", rssStart / 1024.0);
    std::fflush(stdout);

    QVector<qint64> nextSeq(iBoards, 0);
    QElapsedTimer t;
    t.start();
    qint64 lastReport = 0;
    QTimer feed;
    feed.setInterval(20);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const double elapsed = std::min(seconds, t.elapsed() / 1000.0);
        const qint64 due = qint64(elapsed * kLineRate * speed / kLineLen);
        for (int i = 0; i < iBoards; ++i) {
            QByteArray chunk;
            for (; nextSeq[i] < due; ++nextSeq[i])
                chunk += ConsoleLine(i, nextSeq[i]);
            if (!chunk.isEmpty())
                boards[i]->writeConsole(chunk);
        }
        if (t.elapsed() - lastReport >= 10000) {
            lastReport = t.elapsed();
            for (bench::VirtualBoard* b : boards)
                b->clearConsoleLogs();   // the bench's own record of the text is no part of the tool
            std::printf("  %6.1f min of text: resident %.1f MiB\n", elapsed * speed / 60.0,
                        StatusKiB("VmRSS:") / 1024.0);
            std::fflush(stdout);
        }
    });
    feed.start();
    RunUntil([&] { return t.elapsed() / 1000.0 >= seconds + 0.1; }, int(seconds * 1000) + 60000);
    feed.stop();
    for (bench::VirtualBoard* b : boards)
        b->clearConsoleLogs();

    // Every line in the board's log file, once each and in order.
    int iFailures = 0;
    for (int i = 0; i < iBoards; ++i) {
        const QString path = ComClient::MakeLogPath(boards[i]->usbPath());
        QVector<qint64> seqs;
        RunUntil([&] {
            seqs = LinesInFile(path, i);
            return !seqs.isEmpty() && seqs.last() == nextSeq[i] - 1;
        }, 20000);
        bool bInOrder = seqs.size() == nextSeq[i];
        for (int k = 0; bInOrder && k < seqs.size(); ++k)
            bInOrder = seqs[k] == k;
        if (!bInOrder) {
            int iFirstBad = 0;
            while (iFirstBad < seqs.size() && seqs[iFirstBad] == iFirstBad)
                ++iFirstBad;
            std::printf("FAIL: %s: log file %s holds %d of %lld lines, in order up to %d\n",
                        qPrintable(boards[i]->usbPath()), qPrintable(path), seqs.size(),
                        static_cast<long long>(nextSeq[i]), iFirstBad);
            ++iFailures;
        }
    }
    const long rssEnd = StatusKiB("VmRSS:");
    qint64 lines = 0;
    for (qint64 n : nextSeq)
        lines += n;
    std::printf("%lld lines (%.1f MiB of console text) in all; log files %s\n", static_cast<long long>(lines),
                lines * double(kLineLen) / (1 << 20), iFailures ? "INCOMPLETE" : "complete, every line once and in order");
    std::printf("resident memory at the end: %.1f MiB (peak %.1f MiB; target < 300)\n", rssEnd / 1024.0,
                StatusKiB("VmHWM:") / 1024.0);
    std::printf("%s\n", iFailures || rssEnd >= 300 * 1024 ? "RESULT: FAILED" : "RESULT: met");
    p.Destroy();
    return iFailures || rssEnd >= 300 * 1024 ? 1 : 0;
}
