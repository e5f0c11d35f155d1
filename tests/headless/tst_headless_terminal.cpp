// The tool run without a window on a terminal: a detached tmux session of
// fixed size runs it, and its screen is read with capture-pane. One live line
// per board and the counters are drawn in place while it burns.

#include "HeadlessFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace headlessfix;

namespace {

QString Quoted(const QString& s)
{
    QString out = s;
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

class Tmux
{
public:
    Tmux() : strSocket(QStringLiteral("tarvo-headless-%1").arg(QCoreApplication::applicationPid())) {}
    ~Tmux() { Run({"kill-server"}); }

    // tmux itself stays outside the bench: only the tool gets the preload.
    bool Start(const QString& strCommand, int iColumns, int iRows)
    {
        return Run({"new-session", "-d", "-s", "run", "-x", QString::number(iColumns), "-y", QString::number(iRows),
                    strCommand})
            == 0;
    }
    QString Screen() const
    {
        QString strOut;
        // The history too: lines that scrolled away must not be live lines left behind.
        Run({"capture-pane", "-p", "-S", "-5000", "-t", "run"}, &strOut);
        return strOut;
    }

private:
    int Run(const QStringList& args, QString* pOut = nullptr) const
    {
        QProcess p;
        QProcessEnvironment env = NoDisplayEnvironment();
        for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR"})
            env.remove(QLatin1String(name));
        env.insert("LC_ALL", "C.UTF-8");
        p.setProcessEnvironment(env);
        p.start("tmux", QStringList{"-u", "-L", strSocket, "-f", "/dev/null"} + args);
        if (!p.waitForFinished(20000))
            return -1;
        if (pOut)
            *pOut = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    const QString strSocket;
};

QStringList LinesStartingWith(const QString& screen, const QString& prefix)
{
    QStringList out;
    for (const QString& line : screen.split('\n'))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

} // namespace

class TestHeadlessTerminal : public QObject
{
    Q_OBJECT

private slots:
    void liveLines()
    {
        ToolFolder tool;
        QVERIFY(tool.Create());
        tool.SetEmmcRate(192 * 1024);   // a burn of some seconds, to be seen under way

        // The tool's command in the pane: no display, the bench's preload,
        // and its exit status printed when it ends.
        // Qt's plugin loader talks (on other threads as well): its lines go
        // above the live lines and do not spoil them.
        QStringList env{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "QT_DEBUG_PLUGINS=1"};
        for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                 "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env << QString("%1=%2").arg(name, qEnvironmentVariable(name));
        }
        QStringList quoted;
        for (const QString& s : env + QStringList{tool.strExe, "--headless", "--images", tool.strSource, "--boards", "2"})
            quoted << Quoted(s);
        const QString strCommand = "cd " + Quoted(tool.strWork) + " && " + quoted.join(' ')
            + "; echo TOOL-EXIT=$?; sleep 600";
        Tmux tmux;
        QVERIFY(WaitForNoOtherCopy());
        QVERIFY(tmux.Start(strCommand, 120, 40));

        QString screen;
        auto Shows = [&](const std::function<bool(const QString&)>& fn) {
            return WaitFor([&] {
                screen = tmux.Screen();
                return fn(screen);
            });
        };
        QVERIFY2(Shows([](const QString& s) { return s.contains("检测完成") && s.contains("选择VQ7350成功"); }),
                 qPrintable(screen));
        QVERIFY2(Shows([](const QString& s) { return s.contains("成功 0   失败 0   总共 0   等设备可烧写 0/2"); }),
                 qPrintable(screen));

        // The boards, the way the operator adds them.
        QList<bench::VirtualBoard*> boards;
        for (const QString& path : QStringList{"1-1", "1-2"}) {
            bench::BoardOptions o;
            o.usbPath = path;
            o.plugged = false;
            bench::VirtualBoard* b = tool.spBench->addBoard(o);
            b->plugConsole();
            QVERIFY(WaitFor([&] { return b->consoleOpenedByHost(); }));
            b->plugUsb();
            boards << b;
            if (path == "1-1")
                QVERIFY2(Shows([&](const QString& s) {
                             const QStringList l = LinesStartingWith(s, path);
                             return l.size() == 1 && l[0].contains(b->consoleName()) && l[0].contains("可烧写");
                         }),
                         qPrintable(screen));
        }

        // Under way: each board on one line of its own with its port, state
        // and percentage, and the counters below them.
        const QRegularExpression reBurning("^1-[12] +ttyUSB\\d+ +烧写中 +\\d+%  正在烧写\\(\\d+%\\)$");
        QVERIFY2(Shows([&](const QString& s) {
                     const QStringList l1 = LinesStartingWith(s, "1-1"), l2 = LinesStartingWith(s, "1-2");
                     return l1.size() == 1 && l2.size() == 1 && reBurning.match(l1[0]).hasMatch()
                         && reBurning.match(l2[0]).hasMatch() && s.contains("成功 0   失败 0   总共 2   烧写中");
                 }),
                 qPrintable(screen));

        // The end: the final counters and the exit status.
        QVERIFY2(Shows([](const QString& s) { return s.contains("TOOL-EXIT="); }), qPrintable(screen));
        QVERIFY2(screen.contains("TOOL-EXIT=0"), qPrintable(screen));
        for (bench::VirtualBoard* b : boards) {
            const QStringList l = LinesStartingWith(screen, b->usbPath());
            QCOMPARE(l.size(), 1);
            QVERIFY2(l[0].contains("成功") && l[0].contains("100%") && l[0].contains("烧写完成(100%)"), qPrintable(l[0]));
            QVERIFY(HoldsSet(b, false));
        }
        QCOMPARE(LinesStartingWith(screen, "成功 2   失败 0   总共 2").size(), 1);
        QCOMPARE(LinesStartingWith(screen, "成功 ").size(), 1);   // one counters line, ever
        QVERIFY2(screen.contains("QFactoryLoader"), qPrintable(screen));
        QVERIFY2(!screen.contains("\x1b") && !screen.contains("[2K"), qPrintable(screen));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessTerminal)
#include "tst_headless_terminal.moc"
