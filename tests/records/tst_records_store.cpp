// The record store on a real SQLite database: records written as they were
// given, the schema version, a database that cannot be written (reported
// once, the records kept and written later), the spool, the CSV export and
// its command, and the records window's filters.

#include "RecordFixture.h"

#include "config/ToolPaths.h"

#include "records/RecordStore.h"
#include "records/RecordsConfig.h"
#include "records/RecordsCsv.h"
#include "records/RecordsWnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace recfix;

namespace {

// Neither text is the beginning of the other, so a line that starts with one never counts for the
// other.
const QString kLocalFailed = QStringLiteral("记录: 无法写入记录文件");
const QString kLocalBack = QStringLiteral("记录: 记录文件");

// An unreadable or missing file gives the same empty result as an empty file, so callers check the
// content or a count afterwards.
QByteArray ReadAll(const QString& strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each slot as a test, and a slot ending in _data supplies the rows for the one it is
// named after. The class holds no state: every test works in a temporary tool folder of its own.
class TestRecordsStore : public QObject
{
    Q_OBJECT

private slots:
    void recordsWrittenAsGiven();
    void schemaVersion();
    void unwritableDatabase_data();
    void unwritableDatabase();
    void spoolReplayedOnce();
    void csvRoundTrip();
    void exportCommand();
    void windowFilters();
    void serverSettings_data();
    void serverSettings();
};

// Add() returns before the record is in the database, so the test polls the store's counter and
// then reads the table through a separate reader.
void TestRecordsStore::recordsWrittenAsGiven()
{
    QTemporaryDir tool;
    RecordStore store(tool.path());
    // Attached before Start(), so that a complaint raised while starting would be counted too.
    recfix::LogLines<RecordStore> log(&store);
    store.Start();
    QList<RunRecord> given;
    for (int i = 0; i < 50; ++i) {
        given << MakeRecord(i);
        store.Add(given.last());
    }
    QTRY_COMPARE_WITH_TIMEOUT(store.LocalWritten(), 50, 30000);
    QCOMPARE(store.PendingLocal(), 0);
    QCOMPARE(log.count(), 0);
    // Written, the spool is emptied again.
    QTRY_COMPARE(QFileInfo(tool.path() + "/records/pending.jsonl").size(), 0);

    Reader reader(store.DatabasePath());
    QList<RunRecord> stored = reader.All();
    QCOMPARE(stored.size(), 50);
    // This also makes given.first() record 49, the one added a second time below.
    std::reverse(given.begin(), given.end());   // newest first
    QCOMPARE(stored, given);
    // A record given twice is kept once.
    store.Add(given.first());
    // The counter includes the duplicate, 50 + 1 = 51, while the table stays at 50 rows. Waiting
    // for 51 makes sure the duplicate has been handled before the rows are counted.
    QTRY_COMPARE(store.LocalWritten(), 51);
    QCOMPARE(reader.Count("SELECT COUNT(*) FROM run_records"), 50);
}

// Runs three stores one after another on the same folder: the first creates the database, the
// second reopens it, and the third finds a version it does not know.
void TestRecordsStore::schemaVersion()
{
    QTemporaryDir tool;
    {
        RecordStore store(tool.path());
        store.Start();
        store.Add(MakeRecord(1));
        QTRY_COMPARE(store.LocalWritten(), 1);
    }
    {
        Reader reader(ToolPaths::RecordsDatabase(tool.path()));
        QCOMPARE(reader.Count("SELECT version FROM schema_version"), records::SchemaVersion());
        // One row means that reopening must not append a second version entry.
        QCOMPARE(reader.Count("SELECT COUNT(*) FROM schema_version"), 1);
        // Opening again migrates nothing and keeps the records.
        RecordStore again(tool.path());
        again.Start();
        again.Add(MakeRecord(2));
        // The counter belongs to the store object, so it is 1 here although the table already
        // holds record 1 from the first store.
        QTRY_COMPARE(again.LocalWritten(), 1);
        QCOMPARE(reader.Count("SELECT COUNT(*) FROM run_records"), 2);
        // Stopped first, so that this store is not working on the database while the reader's
        // connection changes the version.
        again.Stop();
        // A database of a newer tool is not written into.
        QSqlQuery q(reader.Db());
        QVERIFY(q.exec("UPDATE schema_version SET version = 99"));
    }
    // The reader and its query ended with the block above, so their connection is gone before this
    // store opens the file.
    RecordStore newer(tool.path());
    recfix::LogLines<RecordStore> log(&newer);
    newer.Start();
    newer.Add(MakeRecord(3));
    QTRY_COMPARE(CountStarting(log, kLocalFailed, false), 1);
    // The message has to name the version that was found, not just say that writing failed.
    QVERIFY(log.first().at(0).toString().contains("99"));
    QCOMPARE(newer.LocalWritten(), 0);
}

void TestRecordsStore::unwritableDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("corrupt file") << "corrupt";
    QTest::newRow("read-only file") << "readonly";
}

// Makes the database unusable, lets the store retry for a while, then repairs the file under the
// running store. The same store object must recover by itself, without a restart.
void TestRecordsStore::unwritableDatabase()
{
    QFETCH(QString, kind);
    QTemporaryDir tool;
    const QString db = ToolPaths::RecordsDatabase(tool.path());
    // In the corrupt case no store has run yet, so the folder must be made before the file can be
    // opened.
    QDir().mkpath(ToolPaths::RecordsFolder(tool.path()));
    if (kind == "corrupt") {
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // These bytes lack the header SQLite expects at the start of a file, so it refuses to
        // treat the file as a database.
        f.write(QByteArray(8192, 'Z'));
    } else {
        // A good database, then not writable (immutable: root writes anything else).
        {
            RecordStore first(tool.path());
            first.Start();
            first.Add(MakeRecord(0));
            QTRY_COMPARE(first.LocalWritten(), 1);
        }
        // Must come after the first store is gone: while a connection is open, committed records
        // may still be in the -wal file and would be lost with it. The results are not checked,
        // since the files need not exist.
        QFile::remove(db + "-wal");
        QFile::remove(db + "-shm");
        if (::geteuid() == 0) {
            if (!SetImmutable(db, true))
                QSKIP("the file system here has no immutable flag, and root writes read-only files");
        } else {
            QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner));
        }
    }
    // Taken after the file was spoiled and before the store starts, so any byte the store changes
    // shows up in the later comparison.
    const QByteArray before = ReadAll(db);

    RecordStore store(tool.path());
    // Short enough that the 600 ms wait below covers several retries.
    store.SetRetryInterval(100);
    recfix::LogLines<RecordStore> log(&store);
    store.Start();
    QList<RunRecord> given;
    // Starts at 1 because record 0 is already in the read-only database, and a repeated record
    // would not add a row.
    for (int i = 1; i <= 5; ++i) {
        given << MakeRecord(i);
        store.Add(given.last());
        // Five pauses of 30 ms outlast one 100 ms retry interval, so the records arrive around a
        // retry and not in a single burst.
        QTest::qWait(30);
    }
    QTRY_COMPARE(CountStarting(log, kLocalFailed, false), 1);
    // Several retries later: still reported once, nothing lost, nothing written.
    QTest::qWait(600);
    QCOMPARE(CountStarting(log, kLocalFailed, false), 1);
    QCOMPARE(store.LocalWritten(), 0);
    QCOMPARE(store.PendingLocal(), 5);
    QCOMPARE(ReadAll(db), before);
    // The spool has one line per record, so five newlines mean that all five are on disk as well
    // as in memory.
    QCOMPARE(ReadAll(tool.path() + "/records/pending.jsonl").count('\n'), 5);

    // Once the database can be written, the kept records go in.
    if (kind == "corrupt") {
        // Nothing in the corrupt file is kept; the store has to create a new database in its
        // place.
        QVERIFY(QFile::remove(db));
    } else if (::geteuid() == 0) {
        // The flag also has to go so that the temporary folder can be deleted, as an immutable
        // file cannot be removed.
        QVERIFY(SetImmutable(db, false));
    } else {
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    QTRY_COMPARE_WITH_TIMEOUT(store.LocalWritten(), 5, 30000);
    QTRY_COMPARE(CountStarting(log, kLocalBack, true), 1);
    Reader reader(db);
    // The new database holds just the 5 kept records; the read-only one already had record 0, so 5
    // + 1 = 6.
    QCOMPARE(reader.Count("SELECT COUNT(*) FROM run_records"), kind == "corrupt" ? 5 : 6);
}

