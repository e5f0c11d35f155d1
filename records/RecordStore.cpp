/*
 * Moves run records from its callers into a local SQLite database and, when enabled, on to a
 * PostgreSQL server. Add queues a record and appends it to a spool file; the worker thread in Run
 * stores the queue locally, empties the spool once nothing is left to store, and has Deliver send
 * the rows not yet flagged as delivered. mtx guards what both sides touch: the queue, the spool,
 * bStop and iInFlight. The database connections belong to the worker alone. Nothing reaches a
 * database before Start, and Stop waits for the worker's last pass.
 */
#include "records/RecordStore.h"

#include "config/ToolPaths.h"
#include "platform/ThreadName.h"
#include "records/RecordSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>

namespace {

// These texts are only marked for translation here; Tr looks them up when a line is logged, in the
// language in force then.
const char* const kMsgLocalFailed = QT_TRANSLATE_NOOP("RecordStore", "记录: 无法写入记录文件%1（%2），稍后重新写入");
const char* const kMsgLocalBack = QT_TRANSLATE_NOOP("RecordStore", "记录: 记录文件%1已可以写入");
const char* const kMsgServerFailed =
    QT_TRANSLATE_NOOP("RecordStore", "记录: 无法连接PostgreSQL %1（%2），连接后再上传记录");
const char* const kMsgServerBack = QT_TRANSLATE_NOOP("RecordStore", "记录: 已连接PostgreSQL %1，记录已上传");
const char* const kMsgSpoolFailed = QT_TRANSLATE_NOOP("RecordStore", "记录: 无法写入记录日志%1");
const char* const kMsgConfig = QT_TRANSLATE_NOOP("RecordStore", "记录: records.ini 设置有误（%1）");

QString Tr(const char* psz)
{
    return QCoreApplication::translate("RecordStore", psz);
}

// The batch the server gets per transaction.
constexpr int kDeliverBatch = 500;

QJsonObject ToJson(const RunRecord& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("record_id"), r.strRecordId);
    o.insert(QStringLiteral("run_id"), r.strRunId);
    o.insert(QStringLiteral("bench"), r.strBench);
    o.insert(QStringLiteral("operator"), r.strOperator);
    o.insert(QStringLiteral("tool_version"), r.strToolVersion);
    o.insert(QStringLiteral("chip_type"), r.strChipType);
    o.insert(QStringLiteral("image_folder"), r.strImageFolder);
    o.insert(QStringLiteral("set_fingerprint"), r.strFingerprint);
    o.insert(QStringLiteral("device_path"), r.strDevPath);
    o.insert(QStringLiteral("com_port"), r.strComPort);
    o.insert(QStringLiteral("start_time"), records::TimeText(r.startTime));
    o.insert(QStringLiteral("end_time"), records::TimeText(r.endTime));
    o.insert(QStringLiteral("result"), r.strResult);
    o.insert(QStringLiteral("reason_key"), r.strReasonKey);
    o.insert(QStringLiteral("message"), r.strMessage);
    // Written as text because JSON numbers are commonly read as doubles, exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992. FromJson accordingly expects a string.
    o.insert(QStringLiteral("usb_bytes"), QString::number(r.ullUsbBytes));
    return o;
}

// Rejects a line that is no JSON object or has no record id, the key that duplicates are found by.
// Other missing text keys read as empty and a missing byte count as 0, so a line with fewer fields
// still loads.
bool FromJson(const QByteArray& line, RunRecord& r)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    r.strRecordId = o.value(QStringLiteral("record_id")).toString();
    if (r.strRecordId.isEmpty())
        return false;
    r.strRunId = o.value(QStringLiteral("run_id")).toString();
    r.strBench = o.value(QStringLiteral("bench")).toString();
    r.strOperator = o.value(QStringLiteral("operator")).toString();
    r.strToolVersion = o.value(QStringLiteral("tool_version")).toString();
    r.strChipType = o.value(QStringLiteral("chip_type")).toString();
    r.strImageFolder = o.value(QStringLiteral("image_folder")).toString();
    r.strFingerprint = o.value(QStringLiteral("set_fingerprint")).toString();
    r.strDevPath = o.value(QStringLiteral("device_path")).toString();
    r.strComPort = o.value(QStringLiteral("com_port")).toString();
    r.startTime = records::TimeFromText(o.value(QStringLiteral("start_time")).toString());
    r.endTime = records::TimeFromText(o.value(QStringLiteral("end_time")).toString());
    r.strResult = o.value(QStringLiteral("result")).toString();
    r.strReasonKey = o.value(QStringLiteral("reason_key")).toString();
    r.strMessage = o.value(QStringLiteral("message")).toString();
    r.ullUsbBytes = o.value(QStringLiteral("usb_bytes")).toString().toULongLong();
    return true;
}

