// Run records, timed by hand:
//
//   umockdev-wrapper build-tests/bin/bench_records [--mib 256] [--results 10000] [--rows 100000] [--no-records]
//
// 1. Recording while boards burn: ten boards burn an image set through the
//    real burn page on the virtual bench; meanwhile the window thread records
//    <results> results through a record store on the page's own database
//    (spread over the run: a batch every 10 ms), besides the page's own ten.
//    Printed: the window thread's lateness (10 ms probe timer, target p99 <
//    50 ms), the time one Add takes on the window thread, and how long the
//    worker needed to have everything in the database. --no-records runs the
//    same burn without the extra results, for comparison.
// 2. The records window's query: a database of <rows> records is filled, and
//    the query behind the window (newest rows for the table plus the totals
//    of all filtered rows) is timed for each filter, median and max of 21
//    runs (target < 100 ms), as is the window's whole refresh.

#include "config/ToolPaths.h"
#include "../e2e/E2eRig.h"

#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/RecordsConfig.h"
#include "records/RecordsWnd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QTimer>
#include <QUuid>

#include <cstdio>

using namespace e2ebench;

namespace {

// Builds record i of a fixed pattern, so each filter of the query timing matches a predictable
// share of the rows. Only the record id is random. Ten consecutive records share a run id, and
// 5000 share an image folder and fingerprint.
RunRecord Synthetic(int i, const QDateTime& base)
{
    RunRecord r;
    r.strRecordId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.strRunId = QStringLiteral("run-%1").arg(i / 10);
    r.strBench = QStringLiteral("bench-%1").arg(i % 3);
    r.strOperator = QStringLiteral("op");
    r.strToolVersion = QStringLiteral("1.0.0");
    r.strChipType = QStringLiteral("VQ7350");
    r.strImageFolder = QStringLiteral("/data/images/release-%1").arg(i / 5000);
    // The OR sets bit 28, so the hash prints as at least eight hex digits; padding with 'c' brings
    // the text to 64 characters.
    r.strFingerprint = QString::number(qHash(i / 5000) | 0x10000000u, 16).leftJustified(64, QLatin1Char('c'));
    // The three remainders repeat together every 20 records. Path 1-3.1, which the device filters
    // ask for, needs i even, i % 5 == 0 and i % 4 == 0, so it falls on i = 0, 20, 40 and so on:
    // 5000 of 100000 records.
    r.strDevPath = QStringLiteral("%1-%2.%3").arg(1 + i % 2).arg(3 + i % 5).arg(1 + i % 4);
    r.strComPort = QStringLiteral("ttyUSB%1").arg(i % 10);
    // One record every 30 s makes 2880 a day, so 100000 records span almost 35 days and a
    // seven-day filter selects only part of them.
    r.endTime = base.addSecs(qint64(i) * 30);
    r.startTime = r.endTime.addSecs(-300);
    // Records 0, 9, 18 and so on fail. Together with path 1-3.1 that leaves every 180th record.
    const bool bFail = i % 9 == 0;
    r.strResult = QLatin1String(bFail ? records::ResultFail() : records::ResultSuccess());
    r.strReasonKey = bFail ? QStringLiteral("transfer_error") : QStringLiteral("ok");
    r.strMessage = bFail ? QStringLiteral("设备 %1 USB数据传输错误，请检查USB连线是否稳固").arg(r.strDevPath) : QString();
    r.ullUsbBytes = 1234567890ull + quint64(i);
    return r;
}

// Nearest-rank percentile on a sorted copy, so the caller's samples keep their order. With 21
// samples, p = 50 gives 0.5 * 20 + 0.5 = 10.5, cut to index 10, the middle one; p = 100 gives
// index 20, the maximum.
double Pct(std::vector<double> v, double p)
{
    // Without this, size() - 1 would wrap around on an empty vector; a run without extra records
    // has no Add times.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

// Returns 2 when the setup fails, 1 when the run does not end or fewer than ten boards succeed,
// and 0 otherwise. Missing the lateness target does not change the code.
int BurnWhileRecording(qint64 mib, int iResults, bool bRecord)
{
    e2e::BenchPage p;
    if (!CreatePage(p, mib) || !WaitPageUp(p, 600000)) {
        std::fprintf(stderr, "cannot set up the page\n");
        return 2;
    }
    for (int i = 0; i < ImageBurnWnd::kPortRows; ++i) {
        if (!p.AddReadyBoard(BoardPath(i))) {
            std::fprintf(stderr, "board %s not ready\n", qPrintable(BoardPath(i)));
            return 2;
        }
    }
    if (!p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }))
        return 2;

