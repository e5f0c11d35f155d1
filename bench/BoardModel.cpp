// One emulated board: its boot ROM in USB-boot mode, the USB U-Boot it boots
// and that U-Boot's eMMC writer, with injectable faults.
#include "bench/BenchCore.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// The 10 characters that open a request. The id byte follows at offset 10, and for id 0xFF a
// NUL-terminated name starts at offset 11; sendInPacket() and the length limits in request()
// depend on these offsets.
const char kMarker[] = "i*m*g*r*q*";

// Texts the tool looks for; the chunker never cuts through them unless a
// fault asks for it.
const char* const kProtected[] = {
    "USB U-Boot", "Err:   serial", "=>", "write image data success!", "CMD_PART: list2emmc success",
    "CRC verify failed", "usage manual", "tftp2emmc", "Vortal>",
};

// Lays the value out low byte first, whatever the byte order of the machine running the bench:
// 0x00012345 becomes 45 23 01 00. prepare() uses it to build the answer expected for request 0x07.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

// Gives the label used in logs and console text. Id 0xFF means the request carries its own name;
// other ids become two hex digits, so 0x06 shows as "06_IMAGE".
QString idName(quint8 id, const QString& name)
{
    if (id == 0xFF)
        return name;
    return QStringLiteral("%1_IMAGE").arg(id, 2, 16, QLatin1Char('0'));
}

} // namespace

// Sets up the state that outlives a plug cycle: options, boot chain, random generator and console
// timer. No USB device exists until plugUsb(). From there the host's claim starts romNext(), which
// walks the chain, then ubootBoot() prints up to the prompt, and command() starts a burn or a
// reset.
BoardModel::BoardModel(BenchCore* c, int boardId, const BoardOptions& options)
    : id(boardId), opt(options), core(c)
{
    bootHeld = opt.bootButtonHeld;
    chain = opt.bootChain.isEmpty() ? defaultBootChain() : opt.bootChain;
    // Mixing in the board id gives boards with the same seed different sequences. The final "| 1"
    // keeps the state non-zero, because the xorshift in nextRand() would return 0 for ever from a
    // zero state.
    rng = (core->settings.seed ^ (quint32(boardId + 1) * 2654435761u)) | 1u;
    consoleTimer = new QTimer(this);
    consoleTimer->setSingleShot(true);
    // consoleBusy has to be cleared before the call, since pumpConsole() returns at once while it
    // is set and the remaining text would stay queued.
    connect(consoleTimer, &QTimer::timeout, this, [this] { consoleBusy = false; pumpConsole(); });
}

// The device is disconnected before its sysfs records go. The node is removed only while plugged,
// because unplugUsb() has already removed it otherwise.
BoardModel::~BoardModel()
{
    if (usb)
        usb->disconnect();
    if (usbPlugged)
        core->removeUsbNode(node);
    usb.reset();
    retired.clear();
}

// A 32-bit xorshift step. It decides chunk sizes and packet splits, so the same seed and the same
// order of calls give the same choices; an extra call anywhere shifts every later one.
quint32 BoardModel::nextRand()
{
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
}

// Takes the core's lock, as snapshots are read under it. The lock is not recursive, so a caller
// must have released it first. Code on the bench thread reads st without the lock because the
// writes happen on that same thread.
void BoardModel::setState(BoardState s)
{
    QMutexLocker lk(&core->lock);
    st = s;
}

// Finds the first fault that matches in kind, stage and index, and disarms it. A fault therefore
// works once; arming it twice makes it hit on two successive passes. Returns false, leaving *out
// untouched, when nothing matches.
bool BoardModel::takeFault(Stage stage, int index, FaultKind kind, Fault* out)
{
    for (int i = 0; i < faults.size(); ++i) {
        const Fault& f = faults[i];
        if (f.kind == kind && f.stage == stage && f.index == index) {
            // The copy must come before removeAt(), because f refers to an element inside the
            // vector.
            if (out)
                *out = f;
            faults.removeAt(i);
            return true;
        }
    }
    return false;
}

// Applies the faults that need no cooperation from the calling step. Several may hit in one call.
// The USB unplug comes last, as unplugUsb() clears the stall flag and starts a new generation;
// callers that go on to use the device test usbPlugged afterwards.
void BoardModel::strike(Stage stage, int index)
{
    Fault f;
    if (takeFault(stage, index, FaultKind::ConsoleFlood, &f)) {
        QByteArray noise;
        int n = f.count > 1 ? f.count : 65536;   // the default count (1) means "a flood"
        noise.reserve(n);
        while (noise.size() < n)
            noise.append("flood: ddr training log 0123456789abcdef 0123456789abcdef\r\n");
        noise.truncate(n);
        print(noise, false);
    }
    if (takeFault(stage, index, FaultKind::BulkStall))
        stalled = true;
    if (takeFault(stage, index, FaultKind::BulkFail))
        failNextBulk = true;
    if (takeFault(stage, index, FaultKind::ConsoleUnplug))
        unplugConsole();
    if (takeFault(stage, index, FaultKind::UsbUnplug))
        unplugUsb();
}

// ------------------------------------------------------------ console output