QString ServerName(const records::ServerConfig& s)
{
    return QStringLiteral("%1:%2/%3").arg(s.strHost).arg(s.iPort).arg(s.strDatabase);
}

}  // namespace

// Qt's connection names are shared by the whole process, so the object's address in them keeps two
// stores apart. The spool file is only named here; the first record opens it.
RecordStore::RecordStore(const QString& strToolFolder, QObject* parent)
    : QObject(parent)
    , strFolder(ToolPaths::RecordsFolder(strToolFolder))
    , strDbPath(ToolPaths::RecordsDatabase(strToolFolder))
    , strSpoolPath(ToolPaths::RecordsFolder(strToolFolder) + QStringLiteral("/pending.jsonl"))
    , server(records::ReadServerConfig(ToolPaths::RecordsConfigFile(strToolFolder)))
    , strLocalName(QStringLiteral("tarvo_records_local_%1").arg(reinterpret_cast<quintptr>(this)))
    , strServerName(QStringLiteral("tarvo_records_server_%1").arg(reinterpret_cast<quintptr>(this)))
{
    // Needed for a RunRecord to travel through queued signal connections.
    qRegisterMetaType<RunRecord>("RunRecord");
    spool.setFileName(strSpoolPath);
}

RecordStore::~RecordStore()
{
    Stop();
}

// Returns at once while an earlier thread has not been joined. After Stop it can be called again,
// which is why bStop is reset before the new thread reads it.
void RecordStore::Start()
{
    if (th.joinable())
        return;
    if (!server.strProblem.isEmpty())
        emit SendLog(Tr(kMsgConfig).arg(server.strProblem), false);
    // The spool lies in this folder, and opening a file does not create its folder.
    QDir().mkpath(strFolder);
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStop = false;
    }
    th = std::thread([this] {
        SetCurrentThreadName("rec store");
        Run();
    });
}

// The flag is set under the lock so that the worker cannot miss it between testing it and going to
// sleep. The join is done without the lock, because Run needs it to finish. The spool is closed
// last, as the final pass may still truncate it.
void RecordStore::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStop = true;
    }
    cv.notify_all();
    if (th.joinable())
        th.join();
    std::lock_guard<std::mutex> lock(mtx);
    spool.close();
}

int RecordStore::PendingLocal() const
{
    std::lock_guard<std::mutex> lock(mtx);
    // Records the worker has taken but not stored count too: 2 queued and 3 in flight give 5.
    return static_cast<int>(queue.size()) + iInFlight;
}

// Queue and spool change under one lock, so TruncateSpoolIfDone cannot run between the two. When
// the spool cannot be written the record stays queued in memory all the same, and only the first
// such failure is logged.
void RecordStore::Add(const RunRecord& record)
{
    bool bSpoolFailed = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        queue.push_back(record);
        if (!AppendToSpool(record) && !bSpoolReported) {
            bSpoolReported = true;
            bSpoolFailed = true;
        }
    }
    cv.notify_all();
    // Emitted after the lock is released: a directly connected slot that calls PendingLocal would
    // otherwise wait for a mutex its own thread holds.
    if (bSpoolFailed)
        emit SendLog(Tr(kMsgSpoolFailed).arg(strSpoolPath), false);
}

// Called with mtx held.
bool RecordStore::AppendToSpool(const RunRecord& record)
{
    // Opened on first use and, after a failure, tried again with the next record. Append keeps the
    // lines an earlier run left for ReplaySpool.
    if (!spool.isOpen() && !spool.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return false;
    }
    QByteArray line = QJsonDocument(ToJson(record)).toJson(QJsonDocument::Compact);
    line.append('\n');
    // One write: the line is in the file (the kernel's) once this returns.
    if (spool.write(line) != line.size()) {
        spool.close();
        return false;
    }
    return true;
}

// Brings back records that an earlier run spooled without emptying the file afterwards. Some may
// be in the database already; InsertRecords skips those by their id. Holding the lock keeps Add
// from appending while the file is read.
void RecordStore::ReplaySpool(QList<RunRecord>& lstPending)
{
    std::lock_guard<std::mutex> lock(mtx);
    QFile in(strSpoolPath);
    if (!in.open(QIODevice::ReadOnly))
        return;
    // Records still queued are in the spool too; they are not taken twice.
    QSet<QString> queued;
    for (const RunRecord& r : queue)
        queued.insert(r.strRecordId);
    for (const RunRecord& r : lstPending)
        queued.insert(r.strRecordId);
    while (!in.atEnd()) {
        const QByteArray line = in.readLine().trimmed();
        RunRecord r;
        // A line cut short by a kill is no record (and its record was never added).
        if (line.isEmpty() || !FromJson(line, r) || queued.contains(r.strRecordId))
            continue;
        // Also drops a record that occurs twice in the file.
        queued.insert(r.strRecordId);
        lstPending.append(r);
    }
}

