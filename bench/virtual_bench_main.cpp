// virtual-bench: runs a program on a bench of emulated boards.
//
//   virtual-bench [options] -- <program> [arguments...]
//
// The program runs under umockdev's preload and sees the boards' USB devices
// and consoles as real ones. Commands (from --script, or typed on standard
// input) plug, unplug, reset and fault boards while it runs.
#include "bench/VirtualBench.h"
#include "bench/DemoData.h"
#include "bench/ConsoleProgram.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace bench;

namespace {

const char kHelp[] =
    "Commands (boards by number from 1 or by device path):\n"
    "  status                       list boards and their states\n"
    "  plug <b> | unplug <b>        USB cable (plug = the board enters USB-boot mode)\n"
    "  plug-console <b> | unplug-console <b>\n"
    "  reset <b> [held]             power cycle; 'held' keeps the boot button pressed\n"
    "  button <b> on|off            boot button for the board's next reset\n"
    "  fault <b> <kind> [stage] [index] [count] [delayMs] [text]\n"
    "      kinds: usb-unplug console-unplug crc usage-manual tftp2emmc silent vortal\n"
    "             no-usb-uboot prompt-delay split-marker flood bulk-stall bulk-fail\n"
    "             truncated-marker missing-nul overlong-name traversal-name\n"
    "      stages: rom uboot prompt burn-command burn-image burn-done (default: see API.md)\n"
    "  say <b> <text>               print text on the board's console\n"
    "  add <path> [chip]            add a board\n"
    "  wait <ms>                    (scripts) pause\n"
    "  quit                         stop the program and leave\n";

// stage is the default for this kind, used when the fault command names no stage.
struct FaultName { const char* name; FaultKind kind; Stage stage; };
// exec() scans this table for the kind word, so a new kind needs a row here and a mention in
// kHelp, which is written by hand. For example, "fault 1 crc" with no stage arms CrcVerifyFailed
// at Stage::BurnImage.
const FaultName kFaults[] = {
    {"usb-unplug", FaultKind::UsbUnplug, Stage::Prompt},
    {"console-unplug", FaultKind::ConsoleUnplug, Stage::Prompt},
    {"crc", FaultKind::CrcVerifyFailed, Stage::BurnImage},
    {"usage-manual", FaultKind::UsageManual, Stage::BurnCommand},
    {"tftp2emmc", FaultKind::Tftp2emmc, Stage::BurnCommand},
    {"silent", FaultKind::SilentAfterBurnCmd, Stage::BurnCommand},
    {"vortal", FaultKind::VortalPrompt, Stage::BurnCommand},
    {"no-usb-uboot", FaultKind::NoUsbUBootBanner, Stage::UBootBoot},
    {"prompt-delay", FaultKind::PromptDelay, Stage::UBootBoot},
    {"split-marker", FaultKind::SplitMarker, Stage::UBootBoot},
    {"flood", FaultKind::ConsoleFlood, Stage::Prompt},
    {"bulk-stall", FaultKind::BulkStall, Stage::BurnImage},
    {"bulk-fail", FaultKind::BulkFail, Stage::BurnImage},
    {"truncated-marker", FaultKind::TruncatedMarker, Stage::Rom},
    {"missing-nul", FaultKind::MissingNul, Stage::Rom},
    {"overlong-name", FaultKind::OverlongName, Stage::Rom},
    {"traversal-name", FaultKind::TraversalName, Stage::Rom},
};

// Leaves *out untouched for an unknown name. The names are the ones kHelp lists, and they match
// only in lower case.
bool stageFromName(const QString& s, Stage* out)
{
    const QMap<QString, Stage> m{{"rom", Stage::Rom},
                                 {"uboot", Stage::UBootBoot},
                                 {"prompt", Stage::Prompt},
                                 {"burn-command", Stage::BurnCommand},
                                 {"burn-image", Stage::BurnImage},
                                 {"burn-done", Stage::BurnDone}};
    if (!m.contains(s))
        return false;
    *out = m.value(s);
    return true;
}

// Runs the program under test and carries out bench commands on the boards while it runs. It works
// in the main thread from event loop callbacks, so a command that blocks also holds up the script,
// standard input and the state watch. The bench pointer is borrowed: main creates the bench first,
// so it outlives this object.
class Launcher : public QObject {
public:
    Launcher(VirtualBench* vb, QStringList program) : vb(vb), program(std::move(program)) {}

