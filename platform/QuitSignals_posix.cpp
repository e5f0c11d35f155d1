#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
// How many of kSignals the active watch handles (SIGINT only when asked).
int g_iWatched = 0;

// The self-pipe: the handler only writes the signal number into it, which is
// async-signal-safe; the notifier reads it on the owner's thread.
int g_fds[2] = {-1, -1};
std::atomic<int> g_pending{0};

void OnSignal(int sig)
{
    const int saved = errno;
    if (g_pending.fetch_add(1) > 0) {
        // Asked again while the orderly close has not got anywhere: give way.
        signal(sig, SIG_DFL);
        raise(sig);
    } else {
        const unsigned char b = static_cast<unsigned char>(sig);
        ssize_t rc;
        do {
            rc = ::write(g_fds[0], &b, 1);
        } while (rc < 0 && errno == EINTR);
    }
    errno = saved;
}

}  // namespace

QuitSignalWatch::QuitSignalWatch(QObject* parent, bool bInterrupt) : QObject(parent)
{
    if (g_fds[0] >= 0)
        return;  // another watch is active
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    g_pending.store(0);
    pNotifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });

    struct sigaction sa
    {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_iWatched = 2;
    if (bInterrupt) {
        // A program started in the background by a shell ignores interrupts;
        // it keeps doing so.
        struct sigaction old
        {};
        if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            g_iWatched = 3;
    }
    for (int i = 0; i < g_iWatched; ++i)
        sigaction(kSignals[i], &sa, nullptr);
}

QuitSignalWatch::~QuitSignalWatch()
{
    if (!pNotifier)
        return;
    for (int i = 0; i < g_iWatched; ++i)
        signal(kSignals[i], SIG_DFL);
    g_iWatched = 0;
    delete pNotifier;
    pNotifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void QuitSignalWatch::OnReadable()
{
    unsigned char b = 0;
    int last = 0;
    while (::read(g_fds[1], &b, 1) == 1)
        last = b;
    if (last != 0)
        emit QuitRequested(last);
}
