#pragma once

// A small rig for the USB boot service tests: a virtual bench with boards,
// an images folder of its own, the service's callbacks recorded with their
// thread and time, and the diagnostic log's messages collected through a
// Boost.Log sink of the test's own.

#include "UsbBoot/UsbBootBurn.h"
#include "bench/VirtualBench.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rig {

enum class Kind { Attach, Remove, Conn };

struct Event
{
    Kind kind;
    QString path;
    std::thread::id thread;
    qint64 ms; // since the recorder started
};

// Records the service's callbacks; safe from any thread.
class Recorder
{
public:
    Recorder();
    void install(UsbBootBurn& burn);
    std::vector<Event> events() const;
    int count(Kind kind, const QString& path = QString()) const;
    std::vector<Event> of(Kind kind, const QString& path = QString()) const;

private:
    void push(Kind kind, const char* path);
    mutable std::mutex mtx;
    std::vector<Event> list;
    QElapsedTimer clock;
};

// Collects the messages of the diagnostic log while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    int count(const QString& part) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Writes a file of `size` pseudo-random bytes (seeded by its name); returns its bytes.
QByteArray writeFile(const QString& path, qint64 size);

// Number of threads of this process.
int threadCount();
// Resident memory of this process in KiB.
long residentKiB();

} // namespace rig

namespace rig {

using namespace bench;

constexpr int kVid = 0x06CB;
constexpr int kWaitMs = 15000; // generous: scans run once a second

// Everything one test needs: an images folder, a bench checking its answers
// against it, the service with its callbacks recorded.
struct Fixture
{
    LogCapture log; // also keeps the diagnostic log off the console
    QTemporaryDir images;
    std::unique_ptr<VirtualBench> vb;
    rig::Recorder rec;
    UsbBootBurn burn;
    bool started = false;

    Fixture()
    {
        BenchSettings s;
        s.imagesDir = images.path();
        vb.reset(new VirtualBench(s));
        rec.install(burn);
    }
    ~Fixture()
    {
        burn.StopBurn();
    }
    QString dir() const { return images.path() + "/"; }

    // Writes every file of the chain that is asked for by name.
    void writeChain(const QVector<ChainStep>& chain, qint64 size = 4096)
    {
        for (const ChainStep& step : chain) {
            if (step.id == 0xFF)
                rig::writeFile(dir() + step.name, size);
        }
    }
    // A board whose boot ROM asks for exactly this chain.
    VirtualBoard* addChainBoard(const QString& path, const QVector<ChainStep>& chain)
    {
        BoardOptions o;
        o.usbPath = path;
        o.productId = productIdOf(Chip::VQ7350);
        o.bootChain = chain;
        return vb->addBoard(o);
    }
    void start(Chip chip = Chip::VQ7350)
    {
        burn.StartBurn(kVid, productIdOf(chip), dir().toLocal8Bit().toStdString());
        started = true;
    }
};

inline ChainStep named(const QString& name)
{
    ChainStep s;
    s.id = 0xFF;
    s.name = name;
    return s;
}

inline ChainStep byId(quint8 id)
{
    ChainStep s;
    s.id = id;
    return s;
}

inline bool allAnswered(const VirtualBoard* b, int expected)
{
    const QVector<Answer> a = b->answers();
    if (a.size() < expected)
        return false;
    for (const Answer& x : a) {
        if (!x.answered)
            return false;
    }
    return true;
}

inline QString describe(const VirtualBoard* b)
{
    QStringList out;
    for (const Answer& a : b->answers())
        out << QString("%1 %2 answered=%3 failed=%4 len=%5 got=%6 %7")
                   .arg(a.id, 2, 16, QChar('0'))
                   .arg(a.name)
                   .arg(a.answered)
                   .arg(a.failed)
                   .arg(a.declaredLength)
                   .arg(a.payloadBytes)
                   .arg(a.error);
    out << "errors: " + b->errors().join(" | ");
    out << "state: " + stateName(b->state());
    return out.join("\n");
}

} // namespace rig
