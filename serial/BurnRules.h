#pragma once

#include "serial/BurnOutcome.h"
#include "serial/ConsoleText.h"
#include "serial/ImageItem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <vector>

// The console rules of one board's burn: what the board's U-Boot prints and
// what each text means, the board state, the progress it gives and the
// decisions of the tracker's timers. No threads, timers, widgets or locks:
// the tracker feeds it console chunks and timer expiries (under its own lock)
// and acts on what comes out.
class BurnRules
{
public:
    // Board states.
    enum
    {
        STATE_IDLE = 0,      // constructed, or reset by the page
        STATE_NO_UBOOT = 1,  // not at the USB U-Boot prompt in time, or lost outside a run
        STATE_READY = 2,     // at the USB U-Boot prompt, can be burned
        STATE_BURNING = 3,   // the burn command has been written
        STATE_FAILED = 4,    // the burn failed, or the board was lost during a run
        STATE_DONE = 5,      // the burn was confirmed by the console and the USB side
    };

    // How often a burn command answered by the board's own prompt is sent
    // again before the board is given up.
    static constexpr int kMaxBurnRetries = 5;
    // Estimate step: weight units (KiB) per second of writing.
    static constexpr int kStepWeight = 5000;
    // Shortest silence that counts as a dead burn, and the factor on the
    // expected write time of the image being written.
    static constexpr qint64 kWatchdogMinMs = 60000;
    static constexpr int kWatchdogFactor = 3;

    // What one console chunk led to, in the order the tracker acts on it.
    struct ChunkResult
    {
        bool bBanner = false;    // "USB U-Boot" in the chunk: the texts start afresh
        bool bReady = false;     // the prompt was recognised while the start timer ran: state 2
        bool bProgress = false;  // per-image markers moved the progress
        bool bFailed = false;    // the burn failed: state 4 with eReason
        FailReason eReason = FailReason::None;
        bool bConsoleDone = false;      // the completion marker: the USB side is to be asked (see Complete)
        bool bPromptAfterDone = false;  // the board's prompt followed the completion marker
        bool bResetting = false;        // the board says it is resetting
    };

    // What the check after a burn command decided.
    enum class BurnCheck
    {
        Nothing,    // the transfer is under way, or the burn has ended
        Retry,      // the board answered with its prompt: send the command again
        Silent,     // no console output at all since the command
        Exhausted,  // the board kept answering with its prompt: give it up
    };

    BurnRules();

    int State() const { return iState; }
    bool SeenUBoot() const { return bSeenUBoot; }
    // The burn has its console completion and waits for the USB side.
    bool Completing() const { return bCompleting; }
    bool AutoReset() const { return bAutoReset; }

    // The image item list of the set, as the page hands it.
    void SetItems(quint64 ullTotalWeight, const QList<ImageItem>& lstItems);
    QList<ImageItem> Items() const { return lstItems; }

    // One console chunk of the paired port; bStartTimerActive tells whether
    // the start timer still runs (readiness counts only then).
    ChunkResult OnChunk(QStringView svChunk, bool bStartTimerActive);

    // The start timer expired: unless ready, state 1 and both texts emptied.
    // True when the board is now reported as not booted.
    bool OnStartTimerExpired();

    // The burn command was written to the board's port. A command while a
    // burn already runs is a repetition after the board's prompt and counts
    // against kMaxBurnRetries; a first command starts the burn afresh.
    void OnBurnCommand(bool bAutoRst);
    // The check some seconds after a burn command, on the console text
    // since the command (its end is enough): the board sits at its own
    // prompt when that text ends with "Vortal>".
    BurnCheck OnBurnCheck(const QString& strSinceCommand);

    // The tracker asked the USB side: the images of this burn that were not
    // served whole, given the files served since the command.
    QStringList MissingImages(const std::vector<std::string>& lstServed) const;
    // Ends a completing burn: state 5 when the USB side agrees, else state 4
    // with FailReason::WitnessDisagree.
    void Complete(bool bUsbAgrees);

    // The watchdog, a silence, a lost port or board: the burn fails.
    void Fail();
    // The board or its console went away. During a run the state becomes 4
    // and the progress keeps fBarValue; otherwise state 1 and progress 0.
    void OnLost(bool bRunning, float fBarValue);
    // The page resets the row before a run: state 0, progress 0.
    void OnReset();

    // Progress.
    float Progress() const { return fProgress; }
    void SetProgress(float f) { fProgress = f; }
    int NextTarget() const { return iNextTarget; }
    // One step of the estimate after iTicks seconds without a real value:
    // whether the estimate runs at all, and the value to show (pfShow null
    // when there is nothing to show this second).
    // The progress takes the shown value.
    bool Estimate(int iTicks, float* pfShow);

    // The console silence after which the burn counts as dead, for the image
    // now being written (0 when no burn runs).
    qint64 WatchdogLimitMs() const;
    // The watchdog's decision at llNowMs, given the last console chunk and
    // the last USB transfer to the board (0 = none): 0 means fire, otherwise
    // how long to wait before deciding again. Both must have been silent past
    // the limit for it to fire.
    static qint64 WatchdogWaitMs(qint64 llNowMs, qint64 llLastConsoleMs, qint64 llLastUsbMs, qint64 llLimitMs);

private:
    void ClearTexts();
    void CountMarkers(ChunkResult& r);
    void TakeDoneText(QStringView svText, ChunkResult& r);

    int iState = STATE_IDLE;
    bool bSeenUBoot = false;
    bool bAutoReset = false;
    bool bCompleting = false;
    int iRetries = 0;
    ConsoleText strBootText;
    ConsoleText strBurnText;
    ConsoleText strDoneText;
    quint64 ullTotalWeight = 0;
    quint64 ullWritten = 0;
    QList<ImageItem> lstItems;
    QList<ImageItem> lstPending;
    int iMarkerCount = 0;
    float fProgress = 0.0f;
    int iNextTarget = 0;
};
