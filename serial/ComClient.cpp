/*
 * Tracks one board's burn over its paired console port, from the wait for the U-Boot prompt to the
 * result and an optional reset. Chunks go from GetComMsg into a queue; a parser thread runs them
 * through BurnRules and posts timer work back to the object's thread, while three more threads
 * emit progress, estimate it between real values and append the console log. mtx guards the rules,
 * the queues and the names, and signals go out after it is released. Device path and port must
 * both be set before chunks are accepted. A console completion counts once CheckWitness finds no
 * image missing on the USB side.
 */
#include "serial/ComClient.h"

#include "log/Log.h"
#include "log/TextLog.h"
#include "platform/ThreadName.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const int kStartTimeMs = 5000;
const int kStartTimeChip1Ms = 10000;
const int kBurnCheckMs = 5000;
const int kTickMs = 1000;
// After the completion marker the USB side is asked this often, this far
// apart (real time: the last transfer's completion may trail the board's
// own report by a moment).
const int kWitnessTries = 6;
// Six checks have five waits between them, so the USB side gets at most about 2.5 seconds to catch
// up.
const int kWitnessRetryMs = 500;
// How long the automatic reset waits for the board's prompt after the
// completion marker, and then for the reset to be seen.
const int kResetPromptWaitMs = 3000;
const int kResetConfirmMs = 5000;
// Counts the first send too: one reset command and one repeat.
const int kResetSends = 2;
// How much of the console text since a burn command is kept for its check.
const int kSinceCommandKept = 256;

// Shared by all trackers of the process and atomic, since the estimate threads read it through
// Scaled while another thread may set it.
std::atomic<double> g_fTimeScale{1.0};

qint64 NowMs()
{
    // Console times use the ledger's clock because the watchdog compares them directly with the
    // ledger's last transfer time.
    return ledger_now_ms();
}

}  // namespace

ComClient::ComClient(QObject* parent)
    : QObject(parent)
    , spStartTimer(std::make_shared<QTimer>())
    , spWatchdog(std::make_shared<QTimer>())
    , spResetTimer(std::make_shared<QTimer>())
{
    // Queued connections can carry a BurnOutcome across threads once its type is registered.
    qRegisterMetaType<BurnOutcome>("BurnOutcome");
    spWatchdog->setSingleShot(true);
    spResetTimer->setSingleShot(true);

    connect(this, &ComClient::SendBurnLog, this, &ComClient::UpdateBurnLog);
    // Queued like the row's own drawing of the value, so both agree.
    connect(this, &ComClient::SendProc, this, [this](float fProc) { iShownProgress = static_cast<int>(fProc); });
    connect(spStartTimer.get(), &QTimer::timeout, this, &ComClient::CheckBurnStarted);
    connect(this, &ComClient::StartTimer, this, &ComClient::SetTimer);
    connect(spWatchdog.get(), &QTimer::timeout, this, &ComClient::CheckComOnline);
    // One timer serves both waits of the reset. In step 1 the prompt did not come in time and the
    // command goes out anyway; in step 2 the reset was not seen, so it is repeated or given up.
    connect(spResetTimer.get(), &QTimer::timeout, this, [this] {
        if (iResetStep == 1)
            SendReset();
        else if (iResetStep == 2)
            ResetNotConfirmed();
    });

    // The threads start last, so the connections above are in place before one of them emits.
    thParser = std::thread(&ComClient::ParseConsole, this);
    thProgress = std::thread(&ComClient::EmitProgress, this);
    thEstimate = std::thread(&ComClient::EstimateProgress, this);
    thLogWriter = std::thread(&ComClient::WriteLogFile, this);
}

ComClient::~ComClient()
{
    spStartTimer->stop();
    spWatchdog->stop();
    spResetTimer->stop();
    // The flag has to be set before the events: a thread woken first would see no stop, go back to
    // its wait and leave the join below hanging.
    bStop = true;
    // Cuts short the one-second wait inside EstimateProgress, which does not listen to the tick
    // event at that point.
    hStopEvent.Set();

    hMsgEvent.Set();
    thParser.join();
    hProcEvent.Set();
    thProgress.join();
    hTickEvent.Set();
    thEstimate.join();
    hFileEvent.Set();
    thLogWriter.join();
}