void BoardModel::print(const QByteArray& text, bool protectMarkers)
{
    if (text.isEmpty())
        return;
    // A split-marker fault cuts its marker in two with a pause in between.
    for (int i = 0; i < faults.size(); ++i) {
        // A copy, since the entry is removed below while its text and delay are still needed.
        // Texts under two bytes are skipped because they cannot be cut in two.
        const Fault f = faults[i];
        if (f.kind != FaultKind::SplitMarker || f.text.size() < 2)
            continue;
        int at = text.indexOf(f.text);
        if (at < 0)
            continue;
        // Disarmed before the recursive calls, otherwise they could find the same fault again and
        // not end.
        faults.removeAt(i);
        // For the marker "=>" found at offset 5 the cut is at 5 + 2 / 2 = 6, so "=" goes out, then
        // the pause, then ">". The first half is printed unprotected; the rest may still be hit by
        // another split-marker fault.
        int cut = at + f.text.size() / 2;
        print(text.left(cut), false);
        Piece pause;
        pause.delayAfterMs = f.delayMs > 0 ? f.delayMs : 100;
        outPieces.push_back(pause);
        print(text.mid(cut), protectMarkers);
        return;
    }
    int pos = 0;
    while (pos < text.size()) {
        int best = -1;
        int bestLen = 0;
        if (protectMarkers) {
            for (const char* m : kProtected) {
                int at = text.indexOf(m, pos);
                // Keeps the marker that starts earliest after pos, not the first one in the table,
                // so the pieces are queued in text order.
                if (at >= 0 && (best < 0 || at < best)) {
                    best = at;
                    bestLen = int(strlen(m));
                }
            }
        }
        if (best < 0) {
            outPieces.push_back(Piece{text.mid(pos), false, 0, {}});
            break;
        }
        if (best > pos)
            outPieces.push_back(Piece{text.mid(pos, best - pos), false, 0, {}});
        outPieces.push_back(Piece{text.mid(best, bestLen), true, 0, {}});
        pos = best + bestLen;
    }
    pumpConsole();
}

// Queues fn as a piece without bytes, so it keeps its place among the printed text. With an idle
// console it may run before then() returns; behind a delay it runs later from the timer. Callers
// have to cope with both, which is why the callbacks check the generation themselves.
void BoardModel::then(std::function<void()> fn)
{
    Piece p;
    p.after = std::move(fn);
    outPieces.push_back(std::move(p));
    pumpConsole();
}

// Ties a state change to the moment its text goes out. If the USB side was unplugged in between,
// the generation differs and the old state is not applied over the new one.
void BoardModel::printThen(const QByteArray& text, BoardState s)
{
    print(text);
    then([this, s, gen = generation] {
        if (gen == generation)
            setState(s);
    });
}

void BoardModel::pumpConsole()
{
    // consoleBusy means the timer is due to continue the output. pumping stops re-entry: a
    // callback run by pumpLoop() may print, and a nested loop would write that text ahead of the
    // chunk still being put together.
    if (consoleBusy || pumping)
        return;
    pumping = true;
    pumpLoop();
    pumping = false;
}

// Packs queued pieces into chunks of random size and writes them with a delay in between, so the
// host sees text broken at arbitrary places. It ends when the queue is empty or when the timer
// takes over.
void BoardModel::pumpLoop()
{
    while (!outPieces.empty()) {
        // Gives 8 to 95 bytes, as the remainder lies between 0 and 87.
        int room = 8 + int(nextRand() % 88);
        QByteArray chunk;
        int delay = core->settings.consoleChunkDelayMs;
        while (!outPieces.empty()) {
            Piece& p = outPieces.front();
            if (p.after) {
                // Runs as the text before it goes out (a state change is
                // visible by the time its text can be read); anything it
                // prints is queued behind.
                auto fn = std::move(p.after);
                // The callback is moved out and its piece popped before it runs, because it may
                // queue more pieces and p must not be used after that.
                outPieces.pop_front();
                // With text already in the chunk, the chunk is closed right after the callback and
                // written below. Without any, the loop just goes on to the next piece.
                fn();
                if (!chunk.isEmpty())
                    break;
                continue;
            }
            if (p.bytes.isEmpty()) {
                if (p.delayAfterMs > 0) {
                    // a pause: what came before goes out now, the rest later
                    delay = p.delayAfterMs;
                    outPieces.pop_front();
                    break;
                }
                outPieces.pop_front();
                continue;
            }
            int left = room - chunk.size();
            if (p.atomic) {
                // A marker that does not fit waits for the next chunk. As the first item it goes
                // in whole even when it is larger: with room for 10 bytes, a 27-byte marker makes
                // left -17, and the test below then closes the chunk.
                if (p.bytes.size() > left && !chunk.isEmpty())
                    break;
                chunk += p.bytes;
                outPieces.pop_front();
                continue;
            }
            if (left <= 0)
                break;
            chunk += p.bytes.left(left);
            if (p.bytes.size() <= left)
                outPieces.pop_front();
            else
                p.bytes.remove(0, left);
        }
        // Text may have filled the chunk exactly, leaving its callback at the front of the queue.
        // Running it here keeps the state change ahead of the write instead of one delay behind
        // it.
        while (!chunk.isEmpty() && !outPieces.empty() && outPieces.front().after) {
            auto fn = std::move(outPieces.front().after);
            outPieces.pop_front();
            fn();
        }
        // Without a plugged console the text is dropped, but the queue still drains and its
        // callbacks still run, so the board's states advance with no serial line attached.
        if (!chunk.isEmpty() && console && console->isPlugged())
            console->write(chunk);
        if (delay > 0 && !outPieces.empty()) {
            consoleBusy = true;
            consoleTimer->start(delay);
            return;
        }
    }
}

// ------------------------------------------------------------ USB side

