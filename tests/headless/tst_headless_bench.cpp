// The tool run without a window, as a script runs it: the real executable as
// a child process with no display, on a virtual bench of emulated boards.
// What it prints (JSON Lines) is held against what the boards' eMMC holds.

#include "HeadlessFixture.h"
#include "../records/RecordFixture.h"
#include "config/ToolPaths.h"
#include "records/RecordStore.h"
#include "records/RecordsConfig.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <csignal>

#include <sys/types.h>
#include <signal.h>

using namespace headlessfix;
using bench::FaultKind;
using bench::Stage;

namespace {

struct BoardCase
{
    QString path;
    FaultKind kind;
    Stage stage;
    int index;
    int count;        // 0: no fault
    QString reason;   // the reason key of its result ("ok" when it succeeds)
};

// Every board of the run reported once, its result as the bench says: a
// success holds the whole set, a failure does not; progress at most once per
// board and whole percent.
void CheckResults(ToolChild& child, const QList<bench::VirtualBoard*>& boards, const QList<BoardCase>& cases,
                  bool bWithDevinfo)
{
    for (int i = 0; i < cases.size(); ++i) {
        const QString dev = cases[i].path;
        const QList<QJsonObject> results = child.Events("result", dev);
        QCOMPARE(results.size(), 1);
        const bool bHolds = HoldsSet(boards[i], bWithDevinfo);
        const QString result = results[0].value("result").toString();
        QCOMPARE(result + "@" + dev, QString(cases[i].reason == "ok" ? "success" : "fail") + "@" + dev);
        // A success always holds the whole set. A failure does not, except
        // after a lost console: the board may still have written everything
        // over USB, but nobody saw it finish, so it is not reported as done.
        if (result == "success" || cases[i].reason != "console_lost")
            QVERIFY2(bHolds == (result == "success"), qPrintable(dev + " " + result));
        QCOMPARE(results[0].value("reason").toString() + "@" + dev, cases[i].reason + "@" + dev);
        QVERIFY(!results[0].value("com").toString().isEmpty());
        QCOMPARE(results[0].value("com").toString(), boards[i]->consoleName());
        QCOMPARE(child.Events("start", dev).size(), 1);
        int iLast = 0;
        for (const QJsonObject& p : child.Events("progress", dev)) {
            const int iPercent = p.value("percent").toInt(-1);
            QVERIFY2(iPercent > iLast && iPercent <= 100, qPrintable(dev + " at " + QString::number(iPercent)));
            iLast = iPercent;
        }
    }
}

// The run records the child left: one per board of the run, with the result
// and reason its JSON lines gave. What the child had not yet written into
// the database is written by a store opened on its tool folder.
void CheckRecords(ToolFolder& tool, ToolChild& child, int iBoards)
{
    RecordStore store(tool.strTool);
    store.Start();
    QTRY_COMPARE_WITH_TIMEOUT(store.PendingLocal(), 0, 30000);
    recfix::Reader reader(ToolPaths::RecordsDatabase(tool.strTool));
    QVERIFY(reader.IsOpen());
    const QList<RunRecord> all = reader.All();
    QCOMPARE(all.size(), iBoards);
    QSet<QString> runIds;
    for (const RunRecord& r : all) {
        const QList<QJsonObject> results = child.Events("result", r.strDevPath);
        QCOMPARE(results.size(), 1);
        QCOMPARE(r.strResult, results[0].value("result").toString());
        QCOMPARE(r.strReasonKey, results[0].value("reason").toString());
        QCOMPARE(r.strComPort, results[0].value("com").toString());
        runIds.insert(r.strRunId);
    }
    QCOMPARE(runIds.size(), 1);   // one run per invocation
    store.Stop();
}

} // namespace

