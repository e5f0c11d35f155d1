/*
 * Turns run records into CSV text, reads such text back, and runs the export, both for a caller
 * with an open database and for the command line. A record passes through CsvFields and CsvLine,
 * and ExportCsv streams each line to the output device as the query yields it. ExportRecordsFile
 * adds a connection of its own and a file that only replaces the target on success;
 * RunExportCommand maps the arguments to it and to exit codes. The header and the fields are
 * matched by position alone, so both lists must change together.
 */
#include "records/RecordsCsv.h"

#include "config/ToolPaths.h"
#include "records/RecordsConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>

#include <cstdio>

namespace records {

namespace {

// Local time is written without an offset, so the same record exports differently on machines in
// different time zones. An invalid time becomes an empty field.
QString LocalText(const QDateTime& t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString();
}

// Searching the UTF-8 bytes is enough, because these ASCII characters never occur inside a
// multi-byte sequence. For example a"b becomes "a""b", while plain text stays unquoted.
QByteArray QuoteField(const QString& s)
{
    QByteArray b = s.toUtf8();
    if (b.contains(',') || b.contains('"') || b.contains('\r') || b.contains('\n')) {
        // Inner quotes are doubled before the outer ones are added; the other order would double
        // the outer pair too.
        b.replace("\"", "\"\"");
        b.prepend('"');
        b.append('"');
    }
    return b;
}

}  // namespace

QStringList CsvHeader()
{
    return {QStringLiteral("record_id"),    QStringLiteral("run_id"),          QStringLiteral("bench"),
            QStringLiteral("operator"),     QStringLiteral("tool_version"),    QStringLiteral("chip_type"),
            QStringLiteral("image_folder"), QStringLiteral("set_fingerprint"), QStringLiteral("device_path"),
            QStringLiteral("com_port"),     QStringLiteral("start_time"),      QStringLiteral("end_time"),
            QStringLiteral("result"),       QStringLiteral("reason_key"),      QStringLiteral("message"),
            QStringLiteral("usb_bytes")};
}

QStringList CsvFields(const RunRecord& r)
{
    return {r.strRecordId,
            r.strRunId,
            r.strBench,
            r.strOperator,
            r.strToolVersion,
            r.strChipType,
            r.strImageFolder,
            r.strFingerprint,
            r.strDevPath,
            r.strComPort,
            LocalText(r.startTime),
            LocalText(r.endTime),
            r.strResult,
            r.strReasonKey,
            r.strMessage,
            QString::number(r.ullUsbBytes)};
}

QByteArray CsvLine(const QStringList& fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.append(',');
        line.append(QuoteField(fields[i]));
    }
    line.append("\r\n");
    return line;
}

