// The bench as QSerialPort, libudev and a plain libusb client see it together:
// consoles listed and opened, the U-Boot dialogue, a whole burn, reset, and
// the uevents of plugging and unplugging.
#include "bench/VirtualBench.h"
#include "bench/DemoData.h"
#include "bench/ConsoleProgram.h"
#include "UsbTestClient.h"

#include <QtTest>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <libudev.h>
#include <poll.h>
#include <libusb.h>

#include <atomic>
#include <thread>

using namespace bench;

namespace {

// Answers a board's USB requests on a thread of its own, as a host would.
class Host {
public:
    // Path and root are copied into members, and the thread reads them through this->, because the
    // constructor's references may be gone while it still runs.
    Host(const QString& root, const QString& path) : root(root), path(path)
    {
        // Started in the constructor's body, when all members, the stop flag included, are
        // initialised.
        th = std::thread([this] {
            UsbTestClient usb;
            while (!stop) {
                // The board may not be plugged yet, or may have just left the bus, so a failed
                // open is simply tried again 20 ms later.
                if (!usb.isOpen() && !usb.open(this->path)) {
                    QThread::msleep(20);
                    continue;
                }
                int st = 0;
                // The short time-out lets the loop look at the stop flag about five times a second
                // while the board is silent.
                QByteArray pkt = usb.readIn(200, &st);
                // A time-out only means that the board had nothing to say. Other errors drop the
                // handle, so a board that was unplugged and comes back is opened afresh on a later
                // round.
                if (st != 0 && st != LIBUSB_ERROR_TIMEOUT) {
                    usb.close();
                    continue;
                }
                for (const auto& r : UsbTestClient::parse(pkt)) {
                    // The result is not looked at: served counts the requests handled, not the
                    // answers that got through. A test learns from the board's state whether the
                    // answers were accepted.
                    usb.answer(r, this->root, this->path, &last);
                    ++served;
                }
            }
        });
    }
    // Sets the flag before joining, or the thread would never end. The wait lasts as long as the
    // read or answer in progress, so a Host must be destroyed before the bench whose board it
    // serves; the tests declare it after the bench for that.
    ~Host()
    {
        stop = true;
        th.join();
    }
    std::atomic<int> served{0};

private:
    QString root, path;
    // The size of the last file sent, for request 0x07. It is kept here and not in the client, so
    // closing and reopening the device does not reset it.
    quint32 last = 0;
    std::atomic<bool> stop{false};
    std::thread th;
};

// Enumerates the ports anew on each call, so the result follows plugging and unplugging.
bool listed(const QString& name)
{
    for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
        if (i.portName() == name)
            return true;
    return false;
}

// Appends to *all and searches the whole of it, so text split over several reads is still found.
// What is already in *all counts too: clear it before waiting for a text that may have come
// earlier. Running out of time is not reported, so the caller has to check the text. The deadline
// is tested between waits of 100 ms and can be overrun by about that much.
QByteArray readUntil(QSerialPort& port, const QByteArray& text, int timeoutMs, QByteArray* all)
{
    QElapsedTimer t;
    t.start();
    while (!all->contains(text) && t.elapsed() < timeoutMs) {
        if (port.waitForReadyRead(100))
            all->append(port.readAll());
    }
    return *all;
}

// True while a process of that pid exists and is not a zombie.
bool ProcessAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the process name, which stands in parentheses and may itself hold
    // spaces or a ')'. In "42 (a) b) Z 1" the last ')' is at index 8 and the state at index 10.
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

// Each test builds its own bench, so no board, port or fault carries over from one to the next;
// they share only the image files. A slot ending in _data supplies the rows for the slot of the
// same name, which runs once per row.
class TestBenchConsole : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyBenchListsNoPort();
    void portsAreListedAndCarryBytes();
    void twelveBoardsAreSeen();
    void wholeBurnOverUsbAndConsole();
    void resetDropsOffUsb_data();
    void resetDropsOffUsb();
    void udevMonitorSeesPlugAndUnplug();
    void heldPortIsBusy();
    void faultsShowOnConsole_data();
    void faultsShowOnConsole();
    void splitMarkerArrivesInTwoChunks();
    void consoleProgramPlaysWhileBooted();

private:
    // Owns the directory the images are written to and removes it when the test object is
    // destroyed.
    QTemporaryDir tmp;
    QString images;
};

