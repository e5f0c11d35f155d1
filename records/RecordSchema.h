#pragma once

#include "records/RunRecord.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

#include <functional>

// The records tables and every statement on them, for the local SQLite
// database and for a shared PostgreSQL server. All values go in as bound
// parameters; the statement texts are fixed.
namespace records {

enum class Dialect
{
    SQLite,
    PostgreSQL
};

// The schema version this program writes.
int SchemaVersion();

// Creates the tables on an empty database and brings an older one up to the
// current version, each step in a transaction; a database of a newer version
// is refused. False with pError on a database error.
bool Migrate(QSqlDatabase& db, Dialect eDialect, QString* pError);

// Stores records that are not stored yet (a record id that is there already is
// skipped), in one transaction.
bool InsertRecords(QSqlDatabase& db, Dialect eDialect, const QList<RunRecord>& lstRecords, QString* pError);

// Local only: records not yet delivered to the server, oldest first, and
// marking them delivered.
bool Undelivered(QSqlDatabase& db, int iLimit, QList<RunRecord>& lstOut, QString* pError);
bool MarkDelivered(QSqlDatabase& db, const QList<RunRecord>& lstRecords, QString* pError);

// What the records window and the export select. Empty or invalid members
// do not filter.
struct Filter
{
    QDate from;              // local date, inclusive (by end time)
    QDate to;                // local date, inclusive
    QString strResult;       // "success" or "fail"
    QString strDevPath;      // exact device path
    QString strFingerprint;  // a prefix of the set fingerprint
};

struct Totals
{
    int iSuccess = 0;
    int iFail = 0;
    int iTotal = 0;
    QMap<QString, int> mapByReason;  // reason key -> count, failures only
};

// Newest first; iLimit < 0 for all. fnRow gets each record as it is read.
bool QueryRecords(QSqlDatabase& db, const Filter& filter, int iLimit,
                  const std::function<void(const RunRecord&)>& fnRow, QString* pError);
bool QueryTotals(QSqlDatabase& db, const Filter& filter, Totals& totals, QString* pError);

}  // namespace records