// Builds the leftovers in two steps: a database holding one record, then a spool produced by a
// second store in another folder and copied over. A third store must merge the two.
void TestRecordsStore::spoolReplayedOnce()
{
    // Records a killed tool left in the spool, one of them already in the
    // database, and a line cut short by the kill.
    QTemporaryDir tool;
    const RunRecord inDb = MakeRecord(1);
    {
        RecordStore store(tool.path());
        store.Start();
        store.Add(inDb);
        QTRY_COMPARE(store.LocalWritten(), 1);
    }
    const RunRecord onlySpooled = MakeRecord(2);
    {
        // A store whose database cannot be opened leaves the spool as it is.
        QTemporaryDir other;
        RecordStore spooler(other.path());
        QDir().mkpath(ToolPaths::RecordsDatabase(other.path()));   // a folder in the database's place
        spooler.Start();
        spooler.Add(inDb);
        spooler.Add(onlySpooled);
        // Stopped before its spool is read, because the file is read once here and not polled.
        spooler.Stop();
        QByteArray spool = ReadAll(other.path() + "/records/pending.jsonl");
        QCOMPARE(spool.count('\n'), 2);
        // Repeats the first 40 bytes at the end to make the cut line.
        spool += spool.left(40);
        QFile f(tool.path() + "/records/pending.jsonl");
        // Opening for writing empties the file, so the copied lines replace whatever the first
        // store left. The file is closed at the end of the block, before the next store starts.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(spool);
    }
    RecordStore store(tool.path());
    recfix::LogLines<RecordStore> log(&store);
    store.Start();
    Reader reader(store.DatabasePath());
    // Two complete lines and a fragment lead to 2 rows: the record already stored is not doubled,
    // the other is added, and the fragment yields nothing.
    QTRY_COMPARE(reader.Count("SELECT COUNT(*) FROM run_records"), 2);
    // Each poll builds a new QFileInfo, so the size is not a cached one. A missing file would
    // count as 0 too.
    QTRY_COMPARE(QFileInfo(tool.path() + "/records/pending.jsonl").size(), 0);
    QCOMPARE(reader.All(), (QList<RunRecord>{onlySpooled, inDb}));
    // Neither the duplicate nor the cut line may be reported as a problem.
    QCOMPARE(log.count(), 0);
}