void BoardModel::plugUsb()
{
    if (usbPlugged)
        unplugUsb();
    QString err;
    if (!core->addUsbNode(opt.usbPath, opt.vendorId, opt.productId, 0, &node, &err)) {
        QMutexLocker lk(&core->lock);
        errorLog << err;
        return;
    }
    usbPlugged = true;
    // Work posted or timed for the previous device carries the old number and is discarded when it
    // finally runs.
    ++generation;
    const int gen = generation;
    UsbDeviceModel::Callbacks cb;
    if (opt.bulkSink) {
        // Throughput sink: every OUT transfer is taken at once on the ioctl thread.
        UsbDeviceModel** self = new UsbDeviceModel*(nullptr);
        cb.wantsOutData = false;
        cb.outUrbSubmitted = [this, self](std::shared_ptr<OutChunk> c) {
            // Atomic, because this runs off the bench thread, where the counter would otherwise
            // race with its readers.
            sinkBytes.fetch_add(quint64(c->size()));
            if (*self)
                (*self)->completeOut(c->key(), 0);
        };
        // The callbacks only queue work for the bench thread. pumpIn(), onOut() and onClaimed()
        // change unguarded members and must run there.
        cb.inUrbSubmitted = [this, gen] {
            QMetaObject::invokeMethod(this, [this, gen] {
                if (gen == generation)
                    pumpIn();
            }, Qt::QueuedConnection);
        };
        usb.reset(new UsbDeviceModel(node.devNode, cb));
        *self = usb.get();
        sinkSelf.reset(self);
    } else {
        cb.inUrbSubmitted = [this, gen] {
            QMetaObject::invokeMethod(this, [this, gen] {
                if (gen == generation)
                    pumpIn();
            }, Qt::QueuedConnection);
        };
        cb.outUrbSubmitted = [this, gen](std::shared_ptr<OutChunk> c) {
            QMetaObject::invokeMethod(this, [this, gen, c] {
                if (gen == generation)
                    onOut(c);
            }, Qt::QueuedConnection);
        };
        cb.interfaceClaimed = [this, gen] {
            QMetaObject::invokeMethod(this, [this, gen] {
                if (gen == generation)
                    onClaimed();
            }, Qt::QueuedConnection);
        };
        usb.reset(new UsbDeviceModel(node.devNode, cb));
    }
    if (!usb->attach(core->testbed, &err)) {
        QMutexLocker lk(&core->lock);
        errorLog << err;
    }
    // Each plug builds a new model, so a failure mode set earlier through setUsbOpenFails() has to
    // be applied again.
    if (openFails)
        usb->setOpenFails(true);
    manualReqs.clear();
    manualPackets = 0;
    romStarted = false;
    claims = 0;
    lastRequest.clear();
    chainPos = 0;
    lastFileSize = 0;
    waiting = false;
    stalled = false;
    failNextBulk = false;
    inQueue.clear();
    setState(BoardState::RomWaiting);
    if (!opt.bulkSink && opt.ubootModel)
        print("\r\nVQ73x0 BootROM v2.1\r\nboot mode: USB\r\n");
    pumpIn();
}

// Safe to repeat: a second call returns at once. The generation is raised first so that pending
// timers and queued calls of this session find themselves outdated.
void BoardModel::unplugUsb()
{
    if (!usbPlugged)
        return;
    ++generation;
    usbPlugged = false;
    if (usb) {
        usb->disconnect();
        usb->detach();   // the node's number may come round again
        // The model is kept, not destroyed, and usbOpens() still counts the opens it has seen.
        retired.push_back(std::move(usb));
    }
    core->removeUsbNode(node);
    node = UsbNode();
    waiting = false;
    stalled = false;
    romStarted = false;
    inQueue.clear();
    setState(BoardState::Off);
}

void BoardModel::plugConsole()
{
    if (console)
        console->plug();
}

void BoardModel::unplugConsole()
{
    if (console)
        console->unplug();
}

// Drops USB, the unsent console text and the half-typed line, then boots according to the button.
// Held, the board comes back as a USB device in ROM mode. Not held, it prints an eMMC boot and
// stays off USB in NormalBoot.
void BoardModel::powerCycle(bool held)
{
    bootHeld = held;
    unplugUsb();
    outPieces.clear();
    lineBuf.clear();
    if (held) {
        plugUsb();
    } else {
        print("\r\nVQ73x0 BootROM v2.1\r\nboot mode: eMMC\r\n");
        print("\r\nU-Boot 2019.04 (Mar 02 2024 - 09:05:03 +0800)\r\n\r\nHit any key to stop autoboot:  0 \r\n"
              "Starting kernel ...\r\n\r\n");
        setState(BoardState::NormalBoot);
    }
}

// Hands waiting packets to the host's IN transfers and, on the first call that finds the interface
// claimed, starts the ROM. Calling it too often does no harm: romStarted guards the start, and an
// empty queue ends the loop.
void BoardModel::pumpIn()
{
    if (!usb)
        return;
    if (!romStarted && !opt.manualRom && !opt.bulkSink && usb->claimed()) {
        romStarted = true;
        setState(BoardState::RomLoading);
        // Queued, so the first request is built after this call has finished, and not at all if
        // the board is unplugged before then.
        QMetaObject::invokeMethod(this, [this, gen = generation] {
            if (gen == generation)
                romNext();
        }, Qt::QueuedConnection);
    }
    // A packet leaves the queue only after completeIn() has accepted it; otherwise it keeps its
    // place and is tried again on the next call.
    while (!inQueue.empty() && usb->completeIn(0x82, inQueue.front()))
        inQueue.pop_front();
}

void BoardModel::onClaimed()
{
    // A host that gave up on the board and claims it again gets the request
    // that is still unanswered once more, as a ROM asks again after a time-out.
    // Not when the request still waits in the queue for this new session, nor
    // for a malformed one (the board asks properly a little later anyway).
    ++claims;
    if (claims > 1 && waiting && !cur.headerSeen && !cur.malformed && inQueue.empty()
        && !lastRequest.isEmpty()) {
        inQueue.push_back(lastRequest);
        pumpIn();
    }
}

// Queues one request for the host, with its console text in front. Only the bare request is
// remembered in lastRequest, so a repeat after a new claim comes without the text.
void BoardModel::sendRequestPacket(const QByteArray& console, const QByteArray& req)
{
    lastRequest = req;
    // Console text and the request travel in one packet, as NUL-terminated
    // strings; sometimes the text goes ahead in a packet of its own.
    QByteArray text = console;
    // About one request in three sends its text separately, so a host has to accept packets that
    // hold no request.
    if (!text.isEmpty() && nextRand() % 3 == 0) {
        inQueue.push_back(text + '\0');
        text.clear();
    }
    QByteArray pkt = text.isEmpty() ? QByteArray() : text + '\0';
    pkt += req;
    // Cutting takes bytes from the end, where the request sits. That is why request() clears the
    // console text for malformed requests that may fill the whole packet.
    if (pkt.size() > 1024)
        pkt.truncate(1024);
    inQueue.push_back(pkt);
    pumpIn();
}