    // Goes to stderr, so bench messages stay out of the standard output that the program shares
    // with the bench.
    void say(const QString& line) { fprintf(stderr, "[bench] %s\n", qPrintable(line)); }

    // Tries a number from 1 first, then a device path: "2" gives all[1], while "1-1.2" is not a
    // number and goes to the path lookup. A number out of range is looked up as a path too.
    VirtualBoard* boardRef(const QString& ref)
    {
        bool ok = false;
        int n = ref.toInt(&ok);
        QVector<VirtualBoard*> all = vb->boards();
        if (ok && n >= 1 && n <= all.size())
            return all[n - 1];
        return vb->board(ref);
    }

    // Executes one command; returns the pause it asks for (ms), or -1.
    int exec(const QString& raw)
    {
        // Blank lines and lines starting with # count as done, which allows comments in scripts.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            return -1;
        QStringList w = line.split(' ', Qt::SkipEmptyParts);
        const QString cmd = w.takeFirst();
        // A missing or unreadable number gives 0, which is still a pause: the script goes back to
        // the event loop once before its next line.
        if (cmd == QLatin1String("wait"))
            return w.isEmpty() ? 0 : w[0].toInt();
        if (cmd == QLatin1String("help")) {
            fputs(kHelp, stderr);
            return -1;
        }
        if (cmd == QLatin1String("quit")) {
            quit(0);
            return -1;
        }
        if (cmd == QLatin1String("status")) {
            // Counts in the order of vb->boards(), the same list boardRef() indexes, so a number
            // shown here can be used in a command.
            int i = 1;
            for (VirtualBoard* b : vb->boards())
                say(QStringLiteral("%1 %2 console %3 state %4 answers %5 eMMC %6 errors %7")
                        .arg(i++)
                        .arg(b->usbPath(), b->consoleLocation(), stateName(b->state()))
                        .arg(b->answers().size())
                        .arg(b->emmc().size())
                        .arg(b->errors().join(QStringLiteral("; "))));
            return -1;
        }
        if (cmd == QLatin1String("add") && !w.isEmpty()) {
            // Used when the command gives no chip word.
            Chip chip = Chip::VQ7350;
            if (w.size() > 1)
                chipFromName(w[1], &chip);
            vb->addBoard(w[0], chip);
            say(QStringLiteral("added %1").arg(w[0]));
            return -1;
        }
        // The commands below act on a board. Taking its reference off the list leaves w[0] as the
        // first argument after the board. A mistyped command without a valid board ends here too,
        // hence the wording of the message.
        VirtualBoard* b = w.isEmpty() ? nullptr : boardRef(w.takeFirst());
        if (!b) {
            say(QStringLiteral("unknown command or board: %1 (try help)").arg(line));
            return -1;
        }
        // Optional words are compared exactly: "reset 1" passes false and only "reset 1 held"
        // passes true, and "button 1" with anything but "on" releases the button. The text of
        // "say" was split at spaces and is joined with single ones, so runs of spaces shrink to
        // one.
        if (cmd == QLatin1String("plug"))
            b->plugUsb();
        else if (cmd == QLatin1String("unplug"))
            b->unplugUsb();
        else if (cmd == QLatin1String("plug-console"))
            b->plugConsole();
        else if (cmd == QLatin1String("unplug-console"))
            b->unplugConsole();
        else if (cmd == QLatin1String("reset"))
            b->powerCycle(!w.isEmpty() && w[0] == QLatin1String("held"));
        else if (cmd == QLatin1String("button"))
            b->setBootButtonHeld(!w.isEmpty() && w[0] == QLatin1String("on"));
        else if (cmd == QLatin1String("say"))
            b->print(w.join(' ').toUtf8() + "\r\n");
        else if (cmd == QLatin1String("fault") && !w.isEmpty()) {
            // Stays null when no row matches, which is reported before any fault is built.
            const FaultName* fn = nullptr;
            for (const FaultName& f : kFaults)
                if (w[0] == QLatin1String(f.name))
                    fn = &f;
            if (!fn) {
                say(QStringLiteral("unknown fault %1").arg(w[0]));
                return -1;
            }
            // The words are positional, so a later one can only be given with those before it.
            // "fault 2 bulk-stall burn-image 3 1 500" leaves w with five words and sets index 3,
            // count 1 and delayMs 500. Fields without a word keep the defaults of Fault.
            Fault f;
            f.kind = fn->kind;
            f.stage = fn->stage;
            // The call replaces the table's stage when a stage word is present. A wrong word ends
            // the command before the board gets a fault.
            if (w.size() > 1 && !stageFromName(w[1], &f.stage)) {
                say(QStringLiteral("unknown stage %1").arg(w[1]));
                return -1;
            }
            if (w.size() > 2)
                f.index = w[2].toInt();
            if (w.size() > 3)
                f.count = w[3].toInt();
            if (w.size() > 4)
                f.delayMs = w[4].toInt();
            // The text is all that remains, so it may contain spaces.
            if (w.size() > 5)
                f.text = w.mid(5).join(' ').toUtf8();
            if (f.kind == FaultKind::SplitMarker && f.text.isEmpty())
                f.text = "USB U-Boot";
            // Zero stands for "not given" here, so an explicit 0 also becomes 12000 ms.
            if (f.kind == FaultKind::PromptDelay && f.delayMs == 0)
                f.delayMs = 12000;
            // Tests the number of words and not the value: with three or fewer no count was given.
            // An explicit count of 0 is therefore kept, unlike the delay above.
            if (f.kind == FaultKind::VortalPrompt && w.size() <= 3)
                f.count = 2;
            b->addFault(f);
        } else {
            say(QStringLiteral("unknown command: %1 (try help)").arg(line));
            return -1;
        }
        // Reached only after a board command was passed on, since the error branches return
        // earlier.
        say(QStringLiteral("%1 %2: done").arg(cmd, b->usbPath()));
        return -1;
    }

