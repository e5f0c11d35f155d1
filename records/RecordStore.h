#pragma once

#include "records/RecordsConfig.h"
#include "records/RunRecord.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Keeps the run records: a worker thread writes them into the local SQLite
// database (records/runs.sqlite beside the tool) and, with a server named in
// config/records.ini, delivers them to PostgreSQL as well.
//
// Add never waits for a database: it appends the record to a spool file in
// the records folder (so a killed tool loses nothing) and queues it for the
// worker. A database that cannot be written is reported once through SendLog;
// the records stay queued and in the spool and are written when it works
// again. Records reach the server exactly once: each local row has a
// delivered flag, and the record id is the server's primary key.
//
// The owner calls Start once and Stop (or destroys the store), which writes
// what can be written and joins the worker.
class RecordStore : public QObject
{
    Q_OBJECT
public:
    explicit RecordStore(const QString& strToolFolder, QObject* parent = nullptr);
    ~RecordStore() override;

    void Start();
    void Stop();

    // Queues a record; returns at once. Safe from any thread.
    void Add(const RunRecord& record);

    QString DatabasePath() const { return strDbPath; }
    bool HasServer() const { return server.bEnabled; }
    // Records written locally / delivered to the server by this store.
    int LocalWritten() const { return iLocalWritten; }
    int ServerDelivered() const { return iServerDelivered; }
    // Records added but not yet in the local database.
    int PendingLocal() const;

    // How long the worker waits before it tries a failed database again.
    void SetRetryInterval(int iMs) { iRetryMs = iMs; }

signals:
    void SendLog(QString strLog, bool bSuccess);

private:
    void Run();
    bool OpenLocal();
    void CloseLocal();
    bool OpenServer();
    void CloseServer();
    void ReplaySpool(QList<RunRecord>& lstPending);
    bool AppendToSpool(const RunRecord& record);
    void TruncateSpoolIfDone(bool bPendingEmpty);
    void Deliver();
    void ReportLocal(bool bOk, const QString& strError);
    void ReportServer(bool bOk, const QString& strError);

    const QString strFolder;
    const QString strDbPath;
    const QString strSpoolPath;
    const records::ServerConfig server;
    const QString strLocalName;
    const QString strServerName;

    mutable std::mutex mtx;
    std::condition_variable cv;
    std::deque<RunRecord> queue;
    bool bStop = false;
    QFile spool;
    bool bSpoolReported = false;

    // Worker state.
    bool bLocalOpen = false;
    bool bServerOpen = false;
    bool bLocalReported = false;
    bool bServerReported = false;
    int iInFlight = 0;

    std::atomic<int> iLocalWritten{0};
    std::atomic<int> iServerDelivered{0};
    std::atomic<int> iRetryMs{2000};
    std::thread th;
};
