// Internals of the virtual bench: the testbed, the sysfs topology, console
// lines and the board models. Everything here lives on the bench thread unless
// noted; the public classes reach it through BenchCore::run().
#pragma once

#include "bench/VirtualBench.h"
#include "bench/UsbDeviceModel.h"

#include <QObject>
#include <QMutex>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>
#include <QMap>
#include <QSet>
#include <QElapsedTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace bench {

class BenchCore;

// USB descriptors and sysfs records of one emulated USB device.
struct UsbNode {
    QString usbPath;      // "1-3.2"
    QString sysPath;      // "/devices/.../usb1/1-3/1-3.2"
    QString devNode;      // "/dev/bus/usb/001/005"
    QString ifacePath;    // its interface 0 ("...:1.0"), for boards and foreign devices
    int bus = 0;
    int devnum = 0;
};

// One serial line: a tty on a USB serial adapter of its own. The bench holds
// the pty master (the far side of the line).
class ConsoleLine : public QObject {
    Q_OBJECT
public:
    ConsoleLine(BenchCore* core, const QString& name, int minor);
    ~ConsoleLine() override;

    QString name() const { return ttyName; }
    bool isPlugged() const { return masterFd >= 0; }
    void plug();
    void unplug();
    void write(const QByteArray& bytes);     // queued, written in order, never dropped silently
    void setReading(bool on);
    void setHeld(bool held);
    bool isHeld() const { return heldFd != -1; }   // -2: held, port absent
    qint64 pendingOutput() const;
    bool openedByHost() const;   // some process (not the bench's hold) has the tty open

    // Filled on the bench thread; read under the core's lock.
    QByteArray received;
    QByteArray sent;
    std::function<void(const QByteArray&)> onInput;   // tool -> far side

private:
    void readMaster();
    void flushOut();
    void writeLockFile(bool on);
    void ttyOpened();

    BenchCore* core;
    QString ttyName;
    int ttyMinor;
    UsbNode adapter;
    QString ifacePath, serialPath, ttyPath;
    int masterFd = -1;
    int heldFd = -1;
    QByteArray slavePath;
    bool reading = true;
    QSocketNotifier* rdNotifier = nullptr;
    QSocketNotifier* wrNotifier = nullptr;
    QSocketNotifier* inoNotifier = nullptr;
    int inoFd = -1;
    QByteArray outBuf;
};

class BoardModel : public QObject {
    Q_OBJECT
public:
    BoardModel(BenchCore* core, int id, const BoardOptions& options);
    ~BoardModel() override;

    // All on the bench thread.
    void plugUsb();
    void unplugUsb();
    void plugConsole();
    void unplugConsole();
    void powerCycle(bool bootHeld);
    void addFault(const Fault& f) { faults.push_back(f); }
    void clearFaults() { faults.clear(); }
    void setBootHeld(bool held) { bootHeld = held; }
    void print(const QByteArray& text, bool protectMarkers = true);

    int id;
    BoardOptions opt;
    ConsoleLine* console = nullptr;
    // Snapshot data (guarded by the core's lock).
    BoardState st = BoardState::Off;
    QVector<Answer> answerLog;
    QStringList errorLog;
    QVector<EmmcWrite> emmcLog;
    int resetCount = 0;
    int burnCmdCount = 0;
    std::function<void(const QByteArray&)> tap;
    std::atomic<quint64> sinkBytes{0};
    void onConsoleInput(const QByteArray& bytes);
    void sendInPacket(const QByteArray& bytes);
    bool usbClaimed() const { return usb && usb->claimed(); }
    int usbOpens() const;
    void setUsbOpenFails(bool fail);

private:
    struct ManualReq { quint8 id; QString name; };
    std::deque<ManualReq> manualReqs;
    int manualPackets = 0;
    bool openFails = false;
    void prepare(quint8 reqId, const QString& shownName, const QString& source, Stage stage, bool malformed,
                 bool keep);
    std::unique_ptr<UsbDeviceModel*> sinkSelf;
    struct Piece {
        QByteArray bytes;
        bool atomic = false;
        int delayAfterMs = 0;
        std::function<void()> after;   // runs once everything before it has been printed
    };
    void then(std::function<void()> fn);
    void printThen(const QByteArray& text, BoardState s);
    struct Pending {
        int answerIndex = -1;
        quint8 id = 0;
        QString name;
        QString sourcePath;        // file the payload must equal ("" = unknown)
        QByteArray expected;       // for 0x06 / 0x07
        qint64 expectedLength = -1;
        bool headerSeen = false;
        qint64 declared = 0;
        qint64 got = 0;
        bool throttle = false;
        bool malformed = false;
        QByteArray payload;        // kept for the lists
        bool keepPayload = false;
        bool identical = true;
        std::function<void(bool ok)> done;
    };

