// Run records end to end: a burn on the virtual bench leaves one record per
// board in the tool's records database, matching the page's result table row
// for row; a database that cannot be written is reported once and the run
// goes on; a tool killed in the middle of a run keeps the record of every
// board that had finished (the kill runs in a child process).

#include "config/ToolPaths.h"
#include "BenchPage.h"

#include "../records/RecordFixture.h"

#include "config/GlobalClass.h"
#include "records/RecordStore.h"
#include "records/RecordsConfig.h"
#include "records/RecordsWnd.h"
#include "burn/ImageFingerprint.h"

#include <QApplication>
#include <QProcess>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

using namespace e2e;

namespace {

// LogCount() matches this as a prefix, so any detail the log adds after it does not matter. It
// also begins with "记录:", so the ten-board test's count of zero covers it.
const QString kLocalFailed = QStringLiteral("记录: 无法写入记录文件");

// Rows of the result table as "device=success|fail".
QStringList TableRows(const BenchPage& p)
{
    QStringList out;
    // The device is the text before the first "=", so a row "1-3=成功" becomes "1-3=success". Any
    // other ending counts as a failure.
    for (const QString& row : p.Results())
        out << row.section('=', 0, 0) + "=" + (row.endsWith("=成功") ? "success" : "fail");
    // Boards finish in no fixed order; sorting lets the list be compared directly with the sorted
    // rows read from the database.
    out.sort();
    return out;
}

int LogCount(const BenchPage& p, const QString& prefix)
{
    int n = 0;
    for (const QString& strLine : p.spLog->texts())
        if (strLine.startsWith(prefix))
            ++n;
    return n;
}

// A count of 0 means a board without a fault; its kind, stage and index are then only fillers that
// AddBoards() ignores.
struct BoardCase {
    const char* path;
    bench::FaultKind kind;
    bench::Stage stage;
    int index;
    int count;
};

// Adds the boards one after another and stops at the first that does not become ready. Faults are
// set on boards that are already ready, so callers must use this before they start the run.
bool AddBoards(BenchPage& p, const QList<BoardCase>& cases)
{
    for (const BoardCase& c : cases) {
        bench::VirtualBoard* b = p.AddReadyBoard(c.path);
        if (!b)
            return false;
        if (c.count > 0) {
            bench::Fault f;
            f.kind = c.kind;
            f.stage = c.stage;
            f.index = c.index;
            f.count = c.count;
            b->addFault(f);
        }
    }
    return true;
}

// The child of the kill test: a run of boards of which two fail early and
// the rest burn slowly; every new result row is printed as it appears.
int ChildRun()
{
    BenchPage p;
    // The test process reopens this folder after the child has ended and removes it itself, so a
    // child that returns must leave it in place.
    p.dir.setAutoRemove(false);
    if (!p.Create())
        return 3;
    std::printf("TOOL %s\n", qPrintable(p.strTool));
    // Output to a pipe is buffered in blocks. Without a flush after each line the parent would
    // wait for it in vain, and a kill would lose it.
    std::fflush(stdout);
    if (!p.WaitFor([&] { return p.LogHas("选择VQ7350成功") && p.LogHas("检测完成"); }))
        return 4;
    using bench::FaultKind;
    using bench::Stage;
    const QList<BoardCase> cases = {
        {"1-1", FaultKind::UsbUnplug, Stage::BurnImage, 1, 1},
        {"1-2", FaultKind::ConsoleUnplug, Stage::BurnImage, 1, 1},
        {"1-3", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
        {"1-4", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
        {"1-5", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
    };
    if (!AddBoards(p, cases))
        return 5;
    // Slowed to 128 KiB/s before the start, so that the three boards without a fault are still
    // burning when the two faulty ones have their results. The parent rejects a child that has
    // shown all five rows.
    bench::BenchSettings s = p.spBench->settings();
    s.emmcBytesPerSecond = 128 * 1024;
    p.spBench->setSettings(s);
    if (!p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }))
        return 6;
    p.ClickStart();
    std::printf("STARTED\n");
    std::fflush(stdout);
    // The wait below calls its function again and again, and each pass sees the whole table; this
    // set keeps a row from being printed twice.
    QSet<QString> printed;
    p.WaitFor([&] {
        for (const QString& row : TableRows(p)) {
            if (!printed.contains(row)) {
                printed.insert(row);
                std::printf("ROW %s\n", qPrintable(row));
                std::fflush(stdout);
            }
        }
        // Never satisfied on purpose: the child keeps reporting until it is killed. The limit of
        // 600 s is well beyond the 240 s the parent spends collecting rows.
        return false;
    }, 600000);
    return 0;
}

} // namespace

class TestE2eRecords : public QObject
{
    Q_OBJECT
    QTemporaryDir work;

private slots:
    void initTestCase()
    {
        // Files written to relative paths land in a temporary folder, not wherever the test was
        // launched.
        QVERIFY(QDir::setCurrent(work.path()));
        GlobalClass::GetInstance();
    }