void ComClient::SetTimeScale(double fScale)
{
    g_fTimeScale = fScale > 0.0 ? fScale : 1.0;
}

int ComClient::Scaled(qint64 llMs)
{
    // With a scale of 0.1, 5000 ms become 500. Large products stop at INT_MAX, and a product below
    // 1 is raised to 1, so a positive limit does not shrink to 0, which the watchdog reads as no
    // limit.
    const double f = static_cast<double>(llMs) * g_fTimeScale.load();
    if (f >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return std::max(1, static_cast<int>(f));
}

int ComClient::StartTimeMs(quint8 ucChipIndex)
{
    return Scaled(ucChipIndex == 1 ? kStartTimeChip1Ms : kStartTimeMs);
}

QString ComClient::MakeLogPath(const QString& strDevPath)
{
    // The path depends on the working directory and the date at the time of the call. SetDevPath
    // stores the result, so a board that stays in its row past midnight keeps writing to the same
    // file.
    return QDir::currentPath() + QStringLiteral("/logs/soc-") +
           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("-") + strDevPath +
           QStringLiteral(".log");
}

// ---------------------------------------------------------------------------
// Operations of the page

void ComClient::SetDevPath(const QString& strDevPath)
{
    const QString strPath = MakeLogPath(strDevPath);
    std::lock_guard<std::mutex> lock(mtx);
    strDev = strDevPath;
    strLogPath = strPath;
    // The four threads take the board's path into their names when they
    // next wake.
    ++iNameGen;
}

void ComClient::FollowThreadName(const char* pRole, int& iSeenGen) const
{
    // The generation is read before the path. If the path changes in between, the stored
    // generation is already out of date and the next pass sets the name again, so no change is
    // missed. The threads start from -1, which makes their first pass set a name.
    const int iGen = iNameGen.load();
    if (iGen == iSeenGen)
        return;
    iSeenGen = iGen;
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        strDevNow = strDev;
    }
    std::string strName(pRole);
    if (!strDevNow.isEmpty())
        strName += ' ' + strDevNow.toStdString();
    SetCurrentThreadName(strName);
}

void ComClient::SetComName(const QString& strComName)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        strCom = strComName;
    }
    // Emitted after the lock is released: a directly connected slot may call GetComName, and
    // locking a std::mutex twice on one thread would deadlock.
    emit ComNameChanged(strComName);
}

QString ComClient::GetComName() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return strCom;
}

QString ComClient::GetDevPath() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return strDev;
}

void ComClient::SetImageInfo(quint64 totalWeight, const QList<ImageItem>& lstImageItems)
{
    std::lock_guard<std::mutex> lock(mtx);
    // The list has to be here before the burn command, which copies it into the pending images
    // that drive progress, the next target and the watchdog limit.
    rules.SetItems(totalWeight, lstImageItems);
}

void ComClient::SetChipIndex(quint8 ucChipIndex)
{
    ucChipType = ucChipIndex;
}

int ComClient::GetBurnState() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return rules.State();
}

// ---------------------------------------------------------------------------
// Console intake and the parser

void ComClient::GetComMsg(QString strComName, QString strComMsg)
{
    bool bBurning = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Chunks of other ports, and those that arrive while the row has no board, are dropped.
        // The test for an empty name keeps an unpaired row from matching an empty port name.
        if (strCom.isEmpty() || strComName != strCom || strDev.isEmpty())
            return;
        queMsg.enqueue(strComMsg);
        // Console output is a sign of life for the watchdog.
        llLastConsoleMs = NowMs();
        // This is the state before the chunk is parsed. If the chunk ends the burn or moves it to
        // the next image, ParseConsole posts another ArmWatchdog afterwards.
        bBurning = rules.State() == STATE_BURNING;
    }
    hMsgEvent.Set();
    if (bBurning)
        ArmWatchdog();  // the silence limit starts again
}

