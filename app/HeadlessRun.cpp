#include "app/HeadlessRun.h"

#include "app/HeadlessReport.h"
#include "burn/BurnRunController.h"
#include "config/GlobalClass.h"
#include "config/MiddleLayer.h"
#include "log/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace headless {

namespace {

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("HeadlessRun", pszText);
}

}  // namespace

HeadlessRun::HeadlessRun(const Options& options, const QString& strToolFolder, int iLanguage, Report* pRep,
                         QObject* parent)
    : QObject(parent)
    , opt(options)
    , pReport(pRep)
    , pController(std::make_unique<BurnRunController>(strToolFolder))
    , wait(options.iBoards, options.llWaitReadyMs)
{
    clock.start();
    BurnRunController* c = pController.get();
    // Some of these come from the USB service's and the workers' threads:
    // with this object as receiver they arrive queued on this thread.
    connect(c, &BurnRunController::SendLog, this, &HeadlessRun::OnLog);
    connect(c, &BurnRunController::ImageCheckFinished, this, &HeadlessRun::OnImageCheckFinished);
    connect(c, &BurnRunController::RowChanged, this, &HeadlessRun::OnRowChanged);
    connect(c, &BurnRunController::BoardStartStatus, this, &HeadlessRun::OnStartStatus);
    connect(c, &BurnRunController::BoardProgress, this, &HeadlessRun::OnProgress);
    connect(c, &BurnRunController::RunPrepared, this, &HeadlessRun::OnRunPrepared);
    connect(c, &BurnRunController::RunStarted, this, &HeadlessRun::OnRunStarted);
    connect(c, &BurnRunController::BoardResult, this, &HeadlessRun::OnBoardResult);
    connect(c, &BurnRunController::RunFinished, this, &HeadlessRun::OnRunFinished);
    connect(c, &BurnRunController::BoardResetEnded, this, &HeadlessRun::OnResetEnded);

    c->SetLanguage(iLanguage);
    c->LoadSettings();

    timerWait.setSingleShot(true);
    connect(&timerWait, &QTimer::timeout, this, &HeadlessRun::CheckReadiness);
    // A terminal's live lines are drawn at most every 100 ms; what was held
    // back is drawn here.
    timerFlush.setInterval(200);
    connect(&timerFlush, &QTimer::timeout, this, [this] { pReport->Flush(); });
    // The automatic reset of a board ends within 13 s (the wait for its
    // prompt, then two tries of 5 s); past this bound the run ends anyway.
    timerReset.setSingleShot(true);
    timerReset.setInterval(20000);
    connect(&timerReset, &QTimer::timeout, this, [this] {
        if (ePhase == Phase::Resetting)
            Finish(iRunExit);
    });
}

HeadlessRun::~HeadlessRun()
{
    SetLogProblemReporter(nullptr);
    timerWait.stop();
    timerFlush.stop();
    timerReset.stop();
    // The settings file stays as it was: a scripted run changes no choice.
    if (pController) {
        disconnect(pController.get(), nullptr, this, nullptr);
        pController->Shutdown(false);
    }
}

void HeadlessRun::Begin()
{
    BurnRunController* c = pController.get();
    if (opt.iChip >= 0)
        c->SetChipType(opt.iChip);  // taken now, applied by the start-up
    c->SetAutoReset(opt.bAutoReset);
    c->SetEraseDevinfo(opt.bEraseDevinfo);
    timerFlush.start();
    ShowPhase();

    // What the main window tells at its start, told here too: a diagnostic
    // log that cannot be written (the report may come from the log's
    // thread), and a settings file that could not be read.
    SetLogProblemReporter([this](const std::string& strWhat) {
        const QString strText =
            QCoreApplication::translate("MainWnd", "USB日志无法写入(%1)，工具继续运行，日志会有缺失")
                .arg(QString::fromLocal8Bit(strWhat.c_str()));
        QMetaObject::invokeMethod(
            this, [this, strText] { OnLog(strText, false); }, Qt::QueuedConnection);
    });
    std::string strBad;
    bool bKept = false;
    if (GlobalClass::GetInstance()->pMiddleLayer->TakeXmlBadFileNotice(strBad, bKept)) {
        const QString strPath = QString::fromLocal8Bit(strBad.c_str());
        if (bKept)
            OnLog(QCoreApplication::translate("MainWnd", "设置文件%1有错误，已移到%2，设置已恢复")
                      .arg(strPath, strPath + QStringLiteral(".bad")),
                  false);
        else
            OnLog(QCoreApplication::translate("MainWnd", "设置文件%1有错误，无法移动，设置已恢复，不会改写该文件")
                      .arg(strPath),
                  false);
    }
    // The folder of the command line (a relative one taken from where the
    // command was given) takes the place of the one in the settings; the
    // start-up checks it and has it staged (ImageCheckFinished), as at the
    // page's start.
    c->SetImageSourceFolder(QDir::fromNativeSeparators(QFileInfo(opt.strImages).absoluteFilePath()));
    c->StartUsbboot();
}