    void tenBoardsMatchTheTable()
    {
        BenchPage p;
        QVERIFY(p.Create());
        QVERIFY(p.WaitFor([&] { return p.LogHas("选择VQ7350成功") && p.LogHas("检测完成"); }));
        using bench::FaultKind;
        using bench::Stage;
        // Six boards get a fault, but only 1-1 to 1-4 are expected to fail. 1-5 and 1-6 must come
        // through theirs, so the run should give six successes and four failures.
        const QList<BoardCase> cases = {
            {"1-1", FaultKind::UsbUnplug, Stage::BurnImage, 3, 1},
            {"1-2", FaultKind::ConsoleUnplug, Stage::BurnImage, 3, 1},
            {"1-3", FaultKind::CrcVerifyFailed, Stage::BurnImage, 2, 1},
            {"1-4", FaultKind::SilentAfterBurnCmd, Stage::BurnCommand, 0, 1},
            {"1-5", FaultKind::VortalPrompt, Stage::BurnCommand, 0, 2},
            {"1-6", FaultKind::ConsoleFlood, Stage::BurnImage, 2, 200000},
            {"2-1", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
            {"2-2", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
            {"2-3", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
            {"2-4", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0},
        };
        QVERIFY(AddBoards(p, cases));
        QVERIFY(p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }));
        p.ClickStart();
        QVERIFY(p.spPage->IsRunning());
        QVERIFY(p.WaitFor([&] { return !p.spPage->IsRunning(); }, 240000));
        const QStringList table = TableRows(p);
        QCOMPARE(table.size(), 10);

        recfix::Reader reader(ToolPaths::RecordsDatabase(p.strTool));
        // Polled, because the rows may reach the database after the page has stopped counting the
        // run as active.
        QVERIFY(p.WaitFor([&] { return reader.Count("SELECT COUNT(*) FROM run_records") == 10; }));
        const QList<RunRecord> recs = reader.All();
        QStringList fromDb;
        QByteArray manifest;
        {
            // The expected fingerprint is the SHA-256 of this manifest's bytes, not of the image
            // files themselves.
            QFile f(p.strImages + "/eMMCimg/SHA256SUMS");
            QVERIFY(f.open(QIODevice::ReadOnly));
            manifest = f.readAll();
        }
        // Each fault's stable reason, as the trackers give it (the 2-x boards have none).
        const QMap<QString, QString> reasons = {
            {"1-1", "usb_lost"}, {"1-2", "console_lost"}, {"1-3", "transfer_error"}, {"1-4", "start_timeout"},
            {"1-5", "ok"}, {"1-6", "ok"}, {"2-1", "ok"}, {"2-2", "ok"}, {"2-3", "ok"},
            {"2-4", "ok"}};
        for (const RunRecord& r : recs) {
            // Same "device=result" form as TableRows(), so that both lists can be compared whole.
            fromDb << r.strDevPath + "=" + r.strResult;
            // A success says "ok"; a failure names its reason and the message shown.
            QCOMPARE(r.strReasonKey, reasons.value(r.strDevPath));
            if (r.strResult == "success")
                QVERIFY2(r.ullUsbBytes > 0, qPrintable(r.strDevPath));
            else
                QVERIFY2(!r.strMessage.isEmpty(), qPrintable(r.strDevPath));
            // All ten rows belong to one start, so each must carry the run id of the first.
            QCOMPARE(r.strRunId, recs.first().strRunId);
            QCOMPARE(r.strChipType, QString("VQ7350"));
            QCOMPARE(r.strImageFolder, p.strSource);
            QCOMPARE(r.strFingerprint.toLatin1(), fingerprint::Sha256Hex(manifest));
            QVERIFY(!r.strComPort.isEmpty());
            QVERIFY(r.startTime.isValid() && r.startTime <= r.endTime);
            QCOMPARE(r.strBench, QSysInfo::machineHostName());
        }
        fromDb.sort();
        QCOMPARE(fromDb, table);
        // Writing records without trouble must leave no line with this prefix in the log.
        QCOMPARE(LogCount(p, "记录:"), 0);

        // The page's records button opens the window with these rows.
        p.Get<QPushButton>("objBtnRecords")->click();
        auto* wnd = p.spPage->findChild<RecordsWnd*>();
        QVERIFY(wnd && wnd->isVisible());
        auto* view = wnd->findChild<QTableView*>("objRecordTable");
        QCOMPARE(view->model()->rowCount(), 10);
        // Taken from the table rather than fixed: with six successes the label must begin "成功 6
        // 失败 4   总共 10".
        const int iOk = int(table.filter("=success").size());
        QVERIFY(wnd->findChild<QLabel*>("objTotals")->text().startsWith(
            QString("成功 %1   失败 %2   总共 10").arg(iOk).arg(10 - iOk)));
        p.Destroy();
    }

    void unwritableDatabaseDoesNotStopTheRun_data()
    {
        // Two ways to fail: a file that is no database at all, and a sound database that refuses
        // writes.
        QTest::addColumn<QString>("kind");
        QTest::newRow("corrupt") << "corrupt";
        QTest::newRow("read-only") << "readonly";
    }
    void unwritableDatabaseDoesNotStopTheRun()
    {
        QFETCH(QString, kind);
        BenchPage p;
        QString strDb;
        bool bImmutable = false;
        // Set before Create(), so that the database is already unusable when the page first needs
        // it. It also fills strDb and bImmutable, which the clean-up at the end relies on.
        p.fnBeforePage = [&](const QString& tool) {
            strDb = ToolPaths::RecordsDatabase(tool);
            if (kind == "corrupt") {
                QDir().mkpath(ToolPaths::RecordsFolder(tool));
                QFile f(strDb);
                // One repeated byte has no SQLite header, so the file exists but cannot be opened
                // as a database.
                if (f.open(QIODevice::WriteOnly))
                    f.write(QByteArray(4096, '\x5a'));
                return;
            }
            {
                // A short-lived store creates a real database here; the inner block ends it before
                // the file is locked against writing.
                RecordStore first(tool);
                first.Start();
            }
            // The write-ahead log and shared-memory files go too, leaving only the main file,
            // which is the one made read-only.
            QFile::remove(strDb + "-wal");
            QFile::remove(strDb + "-shm");
            // Permission bits do not stop root, so root needs the immutable flag. Setting it can
            // fail on some file systems, hence the kept result.
            if (::geteuid() == 0)
                bImmutable = recfix::SetImmutable(strDb, true);
            else
                QFile::setPermissions(strDb, QFileDevice::ReadOwner);
        };
        QVERIFY(p.Create());
        if (kind == "readonly" && ::geteuid() == 0 && !bImmutable) {
            // QSKIP returns from the function at once, so the page and bench have to be taken down
            // first.
            p.Destroy();
            QSKIP("the file system here has no immutable flag, and root writes read-only files");
        }
        QVERIFY(p.WaitFor([&] { return p.LogHas("选择VQ7350成功") && p.LogHas("检测完成"); }));
        QVERIFY(p.AddReadyBoard("1-3"));
        QVERIFY(p.AddReadyBoard("1-4"));
        QVERIFY(p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }));
        p.ClickStart();
        QVERIFY(p.spPage->IsRunning());
        QVERIFY(p.WaitFor([&] { return !p.spPage->IsRunning(); }, 180000));
        QCOMPARE(TableRows(p), QStringList({"1-3=success", "1-4=success"}));
        QVERIFY(p.WaitFor([&] { return LogCount(p, kLocalFailed) >= 1; }));
        // Two boards' records cannot be written, yet the operator must see a single message, not
        // one per board.
        QCOMPARE(LogCount(p, kLocalFailed), 1);
        // The records wait in the spool for a database that works.
        QVERIFY(p.WaitFor([&] {
            // The spool holds one record per line, so two newlines mean both boards' records are
            // there.
            QFile f(ToolPaths::RecordsFolder(p.strTool) + "/pending.jsonl");
            return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 2;
        }));
        p.Destroy();
        // Even root cannot delete an immutable file; the flag must be cleared before the temporary
        // tool folder is removed.
        if (bImmutable)
            recfix::SetImmutable(strDb, false);
    }