// Runs once before the tests; if a check fails here, Qt Test runs none of them.
void TestBenchConsole::initTestCase()
{
    QVERIFY(tmp.isValid());
    images = tmp.filePath(QStringLiteral("images"));
    QVERIFY(writeBootLoaderSet(images, Chip::VQ7350));
    // The burn command "l2emmc eMMCimg" names this subdirectory.
    QVERIFY(writeImageSet(images + QStringLiteral("/eMMCimg")));
}

void TestBenchConsole::emptyBenchListsNoPort()
{
    VirtualBench bench;
    // The counts are absolute, so the test also shows that serial ports of the machine it runs on
    // do not get into the list.
    QCOMPARE(QSerialPortInfo::availablePorts().size(), 0);
    VirtualSerialPort* p = bench.addSerialPort();
    QCOMPARE(QSerialPortInfo::availablePorts().size(), 1);
    p->unplug();
    QCOMPARE(QSerialPortInfo::availablePorts().size(), 0);
}

void TestBenchConsole::portsAreListedAndCarryBytes()
{
    VirtualBench bench;
    BoardOptions o;
    o.usbPath = QStringLiteral("1-3.2");
    // With the model off, the test's own writes are the only console text, which the exact
    // comparisons below depend on.
    o.ubootModel = false;
    VirtualBoard* b = bench.addBoard(o);
    VirtualSerialPort* p = bench.addSerialPort();
    QVERIFY(listed(b->consoleName()));
    QVERIFY(listed(p->portName()));
    QVERIFY(b->consoleName() != p->portName());

    QSerialPort port;
    port.setPortName(b->consoleName());
    port.setBaudRate(115200);
    QVERIFY(!b->consoleOpenedByHost());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    QVERIFY(b->consoleOpenedByHost());
    // Opening one port must not mark the other as opened.
    QVERIFY(!p->openedByHost());
    // CR, LF, NUL and 0xFF are bytes that a terminal line not in raw mode may translate or act on.
    // The length is given because a plain string would end at the NUL: 11 bytes, of which the last
    // two serve as the end mark for the read.
    const QByteArray raw("ab\r\ncd\0ef\xff\r", 11);
    b->writeConsole(raw);
    QByteArray got;
    readUntil(port, QByteArray("\xff\r", 2), 3000, &got);
    QCOMPARE(got, raw);
    port.write("help\n");
    QVERIFY(port.waitForBytesWritten(3000));
    QVERIFY(b->waitForConsoleReceived("help\n", 3000));

    // Closed and opened again, the line carries bytes both ways again.
    port.close();
    QTest::qWait(50);
    // The same QSerialPort object is used again, so the bench has to cope with a line whose host
    // end was closed and then reopened.
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("again\n");
    QVERIFY(port.waitForBytesWritten(3000));
    QVERIFY(b->waitForConsoleReceived("again\n", 3000));
    b->writeConsole("back");
    // The comparison is with the whole buffer, so the earlier bytes have to go.
    got.clear();
    readUntil(port, "back", 3000, &got);
    QCOMPARE(got, QByteArray("back"));
}

