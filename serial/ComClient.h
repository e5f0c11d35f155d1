#pragma once

#include "platform/Event.h"
#include "serial/BurnOutcome.h"
#include "serial/BurnRules.h"
#include "serial/ImageItem.h"
#include "serial/OperType.h"
#include "UsbBoot/ServeLedger.h"

#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// Follows one board through its U-Boot console, from the USB boot until its
// eMMC has been written. It has no widget of its own, so that a run works
// with no display; the burn page shows each tracker in a ComClientRow.
//
// Console chunks of every port arrive on the window thread; the row keeps
// those of its own port and hands them to four threads of its own: the
// console parser, the progress emitter, the progress estimate and the log
// file writer. Everything they want shown leaves them as queued signals.
// What the console texts mean is decided by BurnRules; the row feeds it and
// acts on its answers. A burn counts as done only when the USB side agrees:
// every image of the list was served whole to the row's device path since
// the burn command (see ServeLedger.h).
class ComClient : public QObject
{
    Q_OBJECT
public:
    // Board states.
    enum
    {
        STATE_IDLE = BurnRules::STATE_IDLE,
        STATE_NO_UBOOT = BurnRules::STATE_NO_UBOOT,
        STATE_READY = BurnRules::STATE_READY,
        STATE_BURNING = BurnRules::STATE_BURNING,
        STATE_FAILED = BurnRules::STATE_FAILED,
        STATE_DONE = BurnRules::STATE_DONE,
    };
    // Start status codes of SendDevStartStatus.
    enum
    {
        START_NO_UBOOT = 1,
        START_READY = 2,
        START_LOST = 6,
    };

    explicit ComClient(QObject* parent = nullptr);
    ~ComClient() override;
    ComClient(const ComClient&) = delete;
    ComClient& operator=(const ComClient&) = delete;

    void SetDevPath(const QString& strDevPath);
    void SetComName(const QString& strComName);
    QString GetComName() const;
    QString GetDevPath() const;
    void SetImageInfo(quint64 totalWeight, const QList<ImageItem>& lstImageItems);
    void SetChipIndex(quint8 ucChipIndex);
    int GetBurnState() const;
    // The board's console log file (empty while the tracker has no board).
    QString GetLogPath() const;
    // The progress value the row shows: the last one emitted, cut to an
    // integer; 0 after a burn command and when the row is freed.
    int GetShownProgress() const;
    // The page's burn command did not reach the board (its port is not
    // monitored): a board still waiting in state 2 fails as with a lost console.
    void BurnCommandNotTaken();

    // The start timer's period for a chip type, with the time scale applied.
    static int StartTimeMs(quint8 ucChipIndex);

    // Path of a board's console log: <working dir>/logs/soc-<yyyy-MM-dd>-<device path>.log
    static QString MakeLogPath(const QString& strDevPath);

    // Time scale for every timer of every row (start timer, burn check,
    // estimate tick, console watchdog): 1.0, the default, keeps the fixed
    // periods; the test suite shortens them with a smaller factor.
    static void SetTimeScale(double fScale);

    // The text a progress value is shown with in a board state, in the
    // current language ("正在烧写(37%)", "烧写完成(100%)", ...), and the
    // progress bar's style for it (empty: keep the previous colour).
    static QString ProgressText(float fProc, int iState, QString* pStyle = nullptr);

signals:
    void SendLog(QString strLog, bool bSuccess);
    void SendBurnLog(QString strLog, bool bSuccess);
    void SendDevStartStatus(QString strDevPath, int iStatus);
    void SendDevBurnStatus(QString strDevPath, bool bFailed);
    // Emitted right before SendDevBurnStatus, with the reason of the result.
    void SendBurnOutcome(BurnOutcome outcome);
    void SendProc(float iProc);
    void StartTimer();
    void ReStartBurn(QString StrComPath, int iOperType, bool bAutoRst);
    void SendRstWrite(QString StrComPath, int iOperType, bool bAutoRst);
    // For the board's console window: a console chunk to show (only from the
    // "USB U-Boot" banner on), and the start of a new console view.
    void ConsoleShown(QString strLog, bool bSuccess);
    void ConsoleCleared();
    // The progress shown goes back to 0 (burn command, row freed).
    void ProgressCleared();
    // The port paired with the board changed (empty when the row is freed).
    void ComNameChanged(QString strComName);
    // The automatic reset after a burn has ended: the board was seen to leave
    // U-Boot (bLeftUBoot) or did not after the last try.
    void ResetEnded(QString strDevPath, bool bLeftUBoot);

public slots:
    void DevAbDisConn(QString strDevPath, bool bIsRunning);
    void WriteDevCmd(QString strComPath, int iOperType, bool bAutoRst);
    void ResetClientProc(QString strDevPath);
    void GetComDisConn(QString strComName, bool bIsRunning);
    void GetComMsg(QString strComName, QString strComMsg);
    // The row's (hidden) burn button: restarts the start timer.
    void BurnBtnClicked();

private slots:
    void CheckBurnStarted();
    void CheckComOnline();
    void UpdateBurnLog(QString strLog, bool bSuccess);
    void SetTimer();
    void StartBurnFailed();
    void CheckWitness(int iSerial);
    void SendReset();
    void ResetNotConfirmed();

private:
    void ParseConsole();
    void EmitProgress();
    void EstimateProgress();
    void WriteLogFile();
    // On a thread of the tracker: names it after its role and the board's
    // path ("parse 1-3.2") when the path changed since it last looked.
    void FollowThreadName(const char* pRole, int& iSeenGen) const;

