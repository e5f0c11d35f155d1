#pragma once

#include "records/RecordSchema.h"
#include "records/RunRecord.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

// Records as CSV (RFC 4180): UTF-8 with a byte order mark, so spreadsheets
// read it as UTF-8; a header row; CR LF line ends; a field is quoted when it
// holds a comma, a quote, a CR or a LF, quotes doubled inside.
namespace records {

QStringList CsvHeader();
QStringList CsvFields(const RunRecord& record);
QByteArray CsvLine(const QStringList& fields);

// Parses CSV text as written above (and any RFC 4180 text): rows of fields.
// False when a quoted field is not closed.
bool ParseCsv(const QByteArray& content, QList<QStringList>& rows);

// Writes the records the filter selects, newest first, with the header.
// Returns the number of records written, or -1 with pError.
int ExportCsv(QSqlDatabase& db, const Filter& filter, QIODevice& out, QString* pError);

// The command line export: opens the database of the tool folder read-only
// and writes the CSV file. 0 on success, otherwise a message in pError.
int ExportRecordsFile(const QString& strToolFolder, const QString& strCsvPath, const QDate& since, QString* pError);

// "--export-records <file.csv> [--since YYYY-MM-DD]": runs the export without
// a window and returns its exit code; -1 when the arguments ask for no export.
int RunExportCommand(int argc, char** argv);

}  // namespace records
