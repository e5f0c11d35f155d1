// Wake-up events: auto-reset releases one waiter, manual-reset stays set.
#include "platform/Event.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

// Checks how an Event hands its signal to waiting threads, in both reset modes. Each test slot
// builds its own Event, so no state passes between slots and their order does not matter. The
// first constructor argument selects manual reset, the second the initial state.
class TestEvent : public QObject
{
    Q_OBJECT
private slots:
    void autoResetReleasesOneWaiter()
    {
        Event ev(false, false);
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                if (ev.Wait(1000))
                    ++woken;
            });
        // Gives the threads time to block first; a late one still passes, since the signal is kept
        // until one Wait takes it.
        SleepMs(100);
        ev.Set();
        // The two losing threads return only when their 1000 ms run out, so woken is final after
        // the joins.
        for (auto& t : threads)
            t.join();
        QCOMPARE(woken.load(), 1);
        QVERIFY(!ev.IsSet());
    }

    void setBeforeWaitIsKept()
    {
        Event ev(false, false);
        ev.Set();
        ev.Set();   // already set: no further effect until a waiter takes it
        QVERIFY(ev.Wait(0));
        QVERIFY(!ev.Wait(0));
    }

    void manualResetStaysSet()
    {
        Event ev(true, false);
        QVERIFY(!ev.Wait(10));
        ev.Set();
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                // Threads may get here after Set, which still counts because nothing resets the
                // event before the joins.
                if (ev.Wait(3000))
                    ++woken;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(woken.load(), 3);
        QVERIFY(ev.Wait(0));
        ev.Reset();
        QVERIFY(!ev.Wait(0));
    }

    void initiallySet()
    {
        Event ev(true, true);
        QVERIFY(ev.Wait(0));
    }
};

QTEST_GUILESS_MAIN(TestEvent)
#include "tst_event.moc"