void TestBenchConsole::twelveBoardsAreSeen()
{
    VirtualBench bench;
    QStringList paths, consoles;
    for (int i = 0; i < 12; ++i) {
        // Spreads the boards over two buses and two hubs: i = 0 gives 1-2.1, i = 7 gives 2-2.8, i
        // = 8 gives 1-3.1 and i = 11 gives 2-3.4. No path comes up twice.
        VirtualBoard* b = bench.addBoard(QStringLiteral("%1-%2.%3").arg(1 + i % 2).arg(2 + i / 8).arg(1 + i % 8),
                                         Chip::VQ7330);
        paths << b->usbPath();
        consoles << b->consoleName();
    }
    UsbTestClient usb;
    int boards = 0;
    // Matching ids and path keeps any other device on the bus out of the count.
    for (const auto& d : usb.list())
        if (d.vid == kBoardVendorId && d.pid == productIdOf(Chip::VQ7330) && paths.contains(d.path))
            ++boards;
    QCOMPARE(boards, 12);
    int ports = 0;
    for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
        if (consoles.contains(i.portName()))
            ++ports;
    QCOMPARE(ports, 12);
}

void TestBenchConsole::wholeBurnOverUsbAndConsole()
{
    BenchSettings s;
    // The board is given the same directory that the host serves from, so the answers match what
    // it expects.
    s.imagesDir = images;
    VirtualBench bench(s);
    VirtualBoard* b = bench.addBoard(QStringLiteral("2-4.1"), Chip::VQ7350);
    QSerialPort port;
    port.setPortName(b->consoleName());
    port.setBaudRate(115200);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Declared after the bench and the port, so its thread has ended before either of them is
    // destroyed. From here on the boot requests are answered, and the board works its way to the
    // prompt.
    Host host(images, QStringLiteral("2-4.1"));
    QByteArray text;
    readUntil(port, "=> ", 10000, &text);
    QVERIFY2(text.contains("USB U-Boot"), text.constData());
    QVERIFY(text.contains("Err:   serial"));
    QCOMPARE(b->state(), BoardState::Prompt);

    // Drops the boot text, so that the checks and the count below see the burn's output only.
    text.clear();
    // The command goes over the console, while the images it needs are fetched over USB from the
    // host thread.
    port.write("l2emmc eMMCimg\n");
    readUntil(port, "CMD_PART: list2emmc success", 20000, &text);
    QVERIFY2(text.contains("CMD_PART: list2emmc success"), text.constData());
    QCOMPARE(text.count("write image data success!"), 4);   // three images and the format step
    // The last console line can be read before the board's state has changed, so the state is
    // polled.
    QTRY_COMPARE(b->state(), BoardState::BurnDone);
    QVERIFY(b->emmcHolds(QStringLiteral("sd1"), QStringLiteral("boot.subimg")));
    QVERIFY(b->emmcHolds(QStringLiteral("sd2"), QStringLiteral("devinfo.subimg")));
    QVERIFY(b->emmcHolds(QStringLiteral("sd3"), QStringLiteral("system.subimg")));
    // The last entry is the format step on sd4, which has no image of its own.
    QVERIFY(b->emmc().last().formatted);
    QCOMPARE(b->emmc().last().device, QStringLiteral("sd4"));
    QVERIFY2(b->errors().isEmpty(), qPrintable(b->errors().join('\n')));
    QCOMPARE(b->burnCommands(), 1);
}

void TestBenchConsole::resetDropsOffUsb_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("boot button held") << true;
    QTest::newRow("normal boot") << false;
}

// A reset with the boot button held brings the board back to its ROM and keeps it on USB; without
// the button it boots normally and leaves the bus.
void TestBenchConsole::resetDropsOffUsb()
{
    QFETCH(bool, held);
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("1-7");
    o.bootButtonHeld = held;
    VirtualBoard* b = bench.addBoard(o);
    QSerialPort port;
    port.setPortName(b->consoleName());
    QVERIFY(port.open(QIODevice::ReadWrite));
    QByteArray text;
    {
        // The host has to be gone before the reset. Were it still answering, the ROM that starts
        // again in the first row would be served and move on, and RomWaiting might never be seen.
        Host host(images, QStringLiteral("1-7"));
        readUntil(port, "=> ", 10000, &text);
        QCOMPARE(b->state(), BoardState::Prompt);
    }
    port.write("reset\n");
    QVERIFY(port.waitForBytesWritten(3000));
    QTRY_COMPARE(b->state(), held ? BoardState::RomWaiting : BoardState::NormalBoot);
    QCOMPARE(b->resets(), 1);
    UsbTestClient usb;
    bool onUsb = false;
    // Any device at this path counts; the ids are not compared.
    for (const auto& d : usb.list())
        onUsb = onUsb || d.path == QLatin1String("1-7");
    QCOMPARE(onUsb, held);
}