void ComClient::ParseConsole()
{
    int iSeenName = -1;
    for (;;) {
        FollowThreadName("parse", iSeenName);
        hMsgEvent.Wait();
        if (bStop)
            return;
        // One wake drains the whole queue, as several chunks may arrive before the thread runs.
        // GetComMsg queues first and signals after, so a chunk that just misses the empty test
        // still causes another pass.
        for (;;) {
            QString strChunk, strDevNow, strComNow;
            BurnRules::ChunkResult r;
            int iTimerGen = 0;
            int iSerial = 0;
            int iResetNow = 0;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (queMsg.isEmpty())
                    break;
                strChunk = queMsg.dequeue();
                // A chunk still queued when the row was freed belongs to no board.
                if (strDev.isEmpty() || strCom.isEmpty())
                    continue;
                // BurnRules has no lock of its own, so the chunk is judged under mtx. What the
                // signals below need is copied out, because they are emitted without the lock.
                r = rules.OnChunk(strChunk, bStartTimerActive);
                if (r.bReady) {
                    bStartTimerActive = false;
                    // Remembers which start of the timer this readiness belongs to, for the stop
                    // posted below.
                    iTimerGen = iStartTimerGen;
                    hProcEvent.Set();
                }
                if (r.bFailed)
                    hProcEvent.Set();
                if (r.bProgress) {
                    // The estimate starts again from this real value.
                    iTickCount = 0;
                    // The new epoch tells EstimateProgress that the second it is waiting out began
                    // before this value and must not be counted.
                    ++iTickEpoch;
                    // ProgressText shows 100 as finished, so a total of 100 reached by markers
                    // alone is not announced here. CheckWitness wakes the emitter once the USB
                    // side has been asked.
                    if (static_cast<int>(rules.Progress()) != 100)
                        hProcEvent.Set();
                }
                // Kept until CheckWitness decides on the reset, since the prompt may come while
                // the USB side is still being asked. The next burn command clears it.
                if (r.bPromptAfterDone)
                    bPromptAfterDone = true;
                iResetNow = iResetStep;
                iSerial = iBurnSerial;
                strDevNow = strDev;
                strComNow = strCom;
            }

            emit SendBurnLog(strChunk, true);

            if (r.bReady) {
                // The timer belongs to the object's thread, so the stop is posted there. If
                // SetTimer has run again meanwhile, the generations differ and the newer timer
                // keeps running.
                QMetaObject::invokeMethod(
                    this,
                    [this, iTimerGen] {
                        if (iTimerGen == iStartTimerGen)
                            spStartTimer->stop();
                    },
                    Qt::QueuedConnection);
                emit SendLog(tr("设备 %1-%2 已在USBBOOT模式").arg(strDevNow, strComNow), true);
                emit SendDevStartStatus(strDevNow, START_READY);
            }
            if (r.bFailed) {
                const QString strMsg =
                    r.eReason == FailReason::UBootCannotBurn
                        ? tr("设备 %1 的UBoot无烧写功能，请检查芯片类型，UBoot文件是否正确").arg(strDevNow)
                        : tr("设备 %1 USB数据传输错误，请检查USB连线是否稳固").arg(strDevNow);
                emit SendLog(strMsg, false);
                // The outcome goes before the status. RunRecorder::Finish can use just what was
                // stored before it, and a failure without an outcome is recorded as "unknown".
                EmitOutcome(strDevNow, strComNow, r.eReason, strMsg);
                emit SendDevBurnStatus(strDevNow, true);
            }
            if (r.bConsoleDone)
                QMetaObject::invokeMethod(
                    this, [this, iSerial] { CheckWitness(iSerial); }, Qt::QueuedConnection);
            // Each of these changes the watchdog limit: a failed or completing burn has none,
            // which stops the timer, and progress moves on to the next image with its own weight.
            if (r.bFailed || r.bProgress || r.bConsoleDone)
                QMetaObject::invokeMethod(
                    this, [this] { ArmWatchdog(); }, Qt::QueuedConnection);
            // The step is tested again on the object's thread, because the reset timer may have
            // sent the command while this call was queued.
            if (iResetNow == 1 && r.bPromptAfterDone)
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (iResetStep == 1)
                            SendReset();
                    },
                    Qt::QueuedConnection);
            if (iResetNow == 2 && r.bResetting)
                QMetaObject::invokeMethod(
                    this, [this] { ConfirmReset(); }, Qt::QueuedConnection);
        }
    }
}

// ---------------------------------------------------------------------------
// Progress emitter and estimate

