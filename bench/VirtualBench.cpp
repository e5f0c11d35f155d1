// glib headers first: Qt's keyword macros clash with them.
#include <umockdev.h>

#include "bench/VirtualBench.h"
#include "bench/BenchCore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>


namespace bench {

// The ids do not follow the order of the chip names: VQ7310 gives 0xB2 and VQ7330 gives 0xB0. A
// value outside the enum, such as one cast from an integer, falls through to 0xB1, which is also
// the default productId in BoardOptions.
quint16 productIdOf(Chip chip)
{
    switch (chip) {
    case Chip::VQ7310: return 0xB2;
    case Chip::VQ7330: return 0xB0;
    case Chip::VQ7350: return 0xB1;
    }
    return 0xB1;
}

QString chipName(Chip chip)
{
    switch (chip) {
    case Chip::VQ7310: return QStringLiteral("VQ7310");
    case Chip::VQ7330: return QStringLiteral("VQ7330");
    case Chip::VQ7350: return QStringLiteral("VQ7350");
    }
    return QString();
}

// Compares against chipName() without regard to case, so "vq7330" sets *chip to Chip::VQ7330. On
// an empty or unknown name *chip keeps its old value, so the caller has to look at the return
// value before using it.
bool chipFromName(const QString& name, Chip* chip)
{
    // The candidates are spelled out here, so a chip added to the enum stays unknown to this
    // lookup until it is listed too.
    for (Chip c : {Chip::VQ7310, Chip::VQ7330, Chip::VQ7350}) {
        if (name.compare(chipName(c), Qt::CaseInsensitive) == 0) {
            *chip = c;
            return true;
        }
    }
    return false;
}

// The order matters: Fault::index at Stage::Rom counts along the chain from 0, so with this chain
// index 1 strikes before the 0x06 step and index 7 before the U-Boot image. Steps requested by id
// carry an empty name. Inserting a step shifts the index of those behind it.
QVector<ChainStep> defaultBootChain()
{
    return {
        {0xFF, QStringLiteral("gen3_boot_monitor.bin.usb")},
        {0x06, QString()},
        {0xFF, QStringLiteral("gen3_erom.bin.usb")},
        {0xFF, QStringLiteral("gen3_scs.bin.usb")},
        {0xFF, QStringLiteral("gen3_scs_param.bin.usb")},
        {0xFF, QStringLiteral("gen3_sysinit.bin.usb")},
        {0x07, QString()},
        {0xFF, QStringLiteral("gen3_uboot.bin.usb")},
    };
}

QString stateName(BoardState s)
{
    switch (s) {
    case BoardState::Off: return QStringLiteral("off");
    case BoardState::RomWaiting: return QStringLiteral("rom-waiting");
    case BoardState::RomLoading: return QStringLiteral("rom-loading");
    case BoardState::RomStuck: return QStringLiteral("rom-stuck");
    case BoardState::UBootBooting: return QStringLiteral("uboot-booting");
    case BoardState::Prompt: return QStringLiteral("prompt");
    case BoardState::Burning: return QStringLiteral("burning");
    case BoardState::BurnDone: return QStringLiteral("burn-done");
    case BoardState::BurnFailed: return QStringLiteral("burn-failed");
    case BoardState::NormalBoot: return QStringLiteral("normal-boot");
    }
    // Reached only for a value outside the enum, and gives a null string.
    return QString();
}

namespace {

// Waits until pred() holds, letting the calling thread's events run meanwhile.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // The clock starts once, before the first check. A timeout of 0 still tests the condition one
    // time, and -1 makes a QDeadlineTimer that does not expire.
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that comes true during the last sleep
    // still counts as success. No lock is held here between checks, which lets the bench thread
    // get on with its work; a predicate does its own locking.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        // Only the application's main thread dispatches events here; other threads just poll. The
        // caller's own slots and timers can therefore run inside this call, and code that waits on
        // the main thread must be ready for that re-entry.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- VirtualSerialPort

QString VirtualSerialPort::portName() const
{
    return core->line(id)->name();
}

QString VirtualSerialPort::systemLocation() const
{
    return QStringLiteral("/dev/") + portName();
}

void VirtualSerialPort::write(const QByteArray& bytes)
{
    // The lambda captures by reference, so this relies on run() having finished it before
    // returning. The getters below that fill a local r inside the lambda and return it afterwards
    // depend on the same thing.
    core->run([&] { core->line(id)->write(bytes); });
}

QByteArray VirtualSerialPort::received() const
{
    // The lock is still held while the return value is copied. QByteArray shares its data until
    // one side changes it, so the caller keeps a stable snapshot even if the line appends more
    // bytes later.
    QMutexLocker lk(&core->lock);
    return core->line(id)->received;
}

void VirtualSerialPort::clearReceived()
{
    QMutexLocker lk(&core->lock);
    core->line(id)->received.clear();
}

bool VirtualSerialPort::waitForReceived(const QByteArray& text, int timeoutMs) const
{
    // Searches everything collected since the last clearReceived(), not just new bytes. Text split
    // over several writes is found, but text from an earlier exchange also matches at once, so
    // clear first when waiting for a repeat.
    return waitUntil([&] { return received().contains(text); }, timeoutMs);
}

void VirtualSerialPort::plug()
{
    core->run([&] { core->line(id)->plug(); });
}

void VirtualSerialPort::unplug()
{
    core->run([&] { core->line(id)->unplug(); });
}

bool VirtualSerialPort::isPlugged() const
{
    bool r = false;
    core->run([&] { r = core->line(id)->isPlugged(); });
    return r;
}

void VirtualSerialPort::setHeldByOtherProgram(bool held)
{
    core->run([&] { core->line(id)->setHeld(held); });
}

void VirtualSerialPort::setReading(bool on)
{
    core->run([&] { core->line(id)->setReading(on); });
}

bool VirtualSerialPort::openedByHost() const
{
    bool r = false;
    core->run([&] { r = core->line(id)->openedByHost(); });
    return r;
}

qint64 VirtualSerialPort::pendingOutput() const
{
    qint64 r = 0;
    core->run([&] { r = core->line(id)->pendingOutput(); });
    return r;
}

// ---------------------------------------------------------------- VirtualBoard

QString VirtualBoard::usbPath() const
{
    return core->boardModel(id)->opt.usbPath;
}

QString VirtualBoard::consoleName() const
{
    // A board has no console line when it was added with withConsole false or as a bulkSink. The
    // console methods below make the same null check and then return an empty value or do nothing.
    ConsoleLine* l = core->boardModel(id)->console;
    return l ? l->name() : QString();
}

QString VirtualBoard::consoleLocation() const
{
    QString n = consoleName();
    // Without this check a board lacking a console would report the bare directory "/dev/" as its
    // location.
    return n.isEmpty() ? QString() : QStringLiteral("/dev/") + n;
}

void VirtualBoard::plugUsb()
{
    core->run([&] { core->boardModel(id)->plugUsb(); });
}

void VirtualBoard::unplugUsb()
{
    core->run([&] { core->boardModel(id)->unplugUsb(); });
}

void VirtualBoard::plugConsole()
{
    core->run([&] { core->boardModel(id)->plugConsole(); });
}

void VirtualBoard::unplugConsole()
{
    core->run([&] { core->boardModel(id)->unplugConsole(); });
}

void VirtualBoard::powerCycle(bool bootButtonHeld)
{
    core->run([&] { core->boardModel(id)->powerCycle(bootButtonHeld); });
}

void VirtualBoard::setBootButtonHeld(bool held)
{
    core->run([&] { core->boardModel(id)->setBootHeld(held); });
}

void VirtualBoard::addFault(const Fault& f)
{
    core->run([&] { core->boardModel(id)->addFault(f); });
}

void VirtualBoard::clearFaults()
{
    core->run([&] { core->boardModel(id)->clearFaults(); });
}

BoardState VirtualBoard::state() const
{
    // Takes the lock directly instead of going through run(), as the log getters below do.
    // waitForState() calls this on each poll.
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->st;
}

QVector<Answer> VirtualBoard::answers() const
{
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->answerLog;
}

QStringList VirtualBoard::errors() const
{
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->errorLog;
}

QVector<EmmcWrite> VirtualBoard::emmc() const
{
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->emmcLog;
}

bool VirtualBoard::emmcHolds(const QString& device, const QString& image) const
{
    // emmc() returns a copy taken under the lock, so the loop runs unlocked. One identical entry
    // is enough: if the same image was written to the same device twice and only one write
    // matched, the result is still true. Format steps have an empty image name and so do not match
    // a named image.
    for (const EmmcWrite& w : emmc())
        if (w.device == device && w.image == image && w.identical)
            return true;
    return false;
}

int VirtualBoard::resets() const
{
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->resetCount;
}

int VirtualBoard::burnCommands() const
{
    QMutexLocker lk(&core->lock);
    return core->boardModel(id)->burnCmdCount;
}

QByteArray VirtualBoard::consoleReceived() const
{
    QMutexLocker lk(&core->lock);
    ConsoleLine* l = core->boardModel(id)->console;
    return l ? l->received : QByteArray();
}

QByteArray VirtualBoard::consoleSent() const
{
    QMutexLocker lk(&core->lock);
    ConsoleLine* l = core->boardModel(id)->console;
    return l ? l->sent : QByteArray();
}

void VirtualBoard::clearConsoleLogs()
{
    // Both logs are emptied under one lock, so no bytes can be logged between the two clears by
    // code that takes this lock. Afterwards waitForConsoleReceived() sees only what arrives from
    // here on.
    QMutexLocker lk(&core->lock);
    ConsoleLine* l = core->boardModel(id)->console;
    if (l) {
        l->received.clear();
        l->sent.clear();
    }
}

bool VirtualBoard::waitForConsoleReceived(const QByteArray& text, int timeoutMs) const
{
    return waitUntil([&] { return consoleReceived().contains(text); }, timeoutMs);
}

bool VirtualBoard::waitForState(BoardState s, int timeoutMs) const
{
    // Polls with a pause of at least 5 ms between checks, so a state that is entered and left
    // between two polls goes unnoticed. Wait for a state the board stays in, such as Prompt,
    // rather than one it merely passes through.
    return waitUntil([&] { return state() == s; }, timeoutMs);
}

void VirtualBoard::writeConsole(const QByteArray& bytes)
{
    core->run([&] {
        BoardModel* m = core->boardModel(id);
        // The null check sits inside the lambda, together with the use of the pointer, so both
        // happen in the same run() step. Without a console the bytes are dropped silently.
        if (m->console)
            m->console->write(bytes);
    });
}

void VirtualBoard::print(const QByteArray& text)
{
    core->run([&] { core->boardModel(id)->print(text); });
}

void VirtualBoard::setConsoleTap(std::function<void(const QByteArray&)> tap)
{
    // Replaces the previous tap. The function is moved out of the by-value parameter, so whatever
    // it captures must stay valid for as long as the board may call it.
    core->run([&] { core->boardModel(id)->tap = std::move(tap); });
}

void VirtualBoard::setConsoleReading(bool on)
{
    core->run([&] {
        BoardModel* m = core->boardModel(id);
        if (m->console)
            m->console->setReading(on);
    });
}

bool VirtualBoard::consoleOpenedByHost() const
{
    bool r = false;
    core->run([&] {
        BoardModel* m = core->boardModel(id);
        r = m->console && m->console->openedByHost();
    });
    return r;
}

quint64 VirtualBoard::sinkBytes() const
{
    // Read with a plain atomic load, without the lock or run(), so polling the throughput does not
    // hold up the transfers being counted.
    return core->boardModel(id)->sinkBytes.load();
}

void VirtualBoard::sendInPacket(const QByteArray& bytes)
{
    core->run([&] { core->boardModel(id)->sendInPacket(bytes); });
}

bool VirtualBoard::usbClaimed() const
{
    bool r = false;
    core->run([&] { r = core->boardModel(id)->usbClaimed(); });
    return r;
}

int VirtualBoard::usbOpens() const
{
    int r = 0;
    core->run([&] { r = core->boardModel(id)->usbOpens(); });
    return r;
}

void VirtualBoard::setUsbOpenFails(bool fail)
{
    core->run([&] { core->boardModel(id)->setUsbOpenFails(fail); });
}

// ---------------------------------------------------------------- VirtualBench

VirtualBench::VirtualBench(const BenchSettings& settings) : core(new BenchCore(settings)) {}

// Defined here because the header only forward-declares BenchCore, and unique_ptr needs the
// complete type to delete it.
VirtualBench::~VirtualBench() = default;

bool VirtualBench::isValid() const
{
    return core->valid;
}

QString VirtualBench::errorString() const
{
    return core->error;
}

void VirtualBench::setSettings(const BenchSettings& settings)
{
    // On an invalid bench the call is ignored. Otherwise the whole struct is replaced, so to
    // change one value start from settings() and modify that copy.
    if (!core->valid)
        return;
    core->run([&] { core->settings = settings; });
}

BenchSettings VirtualBench::settings() const
{
    BenchSettings s;
    // An invalid bench is read directly, without run().
    if (!core->valid)
        return core->settings;
    core->run([&] { s = core->settings; });
    return s;
}

VirtualBoard* VirtualBench::addBoard(const BoardOptions& options)
{
    if (!core->valid)
        return nullptr;
    VirtualBoard* handle = nullptr;
    // The return statements in this lambda leave only the lambda; handle then stays null, and that
    // is how the caller learns that a limit was reached.
    core->run([&] {
        // The line limit is tested even for a board that will get no console, so a bench whose
        // lines are used up takes no further boards of either sort.
        if (core->boardModels.size() >= BenchCore::kMaxBoards || core->lines.size() >= BenchCore::kMaxLines) {
            qWarning("virtual bench: too many boards");
            return;
        }
        // The id is the index the model is about to get, so it must be read before the push_back.
        // Models and handles are appended in pairs, which keeps their positions equal.
        int id = int(core->boardModels.size());
        auto model = std::make_unique<BoardModel>(core.get(), id, options);
        // The vector may move its unique_ptrs when it grows, but the model itself stays at its
        // address. That is why the raw pointer can be kept here and in the console's input
        // callback.
        BoardModel* m = model.get();
        core->boardModels.push_back(std::move(model));
        core->boardHandles.push_back(std::unique_ptr<VirtualBoard>(new VirtualBoard(core.get(), id)));
        handle = core->boardHandles.back().get();
        // bulkSink overrides withConsole, which is true by default, so a sink board never gets a
        // console here.
        if (options.withConsole && !options.bulkSink) {
            // A minor is taken even when the caller names the console. With minor 3 and no name
            // given, the console becomes "ttyUSB3".
            const int minor = core->nextMinor();
            QString name = options.consoleName.isEmpty() ? QStringLiteral("ttyUSB%1").arg(minor) : options.consoleName;
            auto line = std::make_unique<ConsoleLine>(core.get(), name, minor);
            // The callback and m->console are set before plug(), so input that arrives as soon as
            // the port is visible already reaches the model, and the model can already answer.
            line->onInput = [m](const QByteArray& b) { m->onConsoleInput(b); };
            m->console = line.get();
            core->lines.push_back(std::move(line));
            if (options.plugged)
                m->console->plug();
        }
        if (options.plugged)
            m->plugUsb();
    });
    return handle;
}

VirtualBoard* VirtualBench::addBoard(const QString& usbPath, Chip chip)
{
    // The other options keep their defaults, so the board has a console with a generated name and
    // is plugged in at once.
    BoardOptions o;
    o.usbPath = usbPath;
    o.productId = productIdOf(chip);
    return addBoard(o);
}

VirtualBoard* VirtualBench::board(const QString& usbPath) const
{
    VirtualBoard* r = nullptr;
    if (!core->valid)
        return r;
    // The loop does not stop at a match, so if two boards were added with the same path the later
    // one is returned. An unknown path gives null.
    core->run([&] {
        for (const auto& h : core->boardHandles)
            if (h->usbPath() == usbPath)
                r = h.get();
    });
    return r;
}

QVector<VirtualBoard*> VirtualBench::boards() const
{
    QVector<VirtualBoard*> r;
    core->run([&] {
        for (const auto& h : core->boardHandles)
            r.push_back(h.get());
    });
    return r;
}

VirtualSerialPort* VirtualBench::addSerialPort(const QString& name)
{
    if (!core->valid)
        return nullptr;
    VirtualSerialPort* handle = nullptr;
    core->run([&] {
        if (core->lines.size() >= BenchCore::kMaxLines)
            return;
        // Board consoles and plain ports share the lines vector, and this id indexes that vector,
        // not portHandles. After two boards with consoles, the first plain port has id 2 while its
        // handle sits at portHandles index 0.
        int id = int(core->lines.size());
        const int minor = core->nextMinor();
        QString n = name.isEmpty() ? QStringLiteral("ttyUSB%1").arg(minor) : name;
        auto line = std::make_unique<ConsoleLine>(core.get(), n, minor);
        line->plug();
        core->lines.push_back(std::move(line));
        core->portHandles.push_back(std::unique_ptr<VirtualSerialPort>(new VirtualSerialPort(core.get(), id)));
        handle = core->portHandles.back().get();
    });
    return handle;
}

bool VirtualBench::addForeignUsbDevice(const QString& usbPath, quint16 vendorId, quint16 productId)
{
    if (!core->valid)
        return false;
    bool ok = false;
    core->run([&] {
        // A path already in use by a foreign device is refused: ok is still false and the existing
        // device is left alone.
        if (core->foreign.count(usbPath))
            return;
        UsbNode n;
        QString err;
        ok = core->addUsbNode(usbPath, vendorId, productId, 2, &n, &err);
        if (ok) {
            // The model can only be attached now, since its ioctl handler needs the device node
            // that addUsbNode() has just made. Default callbacks are empty functions, as no board
            // stands behind this device.
            core->foreign[usbPath] = n;
            // It answers the basic ioctls and counts how often it is opened.
            auto m = std::make_unique<UsbDeviceModel>(n.devNode, UsbDeviceModel::Callbacks());
            m->attach(core->testbed, &err);
            core->foreignModels[usbPath] = std::move(m);
        } else
            qWarning("virtual bench: %s", qPrintable(err));
    });
    return ok;
}

void VirtualBench::removeForeignUsbDevice(const QString& usbPath)
{
    if (!core->valid)
        return;
    core->run([&] {
        auto it = core->foreign.find(usbPath);
        if (it == core->foreign.end())
            return;
        // Uses the entry, so it must come before the erase that invalidates the iterator.
        core->removeUsbNode(it->second);
        core->foreign.erase(it);
        auto m = core->foreignModels.find(usbPath);
        if (m != core->foreignModels.end()) {
            // disconnect() comes first, so a host still holding the old node gets its transfers
            // ended with -ENODEV. detach() then frees the path for a later device with the same
            // node.
            m->second->disconnect();
            m->second->detach();
            // The model is kept rather than destroyed, because a host may still be connected to
            // its handler. It has to be moved out before the map entry is erased, or the erase
            // would delete it.
            core->retiredForeign.push_back(std::move(m->second));
            core->foreignModels.erase(m);
        }
    });
}

// Counts only the device now at this path. After removal the result is 0, and adding a device at
// the path again starts a new count.
int VirtualBench::foreignUsbOpens(const QString& usbPath) const
{
    if (!core->valid)
        return 0;
    int r = 0;
    core->run([&] {
        auto m = core->foreignModels.find(usbPath);
        if (m != core->foreignModels.end())
            r = m->second->opens();
    });
    return r;
}

QString VirtualBench::rootDir() const
{
    if (!core->testbed)
        return QString();
    // umockdev returns a newly allocated string that the caller owns. fromUtf8() copies it, so it
    // can be freed before returning.
    gchar* d = umockdev_testbed_get_root_dir(core->testbed);
    QString r = QString::fromUtf8(d);
    g_free(d);
    return r;
}

} // namespace bench
