/*
 * Holds the SQL for the run_records table in two dialects. Migrate must succeed on a database
 * before the other calls, which take the table for granted. Writes go through ExecForEach, which
 * wraps a batch in one transaction; reads build their condition in Where, and the two that return
 * whole records convert each row with FromQuery. Failures come back as false, with a text put in
 * pError by Fail when the caller passed one.
 */
#include "records/RecordSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace records {

namespace {

// Each step brings the schema from the version before it to its own number.
using Step = std::vector<const char*>;

// The position in a list is the version: entry 0 takes an empty database to version 1. A database
// stores only the number it has reached, so a changed entry would not reach those already past it;
// changes go in as a new entry at the end. SchemaVersion counts the SQLite list, while Migrate
// goes by the list of its own dialect.
const std::vector<Step>& Steps(Dialect eDialect)
{
    static const std::vector<Step> sqlite = {
        // 1: the records, with the flag that says whether the server has one.
        {"CREATE TABLE IF NOT EXISTS run_records ("
         " record_id TEXT PRIMARY KEY NOT NULL, run_id TEXT NOT NULL, bench TEXT NOT NULL,"
         " operator TEXT NOT NULL, tool_version TEXT NOT NULL, chip_type TEXT NOT NULL,"
         " image_folder TEXT NOT NULL, set_fingerprint TEXT NOT NULL, device_path TEXT NOT NULL,"
         " com_port TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL,"
         " result TEXT NOT NULL, reason_key TEXT NOT NULL, message TEXT NOT NULL,"
         " usb_bytes INTEGER NOT NULL, delivered INTEGER NOT NULL DEFAULT 0)",
         "CREATE INDEX IF NOT EXISTS run_records_end ON run_records (end_time)"},
        // 2: the window's filters and the delivery queue.
        {"CREATE INDEX IF NOT EXISTS run_records_device ON run_records (device_path, end_time)",
         "CREATE INDEX IF NOT EXISTS run_records_undelivered ON run_records (delivered) WHERE delivered = 0"},
        // 3: the totals read from an index instead of the rows.
        {"CREATE INDEX IF NOT EXISTS run_records_totals ON run_records (result, reason_key)"},
        // 4: the fingerprint filter, totals included, and the result filter's
        // newest rows from indexes.
        {"CREATE INDEX IF NOT EXISTS run_records_fingerprint ON run_records (set_fingerprint, result, reason_key)",
         "CREATE INDEX IF NOT EXISTS run_records_result ON run_records (result, end_time)"},
    };
    // The server table has no delivered column, so Undelivered and MarkDelivered fit the local
    // database only. usb_bytes is BIGINT because INTEGER has just 32 bits in PostgreSQL, while
    // SQLite stores up to 64.
    static const std::vector<Step> postgres = {
        {"CREATE TABLE IF NOT EXISTS run_records ("
         " record_id TEXT PRIMARY KEY NOT NULL, run_id TEXT NOT NULL, bench TEXT NOT NULL,"
         " operator TEXT NOT NULL, tool_version TEXT NOT NULL, chip_type TEXT NOT NULL,"
         " image_folder TEXT NOT NULL, set_fingerprint TEXT NOT NULL, device_path TEXT NOT NULL,"
         " com_port TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL,"
         " result TEXT NOT NULL, reason_key TEXT NOT NULL, message TEXT NOT NULL,"
         " usb_bytes BIGINT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS run_records_end ON run_records (end_time)"},
        {"CREATE INDEX IF NOT EXISTS run_records_device ON run_records (device_path, end_time)",
         "CREATE INDEX IF NOT EXISTS run_records_bench ON run_records (bench, end_time)"},
        {"CREATE INDEX IF NOT EXISTS run_records_totals ON run_records (result, reason_key)"},
        {"CREATE INDEX IF NOT EXISTS run_records_fingerprint ON run_records (set_fingerprint, result, reason_key)"},
    };
    return eDialect == Dialect::SQLite ? sqlite : postgres;
}

// The order is a contract: InsertRecords binds its 16 values in it and FromQuery reads them by
// position, so a new column has to go into all three places and needs one more placeholder. The
// delivered flag is left out, and a new local row takes its default of 0.
const char* const kColumns =
    "record_id, run_id, bench, operator, tool_version, chip_type, image_folder, set_fingerprint,"
    " device_path, com_port, start_time, end_time, result, reason_key, message, usb_bytes";

// Returns false in every case, so a caller can report and leave in one statement. An error without
// text still gives a message.
bool Fail(const QSqlError& err, QString* pError)
{
    if (pError)
        *pError = err.text().trimmed().isEmpty() ? QStringLiteral("database error") : err.text().trimmed();
    return false;
}

bool Exec(QSqlQuery& q, const QString& strSql, QString* pError)
{
    if (!q.exec(strSql))
        return Fail(q.lastError(), pError);
    return true;
}

void Rollback(QSqlDatabase& db)
{
    db.rollback();
}

// A null string would bind as NULL; every text column holds text.
QString Text(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

// Runs one prepared statement for each record, all in one transaction: every
// record or none.
bool ExecForEach(QSqlDatabase& db, const QString& strSql, const QList<RunRecord>& lstRecords,
                 const std::function<void(QSqlQuery&, const RunRecord&)>& fnBind, QString* pError)
{
    if (lstRecords.isEmpty())
        return true;
    if (!db.transaction())
        return Fail(db.lastError(), pError);
    QSqlQuery q(db);
    if (!q.prepare(strSql)) {
        Fail(q.lastError(), pError);
        Rollback(db);
        return false;
    }
    for (const RunRecord& r : lstRecords) {
        // fnBind must add exactly one value per placeholder, in order; after each exec the
        // positional bindings start again from the first.
        fnBind(q, r);
        if (!q.exec()) {
            Fail(q.lastError(), pError);
            q.finish();
            Rollback(db);
            return false;
        }
    }
    // An active statement can keep SQLite from ending a transaction, so it is finished before the
    // commit, as before the rollback above.
    q.finish();
    if (!db.commit()) {
        // The error is read first because the rollback can overwrite it.
        Fail(db.lastError(), pError);
        Rollback(db);
        return false;
    }
    return true;
}

RunRecord FromQuery(const QSqlQuery& q)
{
    RunRecord r;
    r.strRecordId = q.value(0).toString();
    r.strRunId = q.value(1).toString();
    r.strBench = q.value(2).toString();
    r.strOperator = q.value(3).toString();
    r.strToolVersion = q.value(4).toString();
    r.strChipType = q.value(5).toString();
    r.strImageFolder = q.value(6).toString();
    r.strFingerprint = q.value(7).toString();
    r.strDevPath = q.value(8).toString();
    r.strComPort = q.value(9).toString();
    r.startTime = TimeFromText(q.value(10).toString());
    r.endTime = TimeFromText(q.value(11).toString());
    r.strResult = q.value(12).toString();
    r.strReasonKey = q.value(13).toString();
    r.strMessage = q.value(14).toString();
    r.ullUsbBytes = q.value(15).toULongLong();
    return r;
}

// The WHERE clause of a filter: fixed fragments, the values bound in order.
// bRange adds the fingerprint prefix as a range, which lets the totals read
// an index; the listing walks the end time index newest first instead.
QString Where(const Filter& f, QVariantList& binds, bool bRange)
{
    QStringList parts;
    if (f.from.isValid()) {
        parts << QStringLiteral("end_time >= ?");
        binds << TimeText(QDateTime(f.from, QTime(0, 0), Qt::LocalTime));
    }
    if (f.to.isValid()) {
        parts << QStringLiteral("end_time < ?");
        // The last day is included by comparing with the start of the next: with to on the 5th,
        // the bound is local midnight at the start of the 6th, so a run that ends at 23:59:59 on
        // the 5th still counts.
        binds << TimeText(QDateTime(f.to.addDays(1), QTime(0, 0), Qt::LocalTime));
    }
    if (!f.strResult.isEmpty()) {
        parts << QStringLiteral("result = ?");
        binds << f.strResult;
    }
    if (!f.strDevPath.isEmpty()) {
        parts << QStringLiteral("device_path = ?");
        binds << f.strDevPath;
    }
    if (!f.strFingerprint.isEmpty()) {
        // The substr keeps the match exact whatever the collation.
        if (bRange) {
            parts << QStringLiteral("set_fingerprint >= ? AND set_fingerprint < ?");
            // For the prefix ab12 the range runs from ab12 up to, but not including, ab12 followed
            // by U+FFFF. In plain code order that spans the strings starting with ab12, and an
            // index on set_fingerprint can seek to it.
            binds << f.strFingerprint << f.strFingerprint + QChar(0xFFFF);
        }
        parts << QStringLiteral("substr(set_fingerprint, 1, ?) = ?");
        // The length is bound before the text because the placeholders stand in that order: ab12
        // binds 4, then ab12.
        binds << f.strFingerprint.size() << f.strFingerprint;
    }
    // Without parts the statement covers the whole table. The leading space lets the clause follow
    // the table name directly.
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

}  // namespace

int SchemaVersion()
{
    return static_cast<int>(Steps(Dialect::SQLite).size());
}

// Runs one missing step per pass and rereads the version each time. A database at version 2 with
// four steps takes three passes: the third step, the fourth, then one that finds 4 and returns
// true. After a failure the steps already committed stay, and the next call goes on from there.
bool Migrate(QSqlDatabase& db, Dialect eDialect, QString* pError)
{
    QSqlQuery q(db);
    if (!Exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), pError))
        return false;
    const std::vector<Step>& steps = Steps(eDialect);
    for (;;) {
        if (!db.transaction())
            return Fail(db.lastError(), pError);
        QSqlQuery t(db);
        // Benches sharing one server may start together: one migrates at a time.
        if (eDialect == Dialect::PostgreSQL &&
            !Exec(t, QStringLiteral("SELECT pg_advisory_xact_lock(735012014)"), pError)) {
            Rollback(db);
            return false;
        }
        // Read inside the transaction and, on the server, after the lock: a version read before it
        // could be out of date once another bench has migrated. An empty table gives 0.
        if (!Exec(t, QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"), pError)) {
            Rollback(db);
            return false;
        }
        const int iVersion = t.next() ? t.value(0).toInt() : 0;
        t.finish();
        // A newer tool may have changed the tables in ways these statements do not know. The check
        // also keeps the index into steps within range.
        if (iVersion > static_cast<int>(steps.size())) {
            Rollback(db);
            if (pError)
                *pError = QStringLiteral("the records database has schema version %1, newer than this tool's %2")
                              .arg(iVersion)
                              .arg(steps.size());
            return false;
        }
        if (iVersion == static_cast<int>(steps.size())) {
            // This pass changed nothing; the commit just ends the transaction and, on the server,
            // releases the lock.
            if (!db.commit())
                return Fail(db.lastError(), pError);
            return true;
        }
        // The zero-based index equals the number of steps done: at version 2 this runs entry 2,
        // the third step.
        for (const char* pszSql : steps[static_cast<size_t>(iVersion)]) {
            if (!Exec(t, QString::fromLatin1(pszSql), pError)) {
                Rollback(db);
                return false;
            }
        }
        // Delete and insert keep the table at one row. Both share the step's transaction, so the
        // number and the tables change together or not at all.
        if (!Exec(t, QStringLiteral("DELETE FROM schema_version"), pError)) {
            Rollback(db);
            return false;
        }
        t.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        t.addBindValue(iVersion + 1);
        if (!t.exec()) {
            Fail(t.lastError(), pError);
            Rollback(db);
            return false;
        }
        if (!db.commit())
            return Fail(db.lastError(), pError);
    }
}

// A record id already stored is no error: its first row stays as it is, delivered flag included.
// RecordStore relies on this when it writes or sends a batch again. Both databases accept the same
// ON CONFLICT text, so the dialect is not needed.
bool InsertRecords(QSqlDatabase& db, Dialect, const QList<RunRecord>& lstRecords, QString* pError)
{
    return ExecForEach(
        db,
        QStringLiteral("INSERT INTO run_records (") + QLatin1String(kColumns) +
            QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                           " ON CONFLICT (record_id) DO NOTHING"),
        lstRecords,
        [](QSqlQuery& q, const RunRecord& r) {
            q.addBindValue(Text(r.strRecordId));
            q.addBindValue(Text(r.strRunId));
            q.addBindValue(Text(r.strBench));
            q.addBindValue(Text(r.strOperator));
            q.addBindValue(Text(r.strToolVersion));
            q.addBindValue(Text(r.strChipType));
            q.addBindValue(Text(r.strImageFolder));
            q.addBindValue(Text(r.strFingerprint));
            q.addBindValue(Text(r.strDevPath));
            q.addBindValue(Text(r.strComPort));
            q.addBindValue(TimeText(r.startTime));
            q.addBindValue(TimeText(r.endTime));
            q.addBindValue(Text(r.strResult));
            q.addBindValue(Text(r.strReasonKey));
            q.addBindValue(Text(r.strMessage));
            // Both column types are signed, so the count is bound as a signed 64-bit value; up to
            // 2^63 - 1 it goes in unchanged.
            q.addBindValue(static_cast<qlonglong>(r.ullUsbBytes));
        },
        pError);
}