// A byte-wise state machine: bQuoted decides whether commas and line ends are data or separators.
// Earlier content of rows is dropped, and on false it holds the rows completed before the open
// quote. A blank line gives a row with one empty field.
bool ParseCsv(const QByteArray& content, QList<QStringList>& rows)
{
    rows.clear();
    QByteArray data = content;
    // Left in place, the mark would become part of the first field and a quote after it would no
    // longer open a quoted field.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringList row;
    QByteArray field;
    bool bQuoted = false;
    // Set by the first character or the opening quote. A quote later in an unquoted field is
    // therefore kept as text, and a final "" still counts as a field.
    bool bFieldStarted = false;
    int i = 0;
    const int n = data.size();
    while (i < n) {
        const char c = data[i];
        if (bQuoted) {
            if (c == '"') {
                if (i + 1 < n && data[i + 1] == '"') {
                    field.append('"');
                    i += 2;
                    continue;
                }
                // The field goes on until the next separator, so "ab"c reads as abc.
                bQuoted = false;
                ++i;
                continue;
            }
            field.append(c);
            ++i;
            continue;
        }
        if (c == '"' && !bFieldStarted) {
            bQuoted = true;
            bFieldStarted = true;
            ++i;
        } else if (c == ',') {
            row << QString::fromUtf8(field);
            field.clear();
            bFieldStarted = false;
            ++i;
        } else if (c == '\r' || c == '\n') {
            row << QString::fromUtf8(field);
            rows << row;
            row.clear();
            field.clear();
            bFieldStarted = false;
            i += (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        } else {
            field.append(c);
            bFieldStarted = true;
            ++i;
        }
    }
    if (bQuoted)
        return false;
    // Handles a last line without a line end: "a," leaves one field in row and gets an empty
    // second one. Text that ended in CR LF has an empty row here and adds nothing.
    if (bFieldStarted || !row.isEmpty()) {
        row << QString::fromUtf8(field);
        rows << row;
    }
    return true;
}

// With no matching record the output still gets the header and the result is 0, so callers must
// test for a negative value, not for zero.
int ExportCsv(QSqlDatabase& db, const Filter& filter, QIODevice& out, QString* pError)
{
    if (out.write("\xEF\xBB\xBF") != 3 || out.write(CsvLine(CsvHeader())) < 0) {
        if (pError)
            *pError = out.errorString();
        return -1;
    }
    int iCount = 0;
    bool bWriteOk = true;
    const bool bOk = QueryRecords(
        db, filter, -1,
        [&](const RunRecord& r) {
            const QByteArray line = CsvLine(CsvFields(r));
            // The callback cannot stop the query, so after the first short write the remaining
            // rows are only counted; the count is then discarded for -1 below.
            if (bWriteOk && out.write(line) != line.size())
                bWriteOk = false;
            ++iCount;
        },
        pError);
    if (!bOk)
        return -1;
    if (!bWriteOk) {
        if (pError)
            *pError = out.errorString();
        return -1;
    }
    return iCount;
}

int ExportRecordsFile(const QString& strToolFolder, const QString& strCsvPath, const QDate& since, QString* pError)
{
    const QString strDb = ToolPaths::RecordsDatabase(strToolFolder);
    if (!QFileInfo(strDb).isFile()) {
        if (pError)
            *pError = QStringLiteral("no records database at %1").arg(strDb);
        return 1;
    }
    const QString strName = QStringLiteral("tarvo_records_export");
    int iRet = 1;
    {
        // The inner block ends the life of db before removeDatabase, which needs every handle to
        // the connection gone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), strName);
        db.setDatabaseName(strDb);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            if (pError)
                *pError = db.lastError().text();
        } else {
            // QSaveFile writes to a temporary file and replaces the target in commit, so a failed
            // export leaves an existing CSV untouched.
            QSaveFile file(strCsvPath);
            Filter filter;
            filter.from = since;
            if (!file.open(QIODevice::WriteOnly)) {
                if (pError)
                    *pError = QStringLiteral("cannot write %1: %2").arg(strCsvPath, file.errorString());
            } else if (ExportCsv(db, filter, file, pError) < 0) {
                file.cancelWriting();
            } else if (!file.commit()) {
                if (pError)
                    *pError = QStringLiteral("cannot write %1: %2").arg(strCsvPath, file.errorString());
            } else {
                iRet = 0;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(strName);
    return iRet;
}

// Returns -1 before a QCoreApplication exists, so the caller can still create its own application
// object. Otherwise 0 is success, 1 a failed export and 2 wrong usage.
int RunExportCommand(int argc, char** argv)
{
    if (argc < 2 || QByteArray(argv[1]) != "--export-records")
        return -1;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString strCsv;
    QDate since;
    bool bUsage = args.size() < 3;
    for (int i = 2; i < args.size() && !bUsage; ++i) {
        // The path is accepted only as the first argument after the switch. If --since stands
        // there instead, strCsv stays empty and the usage text follows.
        if (i == 2 && !args[i].startsWith(QLatin1String("--"))) {
            strCsv = args[i];
        } else if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
            // The increment consumes the date, so the loop does not take it for another argument.
            since = QDate::fromString(args[++i], QStringLiteral("yyyy-MM-dd"));
            bUsage = !since.isValid();
        } else {
            bUsage = true;
        }
    }
    if (bUsage || strCsv.isEmpty()) {
        std::fprintf(stderr, "usage: %s --export-records <file.csv> [--since YYYY-MM-DD]\n",
                     qPrintable(QFileInfo(args.value(0)).fileName()));
        return 2;
    }
    QString strError;
    const int iRet = ExportRecordsFile(ToolPaths::ToolFolder(), strCsv, since, &strError);
    if (iRet != 0)
        std::fprintf(stderr, "export failed: %s\n", qPrintable(strError));
    return iRet;
}

}  // namespace records