    void killedMidRunKeepsFinishedBoards()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child is this same executable; main() sees the variable and calls ChildRun() instead
        // of the tests.
        env.insert("TARVO_RECORDS_CHILD", "1");
        // The child sets up its own virtual bench and must not inherit the mock device tree of
        // this process.
        env.remove("UMOCKDEV_DIR");
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(work.path());
        // Only standard error is passed through; standard output stays readable here, as it
        // carries the TOOL, STARTED and ROW lines.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        QString strTool;
        QStringList rows;
        bool bStarted = false;
        QElapsedTimer t;
        t.start();
        // Kill once two boards have results and the others are still burning.
        while (rows.size() < 2 && t.elapsed() < 240000 && child.state() == QProcess::Running) {
            // Returns after 100 ms at the latest, so the loop keeps checking its time limit and
            // whether the child still runs.
            child.waitForReadyRead(100);
            // Takes complete lines only; a half-received one stays buffered for the next pass.
            // "ROW 1-1=fail" gives the row "1-1=fail".
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                if (line.startsWith("TOOL "))
                    strTool = line.mid(5);
                else if (line == "STARTED")
                    bStarted = true;
                else if (line.startsWith("ROW "))
                    rows << line.mid(4);
            }
        }
        QVERIFY2(rows.size() >= 2, qPrintable(QString("child state %1, rows %2").arg(child.state()).arg(rows.join(","))));
        child.kill();   // SIGKILL
        // The child must be gone before its database is opened again below.
        QVERIFY(child.waitForFinished(30000));
        QVERIFY(bStarted && !strTool.isEmpty());
        // Five rows would mean every board had finished, and the kill would prove nothing about a
        // run cut short.
        QVERIFY2(rows.size() < 5, "the run ended before the kill");

        // The next start of the tool writes what the killed one had queued.
        {
            RecordStore store(strTool);
            store.Start();
            recfix::Reader reader(ToolPaths::RecordsDatabase(strTool));
            QTRY_VERIFY_WITH_TIMEOUT(reader.Count("SELECT COUNT(*) FROM run_records") >= rows.size(), 30000);
            // The queue must be empty before the rows are compared, or a record still on its way
            // could be missed.
            QTRY_COMPARE(store.PendingLocal(), 0);
            QStringList fromDb;
            for (const RunRecord& r : reader.All())
                fromDb << r.strDevPath + "=" + r.strResult;
            // Exactly one: a finished board's record is neither lost in the kill nor written a
            // second time from the queue.
            for (const QString& row : rows)
                QCOMPARE(fromDb.count(row), 1);
            // Boards that were still burning must not have gained a record.
            QCOMPARE(fromDb.size(), rows.size());
        }
        QDir(strTool).removeRecursively();
    }
};

// Written out instead of using QTEST_MAIN because the executable has two roles, the test and the
// child it kills.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("TARVO_RECORDS_CHILD")) {
        // Must come before the QApplication, which picks its platform plugin when constructed; the
        // child then needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        GlobalClass::GetInstance();
        return ChildRun();
    }
    QApplication app(argc, argv);
    TestE2eRecords t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_e2e_records.moc"