// Asks the host for one file or value and remembers what to do when it has arrived. Faults for
// (stage, index) are applied first and may unplug the board, in which case done is not called. A
// malformed fault sends a broken request first and the proper one follows later.
void BoardModel::request(quint8 reqId, const QString& name, Stage stage, int index,
                         const QString& source, std::function<void(bool)> done, bool keep)
{
    strike(stage, index);
    if (!usbPlugged)
        return;
    QString shown = idName(reqId, name);
    QByteArray consoleText = (stage == Stage::Rom ? QByteArrayLiteral("BootROM: load ")
                                                  : QByteArrayLiteral("list2emmc: fetch "))
                             + shown.toUtf8() + "\r\n";
    Fault f;
    QByteArray bad;
    bool malformed = false;
    QString badName;
    // At most one of these faults is taken per call. Others armed for the same step stay armed and
    // hit when the timer below calls request() again.
    if (takeFault(stage, index, FaultKind::TruncatedMarker, &f)) {
        bad = QByteArray(kMarker, 7);
        badName = QStringLiteral("(truncated marker)");
        malformed = true;
    } else if (takeFault(stage, index, FaultKind::MissingNul, &f)) {
        // The name is repeated until the packet holds exactly 1024 bytes, so no terminator is
        // found inside it. An empty name is filled with "x", as the loop would not end otherwise.
        bad = QByteArray(kMarker) + char(0xFF);
        QByteArray n = name.toUtf8();
        while (bad.size() < 1024)
            bad += n.isEmpty() ? QByteArray("x") : n;
        bad.truncate(1024);
        badName = QStringLiteral("(name without NUL)");
        malformed = true;
        consoleText.clear();
    } else if (takeFault(stage, index, FaultKind::OverlongName, &f)) {
        int len = f.count > 1 ? f.count : 1000;
        // 12 bytes are the marker (10), the id and the closing NUL, so a name of up to 1012 bytes
        // still fits with its terminator.
        if (len > 1024 - 12)
            len = 1024 - 12;
        QByteArray n(len, 'a');
        bad = QByteArray(kMarker) + char(0xFF) + n + '\0';
        badName = QString::fromLatin1(n);
        malformed = true;
        consoleText.clear();
    } else if (takeFault(stage, index, FaultKind::TraversalName, &f)) {
        QByteArray n = f.text.isEmpty() ? QByteArray("../../../etc/passwd") : f.text;
        bad = QByteArray(kMarker) + char(0xFF) + n + '\0';
        badName = QString::fromUtf8(n);
        malformed = true;
    }

    prepare(malformed ? quint8(0xFF) : reqId, malformed ? badName : shown, source, stage, malformed, keep);
    // Has to follow prepare(), which replaces cur entirely and would drop the callback.
    cur.done = std::move(done);
    if (!malformed && reqId == 0xFF && cur.sourcePath.isEmpty()) {
        QMutexLocker lk(&core->lock);
        answerLog[cur.answerIndex].error = QStringLiteral("not found in the images folder; contents unchecked");
    }
    waiting = true;
    if (malformed) {
        sendRequestPacket(consoleText, bad);
        // The tool must not serve it; after a while the board asks properly.
        const int gen = generation;
        const int idx = cur.answerIndex;
        QTimer::singleShot(500, this, [=] {
            // The repeat happens only if this very request is still open: same plug session, same
            // log entry, and no header received. A host that began to serve the malformed request
            // is dealt with in onOut().
            if (gen != generation || !waiting || cur.answerIndex != idx || cur.headerSeen)
                return;
            waiting = false;
            {
                QMutexLocker lk(&core->lock);
                answerLog[idx].error = QStringLiteral("no answer (refused)");
            }
            // done was moved into cur above, so it is taken from there. It is passed by value,
            // which gives the new call its own copy before prepare() resets cur.
            request(reqId, name, stage, index, source, cur.done, keep);
        });
        return;
    }
    QByteArray req = QByteArray(kMarker) + char(reqId);
    if (reqId == 0xFF)
        req += name.toUtf8() + '\0';
    sendRequestPacket(consoleText, req);
}

// Opens a new answer: resets cur, works out what the payload must be and appends a log entry. An
// expectedLength of -1 accepts any announced length, which applies to malformed requests and to
// files that were not found.
void BoardModel::prepare(quint8 reqId, const QString& shown, const QString& source, Stage stage,
                         bool malformed, bool keep)
{
    cur = Pending();
    cur.id = reqId;
    cur.name = shown;
    cur.malformed = malformed;
    cur.keepPayload = keep;
    cur.throttle = stage != Stage::Rom;
    if (!malformed) {
        if (reqId == 0x06) {
            // The board's own USB path with its NUL: "1-3.2" makes an expected answer of 6 bytes.
            cur.expected = opt.usbPath.toUtf8() + '\0';
            cur.expectedLength = cur.expected.size();
        } else if (reqId == 0x07) {
            // The length of the last file received by name, as four bytes. The chain must
            // therefore place 0x07 after the file it refers to.
            cur.expected = le32(quint32(lastFileSize));
            cur.expectedLength = 4;
        } else if (!source.isEmpty() && QFileInfo(source).isFile()) {
            cur.sourcePath = source;
            cur.expectedLength = QFileInfo(source).size();
        }
    }
    QMutexLocker lk(&core->lock);
    Answer a;
    a.id = cur.id;
    a.name = cur.name;
    answerLog.push_back(a);
    cur.answerIndex = answerLog.size() - 1;
}

