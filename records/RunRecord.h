#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One board of one burn run, as it is kept in the records database.
struct RunRecord
{
    QString strRecordId;  // unique per record (a UUID); the key everywhere
    QString strRunId;     // shared by the boards of one run
    QString strBench;     // host name of the bench PC
    QString strOperator;  // login name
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
        return strRecordId == o.strRecordId && strRunId == o.strRunId && strBench == o.strBench &&
               strOperator == o.strOperator && strToolVersion == o.strToolVersion && strChipType == o.strChipType &&
               strImageFolder == o.strImageFolder && strFingerprint == o.strFingerprint && strDevPath == o.strDevPath &&
               strComPort == o.strComPort && startTime == o.startTime && endTime == o.endTime &&
               strResult == o.strResult && strReasonKey == o.strReasonKey && strMessage == o.strMessage &&
               ullUsbBytes == o.ullUsbBytes;
    }
};

Q_DECLARE_METATYPE(RunRecord)

namespace records {

inline const char* ResultSuccess()
{
    return "success";
}
inline const char* ResultFail()
{
    return "fail";
}

// Times are stored as UTC text with milliseconds, which sorts as it reads.
inline QString TimeText(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}
// Reads the text TimeText writes ("yyyy-MM-ddTHH:mm:ss.zzzZ", 24 characters);
// anything else gives an invalid time. Read by hand: the window reads
// thousands of these per query.
inline QDateTime TimeFromText(const QString& s)
{
    if (s.size() != 24 || s[4] != QLatin1Char('-') || s[7] != QLatin1Char('-') || s[10] != QLatin1Char('T') ||
        s[13] != QLatin1Char(':') || s[16] != QLatin1Char(':') || s[19] != QLatin1Char('.') ||
        s[23] != QLatin1Char('Z'))
        return QDateTime();
    bool bOk = true;
    const auto num = [&](int iFrom, int iLen) {
        int v = 0;
        for (int i = iFrom; i < iFrom + iLen; ++i) {
            const ushort c = s[i].unicode();
            if (c < '0' || c > '9')
                bOk = false;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const QDate date(num(0, 4), num(5, 2), num(8, 2));
    const QTime time(num(11, 2), num(14, 2), num(17, 2), num(20, 3));
    if (!bOk || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace records