void TestBenchConsole::udevMonitorSeesPlugAndUnplug()
{
    VirtualBench bench;
    // Added before the monitor listens, so the board's first plugging does not show up among the
    // events.
    VirtualBoard* b = bench.addBoard(QStringLiteral("1-3.3"), Chip::VQ7310);
    udev* u = udev_new();
    udev_monitor* mon = udev_monitor_new_from_netlink(u, "udev");
    QVERIFY(mon);
    // A device passes when it matches either of the two filters. They are set before receiving is
    // enabled, so no unfiltered event gets queued.
    udev_monitor_filter_add_match_subsystem_devtype(mon, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device");
    QCOMPARE(udev_monitor_enable_receiving(mon), 0);
    const int fd = udev_monitor_get_fd(mon);
    // Collects events until there are two or the time is up. A step that causes a single event
    // therefore takes the full time-out, and the callers look for their event anywhere in the
    // list.
    auto next = [&](int timeoutMs) {
        QStringList r;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Waits in slices of 100 ms, so the deadline is checked even when nothing arrives.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            udev_device* d = udev_monitor_receive_device(mon);
            // The socket can be readable for an event that the filters then reject, and no device
            // comes back.
            if (!d)
                continue;
            // Builds lines such as "add usb 1-3.3". The strings belong to the device, so they are
            // copied before it is released.
            r << QString::fromUtf8(udev_device_get_action(d)) + QLatin1Char(' ')
                     + QString::fromUtf8(udev_device_get_subsystem(d)) + QLatin1Char(' ')
                     + QString::fromUtf8(udev_device_get_sysname(d));
            udev_device_unref(d);
            if (r.size() >= 2)
                break;
        }
        return r;
    };
    const QString tty = b->consoleName();
    // Console and USB are pulled and plugged one at a time, so each step is checked for an event
    // of its own subsystem.
    b->unplugConsole();
    QStringList ev = next(3000);
    QVERIFY2(ev.contains(QStringLiteral("remove tty ") + tty), qPrintable(ev.join(", ")));
    QVERIFY(!listed(tty));
    b->plugConsole();
    ev = next(3000);
    QVERIFY2(ev.contains(QStringLiteral("add tty ") + tty), qPrintable(ev.join(", ")));
    QVERIFY(listed(tty));
    b->unplugUsb();
    ev = next(3000);
    QVERIFY2(ev.contains(QStringLiteral("remove usb 1-3.3")), qPrintable(ev.join(", ")));
    b->plugUsb();
    ev = next(3000);
    QVERIFY2(ev.contains(QStringLiteral("add usb 1-3.3")), qPrintable(ev.join(", ")));
    udev_monitor_unref(mon);
    udev_unref(u);
}