void ComClient::EmitProgress()
{
    int iSeenName = -1;
    for (;;) {
        FollowThreadName("prog", iSeenName);
        hProcEvent.Wait();
        if (bStop)
            return;
        {
            // Held from reading the value until it is emitted, so that the estimate thread cannot
            // slip an older value in behind a newer one. Both threads take mtxEmit before mtx; the
            // reverse order in one of them could deadlock.
            std::lock_guard<std::mutex> emitLock(mtxEmit);
            float f;
            {
                std::lock_guard<std::mutex> lock(mtx);
                f = rules.Progress();
            }
            emit SendProc(f);
        }
        std::lock_guard<std::mutex> lock(mtx);
        // The estimate counts its seconds from the value just emitted, and the tick event starts
        // it again if it had stopped.
        iTickCount = 0;
        ++iTickEpoch;
        hTickEvent.Set();
    }
}

void ComClient::EstimateProgress()
{
    int iSeenName = -1;
    for (;;) {
        FollowThreadName("est", iSeenName);
        hTickEvent.Wait();
        if (bStop)
            return;
        bool bRun = false;
        int iEpoch = 0;
        {
            std::lock_guard<std::mutex> emitLock(mtxEmit);
            float fShow = -1.0f;
            {
                std::lock_guard<std::mutex> lock(mtx);
                // With a total weight of 100000, 20000 written and a next image of 30000, the
                // target is 50. After 2 ticks the estimate is 20000 + 2 * 5000, or 30 percent;
                // after 5 it is 45. At 6 ticks it would reach 50, so it stops there and waits for
                // a real value.
                bRun = rules.Estimate(iTickCount, &fShow);
                iEpoch = iTickEpoch;
                if (!bRun)
                    hTickEvent.Reset();  // under the lock, so a concurrent Set is not lost
            }
            if (fShow >= 0.0f)
                emit SendProc(fShow);
        }
        if (!bRun)
            continue;
        // Waiting on the stop event instead of sleeping lets the destructor end this thread at
        // once.
        if (hStopEvent.Wait(Scaled(kTickMs)) || bStop)
            return;
        std::lock_guard<std::mutex> lock(mtx);
        // A changed epoch means a real value arrived during the wait and set the count to zero;
        // adding this second would put the estimate ahead.
        if (iEpoch == iTickEpoch)
            ++iTickCount;
    }
}

// ---------------------------------------------------------------------------
// Console log

void ComClient::UpdateBurnLog(QString strLog, bool bSuccess)
{
    bool bShow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Text from before the U-Boot banner is kept off the page, but it still goes to the log
        // file below.
        bShow = rules.SeenUBoot();
    }
    if (bShow)
        emit ConsoleShown(strLog, bSuccess);
    {
        std::lock_guard<std::mutex> lock(mtx);
        // The board's answer to a burn command may arrive in pieces.
        strSinceCommand = (strSinceCommand + strLog).right(kSinceCommandKept);
        queLog.enqueue(strLog);
    }
    hFileEvent.Set();
}

void ComClient::WriteLogFile()
{
    int iSeenName = -1;
    for (;;) {
        FollowThreadName("clog", iSeenName);
        hFileEvent.Wait();
        // On stop, what is queued is still written before the thread ends.
        for (;;) {
            QString strChunk, strPath, strComNow;
            bool bReady;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (queLog.isEmpty())
                    break;
                strChunk = queLog.dequeue();
                strPath = strLogPath;
                strComNow = strCom;
                bReady = rules.State() == STATE_READY;
            }
            // The file is opened and written without mtx, so a slow disk does not hold up the
            // parser. A chunk whose file cannot be opened is dropped, not tried again.
            QFile file(strPath);
            if (strPath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                continue;
            QByteArray data;
            // While the board is ready, each chunk gets a heading with the time and the port. The
            // state is the one at the time of writing, not of arrival.
            if (bReady)
                data = QByteArrayLiteral("---") + GetTimeTextNow() + strComNow.toUtf8() + QByteArrayLiteral("---\n");
            data += strChunk.toUtf8();
            file.write(data);
            file.close();
        }
        if (bStop)
            return;
    }
}

// ---------------------------------------------------------------------------
// Start timer, burn command and its check