// Sends a packet written by the caller, unchanged, and notes the requests it contains so that
// onOut() can match the answers to them.
void BoardModel::sendInPacket(const QByteArray& bytes)
{
    // Raw packets count as ROM requests for faults: packet k strikes (Rom, k).
    strike(Stage::Rom, manualPackets++);
    // Requests are read from the packet as the host reads them: a run of
    // NUL-terminated strings, each searched for the marker.
    int pos = 0;
    const int len = bytes.size();
    while (pos < len) {
        int end = bytes.indexOf('\0', pos);
        if (end < 0)
            end = len;
        int m = bytes.indexOf(kMarker, pos);
        // The search may run into a later string, so the marker must start before this one's end,
        // and the id byte must be inside the packet. For "hi", NUL, marker, 0x06 (14 bytes) the
        // first round has end 2 and m 3 and moves on; the second finds the id at offset 13.
        if (m >= 0 && m + 10 < len && m < end) {
            quint8 rid = quint8(bytes[m + 10]);
            QString name;
            int next = m + 11;
            if (rid == 0xFF) {
                int nend = bytes.indexOf('\0', next);
                if (nend < 0)
                    nend = len;
                name = QString::fromUtf8(bytes.mid(next, nend - next));
                next = nend + 1;
            }
            manualReqs.push_back(ManualReq{rid, rid == 0xFF ? name : idName(rid, name)});
            pos = next;
            continue;
        }
        pos = end + 1;
    }
    inQueue.push_back(bytes);
    pumpIn();
}

// Adds the opens of earlier plugs, so the count does not fall back when the board is replugged.
int BoardModel::usbOpens() const
{
    int n = usb ? usb->opens() : 0;
    for (const auto& r : retired)
        n += r->opens();
    return n;
}

void BoardModel::setUsbOpenFails(bool fail)
{
    openFails = fail;
    if (usb)
        usb->setOpenFails(fail);
}

// Ends the open answer as failed; its done callback is not run, so the chain or the burn stops
// here. In a ROM state the reason goes to both the IN pipe and the console, and the board is
// stuck. Otherwise the burn fails and the prompt returns, where command() accepts input again.
void BoardModel::answerFailed(const QString& why)
{
    waiting = false;
    {
        QMutexLocker lk(&core->lock);
        if (cur.answerIndex >= 0 && cur.answerIndex < answerLog.size()) {
            answerLog[cur.answerIndex].failed = true;
            answerLog[cur.answerIndex].error = why;
        }
        errorLog << QStringLiteral("%1: %2").arg(cur.name, why);
    }
    if (st == BoardState::RomLoading || st == BoardState::RomWaiting) {
        QByteArray text = "BootROM: error: " + why.toUtf8() + "\r\n";
        inQueue.push_back(text + '\0');
        pumpIn();
        print(text);
        setState(BoardState::RomStuck);
    } else {
        printThen("list2emmc: " + why.toUtf8() + "\r\nCRC verify failed\r\n=> ", BoardState::BurnFailed);
    }
}

