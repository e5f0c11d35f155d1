// Virtual bench: emulated VQ73x0 boards below the tool, for tests and demos.
//
// A process run under umockdev's preload library (umockdev-wrapper) creates a
// VirtualBench; from then on the process sees the bench's USB devices and
// serial ports through the ordinary kernel interfaces: libusb finds the boards
// (usbdevfs ioctls are answered by the bench), QSerialPortInfo lists their
// consoles and QSerialPort opens them, udev monitors get add/remove uevents.
// The product code does not know it runs on a bench.
//
// All public functions are thread-safe and may be called from any thread.
// Board objects are owned by the bench and live as long as it does.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace bench {

constexpr quint16 kBoardVendorId = 0x06CB;

enum class Chip { VQ7310 = 0, VQ7330 = 1, VQ7350 = 2 };
quint16 productIdOf(Chip chip);      // 0xB2, 0xB0, 0xB1
QString chipName(Chip chip);         // "VQ7310", ...
bool chipFromName(const QString& name, Chip* chip);

// The files a boot ROM asks for, in order. 0x06 and 0x07 are requested by id,
// the others by name (id 0xFF).
struct ChainStep {
    quint8 id = 0xFF;
    QString name;                    // for id 0xFF
};
QVector<ChainStep> defaultBootChain();

// Where a board is in its life.
enum class BoardState {
    Off,            // USB not plugged (or dropped off after a reset)
    RomWaiting,     // boot ROM on USB, waiting for the host to claim it and listen
    RomLoading,     // boot ROM is loading its chain
    RomStuck,       // boot ROM got a wrong answer and stays stuck
    UBootBooting,   // USB U-Boot prints its boot log
    Prompt,         // USB U-Boot sits at its prompt
    Burning,        // l2emmc runs
    BurnDone,       // l2emmc finished successfully
    BurnFailed,     // l2emmc failed (error printed)
    NormalBoot      // booted from eMMC after a reset without the boot button
};
QString stateName(BoardState s);

// The moments at which a fault can be made to strike.
enum class Stage {
    Rom,            // before boot ROM request number `index` (0 = first)
    UBootBoot,      // when USB U-Boot starts printing its boot log
    Prompt,         // when the prompt has been printed
    BurnCommand,    // when the burn command has been received
    BurnImage,      // before l2emmc request number `index` (0 = emmc_part_list)
    BurnDone        // after "CMD_PART: list2emmc success"
};

enum class FaultKind {
    UsbUnplug,          // the USB device drops off
    ConsoleUnplug,      // the console adapter drops off
    CrcVerifyFailed,    // l2emmc prints "CRC verify failed" and stops (Stage::BurnImage)
    UsageManual,        // the burn command is answered with "usage manual"
    Tftp2emmc,          // the burn command is answered with "tftp2emmc"
    SilentAfterBurnCmd, // nothing at all is printed after the burn command
    VortalPrompt,       // the burn command is answered with a "Vortal>" prompt, `count` times
    NoUsbUBootBanner,   // the boot log never says "USB U-Boot"
    PromptDelay,        // the prompt comes only `delayMs` after the banner
    SplitMarker,        // `text` (a marker) is printed split across two chunks, `delayMs` apart
    ConsoleFlood,       // `count` bytes of console noise at the stage
    BulkStall,          // from the stage on, bulk OUT transfers never complete
    BulkFail,           // the next bulk OUT transfer completes with an error (stall)
    TruncatedMarker,    // the request is sent with a cut-off marker
    MissingNul,         // the request name is sent without its NUL, filling the packet
    OverlongName,       // the request carries a name of `count` bytes (default 1000)
    TraversalName       // the request asks for `text` (e.g. "../../etc/passwd")
};

struct Fault {
    FaultKind kind = FaultKind::UsbUnplug;
    Stage stage = Stage::Rom;
    int index = 0;
    int count = 1;
    int delayMs = 0;
    QByteArray text;
};

// One request a board made over USB and what it got back.
struct Answer {
    quint8 id = 0;
    QString name;               // file name for 0xFF; "06_IMAGE"/"07_IMAGE" style otherwise
    bool answered = false;      // a complete, correct answer arrived
    bool failed = false;        // a wrong answer arrived (see error)
    qint64 declaredLength = -1; // payload length from the header, -1 before the header
    qint64 payloadBytes = 0;    // payload bytes received so far
    QByteArray header;          // the header package as received
    QByteArray payloadHead;     // the first (up to 64) payload bytes as received
    int payloadTransfers = 0;   // bulk OUT transfers that carried payload
    QString error;
};

// One image the emulated eMMC received (or one format step).
struct EmmcWrite {
    QString device;             // "sd3"
    QString image;              // image name as listed; empty for a format step
    qint64 size = 0;
    bool identical = false;     // byte-identical to the staged source file
    bool formatted = false;     // this entry is a format step
};

struct BoardOptions {
    QString usbPath;                  // device path, e.g. "1-3.2", "2-4.1", "1-7"
    quint16 vendorId = kBoardVendorId;
    quint16 productId = 0xB1;         // productIdOf(Chip)
    bool withConsole = true;          // give the board a USB serial console
    QString consoleName;              // e.g. "ttyUSB3"; empty: the bench picks a unique one
    bool plugged = true;              // plug USB and console at once
    bool bootButtonHeld = false;      // after a reset, come back in boot-ROM mode
    QVector<ChainStep> bootChain;     // empty: defaultBootChain()
    bool ubootModel = true;           // false: the console is raw (see VirtualBoard::setConsoleTap)
    bool bulkSink = false;            // throughput sink: takes every bulk OUT transfer at once, no ROM
    bool manualRom = false;           // the ROM sends nothing by itself; see VirtualBoard::sendInPacket
};

