#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One board of one burn run, as it is kept in the records database.
struct RunRecord
{
    QString strRecordId;      // unique per record (a UUID); the key everywhere
    QString strRunId;         // shared by the boards of one run
    QString strBench;         // host name of the bench PC
    QString strOperator;      // login name
    QString strToolVersion;
    QString strChipType;      // "VQ7310", "VQ7330", "VQ7350"
    QString strImageFolder;   // the operator's image folder
    QString strFingerprint;   // SHA-256 of the staged set's SHA256SUMS
    QString strDevPath;       // the board's USB device path
    QString strComPort;       // its console port
    QDateTime startTime;      // when the burn command went out (UTC)
    QDateTime endTime;        // when the result arrived (UTC)
    QString strResult;        // "success" or "fail"
    QString strReasonKey;     // stable failure reason key ("ok" for a success)
    QString strMessage;       // the operator message shown with the result
    quint64 ullUsbBytes = 0;  // payload bytes served over USB during the burn

    bool operator==(const RunRecord& o) const
    {
        return strRecordId == o.strRecordId && strRunId == o.strRunId && strBench == o.strBench
            && strOperator == o.strOperator && strToolVersion == o.strToolVersion && strChipType == o.strChipType
            && strImageFolder == o.strImageFolder && strFingerprint == o.strFingerprint
            && strDevPath == o.strDevPath && strComPort == o.strComPort && startTime == o.startTime
            && endTime == o.endTime && strResult == o.strResult && strReasonKey == o.strReasonKey
            && strMessage == o.strMessage && ullUsbBytes == o.ullUsbBytes;
    }
};

Q_DECLARE_METATYPE(RunRecord)

namespace records {

inline const char* ResultSuccess() { return "success"; }
inline const char* ResultFail() { return "fail"; }

// Times are stored as UTC text with milliseconds, which sorts as it reads.
inline QString TimeText(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}
inline QDateTime TimeFromText(const QString& s)
{
    QDateTime t = QDateTime::fromString(s, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace records