    void runScript(QStringList lines)
    {
        script = std::move(lines);
        nextScriptLine();
    }

    // Runs lines until one asks for a pause, then returns and lets a timer continue. The event
    // loop keeps running during a wait, so the boards, the program and standard input go on
    // working. With "plug 1", "wait 500", "unplug 1", the first two run in one call and the third
    // about 500 ms later.
    void nextScriptLine()
    {
        while (!script.isEmpty()) {
            int pause = exec(script.takeFirst());
            // Zero counts as a pause; only negative values go straight on to the next line.
            if (pause >= 0) {
                QTimer::singleShot(pause, this, [this] { nextScriptLine(); });
                return;
            }
        }
    }

    // Called by stdinNotifier when descriptor 0 is readable. It reads once per call, and input
    // left over makes the notifier fire again, so it does not block waiting for more.
    void readStdin()
    {
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof(buf));
        // At end of input the descriptor stays readable, so without disabling the notifier this
        // would be called over and over.
        if (n <= 0) {
            stdinNotifier->setEnabled(false);
            return;
        }
        // A read can end in the middle of a line. After "status\nplug" the loop runs "status" and
        // keeps "plug" until its newline arrives.
        pendingInput.append(buf, int(n));
        int nl;
        while ((nl = pendingInput.indexOf('\n')) >= 0) {
            // Decoding whole lines, not single reads, keeps a UTF-8 character intact when its
            // bytes arrive in two reads.
            const QString line = QString::fromUtf8(pendingInput.left(nl));
            pendingInput.remove(0, nl + 1);
            int pause = exec(line);
            (void)pause;   // interactive: no pauses
        }
    }