void ComClient::SetTimer()
{
    spStartTimer->start(StartTimeMs(ucChipType));
    std::lock_guard<std::mutex> lock(mtx);
    bStartTimerActive = true;
    // A stop still queued for an earlier start no longer matches and leaves this one running.
    ++iStartTimerGen;
}

void ComClient::CheckBurnStarted()
{
    // This timer is not single-shot like the other two and would keep firing every interval
    // without the stop.
    spStartTimer->stop();
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStartTimerActive = false;
        // The parser may have recognised the prompt just before the expiry was handled; readiness
        // then wins and nothing is reported.
        if (rules.State() == STATE_READY)
            return;
        strDevNow = strDev;
    }
    emit SendLog(tr("设备 %1 请重新进USBBOOT模式").arg(strDevNow), false);
    {
        std::lock_guard<std::mutex> lock(mtx);
        rules.OnStartTimerExpired();
        hProcEvent.Set();
    }
    emit SendDevStartStatus(strDevNow, START_NO_UBOOT);
}

void ComClient::BurnBtnClicked()
{
    // Goes through the signal, so SetTimer starts the timer on the object's thread whichever
    // thread calls this.
    emit StartTimer();
}

void ComClient::WriteDevCmd(QString strComPath, int iOperType, bool bAutoRst)
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strCom.isEmpty() || strComPath != strCom)
            return;
        strDevNow = strDev;
    }
    if (iOperType == OPER_BURN) {
        // Taken before the rules enter the burning state, so that files served from the command
        // onwards count for CheckWitness.
        const ServedMark mark = ledger_mark(strDevNow.toStdString());
        {
            std::lock_guard<std::mutex> lock(mtx);
            // A repeated command (after the board's prompt) keeps the mark of
            // the first, so that nothing served meanwhile is forgotten.
            if (rules.State() != STATE_BURNING || !bUsbMarked) {
                usbMark = mark;
                bUsbMarked = true;
            }
            rules.OnBurnCommand(bAutoRst);
            strSinceCommand.clear();
            llLastConsoleMs = NowMs();
            bPromptAfterDone = false;
        }
        iWitnessTries = 0;
        iResetStep = 0;
        iResetSends = 0;
        spResetTimer->stop();
        emit SendLog(tr("设备 %1 启动烧写").arg(strDevNow), true);
        iShownProgress = 0;
        emit ProgressCleared();
        emit ConsoleCleared();
        // Each command gets a new serial. Checks still waiting for an earlier command compare
        // theirs, find it old and do nothing.
        const int iSerial = ++iBurnSerial;
        QTimer::singleShot(Scaled(kBurnCheckMs), this, [this, iSerial] {
            if (iSerial == iBurnSerial)
                StartBurnFailed();
        });
        ArmWatchdog();
    }
    // The reset command is reported once the board is seen to reset.
}

void ComClient::StartBurnFailed()
{
    QString strDevNow, strComNow;
    BurnRules::BurnCheck eCheck;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // A burn that has already ended (or a row freed meanwhile) is not
        // started again nor reported a second time.
        if (strDev.isEmpty())
            return;
        // A repeat counts as a retry when WriteDevCmd finds the burn still running. The first
        // command and five repeats may be answered by the prompt; the check after the sixth
        // command gives Exhausted, roughly 30 seconds after the first at normal scale.
        eCheck = rules.OnBurnCheck(strSinceCommand);
        strDevNow = strDev;
        strComNow = strCom;
    }
    switch (eCheck) {
    case BurnRules::BurnCheck::Retry: emit ReStartBurn(strComNow, OPER_BURN, true); break;
    case BurnRules::BurnCheck::Silent:
        FailBurn(FailReason::StartTimeout, tr("请检查%1-COM两端连线是否稳固").arg(strDevNow));
        break;
    case BurnRules::BurnCheck::Exhausted:
        FailBurn(FailReason::RetriesExhausted, tr("请检查%1-COM两端连线是否稳固").arg(strDevNow));
        break;
    case BurnRules::BurnCheck::Nothing: break;
    }
}

void ComClient::BurnCommandNotTaken()
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Acts on a board still in the ready state. Once the command has been written the state is
        // burning, and the check and the watchdog take over.
        if (strDev.isEmpty() || rules.State() != STATE_READY)
            return;
        strDevNow = strDev;
    }
    FailBurn(FailReason::ConsoleLost, tr("请检查%1-COM两端连线是否稳固").arg(strDevNow));
}

