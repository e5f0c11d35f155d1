/*
 * Assembles one database record per board of a burn run. StartRun empties three hashes keyed by
 * device path and fills in start times and ports, SetOutcome stores the tracker's report, and
 * Finish joins them with the run's context. SetOutcome has to come before Finish for the same
 * board, or the record gets a generic reason and no message.
 */
#include "records/RunRecorder.h"

#include <QSysInfo>
#include <QUuid>

#ifndef TARVO_TOOL_VERSION
#define TARVO_TOOL_VERSION "unknown"
#endif

void RunRecorder::StartRun(const QStringList& lstDevPaths, const QStringList& lstComs, const RunContext& ctx)
{
    strRunId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    context = ctx;
    mapStart.clear();
    mapCom.clear();
    mapOutcome.clear();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < lstDevPaths.size(); ++i) {
        mapStart.insert(lstDevPaths[i], now);
        // A port list shorter than the board list gives empty names here.
        mapCom.insert(lstDevPaths[i], lstComs.value(i));
    }
}

void RunRecorder::SetOutcome(const BurnOutcome& outcome)
{
    if (mapStart.contains(outcome.strDevPath))
        mapOutcome.insert(outcome.strDevPath, outcome);
}

RunRecord RunRecorder::Finish(const QString& strDevPath, bool bFailed)
{
    RunRecord r;
    r.strRecordId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.strRunId = strRunId;
    r.strBench = BenchName();
    r.strOperator = OperatorName();
    r.strToolVersion = ToolVersion();
    r.strChipType = context.strChipType;
    r.strImageFolder = context.strImageFolder;
    r.strFingerprint = context.strFingerprint;
    r.strDevPath = strDevPath;
    r.endTime = QDateTime::currentDateTimeUtc();
    // A board unknown to the run gets its end time as start time, a duration of zero.
    r.startTime = mapStart.value(strDevPath, r.endTime);
    r.strResult = QLatin1String(bFailed ? records::ResultFail() : records::ResultSuccess());

    const auto it = mapOutcome.constFind(strDevPath);
    // The result row is what counts; an outcome that disagrees with it gives
    // no reason.
    if (it != mapOutcome.constEnd() && it->bFailed == bFailed) {
        r.strReasonKey = QLatin1String(FailReasonKey(it->eReason));
        r.strMessage = it->strMessage;
        r.ullUsbBytes = it->ullUsbBytes;
        r.strComPort = it->strComName;
    } else {
        r.strReasonKey = QLatin1String(ResultReasonKey(bFailed, FailReason::None));
    }
    if (r.strComPort.isEmpty())
        r.strComPort = mapCom.value(strDevPath);
    // A second Finish for this board finds no outcome and cannot repeat the old reason.
    mapOutcome.remove(strDevPath);
    return r;
}

QString RunRecorder::BenchName()
{
    return QSysInfo::machineHostName();
}

QString RunRecorder::OperatorName()
{
    // The first variable that is not empty wins; the name stays empty when none of the three is
    // set.
    QString s = qEnvironmentVariable("USER");
    if (s.isEmpty())
        s = qEnvironmentVariable("USERNAME");
    if (s.isEmpty())
        s = qEnvironmentVariable("LOGNAME");
    return s;
}

QString RunRecorder::ToolVersion()
{
    return QStringLiteral(TARVO_TOOL_VERSION);
}
