#pragma once

#include <QtGlobal>

namespace headless {

// When a headless run starts its burn. With a board count N it starts as
// soon as N boards are ready; without one, once at least one board is ready
// and the quiet time has passed with no new ready board. The quiet time runs
// from the start of the wait and again from every new ready board; when it
// passes with no board ready, or with fewer than N, the run gives up.
class ReadyWait
{
public:
    enum class Decision
    {
        Wait,     // keep waiting (until DueInMs at the latest)
        Start,    // start the burn on the ready boards now
        NoBoard,  // the wait passed with no board ready
        TooFew,   // the wait passed with fewer than the boards asked for
    };

    ReadyWait(int iBoards, qint64 llQuietMs) : iWanted(iBoards), llQuiet(llQuietMs) {}

    // The wait begins now (the image set is ready).
    void Begin(qint64 llNowMs)
    {
        llLastNew = llNowMs;
        bBegun = true;
    }
    bool IsBegun() const { return bBegun; }
    // A board became ready (again) now.
    void NewReady(qint64 llNowMs)
    {
        if (bBegun)
            llLastNew = llNowMs;
    }

    Decision Decide(int iReadyNow, qint64 llNowMs) const
    {
        if (!bBegun)
            return Decision::Wait;
        if (iWanted > 0 && iReadyNow >= iWanted)
            return Decision::Start;
        if (llNowMs - llLastNew < llQuiet)
            return Decision::Wait;
        if (iReadyNow <= 0)
            return Decision::NoBoard;
        return iWanted > 0 ? Decision::TooFew : Decision::Start;
    }

    // Milliseconds from now until the quiet time passes (0 when it has).
    qint64 DueInMs(qint64 llNowMs) const
    {
        const qint64 llLeft = llLastNew + llQuiet - llNowMs;
        return llLeft > 0 ? llLeft : 0;
    }

private:
    int iWanted;
    qint64 llQuiet;
    qint64 llLastNew = 0;
    bool bBegun = false;
};

}  // namespace headless
