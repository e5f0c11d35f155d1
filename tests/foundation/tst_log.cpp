// Diagnostic log and the daily text files, through real Boost.Log and real files.
// Each scenario runs in a child process of this test, since the log is set up
// once per process and writes below the working directory.
#include "app/GlobalClass.h"
#include "log/Log.h"
#include "log/TextLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <sstream>
#include <cstring>

namespace {

// Child mode: "tst_log --child <scenario>" in the working directory given by the parent.
int RunChild(const char* scenario)
{
    InitLog(7);
    if (std::strcmp(scenario, "one") == 0) {
        BOOT_LOG(info) << "1-3.2" << " opened";
    } else if (std::strcmp(scenario, "severities") == 0) {
        BOOT_LOG(error) << "1-7 failed " << 42;
        BOOT_LOG(debug) << "1-7" << " debug";
    } else if (std::strcmp(scenario, "big") == 0) {
        const std::string filler(200, 'x');
        for (int i = 0; i < 60000; ++i)   // about 13 MB of records
            BOOT_LOG(info) << i << " " << filler;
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

    void RunScenario(const QString& scenario, const QString& workDir)
    {
        QProcess child;
        child.setWorkingDirectory(workDir);
        child.start(QCoreApplication::applicationFilePath(), {"--child", scenario});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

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
        QVERIFY(last.last().contains("]:59999 "));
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