class TestHeadlessBench : public QObject
{
    Q_OBJECT

private slots:
    void usage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");   // on stdout for 0, on stderr otherwise
        QTest::newRow("help") << 0 << QStringList{"--headless", "--help"} << 0 << "--wait-ready";
        QTest::newRow("help in English") << 1 << QStringList{"--headless", "--help"} << 0
                                         << "Start the burn as soon as N boards are ready";
        QTest::newRow("help without --headless") << 0 << QStringList{"--help"} << 0 << "--headless";
        QTest::newRow("no folder") << 0 << QStringList{"--headless"} << 2 << "--images";
        QTest::newRow("no folder, English") << 1 << QStringList{"--headless"} << 2 << "Missing --images";
        QTest::newRow("unknown option") << 0 << QStringList{"--headless", "--images", "/x", "--fast"} << 2 << "fast";
        QTest::newRow("bad chip") << 0 << QStringList{"--headless", "--images", "/x", "--chip", "VQ7340"} << 2
                                  << "VQ7340";
        QTest::newRow("bad count") << 0 << QStringList{"--headless", "--images", "/x", "--boards", "12"} << 2
                                   << "--boards";
        QTest::newRow("bad wait") << 0 << QStringList{"--headless", "--images", "/x", "--wait-ready", "soon"} << 2
                                  << "--wait-ready";
    }
    void usage()
    {
        QFETCH(int, language);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        ToolFolder tool;
        QVERIFY(tool.Create(language));
        ToolChild child;
        child.Start(tool, args);
        QCOMPARE(child.Finish(), exitCode);
        const QString out = child.lstNotJson.join('\n');
        const QString err = QString::fromUtf8(child.baErr);
        if (exitCode == 0) {
            QVERIFY2(out.contains(text), qPrintable(child.Describe()));
            QVERIFY2(out.contains("--boards") && out.contains("--json"), qPrintable(out));
        } else {
            QVERIFY2(err.contains(text), qPrintable(child.Describe()));
            QVERIFY2(out.isEmpty() && child.events.isEmpty(), qPrintable(child.Describe()));
        }
    }

    void readerGoneAway()
    {
        // A script that closes the pipe early: the tool still ends normally
        // with its status.
        ToolFolder tool;
        QVERIFY(tool.Create());
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource + "/none", "--wait-ready", "1"});
        QVERIFY(child.proc.waitForStarted());
        child.proc.closeReadChannel(QProcess::StandardOutput);
        QCOMPARE(child.Finish(), 2);
    }

    void tenBoardsMixedFaults()
    {
        ToolFolder tool;
        QVERIFY(tool.Create());
        const QByteArray settingsBefore = tool.SettingsFile();
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource, "--chip", "VQ7350", "--boards", "10",
                           "--wait-ready", "120"});
        QVERIFY2(WaitFor([&] { return child.HasLog("选择VQ7350成功") && child.HasLog("检测完成"); }),
                 qPrintable(child.Describe()));
        const QList<BoardCase> cases = {
            {"1-1", FaultKind::CrcVerifyFailed, Stage::BurnImage, 3, 1, "transfer_error"},
            {"1-2", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"1-3", FaultKind::ConsoleUnplug, Stage::BurnImage, 2, 1, "console_lost"},
            {"1-4", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"1-5", FaultKind::UsbUnplug, Stage::BurnImage, 3, 1, "usb_lost"},
            {"1-6", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"2-1", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"2-2", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"2-3.1", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
            {"2-3.2", FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"},
        };
        QList<bench::VirtualBoard*> boards;
        for (const BoardCase& c : cases) {
            bench::VirtualBoard* b = AddReadyBoard(tool, child, c.path);
            QVERIFY2(b, qPrintable(child.Describe()));
            if (c.count > 0) {
                bench::Fault f;
                f.kind = c.kind;
                f.stage = c.stage;
                f.index = c.index;
                f.count = c.count;
                b->addFault(f);
            }
            boards << b;
        }
        QCOMPARE(child.Finish(300000), 1);
        CheckResults(child, boards, cases, false);
        const QList<QJsonObject> summary = child.Events("summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].value("success").toInt(), 7);
        QCOMPARE(summary[0].value("fail").toInt(), 3);
        QCOMPARE(summary[0].value("total").toInt(), 10);
        QCOMPARE(summary[0].value("exit").toInt(), 1);
        QVERIFY2(child.lstNotJson.isEmpty(), qPrintable(child.Describe()));
        // The reasons' messages are the page's.
        QVERIFY(child.Events("result", "1-1")[0].value("message").toString().contains("USB数据传输错误"));
        CheckRecords(tool, child, 10);
        // A scripted run leaves the operator's settings as they were.
        QCOMPARE(tool.SettingsFile(), settingsBefore);
        for (int i = 0; i < cases.size(); ++i)
            if (cases[i].count == 0)
                QVERIFY2(boards[i]->errors().isEmpty(), qPrintable(boards[i]->errors().join("; ")));
    }

    void allGoodStartsWhenTheWaitPasses()
    {
        // No board count: the run starts once the wait passes with no new
        // ready board; erasing devinfo writes its image; English texts.
        ToolFolder tool;
        QVERIFY(tool.Create(1));
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource, "--wait-ready", "10", "--erase-devinfo",
                           "--auto-reset", "--json"});
        QVERIFY2(WaitFor([&] { return child.HasLog("Select VQ7350 successful") && child.HasLog("The check is finished"); }),
                 qPrintable(child.Describe()));
        QList<BoardCase> cases;
        QList<bench::VirtualBoard*> boards;
        for (const QString& path : QStringList{"3-1", "3-2", "3-3"}) {
            cases << BoardCase{path, FaultKind::UsbUnplug, Stage::BurnImage, 0, 0, "ok"};
            bench::VirtualBoard* b = AddReadyBoard(tool, child, path);
            QVERIFY2(b, qPrintable(child.Describe()));
            boards << b;
        }
        QCOMPARE(child.Finish(), 0);
        CheckResults(child, boards, cases, true);
        const QList<QJsonObject> summary = child.Events("summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].value("success").toInt(), 3);
        QCOMPARE(summary[0].value("exit").toInt(), 0);
        // Each board was reset out of U-Boot before the tool ended.
        for (bench::VirtualBoard* b : boards)
            QVERIFY2(b->resets() >= 1, qPrintable(b->usbPath()));
    }

    void chipFromTheCommandLine()
    {
        // The settings say VQ7350; the command line's chip type wins, and
        // only its boards are served.
        ToolFolder tool;
        QVERIFY(tool.Create(0, 2));
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource, "--chip", "VQ7310", "--boards", "1"});
        QVERIFY2(WaitFor([&] { return child.HasLog("选择VQ7310成功") && child.HasLog("检测完成"); }),
                 qPrintable(child.Describe()));
        QVERIFY(!child.HasLog("选择VQ7350成功"));
        bench::VirtualBoard* b = AddReadyBoard(tool, child, "4-1", 0xB2);
        QVERIFY2(b, qPrintable(child.Describe()));
        QCOMPARE(child.Finish(), 0);
        QVERIFY(HoldsSet(b, false));
        QVERIFY(tool.SettingsFile().contains("chiptype=\"2\""));   // the settings keep their own
    }

    void interruptMidRun_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void interruptMidRun()
    {
        QFETCH(int, signal);
        ToolFolder tool;
        QVERIFY(tool.Create());
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource, "--boards", "3"});
        QVERIFY2(WaitFor([&] { return child.HasLog("选择VQ7350成功") && child.HasLog("检测完成"); }),
                 qPrintable(child.Describe()));
        tool.SetEmmcRate(64 * 1024);   // slow enough to be interrupted
        QList<bench::VirtualBoard*> boards;
        for (const QString& path : QStringList{"1-1", "1-2", "1-3"}) {
            bench::VirtualBoard* b = AddReadyBoard(tool, child, path);
            QVERIFY2(b, qPrintable(child.Describe()));
            boards << b;
        }
        QVERIFY2(WaitFor([&] { return child.Events("progress").size() >= 3; }), qPrintable(child.Describe()));
        QVERIFY(child.Events("result").isEmpty());
        ::kill(static_cast<pid_t>(child.proc.processId()), signal);
        QCOMPARE(child.Finish(), 1);
        for (bench::VirtualBoard* b : boards) {
            const QList<QJsonObject> results = child.Events("result", b->usbPath());
            QCOMPARE(results.size(), 1);
            QCOMPARE(results[0].value("result").toString(), QString("fail"));
            QCOMPARE(results[0].value("reason").toString(), QString("quit"));
            QVERIFY(!HoldsSet(b, false));
        }
        const QList<QJsonObject> summary = child.Events("summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary[0].value("fail").toInt(), 3);
        QCOMPARE(summary[0].value("exit").toInt(), 1);
        // Ended as quitting does: the boards that were burning have their records.
        CheckRecords(tool, child, 3);
    }

    void setChangedAfterItsCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("an image edited: checked again, burned") << "edit" << 0;
        QTest::newRow("an image removed: not burned") << "remove" << 2;
        QTest::newRow("an image edited, its check fails: not burned") << "break" << 2;
    }
    void setChangedAfterItsCheck()
    {
        // The set changes between its check and the start, as the page
        // finds at its Start button.
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        ToolFolder tool;
        QVERIFY(tool.Create());
        ToolChild child;
        child.Start(tool, {"--headless", "--images", tool.strSource, "--boards", "1"});
        QVERIFY2(WaitFor([&] { return child.HasLog("选择VQ7350成功") && child.HasLog("检测完成"); }),
                 qPrintable(child.Describe()));
        const QString image = tool.strSource + "/system.subimg";
        if (change == "remove") {
            QVERIFY(QFile::remove(image));
        } else {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
            f.write("more");
            QVERIFY(f.flush());
            // A time of its own: the check compares times to the second.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            f.close();
            if (change == "break") {
                // The re-check that the edit calls for fails.
                QFile sums(tool.strSource + "/SHA256SUMS");
                QVERIFY(sums.open(QIODevice::WriteOnly));
                sums.write("not a checksum line\n");
            }
        }
        bench::VirtualBoard* b = AddReadyBoard(tool, child, "1-1");
        QVERIFY2(b, qPrintable(child.Describe()));
        const int iExit = child.Finish();
        if (iExit != exitCode) qWarning("%s", qPrintable(child.Describe()));
        QCOMPARE(iExit, exitCode);
        QCOMPARE(child.Events("summary").size(), 1);
        int iChecks = 0;
        for (const QJsonObject& o : child.Events("log"))
            iChecks += o.value("message").toString().startsWith("检测完成") ? 1 : 0;
        QCOMPARE(iChecks, change == "edit" ? 2 : 1);   // the edit was checked (and staged) again
        if (change == "break")
            QVERIFY2(child.HasLog("SHA256SUMS第1行无效"), qPrintable(child.Describe()));
        if (exitCode == 0) {
            QVERIFY(HoldsSet(b, false));   // with the edited image, as staged again
        } else {
            QVERIFY(child.Events("start").isEmpty());
            QVERIFY(b->emmc().isEmpty());
            QVERIFY2(QString::fromUtf8(child.baErr).contains("镜像检查失败"), qPrintable(child.Describe()));
        }
    }

    void setUpErrors_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("logText");   // a message of the page among the log events
        QTest::newRow("no board within the wait") << "no board" << "超时无设备可烧写" << "";
        QTest::newRow("unreadable settings, no board") << "bad settings" << "超时无设备可烧写" << "有错误，已移到";
        QTest::newRow("fewer boards than asked") << "too few" << "超时可烧写的设备1个(须2个)" << "";
        QTest::newRow("missing image") << "missing image" << "镜像检查失败" << "缺少system.subimg文件";
        QTest::newRow("checksum mismatch") << "bad sums" << "镜像检查失败" << "boot.subimg的SHA256SUMS检测不一致";
        QTest::newRow("no such folder") << "no folder" << "镜像检查失败" << "不存在";
        QTest::newRow("another copy running") << "second copy" << "已有程序在运行!" << "";
    }
    void setUpErrors()
    {
        QFETCH(QString, what);
        QFETCH(QString, stderrText);
        QFETCH(QString, logText);
        ToolFolder tool;
        QVERIFY(tool.Create());
        QString images = tool.strSource;
        // Long enough for one board to become ready, for the "too few" case.
        QStringList args{"--headless", "--wait-ready", what == "too few" ? "20" : "2"};
        if (what == "missing image")
            QVERIFY(QFile::remove(tool.strSource + "/system.subimg"));
        if (what == "bad sums") {
            QFile sums(tool.strSource + "/SHA256SUMS");
            QVERIFY(sums.open(QIODevice::WriteOnly));
            sums.write(QByteArray(64, '0') + "  boot.subimg\n");
        }
        if (what == "no folder")
            images = tool.strSource + "/none";
        if (what == "bad settings") {
            QFile f(tool.strTool + "/config/InitPara.xml");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("<root><language>1</lang");
        }
        if (what == "too few")
            args << "--boards" << "2";
        args << "--images" << images;

        std::unique_ptr<ToolChild> first;
        if (what == "second copy") {
            // The first copy waits for boards that never come.
            first = std::make_unique<ToolChild>();
            first->Start(tool, {"--headless", "--images", tool.strSource, "--wait-ready", "600"});
            QVERIFY2(WaitFor([&] { return first->HasLog("检测完成"); }), qPrintable(first->Describe()));
        }
        ToolChild child;
        child.Start(tool, args, what != "second copy");
        if (what == "too few") {
            QVERIFY2(WaitFor([&] { return child.HasLog("选择VQ7350成功") && child.HasLog("检测完成"); }),
                     qPrintable(child.Describe()));
            QVERIFY2(AddReadyBoard(tool, child, "1-1"), qPrintable(child.Describe()));
        }
        QCOMPARE(child.Finish(), 2);
        QVERIFY2(QString::fromUtf8(child.baErr).contains(stderrText), qPrintable(child.Describe()));
        QVERIFY(child.Events("start").isEmpty());
        for (bench::VirtualBoard* b : tool.spBench->boards())
            QVERIFY(b->emmc().isEmpty());
        if (what == "second copy") {
            QVERIFY(child.events.isEmpty());
            first->proc.terminate();
            QCOMPARE(first->Finish(), 1);
        } else {
            const QList<QJsonObject> summary = child.Events("summary");
            QCOMPARE(summary.size(), 1);
            QCOMPARE(summary[0].value("exit").toInt(), 2);
            QCOMPARE(summary[0].value("total").toInt(), 0);
        }
        if (!logText.isEmpty())
            QVERIFY2(child.HasLog(logText), qPrintable(child.Describe()));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessBench)
#include "tst_headless_bench.moc"