    // Window thread: (re)starts the console watchdog for the image now being
    // written, or stops it when no burn runs.
    void ArmWatchdog();
    // The watchdog's wait from now, its limit and the board: -1 when no burn
    // runs (or it completes), 0 when console and USB have been silent past
    // the limit.
    qint64 WatchdogWait(qint64* pLimitMs, QString* pDev) const;
    static int Scaled(qint64 llMs);
    // Window thread: the reset has been seen to happen (removal or restart text).
    void ConfirmReset();
    // Fails a running burn with a reason (watchdog, retries) as a lost console.
    void FailBurn(FailReason eReason, const QString& strMessage);
    void EmitOutcome(const QString& strDevPath, const QString& strComName, FailReason eReason,
                     const QString& strMessage);

    // Window thread: what the row's bar shows (see GetShownProgress).
    int iShownProgress = 0;
    QString strDev;
    QString strCom;
    std::atomic<bool> bStop{false};
    // Counts device path changes, for the threads' names.
    std::atomic<int> iNameGen{0};
    std::thread thParser;
    Event hMsgEvent{false};
    std::thread thProgress;
    Event hProcEvent{false};
    std::thread thEstimate;
    Event hTickEvent{true};
    int iTickCount = 0;
    std::thread thLogWriter;
    Event hFileEvent{false};
    QString strLogPath;
    // The end of the console text since the last burn command.
    QString strSinceCommand;
    QQueue<QString> queMsg;
    QQueue<QString> queLog;
    // The console rules: board state, texts, image items and progress.
    BurnRules rules;
    std::shared_ptr<QTimer> spStartTimer;
    std::shared_ptr<QTimer> spWatchdog;
    // Bounds the wait for the board's prompt before the automatic reset, and
    // then the wait for the reset to be seen.
    std::shared_ptr<QTimer> spResetTimer;
    quint8 ucChipType = 0;

    // The row lock: guards every field shared between the window thread and
    // the four threads.
    mutable std::mutex mtx;
    // Keeps a value's computation and its emission together, so that the
    // emitter and the estimate never overtake each other with older values.
    std::mutex mtxEmit;
    // Lets the estimate's one-second pause end at once on destruction.
    Event hStopEvent{true};
    // Whether the start timer runs, as the parser sees it, and the number of
    // its latest start (a stop request for an older start is ignored).
    bool bStartTimerActive = false;
    int iStartTimerGen = 0;
    // Counts real progress values, so that a tick that was under way when
    // one arrived does not advance the restarted estimate.
    int iTickEpoch = 0;
    // Counts burn commands, so that only the check of the latest one acts.
    int iBurnSerial = 0;
    // What the USB side had served the board when its burn command went
    // out, and when the console last spoke during the burn.
    ServedMark usbMark;
    bool bUsbMarked = false;
    qint64 llLastConsoleMs = 0;
    // Window thread: tries of the USB check after the completion marker.
    int iWitnessTries = 0;
    // The automatic reset after a burn: 0 none, 1 waiting for the prompt,
    // 2 sent and waiting to be seen; how often it was sent; whether the
    // prompt has followed the completion marker (under the row lock).
    int iResetStep = 0;
    int iResetSends = 0;
    bool bPromptAfterDone = false;
    // Why the next loss reported by DevAbDisConn fails the board, and the
    // message shown for it (window thread only).
    FailReason eLossReason = FailReason::UsbLost;
    QString strLossMessage;
};