void RecordStore::TruncateSpoolIfDone(bool bPendingEmpty)
{
    std::lock_guard<std::mutex> lock(mtx);
    // The queue is checked again because Add may have run since the worker last drained it; that
    // record's line is its only copy on disk. Run calls this only after ReplaySpool, as the lines
    // of an earlier run would be wiped otherwise.
    if (!bPendingEmpty || !queue.empty())
        return;
    if (!spool.isOpen())
        spool.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    if (spool.isOpen() && spool.size() > 0)
        spool.resize(0);
}

bool RecordStore::OpenLocal()
{
    QString strError;
    {
        QSqlDatabase db = QSqlDatabase::contains(strLocalName)
                              ? QSqlDatabase::database(strLocalName, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), strLocalName);
        db.setDatabaseName(strDbPath);
        // A statement waits up to two seconds for another connection's lock before it fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            strError = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // WAL lets other connections read while this one writes; synchronous=NORMAL then syncs
            // at checkpoints instead of at each commit.
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            q.finish();
            // A database that opens but cannot be migrated is closed again, so Run treats it like
            // one that did not open and retries.
            if (!records::Migrate(db, records::Dialect::SQLite, &strError))
                db.close();
        }
        bLocalOpen = db.isOpen();
    }
    if (!bLocalOpen)
        ReportLocal(false, strError);
    return bLocalOpen;
}

