#pragma once

// Bounded runs for tests of code that must never block: the code runs on a
// thread of its own and the test waits for it with a deadline, so a fault
// makes the test fail instead of hanging it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bounded {

// Makes a FIFO at strPath (replacing nothing); true on success.
inline bool MakeFifo(const QString& strPath)
{
    return ::mkfifo(QFile::encodeName(strPath).constData(), 0644) == 0;
}

// Ends whatever waits on these FIFOs: an open for reading that waits for a
// writer returns once a writer has opened and closed the FIFO, and a read
// then sees the end of the file. The writer is a process of its own: under
// umockdev's preload a thread blocked in open() holds the preload's lock, so
// no other open() of this process would get through.
inline void ReleaseFifos(const QStringList& lstFifos)
{
    for (const QString& strFifo : lstFifos) {
        const QByteArray of = "of=" + QFile::encodeName(strFifo);
        char* argv[] = {const_cast<char*>("dd"), const_cast<char*>(of.constData()), const_cast<char*>("count=0"),
                        const_cast<char*>("oflag=nonblock"), const_cast<char*>("conv=notrunc"),
                        const_cast<char*>("status=none"), nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv, environ) == 0)
            ::waitpid(pid, nullptr, 0);
    }
}

// Runs fn on a thread and waits up to iMs for it. When it has not returned
// by then, the FIFOs are released (so a thread blocked on them can end), the
// thread is joined and the result is false.
inline bool ReturnsWithin(int iMs, const std::function<void()>& fn, const QStringList& lstFifos = {})
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        fn();
        done.set_value();
    });
    const bool bInTime = finished.wait_for(std::chrono::milliseconds(iMs)) == std::future_status::ready;
    if (!bInTime) {
        // Keep releasing until the blocked call notices (it may not have
        // reached the open yet when the first release comes).
        while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            ReleaseFifos(lstFifos);
    }
    worker.join();
    return bInTime;
}

// Runs fn when it goes out of scope, bounded as ReturnsWithin is and
// releasing the FIFOs for as long as fn waits: declared after an object whose
// destructor would wait on threads blocked by them (and with fn stopping
// those threads), it makes an early return of a failed test safe.
class AtExit
{
public:
    AtExit(std::function<void()> fn, QStringList lst) : fnExit(std::move(fn)), lstFifos(std::move(lst)) {}
    ~AtExit() { ReturnsWithin(10000, fnExit, lstFifos); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    std::function<void()> fnExit;
    QStringList lstFifos;
};

} // namespace bounded