void TestRecordsStore::csvRoundTrip()
{
    QTemporaryDir tool;
    QList<RunRecord> given;
    const QStringList texts = {"plain", "a,b,c", "say \"hi\"", "two\nlines", "crlf\r\nend", "烧写失败，请检查",
                               "\"", ",", "", "  spaces  ", "混合, \"引号\"\n和换行"};
    // The shifts of 3 and 5 put each of the 11 texts in three different columns. Row 8, for
    // example, has the empty message, the folder text from (8 + 3) % 11 = 0 and the operator from
    // (8 + 5) % 11 = 2.
    for (int i = 0; i < texts.size(); ++i) {
        RunRecord r = MakeRecord(i);
        r.strMessage = texts[i];
        r.strImageFolder = "/镜像/" + texts[(i + 3) % texts.size()];
        r.strOperator = texts[(i + 5) % texts.size()];
        given << r;
    }
    {
        RecordStore store(tool.path());
        store.Start();
        for (const RunRecord& r : given)
            store.Add(r);
        QTRY_COMPARE(store.LocalWritten(), given.size());
    }
    const QString csv = tool.path() + "/out.csv";
    QString err;
    // A null date sets no lower limit, so all the records are exported. The result 0 means
    // success.
    QCOMPARE(records::ExportRecordsFile(tool.path(), csv, QDate(), &err), 0);
    const QByteArray content = ReadAll(csv);
    QVERIFY(content.startsWith("\xEF\xBB\xBF"));   // UTF-8 for spreadsheets
    QVERIFY(content.endsWith("\r\n"));
    QList<QStringList> rows;
    QVERIFY(records::ParseCsv(content, rows));
    // 11 records and the header make 12 rows; a line break inside a quoted field must not start
    // another row.
    QCOMPARE(rows.size(), given.size() + 1);
    // Also shows that the parser drops the byte order mark, which would otherwise stick to the
    // first column's name.
    QCOMPARE(rows.first(), records::CsvHeader());
    std::reverse(given.begin(), given.end());
    for (int i = 0; i < given.size(); ++i)
        QCOMPARE(rows[i + 1], records::CsvFields(given[i]));
    // A quote still open at the end of the input makes the parse fail.
    QVERIFY(!records::ParseCsv("a,\"open", rows));
}