void RecordStore::CloseLocal()
{
    if (QSqlDatabase::contains(strLocalName)) {
        {
            // The inner block ends this handle before removeDatabase, which expects no handle to
            // be in use. Passing false keeps Qt from opening the connection just to close it.
            QSqlDatabase db = QSqlDatabase::database(strLocalName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(strLocalName);
    }
    bLocalOpen = false;
}

bool RecordStore::OpenServer()
{
    QString strError;
    {
        QSqlDatabase db = QSqlDatabase::contains(strServerName)
                              ? QSqlDatabase::database(strServerName, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), strServerName);
        db.setHostName(server.strHost);
        db.setPort(server.iPort);
        db.setDatabaseName(server.strDatabase);
        db.setUserName(server.strUser);
        db.setConnectOptions(records::ServerConnectOptions(server));
        // Tested before open so that a missing QPSQL driver is logged by name instead of as a
        // general connection error.
        if (!db.isValid()) {
            strError = QStringLiteral("the PostgreSQL driver is not installed");
        } else if (!db.open()) {
            strError = db.lastError().text();
        } else if (!records::Migrate(db, records::Dialect::PostgreSQL, &strError)) {
            db.close();
        }
        bServerOpen = db.isOpen();
    }
    if (!bServerOpen)
        ReportServer(false, strError);
    return bServerOpen;
}

void RecordStore::CloseServer()
{
    if (QSqlDatabase::contains(strServerName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(strServerName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(strServerName);
    }
    bServerOpen = false;
}

// Needs the local connection open. Rows go out in batches of at most 500: 1200 rows make 500, 500
// and 200, and the fourth query comes back empty. A failed connect or insert leaves bServerOpen
// false, which tells Run to try again later.
void RecordStore::Deliver()
{
    if (!bServerOpen && !OpenServer())
        return;
    QSqlDatabase local = QSqlDatabase::database(strLocalName, false);
    QSqlDatabase remote = QSqlDatabase::database(strServerName, false);
    for (;;) {
        QList<RunRecord> batch;
        QString strError;
        if (!records::Undelivered(local, kDeliverBatch, batch, &strError)) {
            ReportLocal(false, strError);
            return;
        }
        if (batch.isEmpty())
            break;
        if (!records::InsertRecords(remote, records::Dialect::PostgreSQL, batch, &strError)) {
            ReportServer(false, strError);
            // Lets go of the handle first, since CloseServer removes the connection.
            remote = QSqlDatabase();
            CloseServer();
            return;
        }
        // Delivered. Should the tool die before the flag is set, the next
        // delivery sends the batch again and the server keeps its first copy.
        if (!records::MarkDelivered(local, batch, &strError)) {
            ReportLocal(false, strError);
            return;
        }
        iServerDelivered += batch.size();
        // Reported after a stored batch and not on connecting, because the message says that
        // records were uploaded.
        ReportServer(true, QString());
    }
}

// Logs changes of state only: three failures followed by a success make two lines, and a success
// with no failure before it makes none.
void RecordStore::ReportLocal(bool bOk, const QString& strError)
{
    if (!bOk && !bLocalReported) {
        bLocalReported = true;
        emit SendLog(Tr(kMsgLocalFailed).arg(strDbPath, strError), false);
    } else if (bOk && bLocalReported) {
        bLocalReported = false;
        emit SendLog(Tr(kMsgLocalBack).arg(strDbPath), true);
    }
}

// Works like ReportLocal but with its own flag, so trouble on one side does not silence the other.
void RecordStore::ReportServer(bool bOk, const QString& strError)
{
    if (!bOk && !bServerReported) {
        bServerReported = true;
        emit SendLog(Tr(kMsgServerFailed).arg(ServerName(server), strError), false);
    } else if (bOk && bServerReported) {
        bServerReported = false;
        emit SendLog(Tr(kMsgServerBack).arg(ServerName(server)), true);
    }
}

// The order within a pass matters: the spool is replayed before it may be emptied, emptied only
// after the local insert, and delivery reads what that insert stored.
void RecordStore::Run()
{
    using Clock = std::chrono::steady_clock;
    QList<RunRecord> pending;  // taken off the queue, not yet in the database
    bool bReplayed = false;
    // Due from the start, so rows left over from an earlier run go out without waiting for a new
    // record.
    bool bDeliverDue = server.bEnabled;
    Clock::time_point nextLocalTry = Clock::now();
    Clock::time_point nextServerTry = Clock::now();

    for (;;) {
        bool bStopping = false;
        {
            std::unique_lock<std::mutex> lock(mtx);
            // With work left over the sleep is timed, so that retries happen even if nobody calls
            // Add. Otherwise the thread sleeps until a record or Stop arrives.
            const bool bWaitingForRetry = !pending.isEmpty() || !bLocalOpen || (bDeliverDue && !bServerOpen);
            if (queue.empty() && !bStop) {
                if (bWaitingForRetry)
                    cv.wait_for(lock, std::chrono::milliseconds(iRetryMs.load()));
                else
                    cv.wait(lock, [this] { return !queue.empty() || bStop; });
            }
            while (!queue.empty()) {
                pending.append(queue.front());
                queue.pop_front();
            }
            // Set under the same lock that emptied the queue, so PendingLocal cannot find the
            // records missing from both counts.
            iInFlight = pending.size();
            bStopping = bStop;
        }

        // Stopping overrides the retry time for one last attempt to store what is pending.
        if (!bLocalOpen && (Clock::now() >= nextLocalTry || bStopping)) {
            CloseLocal();
            if (!OpenLocal())
                nextLocalTry = Clock::now() + std::chrono::milliseconds(iRetryMs.load());
        }
        if (bLocalOpen && !bReplayed) {
            ReplaySpool(pending);
            bReplayed = true;
        }
        if (bLocalOpen && !pending.isEmpty()) {
            QSqlDatabase db = QSqlDatabase::database(strLocalName, false);
            QString strError;
            // The insert is all or nothing, so on failure pending is kept whole and goes in again
            // once the database has been reopened.
            if (records::InsertRecords(db, records::Dialect::SQLite, pending, &strError)) {
                iLocalWritten += pending.size();
                pending.clear();
                bDeliverDue = server.bEnabled;
                ReportLocal(true, QString());
            } else {
                ReportLocal(false, strError);
                db = QSqlDatabase();
                CloseLocal();
                nextLocalTry = Clock::now() + std::chrono::milliseconds(iRetryMs.load());
            }
        }
        {
            std::lock_guard<std::mutex> lock(mtx);
            iInFlight = pending.size();
        }
        if (bLocalOpen)
            TruncateSpoolIfDone(pending.isEmpty());

        // Delivery: after new local rows, and on a retry while the server is away.
        // When stopping, only over a connection that is up: an unreachable
        // server must not hold up the tool's close; the rows wait locally.
        if (bLocalOpen && bDeliverDue && (bServerOpen || (!bStopping && Clock::now() >= nextServerTry))) {
            Deliver();
            // While the server is away the delivery stays due, and the next attempt waits for the
            // retry time.
            if (bServerOpen) {
                bDeliverDue = false;
            } else {
                nextServerTry = Clock::now() + std::chrono::milliseconds(iRetryMs.load());
            }
        }

        if (bStopping) {
            std::lock_guard<std::mutex> lock(mtx);
            // A record added during this pass gets another one before the thread ends. Records
            // that could not be stored do not hold it up; their spool lines are there for the next
            // start to replay.
            if (queue.empty())
                break;
        }
    }
    // Closed here because Qt wants a connection used only by the thread that created it.
    CloseServer();
    CloseLocal();
}