    // Polled by the timer in main, so a state that comes and goes between two polls is not
    // reported.
    void watchStates()
    {
        QVector<VirtualBoard*> all = vb->boards();
        for (VirtualBoard* b : all) {
            BoardState s = b->state();
            // The contains() test makes a board's first state count as a change, including that of
            // a board added by command.
            if (!last.contains(b) || last[b] != s) {
                last[b] = s;
                say(QStringLiteral("%1: %2").arg(b->usbPath(), stateName(s)));
            }
        }
    }

    bool start()
    {
        // The program gets a copy of the bench's environment. main has normally put the preload
        // there already, so the insert below matters only if it is absent; other preloaded
        // libraries are kept after it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString preload = env.value(QStringLiteral("LD_PRELOAD"));
        if (!preload.contains(QLatin1String("umockdev-preload")))
            env.insert(QStringLiteral("LD_PRELOAD"),
                       QStringLiteral("libumockdev-preload.so.0") + (preload.isEmpty() ? QString() : QStringLiteral(":") + preload));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // In interactive mode the bench reads standard input itself, so the program gets the null
        // device and cannot take the commands. This is why interactive must be set before start()
        // is called.
        if (interactive)
            child.setStandardInputFile(QProcess::nullDevice());
        else
            child.setInputChannelMode(QProcess::ForwardedInputChannel);
        connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this](int code, QProcess::ExitStatus st) {
                    // The program's exit code becomes the bench's: 3 is passed on as 3. After a
                    // crash the message shows -1 and the bench exits with 1.
                    say(QStringLiteral("program ended (%1)").arg(st == QProcess::NormalExit ? code : -1));
                    QCoreApplication::exit(st == QProcess::NormalExit ? code : 1);
                });
        // The arguments go to the program as a list, without a shell, so spaces and quotes in them
        // need no escaping.
        child.start(program.first(), program.mid(1));
        if (!child.waitForStarted(10000)) {
            say(QStringLiteral("cannot start %1: %2").arg(program.first(), child.errorString()));
            return false;
        }
        return true;
    }

    // Asks the program to end, and kills it if it is still running after 5 seconds. The exit call
    // comes last because the finished handler can run inside waitForFinished() and request a
    // different code.
    void quit(int code)
    {
        if (child.state() != QProcess::NotRunning) {
            child.terminate();
            if (!child.waitForFinished(5000))
                child.kill();
        }
        QCoreApplication::exit(code);
    }

    VirtualBench* vb;
    QStringList program;
    QProcess child;
    // Script lines not yet run; exec() gets them from the front.
    QStringList script;
    // Bytes read from standard input after the last complete line.
    QByteArray pendingInput;
    // Null unless main runs in interactive mode; the launcher is its parent and deletes it.
    QSocketNotifier* stdinNotifier = nullptr;
    bool interactive = false;
    // The state last reported for each board, so that watchStates() prints changes only.
    QMap<VirtualBoard*, BoardState> last;
};

// main calls this only for boards created with ubootModel off, so that the program takes the place
// of the built-in console model.
void attachConsoleProgram(VirtualBoard* b, const QString& command, QObject* parent)
{
    new ConsoleProgram(b, command, parent);
}

} // namespace