// Takes one OUT transfer as the next part of the current answer: first an 8-byte header, then
// payload until the announced length is reached. It checks the data, completes the transfer, and
// then reports a failure or runs the answer's callback.
void BoardModel::onOut(std::shared_ptr<OutChunk> c)
{
    if (!usb)
        return;
    if (stalled)
        return;   // never completed; the URB ends when the device goes away
    // The host sees a stalled pipe. The flag covers one transfer; data on an endpoint other than
    // 0x01 gets the same reply.
    if (failNextBulk || c->endpoint() != 0x01) {
        failNextBulk = false;
        usb->completeOut(c->key(), -EPIPE);
        return;
    }
    // With a manual ROM there is no running request, so the first transfer of an answer opens one
    // here. Its first four bytes are read as the announced length and compared with the open
    // requests.
    if (!waiting && opt.manualRom) {
        // Attribute the answer to the newest open request of a matching length.
        quint32 len = 0;
        for (int i = 0; i < 4 && i < c->size(); ++i)
            len |= quint32(c->data()[i]) << (8 * i);
        int pick = -1;
        for (int i = int(manualReqs.size()) - 1; i >= 0 && pick < 0; --i) {
            const ManualReq& r = manualReqs[size_t(i)];
            // Sizes that are known beforehand: the path plus NUL, four bytes, or the size of the
            // named file. The -1 for other ids cannot equal an announced length, so those are
            // reached only through the fallback below.
            qint64 want = r.id == 0x06 ? opt.usbPath.toUtf8().size() + 1 : r.id == 0x07 ? 4 : -1;
            if (r.id == 0xFF && !core->settings.imagesDir.isEmpty())
                want = QFileInfo(QDir(core->settings.imagesDir).filePath(r.name)).size();
            if (want == qint64(len))
                pick = i;
        }
        if (pick < 0 && !manualReqs.empty())
            pick = int(manualReqs.size()) - 1;
        ManualReq r = pick >= 0 ? manualReqs[size_t(pick)] : ManualReq{0, QStringLiteral("(unrequested)")};
        if (pick >= 0)
            manualReqs.erase(manualReqs.begin() + pick);
        QString source = r.id == 0xFF && !core->settings.imagesDir.isEmpty()
                             ? QDir(core->settings.imagesDir).filePath(r.name)
                             : QString();
        prepare(r.id, r.name, source, Stage::Rom, false, false);
        // Does what romNext() does for the built-in chain: a later 0x07 request is checked against
        // the size of this file.
        cur.done = [this](bool) {
            if (cur.id == 0xFF)
                lastFileSize = cur.declared;
        };
        waiting = true;
    }
    if (!waiting) {
        {
            QMutexLocker lk(&core->lock);
            errorLog << QStringLiteral("unexpected bulk data (%1 bytes)").arg(c->size());
        }
        // Nothing was asked for, so the data is logged and thrown away, but the transfer still
        // completes and the host is not left hanging.
        usb->completeOut(c->key(), 0);
        return;
    }
    const int n = c->size();
    bool finished = false;
    QString failure;
    if (!cur.headerSeen) {
        if (n != 8) {
            failure = QStringLiteral("header package of %1 bytes, expected 8").arg(n);
            // This lock ends with the block. It has to be free before answerFailed() below, which
            // takes it again.
            QMutexLocker lk(&core->lock);
            answerLog[cur.answerIndex].header = QByteArray(reinterpret_cast<const char*>(c->data()), qMin(n, 64));
        } else {
            // The first four bytes hold the length, low byte first; the other four are only
            // logged. A length that contradicts the expected one fails before any payload. A
            // length of 0 with no contradiction finishes at once, as no payload will follow.
            quint32 len = 0;
            for (int i = 0; i < 4; ++i)
                len |= quint32(c->data()[i]) << (8 * i);
            cur.headerSeen = true;
            cur.declared = len;
            {
                QMutexLocker lk(&core->lock);
                answerLog[cur.answerIndex].declaredLength = len;
                answerLog[cur.answerIndex].header = QByteArray(reinterpret_cast<const char*>(c->data()), 8);
            }
            if (cur.expectedLength >= 0 && qint64(len) != cur.expectedLength)
                failure = QStringLiteral("header announces %1 bytes, expected %2")
                              .arg(len)
                              .arg(cur.expectedLength);
            else if (len == 0)
                finished = true;
        }
    } else {
        // Checked before the comparison. The header already forced declared to equal
        // expectedLength, so this also keeps the memcmp() below within cur.expected.
        if (cur.got + n > cur.declared) {
            failure = QStringLiteral("payload longer than announced (%1 > %2)")
                          .arg(cur.got + n)
                          .arg(cur.declared);
        } else {
            bool same = true;
            if (!cur.expected.isEmpty()) {
                same = std::memcmp(cur.expected.constData() + cur.got, c->data(), size_t(n)) == 0;
            } else if (!cur.sourcePath.isEmpty()) {
                // The source is reopened and read at the current offset for every transfer, so
                // large images are compared without being held in memory. A short read counts as a
                // difference.
                QFile f(cur.sourcePath);
                QByteArray want;
                if (f.open(QIODevice::ReadOnly) && f.seek(cur.got))
                    want = f.read(n);
                same = want.size() == n && std::memcmp(want.constData(), c->data(), size_t(n)) == 0;
            }
            if (!same)
                failure = QStringLiteral("payload differs from %1 near byte %2").arg(cur.name).arg(cur.got);
            if (cur.keepPayload) {
                // Lists are kept in memory for burnStart(), up to 16 MiB in total.
                if (cur.payload.size() + n > (16 << 20))
                    failure = QStringLiteral("list file too large");
                else
                    cur.payload.append(reinterpret_cast<const char*>(c->data()), n);
            }
            {
                QMutexLocker lk(&core->lock);
                Answer& a = answerLog[cur.answerIndex];
                // Collects the first 64 payload bytes across transfers: after one of 40 bytes, the
                // next adds at most 24.
                if (a.payloadHead.size() < 64)
                    a.payloadHead.append(reinterpret_cast<const char*>(c->data()),
                                         qMin(n, 64 - int(a.payloadHead.size())));
                a.payloadTransfers += 1;
                a.payloadBytes = cur.got + n;
            }
            cur.got += n;
            // The count alone ends the answer; no empty or short transfer is needed to close it.
            if (failure.isEmpty() && cur.got == cur.declared)
                finished = true;
        }
    }
    // The eMMC takes its time to write what arrived.
    qint64 rate = core->settings.emmcBytesPerSecond;
    // For example, 65536 bytes at 1048576 bytes per second hold the transfer back for 62 ms. ROM
    // answers and transfers of up to 8 bytes are not delayed. The product is computed in 64 bits
    // so that it cannot overflow.
    int delay = (cur.throttle && cur.headerSeen && rate > 0 && n > 8) ? int(qint64(n) * 1000 / rate) : 0;
    quint64 key = c->key();
    // Releases this reference to the data now, as the delayed completion needs only the key.
    c.reset();
    if (delay > 0) {
        const int gen = generation;
        QTimer::singleShot(delay, this, [this, gen, key] {
            if (gen == generation && usb)
                usb->completeOut(key, 0);
        });
    } else {
        usb->completeOut(key, 0);
    }
    // The transfer itself has been completed as good by now: a wrong answer is rejected by the
    // board, not reported as a USB error.
    if (!failure.isEmpty()) {
        answerFailed(failure);
        return;
    }
    if (finished) {
        waiting = false;
        bool wasMalformed = cur.malformed;
        {
            QMutexLocker lk(&core->lock);
            answerLog[cur.answerIndex].answered = true;
            if (wasMalformed) {
                answerLog[cur.answerIndex].error = QStringLiteral("a malformed request was served");
                errorLog << answerLog[cur.answerIndex].error + QStringLiteral(": ") + cur.name;
            }
        }
        if (wasMalformed) {
            // the board still needs the file it meant to ask for
            setState(st == BoardState::Burning ? BoardState::BurnFailed : BoardState::RomStuck);
            return;
        }
        // Copied, because the callback usually starts the next request, and that replaces cur
        // together with the function being run. Queuing it also lets onOut() return first, so a
        // long chain does not nest calls.
        auto done = cur.done;
        if (done) {
            QMetaObject::invokeMethod(this, [this, done, gen = generation] {
                if (gen == generation)
                    done(true);
            }, Qt::QueuedConnection);
        }
    }
}

// ------------------------------------------------------------ boot ROM

void BoardModel::romNext()
{
    if (chainPos >= chain.size()) {
        ubootBoot();
        return;
    }
    const ChainStep step = chain[chainPos];
    QString source;
    if (step.id == 0xFF && !core->settings.imagesDir.isEmpty())
        source = QDir(core->settings.imagesDir).filePath(step.name);
    request(step.id, step.name, Stage::Rom, chainPos, source, [this, step](bool ok) {
        if (!ok)
            return;
        // Only files sent by name update the size; answers such as 0x06 leave it for the 0x07
        // check.
        if (step.id == 0xFF)
            lastFileSize = cur.declared;
        ++chainPos;
        romNext();
    });
}

// ------------------------------------------------------------ USB U-Boot

