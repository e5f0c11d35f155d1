#pragma once

#include "app/HeadlessOptions.h"
#include "app/ReadyWait.h"
#include "serial/BurnOutcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class BurnRunController;

namespace headless {

class Report;

// One burn run without a window: the run controller does everything the burn
// page would (checks and staging, pairing, readiness, the start, trackers,
// results and records); this object stands where the operator stands. It
// sets the image folder and the choices of the command line, waits until the
// boards are ready, starts them all at once, reports what happens and ends
// with the exit status. Ending it early (Interrupt) ends the run as quitting
// the tool does. The settings file is read, never written.
class HeadlessRun : public QObject
{
    Q_OBJECT
public:
    HeadlessRun(const Options& options, const QString& strToolFolder, int iLanguage, Report* pReport,
                QObject* parent = nullptr);
    ~HeadlessRun() override;

    // Starts the bench; Finished follows.
    void Begin();
    // Ends now: a running burn ends as quitting does (its boards fail).
    void Interrupt();

    int ExitStatus() const { return iExit; }

signals:
    void Finished(int iExitStatus);

private slots:
    void OnLog(QString strLog, bool bSuccess);
    void OnImageCheckFinished(bool bOk);
    void OnRowChanged(int iRow, QString strDevPath, QString strComName, bool bReady);
    void OnStartStatus(int iRow, QString strDevPath, int iStatus);
    void OnProgress(int iRow, QString strDevPath, int iState, float fPercent);
    void OnRunPrepared(QStringList lstDevPaths);
    void OnRunStarted(QStringList lstDevPaths, QStringList lstComs);
    void OnBoardResult(QString strDevPath, bool bFailed, BurnOutcome outcome, int iSuccessNum, int iFailNum);
    void OnRunFinished(int iSuccessNum, int iFailNum);
    void OnResetEnded(QString strDevPath, bool bLeftUBoot);
    void CheckReadiness();

private:
    enum class Phase
    {
        Checking,  // the image set is being checked and staged
        Waiting,   // for ready boards
        Starting,  // Start was called, the run has not begun
        Running,
        Resetting,  // the run has ended; the boards that succeeded are being reset
        Done,
    };

    int ReadyRows() const;
    void BoardReady(const QString& strDevPath, const QString& strCom);
    void Finish(int iExitStatus, const QString& strError = QString());
    // With automatic reset: whether every board that succeeded has had its
    // reset seen (or given up on).
    bool ResetsDone() const;
    void ShowPhase();
    qint64 Now() const { return clock.elapsed(); }

    Options opt;
    Report* pReport;
    std::unique_ptr<BurnRunController> pController;
    ReadyWait wait;
    QElapsedTimer clock;
    QTimer timerWait;
    QTimer timerFlush;
    QTimer timerReset;
    Phase ePhase = Phase::Checking;
    bool bInterrupted = false;
    bool bPrepared = false;  // the last start got as far as choosing its boards
    int iExit = -1;
    int iRunTotal = 0;
    int iRunExit = -1;
    // Boards of the run that succeeded, and whether their reset has ended.
    QHash<QString, bool> mapResetDone;
    // What was last reported of each board: its console port and whether it
    // is ready (a ready report is made once per becoming ready).
    QHash<QString, QString> mapCom;
    QHash<QString, bool> mapReady;
};

}  // namespace headless