void ComClient::FailBurn(FailReason eReason, const QString& strMessage)
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        strDevNow = strDev;
    }
    // Reason and message are left here for DevAbDisConn, which puts them into the outcome, reports
    // the failure and frees the row. A failure through this path therefore also ends the pairing
    // with the port.
    strLossMessage = strMessage;
    eLossReason = eReason;
    emit SendLog(strMessage, false);
    DevAbDisConn(strDevNow, true);
}

// ---------------------------------------------------------------------------
// The USB side's word on a burn the console reports done

void ComClient::CheckWitness(int iSerial)
{
    QString strDevNow, strComNow;
    ServedMark mark;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // This call was posted or delayed, so the burn may have been repeated, lost or completed
        // since. It goes on if the serial is current and the burn still waits for the USB side.
        if (iSerial != iBurnSerial || strDev.isEmpty() || rules.State() != STATE_BURNING || !rules.Completing())
            return;
        strDevNow = strDev;
        strComNow = strCom;
        mark = usbMark;
    }
    const ServedSince served = ledger_since(strDevNow.toStdString(), mark);
    QStringList lstMissing;
    {
        std::lock_guard<std::mutex> lock(mtx);
        lstMissing = rules.MissingImages(served.lstFiles);
    }
    // The counter goes up just when something is missing. Checks 1 to 5 each schedule another; the
    // sixth falls through and the burn fails with the images still missing.
    if (!lstMissing.isEmpty() && ++iWitnessTries < kWitnessTries) {
        QTimer::singleShot(kWitnessRetryMs, this, [this, iSerial] { CheckWitness(iSerial); });
        return;
    }

    bool bReset = false;
    bool bPrompt = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        rules.Complete(lstMissing.isEmpty());
        hProcEvent.Set();
        bReset = lstMissing.isEmpty() && rules.AutoReset();
        // Read together with Complete, under one lock. A prompt that arrives later is picked up by
        // the parser in step 1, or the timer below sends the reset without it.
        bPrompt = bPromptAfterDone;
    }
    spWatchdog->stop();
    if (!lstMissing.isEmpty()) {
        BOOT_LOG(error) << strDevNow.toStdString() << " console reported the burn done, but the USB side served "
                        << served.lstFiles.size() << " files since the burn command; not served whole: "
                        << lstMissing.join(QStringLiteral(", ")).toStdString();
        const QString strMsg =
            tr("设备 %1 的USB未传完镜像%2，烧写失败").arg(strDevNow, lstMissing.join(QStringLiteral(", ")));
        emit SendLog(strMsg, false);
        EmitOutcome(strDevNow, strComNow, FailReason::WitnessDisagree, strMsg);
        emit SendDevBurnStatus(strDevNow, true);
        return;
    }
    const QString strMsg = tr("设备 %1 镜像烧写完成,请退出USBBOOT模式").arg(strDevNow);
    emit SendLog(strMsg, true);
    EmitOutcome(strDevNow, strComNow, FailReason::None, strMsg);
    emit SendDevBurnStatus(strDevNow, false);
    if (bReset) {
        // The reset goes once the board is back at its prompt (a U-Boot still
        // busy may lose it), or after a short bound.
        if (bPrompt) {
            SendReset();
        } else {
            iResetStep = 1;
            spResetTimer->start(Scaled(kResetPromptWaitMs));
        }
    }
}

// ---------------------------------------------------------------------------
// Automatic reset after a burn

void ComClient::SendReset()
{
    QString strComNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // The board may have been lost or given a new burn command while the reset was pending; it
        // is then left alone.
        if (strCom.isEmpty() || rules.State() != STATE_DONE)
            return;
        strComNow = strCom;
    }
    // The step is set before the command goes out, so that an early sign of the reset already
    // counts as its confirmation.
    iResetStep = 2;
    ++iResetSends;
    spResetTimer->start(Scaled(kResetConfirmMs));
    emit SendRstWrite(strComNow, OPER_RESET, false);
}

