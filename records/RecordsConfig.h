#pragma once

#include <QString>

// Where the records go: the local database beside the tool, and optionally a
// PostgreSQL server shared by a line of benches, named in config/records.ini:
//
//   [postgresql]
//   host=records.line3.example
//   port=5432
//   database=tarvo
//   user=bench
//   passfile=/home/op/.pgpass     (optional; libpq's default is ~/.pgpass)
//
// The password is never kept in the settings: it comes from the pgpass file
// ("host:port:database:user:password" lines), which libpq reads itself.
namespace records {

struct ServerConfig
{
    bool bEnabled = false;
    QString strHost;
    int iPort = 5432;
    QString strDatabase;
    QString strUser;
    QString strPassFile;  // empty: libpq's default
    QString strProblem;   // why a present section is not used (empty when fine)
};

// The folders and files of the records are named in config/ToolPaths.h.

ServerConfig ReadServerConfig(const QString& strIniPath);

// The libpq options the server connection adds to the host, port, database
// and user (a connect timeout, and the pgpass file when one is named), quoted
// so that no value can add options of its own.
QString ServerConnectOptions(const ServerConfig& config);

}  // namespace records
