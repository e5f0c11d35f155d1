// Diagnostic log and the daily text files, through real Boost.Log and real files.
// Each scenario runs in a child process of this test, since the log is set up
// once per process and writes below the working directory.
#include "config/GlobalClass.h"
#include "log/Log.h"
#include "log/TextLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes records "<n> <tag>" until the clock has passed into the next day
// and a few more after it (the parent runs this under a faked clock that
// starts shortly before midnight).
// Records of the size-rotation scenarios: together above the 10 MiB rotation size.
constexpr int kBigRecords = 6000;

// Under ThreadSanitizer every record the log's thread formats is checked
// against the suppressions of the hand-over inside Boost.Log; writing the
// 12 MB a size rotation needs then takes many minutes.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSlowLog = true;
#else
constexpr bool kSlowLog = false;
#endif

void LogAcrossMidnight(const char* tag)
{
    using boost::posix_time::microsec_clock;
    const auto day0 = microsec_clock::local_time().date();
    int after = 0;
    for (int i = 0; i < 400 && after < 10; ++i) {
        BOOT_LOG(info) << i << " " << tag;
        if (microsec_clock::local_time().date() != day0)
            ++after;
        usleep(20000);
    }
}

// Child mode: "tst_log --child <scenario>" in the working directory given by the parent.
int RunChild(const char* scenario)
{
    const bool bReady = InitLog(7);
    std::printf("init %d\n", bReady ? 1 : 0);
    std::fflush(stdout);
    if (std::strcmp(scenario, "one") == 0) {
        BOOT_LOG(info) << "1-3.2" << " opened";
    } else if (std::strcmp(scenario, "severities") == 0) {
        BOOT_LOG(error) << "1-7 failed " << 42;
        BOOT_LOG(debug) << "1-7" << " debug";
    } else if (std::strcmp(scenario, "big") == 0) {
        // Few large records, so that an instrumented build writes them in time.
        const std::string filler(2000, 'x');
        for (int i = 0; i < kBigRecords; ++i)   // about 12 MB of records
            BOOT_LOG(info) << i << " " << filler;
    } else if (std::strcmp(scenario, "midnight") == 0) {
        LogAcrossMidnight("m");
    } else if (std::strcmp(scenario, "bigmidnight") == 0) {
        const auto day0 = boost::posix_time::microsec_clock::local_time().date();
        const std::string filler(2000, 'x');
        for (int i = 0; i < kBigRecords; ++i)
            BOOT_LOG(info) << i << " " << filler;
        // A slow machine (or an instrumented build) may reach midnight before
        // the size rotation: the parent then cannot check what it wants to.
        if (boost::posix_time::microsec_clock::local_time().date() != day0)
            std::printf("late\n");
        LogAcrossMidnight("m");
    } else if (std::strcmp(scenario, "threads") == 0) {
        // Four threads log at once and the process ends right after: every
        // record is in the file, each thread's in its own order.
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([k] {
                for (int i = 0; i < 5000; ++i)
                    BOOT_LOG(info) << "t" << k << " " << i;
            });
        for (std::thread& t : threads)
            t.join();
    } else if (std::strcmp(scenario, "threadends") == 0) {
        // A board thread that ends abruptly (as a failing one may) after its
        // records were made.
        pthread_t th;
        pthread_create(&th, nullptr, [](void*) -> void* {
            for (int i = 0; i < 1000; ++i)
                BOOT_LOG(info) << "b " << i;
            pthread_exit(nullptr);
        }, nullptr);
        pthread_join(th, nullptr);
        BOOT_LOG(error) << "after";
    } else if (std::strcmp(scenario, "thread") == 0) {
        // Records from a thread of their own, as the USB service writes them.
        std::thread t([] {
            for (int i = 0; i < 100; ++i)
                BOOT_LOG(error) << "1-2 record " << i;
        });
        t.join();
        BOOT_LOG(info) << "main";
    } else if (std::strcmp(scenario, "error-wait") == 0 || std::strcmp(scenario, "info-wait") == 0) {
        // One record, then the process stays: the line must reach the file
        // without an exit or a flush by the caller.
        if (scenario[0] == 'e')
            BOOT_LOG(error) << "1-4 failed at once";
        else
            BOOT_LOG(info) << "1-4 opened at once";
        std::printf("logged\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    } else {
        return 2;
    }
    return 0;
}

QString TodayLog()
{
    return "logs/debug-" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray childErr;   // stderr of the last child
    QByteArray childOut;   // its stdout

    void RunScenario(const QString& scenario, const QString& workDir, const QString& fakeTime = QString())
    {
        QProcess child;
        child.setWorkingDirectory(workDir);
        if (!fakeTime.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LD_PRELOAD", kFakeTimeLib);
            env.insert("FAKETIME", fakeTime);
            env.insert("FAKETIME_DONT_RESET", "1");
            child.setProcessEnvironment(env);
        }
        child.start(QCoreApplication::applicationFilePath(), {"--child", scenario});
        QVERIFY(child.waitForFinished(120000));
        childErr = child.readAllStandardError();
        childOut = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    static constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

    QStringList Lines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void lineFormat()
    {
        const QString work = dir.path() + "/format";
        QDir().mkpath(work);
        RunScenario("one", work);
        const QStringList lines = Lines(work + "/" + TodayLog());
        QCOMPARE(lines.size(), 1);
        const QRegularExpression re(R"(^\[\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{6}\]\[info\]:1-3\.2 opened$)");
        QVERIFY2(re.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    }

    void severityNamesAndNumbers()
    {
        const QString work = dir.path() + "/severity";
        QDir().mkpath(work);
        RunScenario("severities", work);
        const QStringList lines = Lines(work + "/" + TodayLog());
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith("][error]:1-7 failed 42"), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith("][debug]:1-7 debug"), qPrintable(lines[1]));

        // Outside the known range a severity prints as its number.
        std::ostringstream os;
        os << static_cast<SeverityLevels>(9) << "|" << static_cast<SeverityLevels>(-1) << "|" << emergency;
        QCOMPARE(QString::fromStdString(os.str()), QString("9|-1|emergency"));
    }

    void restartAppends()
    {
        const QString work = dir.path() + "/append";
        QDir().mkpath(work);
        RunScenario("one", work);
        RunScenario("one", work);
        QCOMPARE(Lines(work + "/" + TodayLog()).size(), 2);
        QCOMPARE(QDir(work + "/logs").entryList(QDir::Files).size(), 1);
    }

    void sizeRotationStartsNewFile()
    {
        if (kSlowLog)
            QSKIP("a size rotation takes too long to write under ThreadSanitizer");
        const QString work = dir.path() + "/rotate";
        QDir().mkpath(work);
        RunScenario("big", work);
        const QStringList files = QDir(work + "/logs").entryList({"debug-*.log"}, QDir::Files, QDir::Name);
        QVERIFY2(files.size() >= 2, qPrintable(files.join(",")));
        qint64 total = 0;
        for (const QString& f : files) {
            const qint64 size = QFileInfo(work + "/logs/" + f).size();
            QVERIFY2(size <= 10 * 1024 * 1024 + 4096, qPrintable(f));
            total += size;
        }
        QVERIFY(total > 10 * 1024 * 1024);
        // The day's file name is in use again for the records after the rotation.
        QVERIFY(QFile::exists(work + "/" + TodayLog()));
        const QStringList last = Lines(work + "/" + TodayLog());
        QVERIFY(!last.isEmpty());
        QVERIFY(last.last().contains(QString("]:%1 ").arg(kBigRecords - 1)));

        // Taken in name order (the renamed parts, then the day's file) the
        // records are all there, once each, in the order they were made.
        QStringList all;
        QStringList ordered = files;
        ordered.removeAll(QFileInfo(TodayLog()).fileName());
        ordered << QFileInfo(TodayLog()).fileName();
        for (const QString& f : ordered)
            all << Lines(work + "/logs/" + f);
        QCOMPARE(all.size(), kBigRecords);
        for (int i = 0; i < all.size(); i += 997)
            QVERIFY2(all[i].contains(QString("]:%1 ").arg(i)), qPrintable(all[i].left(60)));
    }

    // Records made around midnight stay under the name of their own day; only
    // a size rotation renames a file.
    void afterMidnight_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("earlier");      // the day's file before the run ("" = none)
        QTest::addColumn<QString>("fakeStart");
        QTest::addColumn<QStringList>("expected"); // file name patterns of logs/, in name order

        QTest::newRow("new day's file, old one kept")
            << "midnight" << "" << "@2026-03-01 23:59:58"
            << QStringList{"debug-2026-03-01\\.log", "debug-2026-03-02\\.log"};
        QTest::newRow("restart on the day, then midnight")
            << "midnight" << "[2026-03-01,08:00:00.000000][info]:earlier run" << "@2026-03-01 23:59:58"
            << QStringList{"debug-2026-03-01\\.log", "debug-2026-03-02\\.log"};
        QTest::newRow("size rotation, then midnight")
            << "bigmidnight" << "" << "@2026-03-01 23:59:56"
            << QStringList{"debug-2026-03-01\\.log", "debug-2026-03-01_\\d{6}\\.\\d+\\.log",
                           "debug-2026-03-02\\.log"};
        QTest::newRow("new year")
            << "midnight" << "" << "@2026-12-31 23:59:58"
            << QStringList{"debug-2026-12-31\\.log", "debug-2027-01-01\\.log"};
    }

    void afterMidnight()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, earlier);
        QFETCH(QString, fakeStart);
        QFETCH(QStringList, expected);
        if (!QFile::exists(kFakeTimeLib))
            QSKIP("faketime is not installed (scripts/install-deps.sh installs it)");

        QTemporaryDir work;
        QDir().mkpath(work.path() + "/logs");
        const QString day0 = fakeStart.mid(1, 10);
        if (!earlier.isEmpty()) {
            QFile f(work.path() + "/logs/debug-" + day0 + ".log");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(earlier.toUtf8() + "\n");
        }
        if (kSlowLog && scenario == "bigmidnight")
            QSKIP("a size rotation takes too long to write under ThreadSanitizer");
        RunScenario(scenario, work.path(), fakeStart);
        if (childOut.contains("late\n"))
            QSKIP("the records before midnight took longer than the seconds left to midnight on this machine");

        const QStringList files = QDir(work.path() + "/logs").entryList({"debug-*.log"}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), expected.size());
        for (int i = 0; i < files.size(); ++i)
            QVERIFY2(QRegularExpression("^" + expected[i] + "$").match(files[i]).hasMatch(),
                     qPrintable(files.join(",")));

        // Every line is in the file of its own day, and the midnight records
        // run on from the old day's file into the new day's without a gap.
        QStringList midnight;
        for (const QString& f : {QString("debug-%1.log").arg(day0), files.last()}) {
            const QString day = f.mid(6, 10);
            const QStringList lines = Lines(work.path() + "/logs/" + f);
            QVERIFY2(!lines.isEmpty(), qPrintable(f));
            for (const QString& line : lines) {
                QVERIFY2(line.startsWith("[" + day + ","), qPrintable(f + ": " + line));
                if (line.endsWith(" m"))
                    midnight << line;
            }
        }
        if (!earlier.isEmpty())
            QCOMPARE(Lines(work.path() + "/logs/debug-" + day0 + ".log").first(), earlier);
        QVERIFY(midnight.size() > 10);
        for (int i = 0; i < midnight.size(); ++i)
            QVERIFY2(midnight[i].endsWith(QString("]:%1 m").arg(i)), qPrintable(midnight[i]));
    }

    // A log that cannot be set up or written never ends the tool: it runs
    // without it and the problem is said once.
    void unwritable_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("initOk");
        QTest::addColumn<bool>("needsUser");   // permissions do not hold back root

        QTest::newRow("logs is a file") << "logs-file" << false << false;
        QTest::newRow("day's file is a folder") << "day-dir" << true << false;
        QTest::newRow("folder not writable") << "ro-folder" << false << true;
        QTest::newRow("day's file not writable") << "ro-day" << true << true;
    }

    void unwritable()
    {
        QFETCH(QString, setup);
        QFETCH(bool, initOk);
        QFETCH(bool, needsUser);
        if (needsUser && geteuid() == 0)
            QSKIP("permissions do not stop root; the rows above cover the same failures");

        QTemporaryDir work;
        const QString day = work.path() + "/" + TodayLog();
        if (setup == "logs-file") {
            QFile f(work.path() + "/logs");
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (setup == "day-dir") {
            QVERIFY(QDir().mkpath(day));
        } else if (setup == "ro-folder") {
            QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::ExeOwner));
        } else if (setup == "ro-day") {
            QDir().mkpath(work.path() + "/logs");
            QFile f(day);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QVERIFY(QFile::setPermissions(day, QFile::ReadOwner));
        }
        QProcess child;
        child.setWorkingDirectory(work.path());
        child.start(QCoreApplication::applicationFilePath(), {"--child", "thread"});
        QVERIFY(child.waitForFinished(60000));
        QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, err.constData());
        QVERIFY2(out.startsWith(initOk ? "init 1" : "init 0"), out.constData());
        QCOMPARE(err.count("diagnostic log:"), 1);
    }

    void recordsAtExit_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("prefixes");  // each numbered 0.. in its own order
        QTest::addColumn<int>("count");
        QTest::newRow("four threads, exit at once") << "threads" << QStringList{"t0", "t1", "t2", "t3"} << 5000;
        QTest::newRow("board thread ends abruptly") << "threadends" << QStringList{"b"} << 1000;
    }

    void recordsAtExit()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, prefixes);
        QFETCH(int, count);
        QTemporaryDir work;
        RunScenario(scenario, work.path());
        const QStringList lines = Lines(work.path() + "/" + TodayLog());
        for (const QString& prefix : prefixes) {
            int next = 0;
            for (const QString& line : lines) {
                const int at = line.indexOf("]:" + prefix + " ");
                if (at < 0)
                    continue;
                QCOMPARE(line.mid(at + 3 + prefix.size()).toInt(), next);
                ++next;
            }
            QCOMPARE(next, count);
        }
        if (scenario == "threadends")
            QVERIFY(lines.last().endsWith("[error]:after"));
    }

    // A record is in the file while the process still runs, with nobody
    // flushing or ending anything.
    void recordReachesFileAtOnce_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("line");
        QTest::newRow("error") << "error-wait" << "[error]:1-4 failed at once";
        QTest::newRow("info") << "info-wait" << "[info]:1-4 opened at once";
    }

    void recordReachesFileAtOnce()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, line);
        QTemporaryDir work;
        QProcess child;
        child.setWorkingDirectory(work.path());
        child.start(QCoreApplication::applicationFilePath(), {"--child", scenario});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("logged"), 20000);
        const QString path = work.path() + "/" + TodayLog();
        QTRY_VERIFY_WITH_TIMEOUT(!Lines(path).isEmpty() && Lines(path).last().endsWith(line), 10000);
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        child.waitForFinished(10000);
    }

    void timeText()
    {
        const QByteArray t = GetTimeTextNow();
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)").match(QString::fromLatin1(t)).hasMatch(), t.constData());
    }

    void textLogDailyFile()
    {
        const QString folder = dir.path() + "/pane/";
        QDir().mkpath(folder);
        WriteDailyTextLog(folder.toLocal8Bit(), QByteArray());
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

        WriteDailyTextLog(folder.toLocal8Bit(), "first");
        WriteDailyTextLog(folder.toLocal8Bit(), "second");
        const QString file = folder + QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
        QCOMPARE(Lines(file), QStringList({"first", "second"}));

        // A folder that does not exist is silent.
        WriteDailyTextLog((dir.path() + "/missing/").toLocal8Bit(), "x");
        QVERIFY(!QDir(dir.path() + "/missing").exists());
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