void TestBenchConsole::heldPortIsBusy()
{
    VirtualBench bench;
    VirtualSerialPort* p = bench.addSerialPort();
    // Gives false also for a port that is not listed.
    auto busy = [p] {
        for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
            if (i.portName() == p->portName())
                return i.isBusy();
        return false;
    };
    QVERIFY(!busy());
    p->setHeldByOtherProgram(true);
    QVERIFY(busy());
    QSerialPort port;
    port.setPortName(p->portName());
    // While another program holds the port the open must fail; the same QSerialPort object must
    // then succeed once it is released.
    QVERIFY(!port.open(QIODevice::ReadWrite));
    p->setHeldByOtherProgram(false);
    QVERIFY(!busy());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

// A row gives the fault (kind, stage, index), whether the burn command is sent, a text that must
// appear, one that must not, and the board's final state. The enums travel as int and are cast
// back in the test.
void TestBenchConsole::faultsShowOnConsole_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("burn");
    QTest::addColumn<QByteArray>("expect");
    QTest::addColumn<QByteArray>("absent");
    QTest::addColumn<int>("state");
    QTest::newRow("vortal") << int(FaultKind::VortalPrompt) << int(Stage::BurnCommand) << 0 << true
                            << QByteArray("Vortal>") << QByteArray("list2emmc") << int(BoardState::Prompt);
    QTest::newRow("usage manual") << int(FaultKind::UsageManual) << int(Stage::BurnCommand) << 0 << true
                                  << QByteArray("usage manual") << QByteArray("write image") << int(BoardState::BurnFailed);
    QTest::newRow("tftp2emmc") << int(FaultKind::Tftp2emmc) << int(Stage::BurnCommand) << 0 << true
                               << QByteArray("tftp2emmc") << QByteArray("write image") << int(BoardState::BurnFailed);
    QTest::newRow("crc at the third image") << int(FaultKind::CrcVerifyFailed) << int(Stage::BurnImage) << 4 << true
                                            << QByteArray("CRC verify failed") << QByteArray("CMD_PART") << int(BoardState::BurnFailed);
    // No burn command is sent here, so both texts are looked for in the boot output.
    QTest::newRow("no USB U-Boot") << int(FaultKind::NoUsbUBootBanner) << int(Stage::UBootBoot) << 0 << false
                                   << QByteArray("Err:   serial") << QByteArray("USB U-Boot") << int(BoardState::Prompt);
    // An empty expected text stands for silence: not even the echo of the command may appear.
    QTest::newRow("silent") << int(FaultKind::SilentAfterBurnCmd) << int(Stage::BurnCommand) << 0 << true
                            << QByteArray() << QByteArray("l2emmc") << int(BoardState::Prompt);
}

void TestBenchConsole::faultsShowOnConsole()
{
    QFETCH(int, kind);
    QFETCH(int, stage);
    QFETCH(int, index);
    QFETCH(bool, burn);
    QFETCH(QByteArray, expect);
    QFETCH(QByteArray, absent);
    QFETCH(int, state);
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("1-2");
    // Kept unplugged so that the fault is set and the port open before the board starts; otherwise
    // early output could be missed or the fault come too late.
    o.plugged = false;
    VirtualBoard* b = bench.addBoard(o);
    Fault f;
    f.kind = FaultKind(kind);
    f.stage = Stage(stage);
    f.index = index;
    b->addFault(f);
    b->plugConsole();
    QSerialPort port;
    port.setPortName(b->consoleName());
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The board boots from here, with the console already being listened to.
    b->plugUsb();
    Host host(images, QStringLiteral("1-2"));
    QByteArray text;
    readUntil(port, "=> ", 10000, &text);
    QCOMPARE(b->state(), BoardState::Prompt);
    if (burn) {
        // For a burn row, only what follows the command is judged; a row without a burn keeps its
        // boot text.
        text.clear();
        port.write("l2emmc eMMCimg\n");
        // An empty text would count as found at once and the read would end without waiting.
        // Looking for a word that does not come makes it listen for the full second instead.
        if (expect.isEmpty())
            readUntil(port, "never", 1000, &text);
        else
            readUntil(port, expect, 10000, &text);
    }
    if (!expect.isEmpty())
        QVERIFY2(text.contains(expect), text.constData());
    QVERIFY2(!text.contains(absent), text.constData());
    // Polled, since the state may change only after the text has been read.
    QTRY_COMPARE(int(b->state()), state);
}

