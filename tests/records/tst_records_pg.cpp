// Records delivered to a real PostgreSQL server: a throwaway cluster started
// by pg_virtualenv (which this test is run through). The password reaches the
// store only through a pgpass file. Records arrive; with the server stopped
// and started again every record arrives exactly once; rows delivered again
// after a kill between the server's commit and the local flag stay single.

#include "RecordFixture.h"

#include "records/RecordStore.h"
#include "records/RecordsConfig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace recfix;

namespace {

const QString kServerFailed = QStringLiteral("记录: 无法连接PostgreSQL");
const QString kServerBack = QStringLiteral("记录: 已连接PostgreSQL");

int CountStarting(const QSignalSpy& spy, const QString& strPrefix, bool bSuccess)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toString().startsWith(strPrefix) && args.at(1).toBool() == bSuccess)
            ++n;
    return n;
}

} // namespace

class TestRecordsPg : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    QString strPassword, strVersion, strCluster;
    QString strConn = QStringLiteral("pg_check");

    // A tool folder whose records.ini names the test server.
    void MakeTool(const QString& strTool)
    {
        QDir().mkpath(strTool + "/config");
        QFile ini(records::ConfigPath(strTool));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[postgresql]\nhost=" + qgetenv("PGHOST") + "\nport=" + qgetenv("PGPORT") + "\ndatabase="
                  + qgetenv("PGDATABASE") + "\nuser=" + qgetenv("PGUSER") + "\npassfile=" + home.path().toUtf8()
                  + "/pgpass\n");
    }
    bool Cluster(const char* action)
    {
        return QProcess::execute("pg_ctlcluster", {strVersion, strCluster, action, "-m", "fast"}) == 0;
    }
    int ServerCount(const QString& strSql, const QString& strRunId)
    {
        QSqlQuery q(QSqlDatabase::database(strConn));
        q.prepare(strSql);
        q.addBindValue(strRunId);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        strPassword = qEnvironmentVariable("PGPASSWORD");
        QVERIFY(!strPassword.isEmpty());
        // The store finds the password in the pgpass file only.
        qunsetenv("PGPASSWORD");
        QFile pass(home.path() + "/pgpass");
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(qgetenv("PGHOST") + ":" + qgetenv("PGPORT") + ":*:" + qgetenv("PGUSER") + ":" + strPassword.toUtf8()
                   + "\n");
        pass.close();
        QVERIFY(pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // Which cluster pg_virtualenv started: the one on PGPORT.
        QProcess ls;
        ls.start("pg_lsclusters", {"--no-header"});
        QVERIFY(ls.waitForFinished());
        for (const QByteArray& line : ls.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 3 && f[2] == qgetenv("PGPORT")) {
                strVersion = f[0];
                strCluster = f[1];
            }
        }
        QVERIFY(!strCluster.isEmpty());

        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", strConn);
        db.setHostName(qEnvironmentVariable("PGHOST"));
        db.setPort(qEnvironmentVariableIntValue("PGPORT"));
        db.setDatabaseName(qEnvironmentVariable("PGDATABASE"));
        db.setUserName(qEnvironmentVariable("PGUSER"));
        db.setPassword(strPassword);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    }
    void cleanupTestCase()
    {
        QSqlDatabase::database(strConn, false).close();
        QSqlDatabase::removeDatabase(strConn);
    }

    void recordsArrive()
    {
        QTemporaryDir tool;
        MakeTool(tool.path());
        RecordStore store(tool.path());
        QVERIFY(store.HasServer());
        QSignalSpy log(&store, &RecordStore::SendLog);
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
        QSqlDatabase db = QSqlDatabase::database(strConn);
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
        QFile ini(records::ConfigPath(tool.path()));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains(strPassword.toUtf8()));
    }

    void serverStoppedAndStarted()
    {
        QTemporaryDir tool;
        MakeTool(tool.path());
        RecordStore store(tool.path());
        store.SetRetryInterval(200);
        QSignalSpy log(&store, &RecordStore::SendLog);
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
        // The check connection went with the server; open it again.
        QSqlDatabase::database(strConn, false).close();
        QVERIFY(QSqlDatabase::database(strConn).isOpen());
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
            Reader local(records::DatabasePath(tool.path()));
            QSqlQuery q(local.Db());
            QVERIFY(q.exec("UPDATE run_records SET delivered = 0"));
        }
        {
            RecordStore store(tool.path());
            store.Start();
            QTRY_COMPARE_WITH_TIMEOUT(store.ServerDelivered(), 8, 60000);
        }
        QSqlDatabase::database(strConn, false).close();
        QVERIFY(QSqlDatabase::database(strConn).isOpen());
        QCOMPARE(ServerCount("SELECT COUNT(*) FROM run_records WHERE run_id = ?", "again"), 8);
        Reader local(records::DatabasePath(tool.path()));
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