// The order matters: the re-run under the preload comes before any Qt object, the boards exist
// before the program starts, and commands run only after it has started. Setup errors return 2, a
// failed --make-demo returns 1, and otherwise the code given to QCoreApplication::exit() is
// returned.
int main(int argc, char** argv)
{
    // The bench itself runs under the preload too: its uevents are sent
    // through the emulated /sys. Re-run this program with it if needed.
    const char* pre = getenv("LD_PRELOAD");
    // The second run finds the name in LD_PRELOAD and goes on, which stops the re-run from
    // repeating.
    if (!pre || !strstr(pre, "umockdev-preload")) {
        // Libraries already listed are kept: "a.so" becomes "libumockdev-preload.so.0:a.so".
        QByteArray v = QByteArray("libumockdev-preload.so.0") + (pre && *pre ? QByteArray(":") + pre : QByteArray());
        setenv("LD_PRELOAD", v.constData(), 1);
        // /proc/self/exe is the running binary itself, whatever argv[0] or the current directory
        // says. execv returns only on failure.
        execv("/proc/self/exe", argv);
        perror("virtual-bench: cannot re-run under the umockdev preload");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virtual-bench"));
    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral(
        "Runs a program on a bench of emulated VQ73x0 boards (USB boot ROM, USB U-Boot console, eMMC)."));
    cl.addHelpOption();
    cl.addOptions({
        {"boards", "Number of boards (default 1).", "n", "1"},
        {"chip", "Chip type of the boards: VQ7310, VQ7330 or VQ7350 (default VQ7350).", "chip", "VQ7350"},
        {"paths", "Comma-separated device paths (default 1-1.1, 1-1.2, ...).", "paths"},
        {"images", "The tool's images folder, for checking the answers (default: images/ beside the program).", "dir"},
        {"emmc-rate", "Emulated eMMC write rate in MB/s (default unlimited).", "mbps", "0"},
        {"console-delay", "Pause between console chunks in ms (default 5).", "ms", "5"},
        {"boot-delay", "Pause before the U-Boot banner in ms (default 300).", "ms", "300"},
        {"boot-held", "Boards come back in USB-boot mode after a reset."},
        {"unplugged", "Add the boards unplugged (plug them with commands)."},
        {"serial-ports", "Plain serial ports to add (default 0).", "n", "0"},
        {"foreign", "A foreign USB device, ids in hex, e.g. 1-9:046d:c077.", "path:vid:pid"},
        {"script", "Run commands from this file.", "file"},
        {"interactive", "Read commands from standard input."},
        {"console-exec", "Hand a board's console to a program: <board>=<shell command>.", "board=command"},
        {"make-demo", "Write demo boot-loader sets into <dir>/images/UBoot_SDK and a demo image set into <dir>/demo-emmc, then exit.", "dir"},
    });
    cl.addPositionalArgument(QStringLiteral("program"), QStringLiteral("Program to run, after --."));
    cl.process(app);

    // Handled before the program check, because writing demo data needs no program.
    if (cl.isSet("make-demo")) {
        const QString dir = cl.value("make-demo");
        QString err;
        // The second set is written only if the first succeeded, so err belongs to the step that
        // failed.
        if (!writeShippedBootLoaderSets(dir + QStringLiteral("/images"), &err)
            || !writeImageSet(dir + QStringLiteral("/demo-emmc"), 4, &err)) {
            fprintf(stderr, "virtual-bench: %s\n", qPrintable(err));
            return 1;
        }
        printf("demo data written below %s\n", qPrintable(dir));
        return 0;
    }
    const QStringList program = cl.positionalArguments();
    if (program.isEmpty()) {
        fprintf(stderr, "virtual-bench: no program given (virtual-bench [options] -- <program>)\n");
        return 2;
    }

    BenchSettings s;
    s.imagesDir = cl.value("images");
    if (s.imagesDir.isEmpty()) {
        // For the program /opt/tool/app this tries /opt/tool/images. If that is no directory,
        // imagesDir stays empty.
        const QString guess = QFileInfo(program.first()).absolutePath() + QStringLiteral("/images");
        if (QFileInfo(guess).isDir())
            s.imagesDir = guess;
    }
    // A megabyte is 1,000,000 bytes here, so 2.5 gives 2500000. The default 0 is passed on as 0.
    s.emmcBytesPerSecond = qint64(cl.value("emmc-rate").toDouble() * 1e6);
    s.consoleChunkDelayMs = cl.value("console-delay").toInt();
    s.bootDelayMs = cl.value("boot-delay").toInt();
    VirtualBench vb(s);
    if (!vb.isValid()) {
        fprintf(stderr, "virtual-bench: %s\n", qPrintable(vb.errorString()));
        return 2;
    }

    Chip chip = Chip::VQ7350;
    if (!chipFromName(cl.value("chip"), &chip)) {
        fprintf(stderr, "virtual-bench: unknown chip %s\n", qPrintable(cl.value("chip")));
        return 2;
    }
    QStringList paths = cl.value("paths").split(',', Qt::SkipEmptyParts);
    // The larger of --boards and the number of paths wins. Two paths with --boards 3 get a third
    // made from i = 2, "1-1.3"; after four ports the hub number goes up, so i = 4 gives "1-2.1".
    const int n = qMax(cl.value("boards").toInt(), paths.size());
    for (int i = paths.size(); i < n; ++i)
        paths << QStringLiteral("1-%1.%2").arg(1 + i / 4).arg(1 + i % 4);

    // Boards handed to external console programs.
    QMap<QString, QString> consoleExec;
    for (const QString& entry : cl.values("console-exec")) {
        // Splits at the first '=', so the shell command may contain more of them. Entries without
        // a board before the '=' are skipped.
        int eq = entry.indexOf('=');
        if (eq > 0)
            consoleExec[entry.left(eq)] = entry.mid(eq + 1);
    }
    Launcher launcher(&vb, program);
    for (int i = 0; i < paths.size(); ++i) {
        BoardOptions o;
        o.usbPath = paths[i];
        o.productId = productIdOf(chip);
        o.bootButtonHeld = cl.isSet("boot-held");
        o.plugged = !cl.isSet("unplugged");
        // An entry under the board's path takes precedence over one under its number, counted from
        // 1.
        QString cmd = consoleExec.value(paths[i], consoleExec.value(QString::number(i + 1)));
        o.ubootModel = cmd.isEmpty();
        VirtualBoard* b = vb.addBoard(o);
        if (!b) {
            fprintf(stderr, "virtual-bench: cannot add board %s\n", qPrintable(paths[i]));
            return 2;
        }
        if (!cmd.isEmpty())
            attachConsoleProgram(b, cmd, &launcher);
        launcher.say(QStringLiteral("board %1 at %2, console %3").arg(i + 1).arg(b->usbPath(), b->consoleLocation()));
    }
    for (int i = 0; i < cl.value("serial-ports").toInt(); ++i)
        launcher.say(QStringLiteral("serial port %1").arg(vb.addSerialPort()->systemLocation()));
    for (const QString& entry : cl.values("foreign")) {
        // "1-9:046d:c077" gives path 1-9 and the ids 0x046d and 0xc077. Entries without exactly
        // three parts are skipped.
        const QStringList f = entry.split(':');
        if (f.size() == 3)
            vb.addForeignUsbDevice(f[0], quint16(f[1].toUInt(nullptr, 16)), quint16(f[2].toUInt(nullptr, 16)));
    }

    // Must precede start(), which chooses the program's standard input by it.
    launcher.interactive = cl.isSet("interactive");
    if (!launcher.start())
        return 2;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &launcher, [&launcher] { launcher.watchStates(); });
    watch.start(250);
    // Lines up to the first pause run right here, before the event loop; the rest follow from
    // timers. An unreadable script is reported and the bench goes on without it.
    if (cl.isSet("script")) {
        QFile f(cl.value("script"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            launcher.say(QStringLiteral("cannot read %1").arg(f.fileName()));
        } else {
            launcher.runScript(QString::fromUtf8(f.readAll()).split('\n'));
        }
    }
    if (cl.isSet("interactive")) {
        launcher.stdinNotifier = new QSocketNotifier(0, QSocketNotifier::Read, &launcher);
        QObject::connect(launcher.stdinNotifier, &QSocketNotifier::activated, &launcher,
                         [&launcher] { launcher.readStdin(); });
        launcher.say(QStringLiteral("type 'help' for commands"));
    }
    return app.exec();
}