void TestRecordsStore::exportCommand()
{
    // The tool itself in a tool folder of its own, without a display.
    QTemporaryDir tool;
    // The program is copied so that the folder it runs from is the temporary tool folder, where
    // the test's database is.
    const QString exe = tool.path() + "/TarvoUpgradeTool";
    QVERIFY(QFile::copy(qEnvironmentVariable("TARVO_TEST_TOOL_DIR") + "/TarvoUpgradeTool", exe));
    RunRecord oldOne = MakeRecord(1);
    oldOne.endTime = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::LocalTime).toUTC();
    RunRecord newOne = MakeRecord(2);
    // One second past local midnight tests the edge of --since. At UTC+8 this is stored as
    // 2025-03-01 16:00:01 UTC, so comparing UTC dates would wrongly leave it out for 2025-03-02.
    newOne.endTime = QDateTime(QDate(2025, 3, 2), QTime(0, 0, 1), Qt::LocalTime).toUTC();
    newOne.strMessage = "新, \"x\"";
    {
        RecordStore store(tool.path());
        store.Start();
        store.Add(oldOne);
        store.Add(newOne);
        QTRY_COMPARE(store.LocalWritten(), 2);
    }
    struct Case {
        QStringList args;
        int exitCode;
        // Data rows without the header; -1 means that no output file is looked at.
        int rows;
    };
    const QList<Case> cases = {
        {{"--export-records", tool.path() + "/all.csv"}, 0, 2},
        {{"--export-records", tool.path() + "/since.csv", "--since", "2025-03-02"}, 0, 1},
        {{"--export-records", tool.path() + "/none.csv", "--since", "2025-03-03"}, 0, 0},
        {{"--export-records", tool.path() + "/bad.csv", "--since", "2025-13-40"}, 2, -1},
        {{"--export-records"}, 2, -1},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("QT_QPA_PLATFORM", "none-such-platform");   // a window would fail to start
        p.setProcessEnvironment(env);
        p.start(exe, c.args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), c.exitCode);
        // Has to come before the file is read: the last case has no args[1].
        if (c.rows < 0)
            continue;
        QList<QStringList> rows;
        QVERIFY(records::ParseCsv(ReadAll(c.args[1]), rows));
        QCOMPARE(rows.size(), c.rows + 1);
        if (c.rows > 0)
            QCOMPARE(rows[1], records::CsvFields(newOne));
    }
}

// Fills the database first and closes that store, then drives the window through its widgets,
// which are found by object name. Renaming a widget in the window would leave a null pointer here.
void TestRecordsStore::windowFilters()
{
    QTemporaryDir tool;
    {
        RecordStore store(tool.path());
        store.Start();
        for (int i = 0; i < 40; ++i)
            store.Add(MakeRecord(i));
        QTRY_COMPARE(store.LocalWritten(), 40);
    }
    RecordsWnd wnd(tool.path());
    wnd.show();
    auto* table = wnd.findChild<QTableView*>("objRecordTable");
    auto* totals = wnd.findChild<QLabel*>("objTotals");
    QTRY_COMPARE(table->model()->rowCount(), 40);
    // Newest first.
    QCOMPARE(table->model()->index(0, 1).data().toString(), MakeRecord(39).strDevPath);
    QCOMPARE(totals->text(), QString("成功 30   失败 10   总共 40   失败类型：usb_lost 10"));

    struct Case {
        // Index in the result box: 0 takes every record, 1 the successful ones and 2 the failed
        // ones.
        int result;
        QString dev;
        QString fingerprint;
        int rows;
    };
    const QList<Case> cases = {
        {2, "", "", 10},
        {1, "", "", 30},
        {0, "1-3", "", 4},
        {1, "1-3", "", 2},
        {0, "", MakeRecord(1).strFingerprint.left(10), 13},
        {0, "1-3' OR '1'='1", "", 0},
        {0, "", "' OR 1=1 --", 0},
    };
    // The two rows with SQL fragments must match nothing, because the typed text is to be compared
    // as plain text. Run as SQL, a condition like 1=1 would let other records through.
    for (const Case& c : cases) {
        wnd.findChild<QComboBox*>("objResult")->setCurrentIndex(c.result);
        wnd.findChild<QLineEdit*>("objDevPath")->setText(c.dev);
        wnd.findChild<QLineEdit*>("objFingerprint")->setText(c.fingerprint);
        wnd.Refresh();
        QCOMPARE(table->model()->rowCount(), c.rows);
        // This alone would accept "总共 40" for 4, so the exact number is checked by the row count
        // above.
        QVERIFY(totals->text().contains(QString("总共 %1").arg(c.rows)));
    }
    // Dates: the records are from one day in December 2025 onwards.
    wnd.findChild<QComboBox*>("objResult")->setCurrentIndex(0);
    wnd.findChild<QLineEdit*>("objDevPath")->clear();
    wnd.findChild<QLineEdit*>("objFingerprint")->clear();
    // Converted to local time because the date boxes are set to local days.
    const QDate first = MakeRecord(0).endTime.toLocalTime().date();
    wnd.findChild<QDateEdit*>("objFrom")->setDate(first.addDays(-2));
    wnd.findChild<QDateEdit*>("objTo")->setDate(first.addDays(-1));
    wnd.findChild<QCheckBox*>("objUseDates")->setChecked(true);
    // Read without calling Refresh(), so ticking the box has to apply the dates by itself. The
    // range ends the day before the first record, hence 0 rows.
    QCOMPARE(table->model()->rowCount(), 0);
    wnd.findChild<QDateEdit*>("objTo")->setDate(first.addDays(1));
    wnd.Refresh();
    QCOMPARE(table->model()->rowCount(), 40);

    // The export takes the filtered rows.
    wnd.findChild<QComboBox*>("objResult")->setCurrentIndex(2);
    QString err;
    QVERIFY(wnd.ExportTo(tool.path() + "/fail.csv", &err));
    QList<QStringList> rows;
    QVERIFY(records::ParseCsv(ReadAll(tool.path() + "/fail.csv"), rows));
    // The 10 failed records and the header; the date range still set above covers all 40 records.
    QCOMPARE(rows.size(), 11);
}

