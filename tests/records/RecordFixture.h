#pragma once

// Helpers of the records tests: records with every field set, and a reading
// connection to a records database.

#include "records/RecordSchema.h"
#include "records/RunRecord.h"

#include <QObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <functional>

namespace recfix {

// The operator messages a store sent, collected on the test's thread (the
// store emits them on its worker; a queued connection brings them over, as
// it does to the burn page).
template <typename Store>
class LogLines : public QObject
{
public:
    explicit LogLines(Store* pStore)
    {
        QObject::connect(pStore, &Store::SendLog, this, [this](const QString& s, bool b) {
            lines.append(QList<QVariant>{s, b});
        }, Qt::QueuedConnection);
    }
    int count() const { return lines.size(); }
    const QList<QVariant>& first() const { return lines.first(); }
    QList<QList<QVariant>>::const_iterator begin() const { return lines.cbegin(); }
    QList<QList<QVariant>>::const_iterator end() const { return lines.cend(); }

private:
    QList<QList<QVariant>> lines;
};

// Messages of a store that start with strPrefix and carry bSuccess.
template <typename Store>
int CountStarting(const LogLines<Store>& spy, const QString& strPrefix, bool bSuccess)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toString().startsWith(strPrefix) && args.at(1).toBool() == bSuccess)
            ++n;
    return n;
}

inline RunRecord MakeRecord(int i, const QString& strRunId = QStringLiteral("run-1"))
{
    RunRecord r;
    r.strRecordId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.strRunId = strRunId;
    r.strBench = QStringLiteral("bench-7");
    r.strOperator = QStringLiteral("op");
    r.strToolVersion = QStringLiteral("1.0.0");
    r.strChipType = QStringLiteral("VQ7350");
    r.strImageFolder = QStringLiteral("/images/set");
    r.strFingerprint = QString(63, QChar('a' + i % 3)) + QLatin1Char('f');
    r.strDevPath = QStringLiteral("1-%1").arg(i % 10 + 1);
    r.strComPort = QStringLiteral("ttyUSB%1").arg(i % 10);
    r.startTime = QDateTime::fromMSecsSinceEpoch(1'766'000'000'000LL + qint64(i) * 60'000, Qt::UTC);
    r.endTime = r.startTime.addMSecs(45'123);
    r.strResult = QLatin1String(i % 4 == 0 ? records::ResultFail() : records::ResultSuccess());
    r.strReasonKey = i % 4 == 0 ? QStringLiteral("usb_lost") : QStringLiteral("ok");
    r.strMessage = i % 4 == 0 ? QStringLiteral("设备 %1 USB数据传输错误").arg(r.strDevPath) : QString();
    r.ullUsbBytes = quint64(i) * 1000003;
    return r;
}

// A connection of its own to a database file; closed and removed on scope end.
class Reader
{
public:
    explicit Reader(const QString& strPath, const QString& strDriver = QStringLiteral("QSQLITE"))
        : strName(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(strDriver, strName);
        db.setDatabaseName(strPath);
        bOpen = db.open();
    }
    ~Reader()
    {
        QSqlDatabase::database(strName, false).close();
        QSqlDatabase::removeDatabase(strName);
    }
    QSqlDatabase Db() const { return QSqlDatabase::database(strName, false); }
    bool IsOpen() const { return bOpen; }
    // All records, newest first; empty when the table is not there.
    QList<RunRecord> All() const
    {
        QList<RunRecord> out;
        QSqlDatabase db = Db();
        records::QueryRecords(db, records::Filter(), -1, [&](const RunRecord& r) { out << r; }, nullptr);
        return out;
    }
    int Count(const QString& strSql) const
    {
        QSqlQuery q(Db());
        if (!q.exec(strSql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private:
    QString strName;
    bool bOpen = false;
};

// Makes a file unwritable even for root (the immutable flag), or undoes it.
inline bool SetImmutable(const QString& strPath, bool bOn)
{
    return QProcess::execute(QStringLiteral("chattr"), {bOn ? QStringLiteral("+i") : QStringLiteral("-i"), strPath}) == 0;
}

} // namespace recfix
