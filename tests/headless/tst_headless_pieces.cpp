// The pieces of a run without a window that need no bench: the command line,
// the readiness wait, the exit status and the two reports.

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "app/ReadyWait.h"
#include "platform/QuitSignals.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QSignalSpy>
#include <QTranslator>

#include <csignal>

using namespace headless;

namespace {

// Splits the output on line feeds and parses each non-empty piece. The empty piece after the final
// line feed is skipped. A piece that is not a JSON object gives a warning and still adds an empty
// object, so positions and the line count stay true and the caller's own comparison of events
// fails on it.
QList<QJsonObject> JsonLines(const QByteArray& ba)
{
    QList<QJsonObject> out;
    for (const QByteArray& line : ba.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            qWarning("not a JSON object: %s", line.constData());
        out << doc.object();
    }
    return out;
}

} // namespace

// Each test drives one piece directly with made-up input and reads back what it returned or wrote.
// The reports write into memory buffers, and the wait is given its times as numbers, so no
// terminal or real delay is involved. The signal test is different: it raises real signals in the
// test process. Qt Test runs the slots in the order they are declared, so a test that changes
// process-wide state has to put it back for those after it.
class TestHeadlessPieces : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("result");   // ParseResult
        QTest::addColumn<QString>("expect");   // fields of a Run, or a text the message holds
        // The enum values are turned into int because the result column is declared as int; the
        // test converts ParseOptions' answer the same way.
        const int run = int(ParseResult::Run), help = int(ParseResult::Help), error = int(ParseResult::Error);
        // Shows the defaults: chip -1 when none is named, boards 0 when no count is given, and a
        // wait of 30000 ms.
        QTest::newRow("minimal") << QStringList{"--headless", "--images", "/x"} << run
                                 << "images=/x chip=-1 boards=0 wait=30000 reset=0 erase=0 json=0";
        // Covers the --name=value form, a path with a space, a chip name in lower case, and a
        // fraction of a second: 2.5 becomes 2500 ms. Its 10 boards are accepted, while the rows
        // below refuse 0 and 11.
        QTest::newRow("all") << QStringList{"--headless", "--images=/a b", "--chip", "vq7330", "--boards", "10",
                                            "--wait-ready", "2.5", "--auto-reset", "--erase-devinfo", "--json"}
                             << run << "images=/a b chip=1 boards=10 wait=2500 reset=1 erase=1 json=1";
        QTest::newRow("chip 7310") << QStringList{"--headless", "--images", "/x", "--chip", "VQ7310"} << run
                                   << "images=/x chip=0 boards=0 wait=30000 reset=0 erase=0 json=0";
        QTest::newRow("help") << QStringList{"--headless", "--help"} << help << "--wait-ready";
        QTest::newRow("help lists") << QStringList{"--headless", "-h"} << help << "--erase-devinfo";
        QTest::newRow("no images") << QStringList{"--headless"} << error << "--images";
        QTest::newRow("empty images") << QStringList{"--headless", "--images", ""} << error << "--images";
        QTest::newRow("unknown option") << QStringList{"--headless", "--images", "/x", "--fast"} << error << "fast";
        QTest::newRow("positional") << QStringList{"--headless", "--images", "/x", "extra"} << error << "extra";
        QTest::newRow("bad chip") << QStringList{"--headless", "--images", "/x", "--chip", "VQ9999"} << error
                                  << "VQ9999";
        QTest::newRow("boards 0") << QStringList{"--headless", "--images", "/x", "--boards", "0"} << error
                                  << "--boards";
        QTest::newRow("boards 11") << QStringList{"--headless", "--images", "/x", "--boards", "11"} << error
                                   << "--boards";
        QTest::newRow("boards text") << QStringList{"--headless", "--images", "/x", "--boards", "ten"} << error
                                     << "--boards";
        QTest::newRow("wait 0") << QStringList{"--headless", "--images", "/x", "--wait-ready", "0"} << error
                                << "--wait-ready";
        QTest::newRow("wait negative") << QStringList{"--headless", "--images", "/x", "--wait-ready", "-3"}
                                       << error << "--wait-ready";
        // Number parsers commonly accept "nan", and an ordered comparison with NaN is false, so a
        // check that merely refuses values of zero or less would let it through.
        QTest::newRow("wait nan") << QStringList{"--headless", "--images", "/x", "--wait-ready", "nan"} << error
                                  << "--wait-ready";
        // A valid double, but far beyond what a 64-bit count of milliseconds can hold (about
        // 9.2e18), so it has to be refused before the conversion.
        QTest::newRow("wait huge") << QStringList{"--headless", "--images", "/x", "--wait-ready", "1e300"}
                                   << error << "--wait-ready";
        QTest::newRow("missing value") << QStringList{"--headless", "--images", "/x", "--boards"} << error
                                       << "boards";
        // A repeated option is an error; neither the first nor the last folder silently wins.
        QTest::newRow("twice") << QStringList{"--headless", "--images", "/x", "--images", "/y"} << error
                               << "--images";
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, result);
        QFETCH(QString, expect);
        // ParseOptions takes the list as a program receives it, with the program name first, so
        // the rows can leave the name out.
        args.prepend("TarvoUpgradeTool");
        Options o;
        QString strText;
        const ParseResult r = ParseOptions(args, o, strText);
        QCOMPARE(int(r), result);
        if (r == ParseResult::Run) {
            // All fields go into one string, so a failure shows the whole parsed set at once.
            // Chained arg calls fill the lowest marker left, so a folder name containing something
            // like %2 would be taken for a marker; keep such names out of the rows.
            const QString got = QString("images=%1 chip=%2 boards=%3 wait=%4 reset=%5 erase=%6 json=%7")
                                    .arg(o.strImages)
                                    .arg(o.iChip)
                                    .arg(o.iBoards)
                                    .arg(o.llWaitReadyMs)
                                    .arg(int(o.bAutoReset))
                                    .arg(int(o.bEraseDevinfo))
                                    .arg(int(o.bJson));
            QCOMPARE(got, expect);
            QVERIFY(strText.isEmpty());
        } else {
            QVERIFY2(strText.contains(expect), qPrintable(strText));
        }
        if (r == ParseResult::Error)
            QVERIFY2(strText.contains("--help"), qPrintable(strText));
    }

    // Checks the decision made on the raw argv. The option counts wherever it stands, except after
    // "--", which ends the options. A plain --help or -h counts too, although --headless is not
    // given.
    void headlessCommand()
    {
        struct Case {
            QList<QByteArray> args;
            bool headless;
        };
        const QList<Case> cases = {
            {{"tool"}, false},
            {{"tool", "--headless"}, true},
            {{"tool", "--images", "/x", "--headless"}, true},
            {{"tool", "--", "--headless"}, false},
            {{"tool", "--export-records", "a.csv"}, false},
            {{"tool", "--help"}, true},
            {{"tool", "-h"}, true},
            {{"tool", "--language", "en"}, false},
        };
        for (const Case& c : cases) {
            // argv needs writable char pointers, and the case is const. The pointers lead into
            // this copy's arrays, so it must stay alive and unchanged until the call returns.
            QList<QByteArray> copy = c.args;
            std::vector<char*> argv;
            for (QByteArray& a : copy)
                argv.push_back(a.data());
            // Ends the array with a null pointer as main's argv does; the null is not part of the
            // count passed on.
            argv.push_back(nullptr);
            QCOMPARE(IsHeadlessCommand(int(copy.size()), argv.data()), c.headless);
        }
    }

    // Each row is a small timeline played against one ReadyWait. The ready count in a "d" step is
    // what Decide is told at that moment; it need not match the number of "r" steps before it.
    void readyWait_data()
    {
        QTest::addColumn<int>("boards");
        QTest::addColumn<QString>("steps");   // "r<t>" a new ready board at t ms, "d<t>:<ready>=<decision>"
        // Quiet time 1000 ms, wait begins at 0.
        QTest::newRow("auto: none within the wait") << 0 << "d999:0=wait d1000:0=none";
        // Every new board restarts the quiet time. At 1000 only 700 ms have passed since the board
        // at 300, so it waits; the board at 800 moves the end to 1800, and 1799 is still 1 ms
        // short.
        QTest::newRow("auto: quiet after the last board") << 0 << "r300 d1000:1=wait r800 d1799:2=wait d1800:2=start";
        // With a count asked for, reaching it starts at once, at 40 ms, without the quiet time
        // running out.
        QTest::newRow("count: reached") << 3 << "r10 r20 d30:2=wait r40 d40:3=start";
        // The count is a minimum: four ready boards satisfy a request for two.
        QTest::newRow("count: more than asked") << 2 << "d50:4=start";
        // The quiet time runs from the last new board here as well: 100 + 1000 = 1100, and one
        // board of three is then too few.
        QTest::newRow("count: too few") << 3 << "r100 d1099:1=wait d1100:1=few";
        QTest::newRow("count: none") << 3 << "d1000:0=none";
        // Two boards became ready but one is left at 200 + 1000 = 1200. The decision rests on the
        // boards ready now, not on how many were announced.
        QTest::newRow("count: a board went") << 2 << "r100 r200 d1200:1=few";
    }
    void readyWait()
    {
        QFETCH(int, boards);
        QFETCH(QString, steps);
        ReadyWait w(boards, 1000);
        // Five boards would satisfy every row's count, yet the answer is to wait until Begin is
        // called.
        QCOMPARE(w.Decide(5, 0), ReadyWait::Decision::Wait);   // not begun
        w.Begin(0);
        for (const QString& step : steps.split(' ')) {
            if (step.startsWith('r')) {
                w.NewReady(step.mid(1).toLongLong());
                continue;
            }
            const QRegularExpressionMatch m = QRegularExpression("^d(\\d+):(\\d+)=(\\w+)$").match(step);
            QVERIFY2(m.hasMatch(), qPrintable(step));
            const qint64 t = m.captured(1).toLongLong();
            const ReadyWait::Decision d = w.Decide(m.captured(2).toInt(), t);
            const QString got = d == ReadyWait::Decision::Wait ? "wait"
                : d == ReadyWait::Decision::Start             ? "start"
                : d == ReadyWait::Decision::NoBoard           ? "none"
                                                              : "few";
            // The step is appended to both sides so that a failure names the step of the timeline
            // that went wrong.
            QCOMPARE(got + "@" + step, m.captured(3) + "@" + step);
            // Without a board count, an answer of waiting must leave some time to run. Rows with a
            // count pass this check by their count alone.
            if (d == ReadyWait::Decision::Wait)
                QVERIFY(w.DueInMs(t) > 0 || boards > 0);
        }
    }

    // No boards at all gives 2 rather than 0, so a run that burned nothing is not taken for a
    // success. One failure is enough for 1.
    void exitStatus()
    {
        QCOMPARE(ExitStatusOf(10, 0), 0);
        QCOMPARE(ExitStatusOf(10, 1), 1);
        QCOMPARE(ExitStatusOf(1, 1), 1);
        QCOMPARE(ExitStatusOf(0, 0), 2);
    }

    // Sends one board through a whole run with awkward names, then parses the output and checks
    // the events by position. Adding or removing a call below shifts the indexes used in the later
    // checks.
    void jsonLines()
    {
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        JsonLinesReport r(&out, &err);
        // Names and texts from outside: quotes, line breaks, control characters.
        const QString dev = "1-1\"\n\x1b[2J";
        const QString com = "tty\tUSB\\0";
        r.Attached(dev);
        r.Ready(dev, com);
        r.Started(dev, com);
        r.Progress(dev, 0.4);     // same whole percent as the start: nothing
        r.Progress(dev, 1.2);
        r.Progress(dev, 1.9);     // same whole percent: nothing
        r.Progress(dev, 2.0);
        r.Progress(dev, 1.5);     // backwards: nothing
        r.Progress(dev, 250.0);   // clamped
        // The flag means success here: false gives level "error". In Result the flag means
        // failure, so true gives "fail". Mixing them up turns an outcome round.
        r.Log("line\r\nbreak", false);
        r.Result(dev, true, "transfer_error", "设备 X USB数据传输错误");
        r.Result(dev, false, "ok", "late");   // one result per board
        r.Progress(dev, 5.0);                 // no progress after the result
        r.Summary(0, 1, 1, 1);
        // A set-up error appears twice: as plain text on the error stream and as the last log
        // event among the JSON lines.
        r.SetupError("why");
        const QList<QJsonObject> lines = JsonLines(out.data());
        QStringList events;
        for (const QJsonObject& o : lines)
            events << o.value("event").toString();
        QCOMPARE(events, QStringList({"attach", "ready", "start", "progress", "progress", "progress", "log",
                                      "result", "summary", "log"}));
        // The device name and the log message both hold line breaks. Equal counts show that these
        // were escaped, so a reader can take one line as one event.
        QCOMPARE(out.data().count('\n'), lines.size());
        for (const QJsonObject& o : lines) {
            QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$")
                        .match(o.value("time").toString())
                        .hasMatch());
            if (o.value("event") != "log" && o.value("event") != "summary")
                QCOMPARE(o.value("dev").toString(), dev);
        }
        // The console is not known yet when a board is attached, so the field is absent; it
        // appears from the ready event on.
        QVERIFY(!lines[0].contains("com"));
        QCOMPARE(lines[1].value("com").toString(), com);
        QCOMPARE(lines[2].value("percent").toInt(), 0);
        QCOMPARE(lines[3].value("percent").toInt(), 1);
        QCOMPARE(lines[4].value("percent").toInt(), 2);
        QCOMPARE(lines[5].value("percent").toInt(), 100);
        QCOMPARE(lines[6].value("message").toString(), QString("line\r\nbreak"));
        QCOMPARE(lines[6].value("level").toString(), QString("error"));
        QVERIFY(!lines[6].contains("dev"));
        QCOMPARE(lines[7].value("result").toString(), QString("fail"));
        QCOMPARE(lines[7].value("reason").toString(), QString("transfer_error"));
        QCOMPARE(lines[7].value("message").toString(), QString("设备 X USB数据传输错误"));
        QCOMPARE(lines[8].value("success").toInt(), 0);
        QCOMPARE(lines[8].value("fail").toInt(), 1);
        QCOMPARE(lines[8].value("total").toInt(), 1);
        QCOMPARE(lines[8].value("exit").toInt(), 1);
        QCOMPARE(err.data(), QByteArray("why\n"));   // only the set-up error goes to the error stream
    }

    void terminalLines()
    {
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        TerminalReport r(&out, &err, [] { return 60; }, true);
        r.Attached("1-1");
        r.Ready("1-1", "ttyUSB7");
        r.Attached("1-2\x1b[H");
        r.Started("1-1", "ttyUSB7");
        // The fraction is dropped, not rounded: 42.7 is shown as 42%.
        r.Progress("1-1", 42.7);
        r.Ready("1-3", "ttyUSB9");   // ready during the run: waits for the next one
        r.Flush();
        QStringList lines = r.Lines();
        // Three boards and the line of counters. The total in that last line is 1 because only 1-1
        // was started; boards merely attached or ready are not counted.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith("1-1") && lines[0].contains("ttyUSB7") && lines[0].contains("烧写中")
                     && lines[0].contains(" 42%") && lines[0].contains("正在烧写(42%)"),
                 qPrintable(lines[0]));
        QVERIFY2(!lines[1].contains(QChar(0x1b)) && lines[1].contains("接入"), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains("可烧写") && lines[2].contains("等下一次运行"), qPrintable(lines[2]));
        QCOMPARE(lines[3], QString("成功 0   失败 0   总共 1"));
        r.Result("1-1", true, "console_lost", "请检查1-1-COM两端连线是否稳固");
        lines = r.Lines();
        // A failed board keeps the percent it had reached, which shows where the burn stopped.
        QVERIFY2(lines[0].contains("失败") && lines[0].contains("烧写失败(42%)") && lines[0].contains("请检查1-1"),
                 qPrintable(lines[0]));
        QCOMPARE(lines[3], QString("成功 0   失败 1   总共 1"));

        // Drawn in place: every redraw goes back up over the lines drawn before.
        const QByteArray drawn = out.data();
        // Back to the first column, then up four lines, one for each line drawn. This holds only
        // if no line wraps, which the width check below guards.
        QVERIFY(drawn.contains("\r\x1b[4A"));
        QVERIFY(drawn.contains("\x1b[2K"));
        QVERIFY(!drawn.contains("\x1b[H"));   // the name's escape was not passed on
        // Escape sequences and carriage returns are removed first because they take no columns.
        // The limit is one less than the 60 columns of the terminal: a line that wrapped would
        // fill two rows, and the next move up would stop short.
        for (const QByteArray& line : drawn.split('\n'))
            QVERIFY2(TerminalReport::DisplayWidth(QString::fromUtf8(line).remove(QRegularExpression("\x1b\\[\\d*[AJK]"))
                                                      .remove('\r'))
                         <= 59,
                     line.constData());

        // A log line: the live lines are taken away, the line goes to the
        // error stream, the live lines come back below it.
        out.buffer().clear();
        // Clearing the array does not move the buffer's write position. Without the seek the next
        // output would land after a gap and the startsWith check would fail.
        out.seek(0);
        r.Log("设备 1-1 启动烧写", true);
        QCOMPARE(err.data(), QByteArray("设备 1-1 启动烧写\n"));
        QVERIFY(out.data().startsWith("\r\x1b[4A\x1b[J"));
        // Four line feeds are the four live lines drawn again; the log line's own line feed went
        // to the error stream.
        QCOMPARE(out.data().count('\n'), 4);
    }

    void englishTexts()
    {
        // The settings' language is installed before anything is parsed or shown.
        QTranslator translator;
        QVERIFY(translator.load(":/style/language/tool_en.qm"));
        QCoreApplication::installTranslator(&translator);
        Options o;
        QString strText;
        QCOMPARE(int(ParseOptions({"tool", "--headless", "--images", "/x", "--chip", "X"}, o, strText)),
                 int(ParseResult::Error));
        QVERIFY2(strText.contains("Unknown chip type: X") && strText.contains("See --help"), qPrintable(strText));
        QCOMPARE(int(ParseOptions({"tool", "--headless", "--help"}, o, strText)), int(ParseResult::Help));
        QVERIFY2(strText.contains("Start the burn as soon as N boards are ready"), qPrintable(strText));

        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        // Not drawn in place this time. One board gives two lines, so the counters are at index 1.
        TerminalReport r(&out, &err, [] { return 0; }, false);
        r.Started("1-1", "ttyUSB1");
        r.Progress("1-1", 7);
        QStringList lines = r.Lines();
        QVERIFY2(lines[0].contains("Burning") && lines[0].contains("Burn(7%)"), qPrintable(lines[0]));
        r.Result("1-1", false, "ok", QString());
        lines = r.Lines();
        // Success shows 100% although the last progress was 7, unlike a failure, which keeps its
        // last percent.
        QVERIFY2(lines[0].contains("Success") && lines[0].contains("Burn finished(100%)"), qPrintable(lines[0]));
        QCOMPARE(lines[1], QString("Success 1   Fail 0   Total 1"));
        // Later tests, such as terminalTooLow, look for the Chinese texts, so the translator must
        // not stay installed.
        QCoreApplication::removeTranslator(&translator);
    }

    void interruptEndsTheRun()
    {
        // Ctrl+C is a request to end, like termination, when asked for.
        {
            QuitSignalWatch watch(nullptr, true);
            // Must hold before the raise below: with no handler in place, SIGINT's default action
            // would end the test program itself.
            QVERIFY(watch.IsActive());
            QSignalSpy spy(&watch, &QuitSignalWatch::QuitRequested);
            std::raise(SIGINT);
            // Waits with the event loop running, so a request passed on through the loop after the
            // handler has returned is also seen.
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toInt(), int(SIGINT));
        }
        // With a null new action, sigaction only reads the current handler. The block above has
        // closed, so the watch is already destroyed here.
        struct sigaction now {};
        QCOMPARE(sigaction(SIGINT, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_DFL);   // given back when the watch goes

        // A program started in the background ignores interrupts: it still does.
        std::signal(SIGINT, SIG_IGN);
        {
            QuitSignalWatch watch(nullptr, true);
            QSignalSpy spy(&watch, &QuitSignalWatch::QuitRequested);
            std::raise(SIGINT);
            std::raise(SIGTERM);   // termination is still watched
            // SIGINT was raised first, so had it been passed on it would be the first entry. One
            // entry, and that SIGTERM, shows the interrupt stayed ignored.
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toInt(), int(SIGTERM));
        }
        QCOMPARE(sigaction(SIGINT, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        // The handler belongs to the whole process; leaving it ignored would make the rest of the
        // test run deaf to Ctrl+C.
        std::signal(SIGINT, SIG_DFL);
    }

    void terminalTooLow()
    {
        // Five boards on a terminal of four lines: the last two boards and
        // the counters are drawn, and every redraw goes back exactly over them.
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        TerminalReport r(&out, &err, [] { return 80; }, true, [] { return 4; });
        for (int i = 1; i <= 5; ++i)
            r.Started(QString("1-%1").arg(i), "ttyUSB0");
        out.buffer().clear();
        out.seek(0);
        r.Result("1-5", false, "ok", QString());
        const QByteArray drawn = out.data();
        // Three lines on a terminal of four: the line feed after the last one puts the cursor on
        // the fourth row. A fourth drawn line would scroll the screen, and moving up could no
        // longer reach the first.
        QVERIFY(drawn.startsWith("\r\x1b[3A"));
        QCOMPARE(drawn.count('\n'), 3);
        QVERIFY(drawn.contains("1-4") && drawn.contains("1-5") && !drawn.contains("1-3"));
        // The counters cover all five boards, including the three not drawn.
        QVERIFY(drawn.contains("成功 1   失败 0   总共 5"));
    }

    void displayWidth()
    {
        QCOMPARE(TerminalReport::DisplayWidth("abc"), 3);
        QCOMPARE(TerminalReport::DisplayWidth("烧写"), 4);
        // The combining accent adds no column to the letter before it.
        QCOMPARE(TerminalReport::DisplayWidth("e\u0301"), 1);
        QCOMPARE(TerminalReport::Truncated("设备ab", 5), QString("设备a"));
        // The first character fills two columns and the second would make four, so the cut leaves
        // one column unused rather than splitting a wide character.
        QCOMPARE(TerminalReport::Truncated("设备ab", 3), QString("设"));
        QCOMPARE(TerminalReport::Truncated("ab", 10), QString("ab"));
    }
};

// Creates a QCoreApplication, which the translator and the event loop need, without requiring a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHeadlessPieces)
#include "tst_headless_pieces.moc"