void ComClient::ConfirmReset()
{
    // The parser and DevAbDisConn can both report the same reset. The first one clears the step,
    // and ResetEnded is not emitted twice.
    if (iResetStep != 2)
        return;
    iResetStep = 0;
    spResetTimer->stop();
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // DevAbDisConn calls this before it clears the path, so the message can still name the
        // board.
        strDevNow = strDev;
    }
    emit SendLog(tr("设备 %1 烧写成功，正在退出UBoot模式").arg(strDevNow), true);
    emit ResetEnded(strDevNow, true);
}

void ComClient::ResetNotConfirmed()
{
    // The first expiry finds one send and repeats the command; the second finds two and gives up,
    // about 10 seconds after the first send at normal scale.
    if (iResetSends < kResetSends) {
        SendReset();
        return;
    }
    iResetStep = 0;
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        strDevNow = strDev;
    }
    emit SendLog(tr("设备 %1 未能自动退出UBoot模式，请重新上电").arg(strDevNow), false);
    emit ResetEnded(strDevNow, false);
}

// ---------------------------------------------------------------------------
// Watchdog and losses

qint64 ComClient::WatchdogWait(qint64* pLimitMs, QString* pDev) const
{
    // Returns -1 when no burn needs watching, 0 when the silence has passed the limit, otherwise
    // the milliseconds left. The limit handed back is the unscaled one.
    qint64 llLimitMs = 0;
    qint64 llConsoleMs = 0;
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (!strDev.isEmpty())
            llLimitMs = rules.WatchdogLimitMs();
        llConsoleMs = llLastConsoleMs;
        strDevNow = strDev;
    }
    if (pLimitMs)
        *pLimitMs = llLimitMs;
    if (pDev)
        *pDev = strDevNow;
    if (llLimitMs <= 0)
        return -1;
    // USB data still going to the board is a sign of life as well.
    const qint64 llUsbMs = ledger_last_activity(strDevNow.toStdString());
    // The later sign of life counts. With a limit of 60000 ms, console text 50 seconds ago and a
    // transfer 20 seconds ago, 40000 ms are left.
    return BurnRules::WatchdogWaitMs(NowMs(), llConsoleMs, llUsbMs, Scaled(llLimitMs));
}

void ComClient::ArmWatchdog()
{
    // Starts the timer for the time left, or stops it when no burn runs. A wait of 0 becomes 1 ms,
    // so an overdue burn is still judged by CheckComOnline and not failed from here. Call it on
    // the object's thread, as it works on a QTimer.
    const qint64 llWait = WatchdogWait(nullptr, nullptr);
    if (llWait < 0)
        spWatchdog->stop();
    else
        spWatchdog->start(static_cast<int>(std::min<qint64>(std::max<qint64>(llWait, 1), INT_MAX)));
}

void ComClient::CheckComOnline()
{
    qint64 llLimitMs = 0;
    QString strDevNow;
    // USB transfers do not restart the timer, so an expiry alone does not prove silence. The wait
    // is worked out again, and the timer runs on for what is left.
    const qint64 llWait = WatchdogWait(&llLimitMs, &strDevNow);
    // No burn (or a completing one): it ended while the expiry was on its way.
    if (llWait < 0)
        return;
    if (llWait > 0) {
        spWatchdog->start(static_cast<int>(std::min<qint64>(llWait, INT_MAX)));
        return;
    }
    BOOT_LOG(error) << strDevNow.toStdString() << " console and USB silent past " << Scaled(llLimitMs)
                    << " ms during the burn";
    FailBurn(FailReason::Silence, tr("请检查%1-COM两端连线是否稳固").arg(strDevNow));
}

void ComClient::GetComDisConn(QString strComName, bool bIsRunning)
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strCom.isEmpty() || strComName != strCom)
            return;
        strDevNow = strDev;
    }
    // Set before DevAbDisConn, which would otherwise report the loss as a removed USB device.
    strLossMessage = tr("请检查%1-COM两端连线是否稳固").arg(strDevNow);
    eLossReason = FailReason::ConsoleLost;
    emit SendLog(strLossMessage, false);
    DevAbDisConn(strDevNow, bIsRunning);
}

