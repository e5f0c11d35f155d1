#pragma once

// The throwaway PostgreSQL server pg_virtualenv started around a test: a
// pgpass file with its password (taken out of the environment, so the tool
// finds it only there), a tool folder's records.ini naming it, stopping and
// starting it, and a connection of the test's own for checks.

#include "config/ToolPaths.h"
#include "records/RecordsConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace pgfix {

class Server
{
public:
    // False (with pError) when the environment holds no server.
    bool Init(QString* pError)
    {
        strPassword = qEnvironmentVariable("PGPASSWORD");
        if (strPassword.isEmpty() || qEnvironmentVariableIsEmpty("PGHOST")) {
            *pError = QStringLiteral("no server in the environment");
            return false;
        }
        qunsetenv("PGPASSWORD");
        QFile pass(PassFile());
        if (!pass.open(QIODevice::WriteOnly))
            return false;
        pass.write(qgetenv("PGHOST") + ":" + qgetenv("PGPORT") + ":*:" + qgetenv("PGUSER") + ":"
                   + strPassword.toUtf8() + "\n");
        pass.close();
        pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The cluster pg_virtualenv started is the one on PGPORT.
        QProcess ls;
        ls.start(QStringLiteral("pg_lsclusters"), {QStringLiteral("--no-header")});
        ls.waitForFinished();
        for (const QByteArray& line : ls.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 3 && f[2] == qgetenv("PGPORT")) {
                strVersion = QString::fromLatin1(f[0]);
                strCluster = QString::fromLatin1(f[1]);
            }
        }
        if (strCluster.isEmpty()) {
            *pError = QStringLiteral("no cluster on port %1").arg(qEnvironmentVariable("PGPORT"));
            return false;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), strConn);
        db.setHostName(qEnvironmentVariable("PGHOST"));
        db.setPort(qEnvironmentVariableIntValue("PGPORT"));
        db.setDatabaseName(qEnvironmentVariable("PGDATABASE"));
        db.setUserName(qEnvironmentVariable("PGUSER"));
        db.setPassword(strPassword);
        if (!db.open()) {
            *pError = db.lastError().text();
            return false;
        }
        return true;
    }
    ~Server()
    {
        if (QSqlDatabase::contains(strConn)) {
            QSqlDatabase::database(strConn, false).close();
            QSqlDatabase::removeDatabase(strConn);
        }
    }

    QString PassFile() const { return home.path() + QStringLiteral("/pgpass"); }
    QString Password() const { return strPassword; }

    // A records.ini naming the server in strTool/config.
    bool WriteToolConfig(const QString& strTool) const
    {
        QDir().mkpath(strTool + QStringLiteral("/config"));
        QFile ini(ToolPaths::RecordsConfigFile(strTool));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[postgresql]\nhost=" + qgetenv("PGHOST") + "\nport=" + qgetenv("PGPORT") + "\ndatabase="
                  + qgetenv("PGDATABASE") + "\nuser=" + qgetenv("PGUSER") + "\npassfile=" + PassFile().toUtf8()
                  + "\n");
        return true;
    }

    bool Stop() const { return Ctl("stop"); }
    bool Start() const { return Ctl("start"); }

    // The test's own connection, opened again after a restart.
    QSqlDatabase Db() const
    {
        QSqlDatabase db = QSqlDatabase::database(strConn, false);
        QSqlQuery probe(db);
        if (!db.isOpen() || !probe.exec(QStringLiteral("SELECT 1"))) {
            db.close();
            db.open();
        }
        return db;
    }
    // One number from a query with one bound text value.
    int Count(const QString& strSql, const QString& strValue) const
    {
        QSqlQuery q(Db());
        q.prepare(strSql);
        q.addBindValue(strValue);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private:
    bool Ctl(const char* action) const
    {
        return QProcess::execute(QStringLiteral("pg_ctlcluster"),
                                 {strVersion, strCluster, QString::fromLatin1(action), QStringLiteral("-m"),
                                  QStringLiteral("fast")})
            == 0;
    }

    QTemporaryDir home;
    QString strPassword, strVersion, strCluster;
    const QString strConn = QStringLiteral("pg_check");
};

} // namespace pgfix
