#pragma once

#include "records/RunRecord.h"
#include "serial/BurnOutcome.h"

#include <QHash>
#include <QString>
#include <QStringList>

// The burn page's side of the records: a run id and a start time per board
// when a run starts, the outcome each tracker reported, and one record per
// board when its result row is added.
class RunRecorder
{
public:
    struct RunContext
    {
        QString strChipType;
        QString strImageFolder;
        QString strFingerprint;
    };

    // A run of the given boards (and their console ports, same order) starts now.
    void StartRun(const QStringList& lstDevPaths, const QStringList& lstComs, const RunContext& context);
    // The outcome a tracker reported right before its result.
    void SetOutcome(const BurnOutcome& outcome);
    // The record of a board whose result row was just added.
    RunRecord Finish(const QString& strDevPath, bool bFailed);

    QString RunId() const { return strRunId; }

    // Who and where, the same for every record of this process.
    static QString BenchName();
    static QString OperatorName();
    static QString ToolVersion();

private:
    QString strRunId;
    RunContext context;
    QHash<QString, QDateTime> mapStart;
    QHash<QString, QString> mapCom;
    QHash<QString, BurnOutcome> mapOutcome;
};