class BenchCore;
class BoardModel;

class VirtualSerialPort {
public:
    QString portName() const;          // "ttyUSB7"
    QString systemLocation() const;    // "/dev/ttyUSB7"
    void write(const QByteArray& bytes);   // far side -> tool
    QByteArray received() const;           // everything the tool wrote
    void clearReceived();
    bool waitForReceived(const QByteArray& text, int timeoutMs) const;  // runs the caller's events
    void plug();
    void unplug();
    bool isPlugged() const;
    // Another program holds the port open (QSerialPortInfo::isBusy is true).
    // Holds the pty slave open and writes the uucp lock file /run/lock/LCK..<name>.
    void setHeldByOtherProgram(bool held);
    // false: the far side stops draining the line, so the tool's writes fill it and block.
    void setReading(bool on);
    qint64 pendingOutput() const;          // far-side bytes not yet taken by the line
    bool openedByHost() const;             // some process has the tty open (the bench's hold aside)
private:
    friend class BenchCore;
    friend class VirtualBench;
    explicit VirtualSerialPort(BenchCore* core, int id) : core(core), id(id) {}
    BenchCore* core;
    int id;
};

class VirtualBoard {
public:
    QString usbPath() const;
    QString consoleName() const;       // "" without console
    QString consoleLocation() const;   // "/dev/ttyUSB3"

    void plugUsb();                    // boots into the boot ROM (USB-boot mode)
    void unplugUsb();
    void plugConsole();
    void unplugConsole();
    void powerCycle(bool bootButtonHeld);   // off and on again
    void setBootButtonHeld(bool held);      // decides what the next reset does

    void addFault(const Fault& f);
    void clearFaults();

    BoardState state() const;
    QVector<Answer> answers() const;   // every USB request since the board was added, in order
    QStringList errors() const;        // what the board complained about
    QVector<EmmcWrite> emmc() const;   // the emulated eMMC, in write order
    bool emmcHolds(const QString& device, const QString& image) const;  // identical copy there
    int resets() const;                // "reset" commands executed
    int burnCommands() const;          // burn commands received

    QByteArray consoleReceived() const;    // everything the tool wrote to the console
    QByteArray consoleSent() const;        // everything the board printed
    void clearConsoleLogs();
    bool waitForConsoleReceived(const QByteArray& text, int timeoutMs) const;
    bool waitForState(BoardState s, int timeoutMs) const;
    void writeConsole(const QByteArray& bytes);   // raw bytes, in one write, now
    void print(const QByteArray& text);           // through the board's chunker (paced)
    // Raw console: called (on the bench thread) with every byte chunk the tool
    // writes. With ubootModel false the board prints nothing by itself.
    void setConsoleTap(std::function<void(const QByteArray&)> tap);
    void setConsoleReading(bool on);   // false: the board stops draining the line
    bool consoleOpenedByHost() const;  // some process has the console's tty open
    quint64 sinkBytes() const;         // bytes taken by a bulkSink board

    // Queues one raw interrupt IN packet (sent when the host has an IN transfer
    // pending). Requests in it are parsed as the host would; each answer that
    // arrives is recorded in answers() against the newest open request whose
    // expected length matches (else the newest), and checked like ROM answers.
    void sendInPacket(const QByteArray& bytes);
    bool usbClaimed() const;           // interface 0 claimed by the host now
    int usbOpens() const;              // open attempts of the USB node by the host (all plugs)
    void setUsbOpenFails(bool fail);   // open() of the node fails, as if another program held it

private:
    friend class BenchCore;
    friend class VirtualBench;
    VirtualBoard(BenchCore* core, int id) : core(core), id(id) {}
    BenchCore* core;
    int id;
};

struct BenchSettings {
    QString imagesDir;            // the tool's images folder (answers are checked against it)
    qint64 emmcBytesPerSecond = 0;    // emulated eMMC write rate; 0 = unlimited
    int consoleChunkDelayMs = 1;      // pause between console chunks
    int bootDelayMs = 0;              // extra pause before the USB U-Boot banner
    quint32 seed = 1;                 // chunk sizes are drawn from this seed
    // In-process use needs the preload; a launcher whose child programs run
    // under the preload (virtual-bench) does not.
    bool requirePreload = true;
};

class VirtualBench {
public:
    explicit VirtualBench(const BenchSettings& settings = BenchSettings());
    ~VirtualBench();
    VirtualBench(const VirtualBench&) = delete;
    VirtualBench& operator=(const VirtualBench&) = delete;

    // False when the process does not run under umockdev's preload.
    bool isValid() const;
    QString errorString() const;

    void setSettings(const BenchSettings& settings);
    BenchSettings settings() const;

    VirtualBoard* addBoard(const BoardOptions& options);
    VirtualBoard* addBoard(const QString& usbPath, Chip chip);
    VirtualBoard* board(const QString& usbPath) const;
    QVector<VirtualBoard*> boards() const;

    // A plain serial port on an adapter of its own, tied to no board.
    VirtualSerialPort* addSerialPort(const QString& name = QString());
    // Some other USB device (never a board).
    bool addForeignUsbDevice(const QString& usbPath, quint16 vendorId, quint16 productId);
    void removeForeignUsbDevice(const QString& usbPath);
    int foreignUsbOpens(const QString& usbPath) const;   // open attempts of its node

    // Root of the emulated /sys and /dev (umockdev's testbed).
    QString rootDir() const;

private:
    std::unique_ptr<BenchCore> core;
};

} // namespace bench