void HeadlessRun::Interrupt()
{
    if (ePhase == Phase::Done)
        return;
    bInterrupted = true;
    if (ePhase == Phase::Resetting) {
        Finish(iRunExit);
        return;
    }
    if (pController->IsRunning()) {
        // Every board of the run that has not reported fails ("quit"); the
        // run then finishes (OnRunFinished).
        pController->Quit();
        if (!pController->IsRunning() && ePhase != Phase::Done)
            Finish(kExitBoardFailed);
        return;
    }
    Finish(kExitBoardFailed, Tr("已退出，未烧写设备"));
}

// ------------------------------------------------------------ what happens

void HeadlessRun::OnLog(QString strLog, bool bSuccess)
{
    if (ePhase == Phase::Done)
        return;
    pReport->Log(strLog, bSuccess);
}

void HeadlessRun::OnResetEnded(QString strDevPath, bool bLeftUBoot)
{
    Q_UNUSED(bLeftUBoot);  // the tracker's message says which
    if (ePhase == Phase::Done)
        return;
    auto it = mapResetDone.find(strDevPath);
    if (it != mapResetDone.end())
        it.value() = true;
    if (ePhase == Phase::Resetting && ResetsDone())
        Finish(iRunExit);
}

bool HeadlessRun::ResetsDone() const
{
    for (bool bDone : mapResetDone)
        if (!bDone)
            return false;
    return true;
}

void HeadlessRun::OnImageCheckFinished(bool bOk)
{
    if (ePhase == Phase::Done)
        return;
    if (!bOk) {
        if (ePhase == Phase::Checking || ePhase == Phase::Waiting || ePhase == Phase::Starting) {
            // The check's own messages have been reported. (While starting:
            // the set changed after its check and now fails it; the start
            // will not go.)
            Finish(kExitSetupError, Tr("镜像检查失败，未烧写设备"));
        }
        return;
    }
    if (ePhase == Phase::Checking) {
        ePhase = Phase::Waiting;
        wait.Begin(Now());
    }
    CheckReadiness();
}

void HeadlessRun::OnRowChanged(int, QString strDevPath, QString strComName, bool bReady)
{
    if (strDevPath.isEmpty())
        return;
    if (!mapCom.contains(strDevPath)) {
        mapCom.insert(strDevPath, strComName);
        mapReady.insert(strDevPath, false);
        pReport->Attached(strDevPath);
    }
    if (!strComName.isEmpty())
        mapCom[strDevPath] = strComName;
    if (bReady)
        BoardReady(strDevPath, strComName);
    CheckReadiness();
}

void HeadlessRun::OnStartStatus(int, QString strDevPath, int iStatus)
{
    if (strDevPath.isEmpty())
        return;
    if (!mapCom.contains(strDevPath)) {
        mapCom.insert(strDevPath, QString());
        pReport->Attached(strDevPath);
    }
    switch (iStatus) {
    case BurnRunController::START_READY: BoardReady(strDevPath, mapCom.value(strDevPath)); break;
    case BurnRunController::START_NO_UBOOT:
        mapReady[strDevPath] = false;
        pReport->NotReady(strDevPath);
        break;
    case BurnRunController::START_LOST:
        mapReady[strDevPath] = false;
        pReport->Lost(strDevPath);
        break;
    default: break;
    }
    CheckReadiness();
}

void HeadlessRun::BoardReady(const QString& strDevPath, const QString& strCom)
{
    if (mapReady.value(strDevPath))
        return;
    mapReady[strDevPath] = true;
    pReport->Ready(strDevPath, strCom);
    wait.NewReady(Now());
}

void HeadlessRun::OnProgress(int, QString strDevPath, int, float fPercent)
{
    pReport->Progress(strDevPath, fPercent);
}

void HeadlessRun::OnRunPrepared(QStringList lstDevPaths)
{
    bPrepared = true;
    if (ePhase != Phase::Starting || !lstDevPaths.isEmpty())
        return;
    // The boards were no longer ready when the start came: wait on (the
    // next look comes from the timer, not from inside the start).
    ePhase = Phase::Waiting;
    timerWait.start(1000);
}