void TestBenchConsole::splitMarkerArrivesInTwoChunks()
{
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("1-2");
    o.plugged = false;
    VirtualBoard* b = bench.addBoard(o);
    Fault f;
    f.kind = FaultKind::SplitMarker;
    f.text = "USB U-Boot";
    // Longer than the 100 ms waits below, so the two parts of the marker end up in separate reads.
    f.delayMs = 400;
    b->addFault(f);
    b->plugConsole();
    QSerialPort port;
    port.setPortName(b->consoleName());
    QVERIFY(port.open(QIODevice::ReadWrite));
    b->plugUsb();
    Host host(images, QStringLiteral("1-2"));
    QByteArray all;
    bool whole = false;
    QElapsedTimer t;
    t.start();
    // Reads by hand instead of through readUntil, because each chunk has to be looked at by
    // itself. The marker must be in the joined text and in none of the chunks, which is what a
    // reader searching chunk by chunk would miss.
    while (!all.contains("=> ") && t.elapsed() < 10000) {
        if (port.waitForReadyRead(100)) {
            const QByteArray chunk = port.readAll();
            whole = whole || chunk.contains("USB U-Boot");
            all += chunk;
        }
    }
    QVERIFY(all.contains("USB U-Boot"));
    QVERIFY(!whole);
}

// --console-exec: a raw board's console played by a program. The program
// starts when the board boots its U-Boot (not before), the model prints none
// of its own boot text, bytes go both ways, and when the board leaves U-Boot
// the program ends with everything it started.
void TestBenchConsole::consoleProgramPlaysWhileBooted()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("child.pid"));
    BenchSettings s;
    s.imagesDir = images;
    VirtualBench bench(s);
    BoardOptions o;
    o.usbPath = QStringLiteral("2-4.2");
    o.ubootModel = false;
    VirtualBoard* b = bench.addBoard(o);
    // The shell starts a background child, records its pid and announces itself; then cat takes
    // the shell's place and sends back whatever it is given. The child sleeps for 300 s, so its
    // end within the test can only come from the program being stopped.
    ConsoleProgram program(b, QStringLiteral("sleep 300 & echo $! > '%1'; echo console-program-up; exec cat").arg(pidFile));

    QSerialPort port;
    port.setPortName(b->consoleName());
    port.setBaudRate(115200);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The ROM is still waiting for its first answer, so no process may run yet: the group is -1
    // and the pid file is absent.
    QCOMPARE(b->state(), BoardState::RomWaiting);
    QCOMPARE(program.processGroup(), pid_t(-1));
    QVERIFY(!QFile::exists(pidFile));

    QByteArray text;
    {
        // The host is needed only to bring the board as far as U-Boot, so it ends with this block.
        Host host(images, QStringLiteral("2-4.2"));
        // The program is driven by this thread's events: wait with them.
        QTRY_VERIFY2_WITH_TIMEOUT((text += port.readAll()).contains("console-program-up"),
                                  qPrintable(stateName(b->state()) + ": " + text), 10000);
    }
    QVERIFY2(!text.contains("U-Boot"), text.constData());
    QCOMPARE(b->state(), BoardState::UBootBooting);
    QVERIFY(program.processGroup() > 0);

    text.clear();
    port.write("echo-me\n");
    // The condition also does the reading: each try appends what has arrived and then searches all
    // of it.
    QTRY_VERIFY2_WITH_TIMEOUT((text += port.readAll()).contains("echo-me"), text.constData(), 5000);

    // Gives 0 while the file is missing or still empty, so the wait below also covers the moment
    // between its creation and the write.
    const auto readPid = [&pidFile] {
        QFile f(pidFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    };
    QTRY_VERIFY(readPid() > 0);
    const qint64 child = readPid();
    QVERIFY(child > 0 && ProcessAlive(child));

    // Taking the board off USB makes it leave U-Boot, which must end the program's process group
    // and the background child as well.
    b->unplugUsb();
    QTRY_COMPARE(program.processGroup(), pid_t(-1));
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessAlive(child), 10000);
}

// Runs the tests with an event loop but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestBenchConsole)
#include "tst_bench_console.moc"