// Rows keep coming back until MarkDelivered flags them, so a caller that loops has to mark each
// batch before asking for the next. record_id settles equal end times and makes the order
// repeatable.
bool Undelivered(QSqlDatabase& db, int iLimit, QList<RunRecord>& lstOut, QString* pError)
{
    lstOut.clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT ") + QLatin1String(kColumns) +
                   QStringLiteral(" FROM run_records WHERE delivered = 0 ORDER BY end_time, record_id LIMIT ?")))
        return Fail(q.lastError(), pError);
    q.addBindValue(iLimit);
    if (!q.exec())
        return Fail(q.lastError(), pError);
    while (q.next())
        lstOut.append(FromQuery(q));
    return true;
}

// An id without a row changes nothing and still counts as success.
bool MarkDelivered(QSqlDatabase& db, const QList<RunRecord>& lstRecords, QString* pError)
{
    return ExecForEach(
        db, QStringLiteral("UPDATE run_records SET delivered = 1 WHERE record_id = ?"), lstRecords,
        [](QSqlQuery& q, const RunRecord& r) { q.addBindValue(Text(r.strRecordId)); }, pError);
}

bool QueryRecords(QSqlDatabase& db, const Filter& filter, int iLimit,
                  const std::function<void(const RunRecord&)>& fnRow, QString* pError)
{
    QVariantList binds;
    QString strSql = QStringLiteral("SELECT ") + QLatin1String(kColumns) + QStringLiteral(" FROM run_records") +
                     Where(filter, binds, false) + QStringLiteral(" ORDER BY end_time DESC, record_id DESC");
    // A limit of 0 is a real one and gives no rows. Its placeholder stands last in the text, so
    // its value is appended after the filter's.
    if (iLimit >= 0) {
        strSql += QStringLiteral(" LIMIT ?");
        binds << iLimit;
    }
    QSqlQuery q(db);
    // Rows are read once, front to back, so the driver need not cache those already passed.
    q.setForwardOnly(true);
    if (!q.prepare(strSql))
        return Fail(q.lastError(), pError);
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (!q.exec())
        return Fail(q.lastError(), pError);
    // fnRow runs while the query is still open, so slow work in it prolongs the read.
    while (q.next())
        fnRow(FromQuery(q));
    return true;
}

// Adds up one row per pair of result and reason. A success group of 7 and failure groups of 2 for
// reason A and 1 for reason B give iTotal 10, iSuccess 7, iFail 3 and the map A 2, B 1.
bool QueryTotals(QSqlDatabase& db, const Filter& filter, Totals& totals, QString* pError)
{
    totals = Totals();
    QVariantList binds;
    const QString strSql = QStringLiteral("SELECT result, reason_key, COUNT(*) FROM run_records") +
                           Where(filter, binds, true) + QStringLiteral(" GROUP BY result, reason_key");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(strSql))
        return Fail(q.lastError(), pError);
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (!q.exec())
        return Fail(q.lastError(), pError);
    while (q.next()) {
        const int n = q.value(2).toInt();
        totals.iTotal += n;
        if (q.value(0).toString() == QLatin1String(ResultSuccess())) {
            totals.iSuccess += n;
        } else {
            // Any result other than the success text counts as a failure, so iSuccess and iFail
            // add up to iTotal.
            totals.iFail += n;
            totals.mapByReason[q.value(1).toString()] += n;
        }
    }
    return true;
}

}  // namespace records