void BoardModel::ubootBoot()
{
    setState(BoardState::UBootBooting);
    strike(Stage::UBootBoot, 0);
    // A raw console (played by a test or an external program) prints only
    // what its player writes: none of the model's boot text.
    if (!opt.ubootModel)
        return;
    const int gen = generation;
    auto go = [this, gen] {
        if (gen != generation)
            return;
        const QByteArray chip = opt.productId == 0xB2 ? "VQ7310" : opt.productId == 0xB0 ? "VQ7330" : "VQ7350";
        // A banner fault armed for this stage is used up here. One armed for another stage or
        // index is found by the loop below and stays armed, so it suppresses the banner on every
        // boot.
        bool usbBanner = !takeFault(Stage::UBootBoot, 0, FaultKind::NoUsbUBootBanner);
        for (const Fault& f : faults)
            if (f.kind == FaultKind::NoUsbUBootBanner)
                usbBanner = false;
        print("\r\n\r\nU-Boot SPL 2019.04 (Mar 02 2024 - 09:05:03 +0800)\r\nTrying to boot from USB\r\n");
        print("\r\n\r\nU-Boot 2019.04 " + chip + (usbBanner ? QByteArray(" USB U-Boot") : QByteArray())
              + " (Mar 02 2024 - 09:05:03 +0800)\r\n\r\n");
        print("CPU:   " + chip + " rev1.0\r\nModel: Tarvo " + chip + " EVB\r\nDRAM:  2 GiB\r\n"
              "MMC:   sdhci@f8000000: 0\r\nLoading Environment from MMC... OK\r\n"
              "In:    serial\r\nOut:   serial\r\nErr:   serial\r\nNet:   No ethernet found.\r\n");
        Fault d;
        int delay = 0;
        // The delay may be armed under either stage. Because || stops at the first hit, one boot
        // uses up one of them at most.
        if (takeFault(Stage::UBootBoot, 0, FaultKind::PromptDelay, &d) || takeFault(Stage::Prompt, 0, FaultKind::PromptDelay, &d))
            delay = d.delayMs;
        auto prompt = [this, gen] {
            if (gen != generation)
                return;
            print("=> ");
            // The state becomes Prompt as the prompt text goes out, so a host that types as soon
            // as it reads "=>" finds command() ready to accept the line.
            then([this, gen] {
                if (gen != generation)
                    return;
                setState(BoardState::Prompt);
                strike(Stage::Prompt, 0);
            });
        };
        if (delay > 0)
            QTimer::singleShot(delay, this, prompt);
        else
            prompt();
    };
    if (core->settings.bootDelayMs > 0)
        QTimer::singleShot(core->settings.bootDelayMs, this, go);
    else
        go();
}

// Collects typed bytes into lines for command(). The tap sees the raw bytes first, even when the
// U-Boot model is off and nothing here interprets them.
void BoardModel::onConsoleInput(const QByteArray& bytes)
{
    if (tap)
        tap(bytes);
    if (!opt.ubootModel)
        return;
    for (char ch : bytes) {
        if (ch == '\n' || ch == '\r') {
            QByteArray line = lineBuf;
            lineBuf.clear();
            // "\r" ends a line even when it is empty. A lone "\n" counts only at the prompt, so
            // after "l2emmc x\r\n" the "\r" starts the burn and the "\n" that follows is ignored.
            if (ch == '\r' || !line.isEmpty() || st == BoardState::Prompt)
                command(line);
            continue;
        }
        // Bytes past 4096 are dropped until the line ends, which bounds the buffer.
        if (lineBuf.size() < 4096)
            lineBuf.append(ch);
    }
}

// Runs one line at the U-Boot prompt. BurnDone and BurnFailed count as a prompt too, so a burn can
// be repeated or followed by a reset without a new boot.
void BoardModel::command(const QByteArray& raw)
{
    const bool atPrompt = st == BoardState::Prompt || st == BoardState::BurnDone || st == BoardState::BurnFailed;
    if (!atPrompt)
        return;   // U-Boot is busy (or not running): input is not taken
    const QByteArray line = raw.trimmed();
    const QList<QByteArray> words = line.simplified().split(' ');
    if (line.isEmpty()) {
        print("=> ");
        return;
    }
    if (words[0] == "l2emmc") {
        {
            // Counted ahead of the faults, so a command the board then ignores is included.
            QMutexLocker lk(&core->lock);
            ++burnCmdCount;
        }
        strike(Stage::BurnCommand, 0);
        if (takeFault(Stage::BurnCommand, 0, FaultKind::SilentAfterBurnCmd))
            return;
        print(line + "\r\n");
        Fault f;
        // Unlike the other faults this one ignores stage and index and uses count as a number of
        // repeats: with 2, the next two burn commands get "Vortal>" and the third proceeds. The
        // state stays as it was, so the retry is accepted.
        for (int i = 0; i < faults.size(); ++i) {
            if (faults[i].kind == FaultKind::VortalPrompt) {
                if (faults[i].count > 0) {
                    --faults[i].count;
                    if (faults[i].count == 0)
                        faults.removeAt(i);
                    print("\r\nVortal> ");
                    return;
                }
            }
        }
        if (takeFault(Stage::BurnCommand, 0, FaultKind::UsageManual)) {
            printThen("l2emmc - write an image list to eMMC\r\n\r\nUsage: see the usage manual\r\n=> ", BoardState::BurnFailed);
            return;
        }
        if (takeFault(Stage::BurnCommand, 0, FaultKind::Tftp2emmc)) {
            printThen("l2emmc: no USB host answer, fall back to tftp2emmc\r\n=> ", BoardState::BurnFailed);
            return;
        }
        if (words.size() != 2) {
            print("l2emmc - write an image list to eMMC\r\n\r\nUsage: see the usage manual\r\n=> ");
            return;
        }
        // The only argument is the folder below the images directory; burnStart() puts it in front
        // of the names it requests.
        burnFolder = QString::fromUtf8(words[1]);
        burnStart();
        return;
    }
    if (words[0] == "reset") {
        {
            QMutexLocker lk(&core->lock);
            ++resetCount;
        }
        print(line + "\r\nresetting ...\r\n");
        const int gen = generation;
        // The 20 ms start once the echo has gone out. Resetting straight away would lose it, since
        // powerCycle() clears the queued text.
        then([this, gen] {
            QTimer::singleShot(20, this, [this, gen] {
                if (gen == generation)
                    doReset();
            });
        });
        return;
    }
    print(line + "\r\nUnknown command '" + words[0] + "' - try 'help'\r\n=> ");
}

