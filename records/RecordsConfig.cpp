#include "records/RecordsConfig.h"

#include <QFileInfo>
#include <QSettings>

namespace records {

ServerConfig ReadServerConfig(const QString& strIniPath)
{
    ServerConfig cfg;
    if (!QFileInfo(strIniPath).isFile())
        return cfg;
    QSettings ini(strIniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("postgresql"));
    cfg.strHost = ini.value(QStringLiteral("host")).toString().trimmed();
    cfg.strDatabase = ini.value(QStringLiteral("database")).toString().trimmed();
    cfg.strUser = ini.value(QStringLiteral("user")).toString().trimmed();
    cfg.strPassFile = ini.value(QStringLiteral("passfile")).toString().trimmed();
    const QString strPort = ini.value(QStringLiteral("port"), QStringLiteral("5432")).toString().trimmed();
    const bool bPassword = ini.contains(QStringLiteral("password"));
    ini.endGroup();
    if (cfg.strHost.isEmpty() && cfg.strDatabase.isEmpty())
        return cfg;  // no server named

    bool bOk = false;
    cfg.iPort = strPort.toInt(&bOk);
    if (!bOk || cfg.iPort <= 0 || cfg.iPort > 65535)
        cfg.strProblem = QStringLiteral("port %1 is not a port number").arg(strPort);
    else if (cfg.strHost.isEmpty() || cfg.strDatabase.isEmpty() || cfg.strUser.isEmpty())
        cfg.strProblem = QStringLiteral("host, database and user are all needed");
    else if (cfg.strPassFile.contains(QLatin1Char(';')))
        cfg.strProblem = QStringLiteral("the passfile path may not hold a ';'");
    // Anything above keeps the server off; a password in the file is only
    // left unused (and reported).
    cfg.bEnabled = cfg.strProblem.isEmpty();
    if (bPassword && cfg.bEnabled)
        cfg.strProblem = QStringLiteral("a password in records.ini is not used; put it in the pgpass file");
    return cfg;
}

namespace {

// A libpq keyword value in single quotes, with backslash and quote escaped.
QString Quote(QString s)
{
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

}  // namespace

QString ServerConnectOptions(const ServerConfig& config)
{
    // Qt's driver turns ';' into the spaces libpq separates options by.
    QString s = QStringLiteral("connect_timeout=3");
    if (!config.strPassFile.isEmpty())
        s += QStringLiteral(";passfile=") + Quote(config.strPassFile);
    return s;
}

}  // namespace records