    void setState(BoardState s);
    bool takeFault(Stage stage, int index, FaultKind kind, Fault* out = nullptr);
    void strike(Stage stage, int index);        // faults that act by themselves
    void pumpIn();
    void onClaimed();
    int claims = 0;
    QByteArray lastRequest;
    void pumpConsole();
    void pumpLoop();
    bool pumping = false;
    void onOut(std::shared_ptr<OutChunk> chunk);
    void finishOut(quint64 key, int status, qint64 bytes, bool throttle);
    void request(quint8 id, const QString& name, Stage stage, int index, const QString& source,
                 std::function<void(bool ok)> done, bool keep = false);
    void sendRequestPacket(const QByteArray& console, const QByteArray& req);
    void answerFailed(const QString& why);
    void romStart();
    void romNext();
    void ubootBoot();
    void ubootPrompt();
    void command(const QByteArray& line);
    void burnStart();
    void burnNext();
    void doReset();

    BenchCore* core;
    std::unique_ptr<UsbDeviceModel> usb;
    std::vector<std::unique_ptr<UsbDeviceModel>> retired;
    UsbNode node;
    bool usbPlugged = false;
    bool bootHeld = false;
    QVector<Fault> faults;
    QVector<ChainStep> chain;
    int chainPos = 0;
    qint64 lastFileSize = 0;
    bool romStarted = false;
    std::deque<QByteArray> inQueue;
    std::deque<Piece> outPieces;
    QTimer* consoleTimer = nullptr;
    bool consoleBusy = false;
    QByteArray lineBuf;
    Pending cur;
    bool waiting = false;
    bool stalled = false;
    bool failNextBulk = false;
    int generation = 0;         // bumps on every unplug, stale timers check it
    quint32 rng;
    // Burn
    struct Entry { QString image; QString device; bool format = false; };
    QVector<Entry> entries;
    QByteArray partList, imageList;
    int burnPos = 0;
    int burnReq = 0;
    QString burnFolder;
    int vortalLeft = -1;
    quint32 nextRand();
};

class BenchCore : public QObject {
    Q_OBJECT
public:
    explicit BenchCore(const BenchSettings& s);
    ~BenchCore() override;

    bool valid = false;
    QString error;
    UMockdevTestbed* testbed = nullptr;
    mutable QMutex lock;          // guards snapshot data of boards and lines
    BenchSettings settings;

    // Runs f on the bench thread and waits for it.
    void run(const std::function<void()>& f);
    // Queues f on the bench thread.
    void post(const std::function<void()>& f);

    bool addUsbNode(const QString& usbPath, quint16 vid, quint16 pid, int kind, UsbNode* out,
                    QString* err);   // kind 0 board, 1 adapter, 2 foreign
    void removeUsbNode(const UsbNode& n);
    void uevent(const QString& sysPath, const char* action);
    bool addFromString(const QString& text, QString* err);
    void keepDirs();
    QString sysPrefix(int bus) const;
    int nextMinor();
    QString newTtyName();

    static constexpr size_t kMaxBoards = 256;
    static constexpr size_t kMaxLines = 256;
    std::vector<std::unique_ptr<BoardModel>> boardModels;
    std::vector<std::unique_ptr<VirtualBoard>> boardHandles;
    std::vector<std::unique_ptr<ConsoleLine>> lines;
    std::vector<std::unique_ptr<VirtualSerialPort>> portHandles;
    std::map<QString, UsbNode> foreign;
    std::map<QString, std::unique_ptr<UsbDeviceModel>> foreignModels;
    std::vector<std::unique_ptr<UsbDeviceModel>> retiredForeign;

    ConsoleLine* line(int id) { return lines[size_t(id)].get(); }
    BoardModel* boardModel(int id) { return boardModels[size_t(id)].get(); }
    int adapterPort = 0;

private:
    bool ensureHub(const QString& usbPath, QString* err);
    QThread thread;
    QObject* ctx = nullptr;
    // Device numbers 2..127 per bus, handed out in turn as the kernel does,
    // never one that a device still present holds; 0 (and err) when none is free.
    int allocDevnum(int bus, QString* err);
    QMap<int, int> nextDevnum;
    QMap<int, QSet<int>> liveDevnums;
    QMap<QString, UsbNode> hubs;
    int minorBase = 0;
};

} // namespace bench