void BoardModel::doReset()
{
    // The button decides where a reset leads: still held, the board returns to USB boot; released
    // through setBootHeld(), it boots from eMMC.
    powerCycle(bootHeld);
}

// Fetches the partition list and then the image list, parses both into entries and hands over to
// burnNext(). The lists use fault indexes 0 and 1, so images start at 2. Both requests pass keep =
// true, without which cur.payload would be empty.
void BoardModel::burnStart()
{
    setState(BoardState::Burning);
    entries.clear();
    burnPos = 0;
    partList.clear();
    imageList.clear();
    print("list2emmc: " + burnFolder.toUtf8() + "\r\n");
    const QString imgDir = core->settings.imagesDir;
    // Captures the directory by value, because the lambda is used again in a callback after
    // burnStart() has returned.
    auto src = [imgDir, this](const QString& file) {
        return imgDir.isEmpty() ? QString() : QDir(imgDir).filePath(burnFolder + QLatin1Char('/') + file);
    };
    request(0xFF, burnFolder + QStringLiteral("/emmc_part_list"), Stage::BurnImage, 0,
            src(QStringLiteral("emmc_part_list")), [this, src](bool ok) {
                if (!ok)
                    return;
                // Saved before the second request, which resets cur and its payload.
                partList = cur.payload;
                request(0xFF, burnFolder + QStringLiteral("/emmc_image_list"), Stage::BurnImage, 1,
                        src(QStringLiteral("emmc_image_list")), [this](bool ok2) {
                            if (!ok2)
                                return;
                            imageList = cur.payload;
                            QStringList devices;
                            const QList<QByteArray> plines = partList.split('\n');
                            for (int i = 0; i < plines.size(); ++i)
                                if (plines[i].split(',').size() == 4)
                                    devices << QStringLiteral("sd%1").arg(i);
                            for (QByteArray l : imageList.split('\n')) {
                                l = l.trimmed();
                                const QList<QByteArray> fields = l.split(',');
                                // Usable lines have the form "image,device"; blank lines, "#"
                                // comments and other field counts are skipped.
                                if (l.isEmpty() || l.startsWith('#') || fields.size() != 2)
                                    continue;
                                Entry e;
                                e.image = QString::fromUtf8(fields[0].trimmed());
                                e.device = QString::fromUtf8(fields[1].trimmed());
                                e.format = e.image.contains(QLatin1String("format"));
                                // Only logged: the entry is still queued and will be burned.
                                if (!devices.contains(e.device)) {
                                    QMutexLocker lk(&core->lock);
                                    errorLog << QStringLiteral("%1 targets %2, which the partition list lacks")
                                                    .arg(e.image, e.device);
                                }
                                entries.push_back(e);
                            }
                            burnNext();
                        }, true);
            }, true);
}

// Handles one entry of the image list and comes back for the next, until the list is done. It is
// entered again from the image's done callback or, for a format entry, from a timer.
void BoardModel::burnNext()
{
    const int reqIndex = 2 + burnPos;
    // Checked before the end-of-list test, so with three images an index of 5 makes the burn fail
    // after the last one was written.
    if (takeFault(Stage::BurnImage, reqIndex, FaultKind::CrcVerifyFailed)) {
        printThen("CRC verify failed\r\n=> ", BoardState::BurnFailed);
        return;
    }
    if (burnPos >= entries.size()) {
        // BurnDone is set as the success text goes out, and the faults for that stage follow it.
        print("CMD_PART: list2emmc success\r\n=> ");
        then([this, gen = generation] {
            if (gen != generation)
                return;
            setState(BoardState::BurnDone);
            strike(Stage::BurnDone, 0);
        });
        return;
    }
    const Entry e = entries[burnPos];
    if (e.format) {
        // A format entry sends no request, so the faults that request() would have applied are
        // applied here, along with the test for an unplugged board.
        strike(Stage::BurnImage, reqIndex);
        if (!usbPlugged)
            return;
        {
            QMutexLocker lk(&core->lock);
            EmmcWrite w;
            w.device = e.device;
            w.formatted = true;
            w.identical = true;
            emmcLog.push_back(w);
        }
        print("format " + e.device.toUtf8() + " ...\r\n" + e.device.toUtf8() + ": write image data success!\r\n");
        ++burnPos;
        const int gen = generation;
        // Going through the timer gives the event loop a turn and keeps a run of format entries
        // from nesting calls.
        QTimer::singleShot(core->settings.consoleChunkDelayMs, this, [this, gen] {
            if (gen == generation)
                burnNext();
        });
        return;
    }
    const QString imgDir = core->settings.imagesDir;
    QString source = imgDir.isEmpty() ? QString()
                                      : QDir(imgDir).filePath(burnFolder + QLatin1Char('/') + e.image);
    print("write " + e.image.toUtf8() + " to " + e.device.toUtf8() + " ...\r\n");
    request(0xFF, burnFolder + QLatin1Char('/') + e.image, Stage::BurnImage, reqIndex, source,
            [this, e, source](bool ok) {
                if (!ok)
                    return;
                {
                    QMutexLocker lk(&core->lock);
                    EmmcWrite w;
                    w.device = e.device;
                    w.image = e.image;
                    w.size = cur.declared;
                    // This callback runs only if no difference was found, so the write counts as
                    // identical when there was a source file to compare with. Without one the
                    // contents were not checked and it is recorded as false.
                    w.identical = !source.isEmpty() && QFileInfo(source).isFile();
                    emmcLog.push_back(w);
                }
                print(e.device.toUtf8() + ": write image data success!\r\n");
                ++burnPos;
                burnNext();
            });
}

} // namespace bench