    // A second store on the page's database: both write the same file.
    RecordStore extra(p.strTool);
    extra.Start();
    std::vector<double> addUs;
    int iAdded = 0;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    // Declared after the store, the counters and the base time that its handler captures by
    // reference, so it is destroyed before them.
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // At most 25 records a tick: 10000 results take 400 ticks, at least 4 s. A burn that ends
        // sooner leaves iAdded below iResults.
        for (int k = 0; k < 25 && iAdded < iResults; ++k, ++iAdded) {
            const RunRecord r = Synthetic(iAdded, base);
            // Started after the record is built, so the figure holds the cost of Add alone.
            QElapsedTimer t;
            t.start();
            extra.Add(r);
            addUs.push_back(t.nsecsElapsed() / 1e3);
        }
    });

    // Runs before the click, so a stall caused by starting the burn counts as lateness too.
    LatenessProbe probe;
    probe.Start();
    QElapsedTimer wall;
    wall.start();
    p.ClickStart();
    if (bRecord)
        feeder.start();
    const bool bEnded = RunUntil([&] { return !p.spPage->IsRunning(); }, 3600000);
    const double sec = wall.elapsed() / 1000.0;
    probe.Stop();
    // Must stop before the drain below, which lets timers run again: more records would move the
    // count it waits for.
    feeder.stop();
    QElapsedTimer drain;
    drain.start();
    // Waits for what was really added, not for iResults. Without extra records both counts are
    // zero and the wait has nothing to wait for.
    RunUntil([&] { return extra.PendingLocal() == 0 && iAdded == extra.LocalWritten(); }, 120000);
    const double drainSec = drain.elapsed() / 1000.0;

    const QStringList results = p.Results();
    int iOk = 0;
    for (const QString& r : results)
        iOk += r.endsWith("=成功") ? 1 : 0;
    std::printf("10 boards x %lld MiB %s: run %.1f s, %d/10 success%s\n", static_cast<long long>(mib),
                bRecord ? "with records" : "without extra records", sec, iOk, bEnded ? "" : " (did not end)");
    std::printf("  window thread lateness over %zu ticks: p50 %.2f ms, p99 %.2f ms, max %.2f ms (target p99 < 50)\n",
                probe.Ticks(), probe.Percentile(50), probe.Percentile(99), probe.Percentile(100));
    if (bRecord) {
        std::printf("  %d results recorded during the run; Add on the window thread: p50 %.1f us, p99 %.1f us, max %.1f us\n",
                    iAdded, Pct(addUs, 50), Pct(addUs, 99), Pct(addUs, 100));
        std::printf("  all %d in the database %.2f s after the run ended\n", extra.LocalWritten(), drainSec);
    }
    extra.Stop();
    p.Destroy();
    return iOk == 10 && bEnded ? 0 : 1;
}