void HeadlessRun::OnRunStarted(QStringList lstDevPaths, QStringList lstComs)
{
    if (ePhase == Phase::Done)
        return;
    ePhase = Phase::Running;
    iRunTotal = lstDevPaths.size();
    timerWait.stop();
    for (int i = 0; i < lstDevPaths.size(); ++i) {
        const QString strCom = lstComs.value(i);
        if (!strCom.isEmpty())
            mapCom[lstDevPaths[i]] = strCom;
        pReport->Started(lstDevPaths[i], strCom);
    }
    ShowPhase();
}

void HeadlessRun::OnBoardResult(QString strDevPath, bool bFailed, BurnOutcome outcome, int, int)
{
    pReport->Result(strDevPath, bFailed, QLatin1String(ResultReasonKey(bFailed, outcome.eReason)), outcome.strMessage);
    if (!bFailed && opt.bAutoReset && !mapResetDone.contains(strDevPath))
        mapResetDone.insert(strDevPath, false);
}

void HeadlessRun::OnRunFinished(int iSuccessNum, int iFailNum)
{
    if (ePhase != Phase::Running)
        return;
    Q_UNUSED(iSuccessNum);
    iRunExit = ExitStatusOf(iRunTotal, iFailNum);
    if (opt.bAutoReset && !bInterrupted && !ResetsDone()) {
        // The result is known; the boards leave U-Boot before the tool ends.
        ePhase = Phase::Resetting;
        timerReset.start();
        return;
    }
    Finish(iRunExit);
}

// ------------------------------------------------------------- the decision

int HeadlessRun::ReadyRows() const
{
    int iReady = 0;
    for (int i = 0; i < BurnRunController::kPortRows; ++i) {
        if (!pController->RowDevPath(i).isEmpty() && pController->RowReady(i))
            ++iReady;
    }
    return iReady;
}

void HeadlessRun::CheckReadiness()
{
    if (ePhase != Phase::Waiting)
        return;
    const int iReady = ReadyRows();
    const qint64 llNow = Now();
    switch (wait.Decide(iReady, llNow)) {
    case ReadyWait::Decision::Wait:
        timerWait.start(static_cast<int>(qMin<qint64>(wait.DueInMs(llNow) + 1, 24 * 3600 * 1000)));
        ShowPhase();
        return;
    case ReadyWait::Decision::NoBoard: Finish(kExitSetupError, Tr("超时无设备可烧写，未烧写设备")); return;
    case ReadyWait::Decision::TooFew:
        Finish(kExitSetupError, Tr("超时可烧写的设备%1个(须%2个)，未烧写设备").arg(iReady).arg(opt.iBoards));
        return;
    case ReadyWait::Decision::Start: break;
    }
    if (!pController->IsImageCheckOk()) {
        // A re-check is under way: the start follows its result.
        ShowPhase();
        return;
    }
    timerWait.stop();
    ePhase = Phase::Starting;
    ShowPhase();
    // As the Start button does once the folder is confirmed.
    bPrepared = false;
    pController->Start();
    if (ePhase == Phase::Starting && !pController->IsRunning() && !pController->IsStartPending()) {
        if (!bPrepared) {
            // The set is no longer the one checked and cannot be burned (an
            // image went away): the start's message has been reported.
            Finish(kExitSetupError, Tr("镜像检查失败，未烧写设备"));
            return;
        }
        // Nothing started (the boards went before the start): wait on, and
        // look again in a second at the earliest.
        ePhase = Phase::Waiting;
        timerWait.start(1000);
    }
}

void HeadlessRun::ShowPhase()
{
    switch (ePhase) {
    case Phase::Checking: pReport->SetPhase(Tr("检查镜像")); break;
    case Phase::Waiting:
        pReport->SetPhase(opt.iBoards > 0 ? Tr("等设备可烧写 %1/%2").arg(ReadyRows()).arg(opt.iBoards)
                                          : Tr("等设备可烧写 %1").arg(ReadyRows()));
        break;
    case Phase::Starting:
    case Phase::Running:
    case Phase::Resetting: pReport->SetPhase(Tr("烧写中")); break;
    case Phase::Done: pReport->SetPhase(Tr("完成")); break;
    }
}

void HeadlessRun::Finish(int iExitStatus, const QString& strError)
{
    if (ePhase == Phase::Done)
        return;
    ePhase = Phase::Done;
    iExit = iExitStatus;
    timerWait.stop();
    timerReset.stop();
    if (!strError.isEmpty())
        pReport->SetupError(strError);
    ShowPhase();
    pReport->Summary(pReport->SuccessCount(), pReport->FailCount(), pReport->TotalCount(), iExit);
    pReport->Flush();
    timerFlush.stop();
    emit Finished(iExit);
}

}  // namespace headless
