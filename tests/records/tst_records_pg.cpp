// Records delivered to a real PostgreSQL server: a throwaway cluster started
// by pg_virtualenv (which this test is run through). The password reaches the
// store only through a pgpass file. Records arrive; with the server stopped
// and started again every record arrives exactly once; rows delivered again
// after a kill between the server's commit and the local flag stay single.

#include "PgFixture.h"
#include "RecordFixture.h"

#include "config/ToolPaths.h"

#include "records/RecordStore.h"
#include "records/RecordsConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace recfix;

namespace {

const QString kServerFailed = QStringLiteral("记录: 无法连接PostgreSQL");
const QString kServerBack = QStringLiteral("记录: 已连接PostgreSQL");

} // namespace

class TestRecordsPg : public QObject
{
    Q_OBJECT
    pgfix::Server server;

    void MakeTool(const QString& strTool) { QVERIFY(server.WriteToolConfig(strTool)); }
    bool Cluster(const char* action) { return QByteArray(action) == "stop" ? server.Stop() : server.Start(); }
    int ServerCount(const QString& strSql, const QString& strRunId) { return server.Count(strSql, strRunId); }

private slots:
    void initTestCase()
    {
        QString strError;
        QVERIFY2(server.Init(&strError), qPrintable(strError));
    }

    void recordsArrive()
    {
        QTemporaryDir tool;
        MakeTool(tool.path());
        RecordStore store(tool.path());
        QVERIFY(store.HasServer());
        recfix::LogLines<RecordStore> log(&store);
        store.Start();
        QList<RunRecord> given;
        for (int i = 0; i < 20; ++i) {
            given << MakeRecord(i, "arrive");
            given.last().strMessage = "消息, \"引号\"\n" + QString::number(i);
            store.Add(given.last());
        }
        QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 20, 30000);
        QCOMPARE(log.count(), 0);
        QList<RunRecord> onServer;
        QSqlDatabase db = server.Db();
        records::Filter f;
        QVERIFY(records::QueryRecords(db, f, -1, [&](const RunRecord& r) {
            if (r.strRunId == "arrive")
                onServer << r;
        }, nullptr));
        std::reverse(given.begin(), given.end());
        QCOMPARE(onServer, given);
        // The server keeps its schema version too.
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT version FROM schema_version") && q.next());
        QCOMPARE(q.value(0).toInt(), records::SchemaVersion());
        // The password went nowhere near the settings.
        QFile ini(ToolPaths::RecordsConfigFile(tool.path()));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains(server.Password().toUtf8()));
    }

    void serverStoppedAndStarted()
    {
        QTemporaryDir tool;
        MakeTool(tool.path());
        RecordStore store(tool.path());
        store.SetRetryInterval(200);
        recfix::LogLines<RecordStore> log(&store);
        store.Start();
        for (int i = 0; i < 10; ++i)
            store.Add(MakeRecord(i, "restart"));
        QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 10, 30000);

        QVERIFY(Cluster("stop"));
        for (int i = 10; i < 25; ++i) {
            store.Add(MakeRecord(i, "restart"));
            QTest::qWait(20);
        }
        // Written locally at once; the server's absence is reported once.
        QTRY_COMPARE_WITH_TIMEOUT(store.LocalWritten(), 25, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(CountStarting(log, kServerFailed, false), 1, 30000);
        QTest::qWait(1000);
        QCOMPARE(CountStarting(log, kServerFailed, false), 1);
        QCOMPARE(store.ServerDelivered(), 10);

        QVERIFY(Cluster("start"));
        QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 25, 60000);
        QTRY_COMPARE(CountStarting(log, kServerBack, true), 1);
        QCOMPARE(ServerCount("SELECT COUNT(*) FROM run_records WHERE run_id = ?", "restart"), 25);
        QCOMPARE(ServerCount("SELECT COUNT(DISTINCT record_id) FROM run_records WHERE run_id = ?", "restart"), 25);
    }

    void deliveredAgainStaysSingle()
    {
        QTemporaryDir tool;
        MakeTool(tool.path());
        {
            // Records written while the server is away, then the tool ends
            // (as a killed one would) before it could deliver them.
            QVERIFY(Cluster("stop"));
            RecordStore store(tool.path());
            store.Start();
            for (int i = 0; i < 8; ++i)
                store.Add(MakeRecord(i, "again"));
            QTRY_COMPARE_WITH_TIMEOUT(store.LocalWritten(), 8, 30000);
        }
        QVERIFY(Cluster("start"));
        {
            RecordStore store(tool.path());
            store.Start();
            QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 8, 60000);
        }
        {
            // A kill after the server's commit and before the local flag:
            // the rows go out again.
            Reader local(ToolPaths::RecordsDatabase(tool.path()));
            QSqlQuery q(local.Db());
            QVERIFY(q.exec("UPDATE run_records SET delivered = 0"));
        }
        {
            RecordStore store(tool.path());
            store.Start();
            QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 8, 60000);
        }
        QCOMPARE(ServerCount("SELECT COUNT(*) FROM run_records WHERE run_id = ?", "again"), 8);
        Reader local(ToolPaths::RecordsDatabase(tool.path()));
        QCOMPARE(local.Count("SELECT COUNT(*) FROM run_records WHERE delivered = 0"), 0);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("PGHOST") || qEnvironmentVariableIsEmpty("PGPORT")) {
        std::printf("SKIP: no PostgreSQL server; run this test through pg_virtualenv\n");
        return 77;
    }
    QCoreApplication app(argc, argv);
    TestRecordsPg t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_records_pg.moc"