// Fills the database with direct inserts, then times the queries and the window on it. Returns 2
// when the database cannot be opened or filled, otherwise 0, even if a query misses its target.
int QueryTimings(int iRows)
{
    // Declared first, so the folder outlives the window that reads from it.
    QTemporaryDir tool;
    QElapsedTimer t;
    t.start();
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-qint64(iRows) * 30);
    {
        RecordStore store(tool.path());
        store.Start();
        store.Stop();   // creates the schema
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(ToolPaths::RecordsDatabase(tool.path()));
        if (!db.open())
            return 2;
        QList<RunRecord> batch;
        for (int i = 0; i < iRows; ++i) {
            batch << Synthetic(i, base);
            // The second test flushes the last, shorter batch: 12000 rows go in as 5000, 5000 and
            // 2000.
            if (batch.size() == 5000 || i + 1 == iRows) {
                QString err;
                if (!records::InsertRecords(db, records::Dialect::SQLite, batch, &err)) {
                    std::fprintf(stderr, "fill: %s\n", qPrintable(err));
                    return 2;
                }
                batch.clear();
            }
        }
        db.close();
    }
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, hence the inner
    // block around db.
    QSqlDatabase::removeDatabase("fill");
    std::printf("\n%d records filled in %.1f s\n", iRows, t.elapsed() / 1000.0);

    struct Case {
        const char* name;
        records::Filter f;
    };
    const QDate today = QDate::currentDate();
    std::vector<Case> cases(7);
    cases[0].name = "no filter";
    cases[1].name = "result = fail";
    cases[1].f.strResult = "fail";
    cases[2].name = "device path 1-3.1";
    cases[2].f.strDevPath = "1-3.1";
    cases[3].name = "fingerprint of a release";
    // The modulo keeps the index inside the filled range. With 100000 rows it picks record 60000,
    // whose release covers records 60000 to 64999; with 50000 rows it picks record 10000.
    cases[3].f.strFingerprint = Synthetic(60000 % std::max(1, iRows), base).strFingerprint.left(12);
    cases[6].name = "fingerprint prefix, all";
    cases[6].f.strFingerprint = Synthetic(0, base).strFingerprint.left(0) + QStringLiteral("1");
    cases[4].name = "last 7 days";
    // Six days back plus today names seven calendar days.
    cases[4].f.from = today.addDays(-6);
    cases[4].f.to = today;
    cases[5].name = "7 days + fail + device";
    // Copies the date range, so cases[4] must be filled in first.
    cases[5].f = cases[4].f;
    cases[5].f.strResult = "fail";
    cases[5].f.strDevPath = "1-3.1";

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "read");
        db.setDatabaseName(ToolPaths::RecordsDatabase(tool.path()));
        // Connection options take effect only when set before open().
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open())
            return 2;
        std::printf("window query (newest %d rows + totals of all filtered rows), 21 runs each:\n",
                    RecordsWnd::kShownRows);
        for (const Case& c : cases) {
            std::vector<double> ms;
            int iShown = 0;
            records::Totals totals;
            for (int r = 0; r < 21; ++r) {
                QElapsedTimer q;
                q.start();
                // The callback counts upwards, so without this reset the listed rows would add up
                // over the 21 runs.
                iShown = 0;
                records::QueryRecords(db, c.f, RecordsWnd::kShownRows, [&](const RunRecord&) { ++iShown; }, nullptr);
                records::QueryTotals(db, c.f, totals, nullptr);
                ms.push_back(q.nsecsElapsed() / 1e6);
            }
            std::printf("  %-24s %6d rows match, %4d listed: median %.1f ms, max %.1f ms (target < 100)\n", c.name,
                        totals.iTotal, iShown, Pct(ms, 50), Pct(ms, 100));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("read");

    // The window itself: query, model and totals text.
    RecordsWnd wnd(tool.path());
    std::vector<double> ms;
    // The constructor stays outside the timing; with 11 runs the median is the sixth value.
    for (int r = 0; r < 11; ++r) {
        QElapsedTimer q;
        q.start();
        wnd.Refresh();
        ms.push_back(q.nsecsElapsed() / 1e6);
    }
    std::printf("  records window refresh, no filter (%d rows listed): median %.1f ms, max %.1f ms\n",
                RecordsWnd::kShownRows, Pct(ms, 50), Pct(ms, 100));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come first. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOption({"mib", "Size of the image set in MiB.", "mib", "256"});
    cl.addOption({"results", "Results recorded during the burn.", "n", "10000"});
    cl.addOption({"rows", "Records in the database of the query timing.", "n", "100000"});
    cl.addOption({"no-records", "Burn without the extra results."});
    cl.addOption({"query-only", "Only the query timing."});
    cl.process(app);

    QTemporaryDir work;
    // Relative paths now resolve inside the temporary folder, not in the caller's directory.
    QDir::setCurrent(work.path());
    GlobalClass::GetInstance();

    int rc = 0;
    // Text that is not a number converts to 0, which the lower bound turns into 2 MiB; for the
    // results it means none.
    if (!cl.isSet("query-only"))
        rc = BurnWhileRecording(std::max<qint64>(2, cl.value("mib").toLongLong()), cl.value("results").toInt(),
                                !cl.isSet("no-records"));
    const int rcQuery = QueryTimings(std::max(1, cl.value("rows").toInt()));
    // The query timing runs even after a failed burn, but the burn's code takes precedence.
    return rc ? rc : rcQuery;
}