void ComClient::DevAbDisConn(QString strDevPath, bool bIsRunning)
{
    QString strComWas;
    bool bWasInBurn = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strDev.isEmpty() || strDevPath != strDev)
            return;
        // Read before OnLost overwrites it. A board lost while ready counts as in its burn too, so
        // it also gets an outcome.
        const int iWas = rules.State();
        bWasInBurn = iWas == STATE_BURNING || iWas == STATE_READY;
        // The bar keeps the number last shown, estimate included, when the board is lost during a
        // run.
        rules.OnLost(bIsRunning, static_cast<float>(iShownProgress));
        if (bIsRunning)
            hProcEvent.Set();
    }
    // A board that goes away after its reset command has left U-Boot.
    if (iResetStep == 2)
        ConfirmReset();
    iResetStep = 0;
    spResetTimer->stop();
    if (!bIsRunning) {
        iShownProgress = 0;
        emit ProgressCleared();
        emit ConsoleCleared();
    }
    // The row is freed before the page hears of it, so that the page may
    // place a new board in it straight away.
    spStartTimer->stop();
    spWatchdog->stop();
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStartTimerActive = false;
        // The outcome below still needs the port, which is cleared here.
        strComWas = strCom;
        strDev.clear();
        strCom.clear();
        bUsbMarked = false;
    }
    emit ComNameChanged(QString());

    emit SendDevStartStatus(strDevPath, START_LOST);
    if (bIsRunning) {
        // A board whose burn had already ended has its outcome; the page
        // ignores a second report for it.
        if (bWasInBurn) {
            // A lost USB device is told by the page's removal message.
            const QString strMsg = strLossMessage.isEmpty()
                                       ? QCoreApplication::translate("ImageBurnWnd", "移除设备 %1").arg(strDevPath)
                                       : strLossMessage;
            EmitOutcome(strDevPath, strComWas, eLossReason, strMsg);
        }
        emit SendDevBurnStatus(strDevPath, true);
    }
    // Back to the defaults, so that a later direct call, with no reason set beforehand, is
    // reported as a lost USB device.
    eLossReason = FailReason::UsbLost;
    strLossMessage.clear();
}

void ComClient::EmitOutcome(const QString& strDevPath, const QString& strComName, FailReason eReason,
                            const QString& strMessage)
{
    BurnOutcome outcome;
    outcome.strDevPath = strDevPath;
    outcome.strComName = strComName;
    // Derived from the reason, so the two cannot contradict each other: None is a success and each
    // other reason a failure.
    outcome.bFailed = eReason != FailReason::None;
    outcome.eReason = eReason;
    outcome.strMessage = strMessage;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (bUsbMarked)
            outcome.ullUsbBytes = ledger_since(strDevPath.toStdString(), usbMark).ullBytes;
    }
    emit SendBurnOutcome(outcome);
}

void ComClient::ResetClientProc(QString strDevPath)
{
    std::lock_guard<std::mutex> lock(mtx);
    if (strDev.isEmpty() || strDevPath != strDev)
        return;
    rules.OnReset();
    // EmitProgress then sends the 0 that OnReset has set.
    hProcEvent.Set();
}

// ---------------------------------------------------------------------------
// What the row shows

QString ComClient::GetLogPath() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return strLogPath;
}

int ComClient::GetShownProgress() const
{
    return iShownProgress;
}

QString ComClient::ProgressText(float fProc, int iState, QString* pStyle)
{
    const int iNumber = static_cast<int>(std::floor(fProc));
    const QString strBracket = QStringLiteral("(%1%)").arg(iNumber);
    const QString strWord = tr("烧写");
    QString strStyle;
    QString strText;
    // Tested before the state, so exactly 100 reads as finished. The comparison is exact because
    // Complete assigns 100 itself, and 99.9 is rounded down to 99 and still shown as running.
    if (fProc == 100.0f) {
        strStyle = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
        strText = tr("%1完成").arg(strWord) + strBracket;
    } else if (iState == STATE_FAILED) {
        strStyle = QStringLiteral("QProgressBar::chunk{background:#FF3A3A}");
        strText = tr("%1失败").arg(strWord) + strBracket;
    } else if (iState == STATE_BURNING) {
        strStyle = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
        strText = tr("正在%1").arg(strWord) + strBracket;
    } else {
        strText = strBracket;
    }
    if (pStyle)
        *pStyle = strStyle;
    return strText;
}