// The options column matters only in rows with enabled true. The port may be missing, but a port
// that is not a number turns the server off.
void TestRecordsStore::serverSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("options");
    QTest::newRow("no file") << QByteArray() << false << "";
    QTest::newRow("no server named") << QByteArray("[other]\nx=1\n") << false << "";
    QTest::newRow("complete") << QByteArray("[postgresql]\nhost=db\nport=6543\ndatabase=t\nuser=u\n") << true
                              << "connect_timeout=3";
    // The quote in the path must come out escaped; otherwise it would end the value and "
    // host=evil" would be read as an option of its own.
    QTest::newRow("passfile quoted")
        << QByteArray("[postgresql]\nhost=db\ndatabase=t\nuser=u\npassfile=\"/p/a b' host=evil\"\n") << true
        << "connect_timeout=3;passfile='/p/a b\\' host=evil'";
    QTest::newRow("password ignored")
        << QByteArray("[postgresql]\nhost=db\ndatabase=t\nuser=u\npassword=secret\n") << true << "connect_timeout=3";
    QTest::newRow("no user") << QByteArray("[postgresql]\nhost=db\ndatabase=t\n") << false << "";
    QTest::newRow("bad port") << QByteArray("[postgresql]\nhost=db\nport=x\ndatabase=t\nuser=u\n") << false << "";
    // Qt separates connect options with semicolons, so a path containing one cannot be passed on
    // and the settings are refused.
    QTest::newRow("semicolon in passfile")
        << QByteArray("[postgresql]\nhost=db\ndatabase=t\nuser=u\npassfile=\"/a;sslmode=disable\"\n") << false << "";
}

void TestRecordsStore::serverSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    QFETCH(QString, options);
    QTemporaryDir tool;
    QDir().mkpath(tool.path() + "/config");
    // Empty settings mean that no file is written, which tests reading a path that does not exist.
    if (!ini.isEmpty()) {
        QFile f(ToolPaths::RecordsConfigFile(tool.path()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    const records::ServerConfig cfg = records::ReadServerConfig(ToolPaths::RecordsConfigFile(tool.path()));
    QCOMPARE(cfg.bEnabled, enabled);
    if (enabled)
        QCOMPARE(records::ServerConnectOptions(cfg), options);
    records::ServerConfig quoted;
    // Both special characters in one value: a\b'c must become a\\b\'c. Escaping the quote before
    // the backslash would double the backslash just added.
    quoted.strPassFile = "a\\b'c";
    QCOMPARE(records::ServerConnectOptions(quoted), QString("connect_timeout=3;passfile='a\\\\b\\'c'"));
    if (ini.contains("password="))
        QVERIFY(cfg.strProblem.contains("pgpass"));
    // A password in the settings is reported, never shown.
    RecordStore store(tool.path());
    recfix::LogLines<RecordStore> log(&store);
    store.Start();
    store.Stop();
    // Lines queued from another thread are delivered only by the event loop, and the checks below
    // do not poll.
    QCoreApplication::processEvents();
    for (const QList<QVariant>& args : log)
        QVERIFY(!args.at(0).toString().contains("secret"));
    // A problem in the settings gives exactly one line; settings without one, including a missing
    // file, give none.
    QCOMPARE(log.count(), cfg.strProblem.isEmpty() ? 0 : 1);
}

// Creates the QApplication that the records window needs. The moc file is included below because
// the class is declared in this source file.
QTEST_MAIN(TestRecordsStore)
#include "tst_records_store.moc"
