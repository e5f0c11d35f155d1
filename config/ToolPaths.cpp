/*
 * Builds paths by appending fixed suffixes to the folder passed in, without checking or creating
 * anything on disk. The staging folder and the database extend their parent folder's function, so
 * a changed parent carries them along.
 */
#include "config/ToolPaths.h"

#include <QCoreApplication>

namespace ToolPaths {

QString ToolFolder(const QString& strGiven)
{
    // applicationDirPath needs an existing QCoreApplication, so call this with an empty argument
    // only after that is constructed.
    return strGiven.isEmpty() ? QCoreApplication::applicationDirPath() : strGiven;
}

QString SettingsFile(const QString& strToolFolder)
{
    return strToolFolder + QStringLiteral("/config/InitPara.xml");
}

QString RecordsConfigFile(const QString& strToolFolder)
{
    return strToolFolder + QStringLiteral("/config/records.ini");
}

QString ImagesFolder(const QString& strToolFolder)
{
    return strToolFolder + QStringLiteral("/images");
}

QString StagingFolder(const QString& strToolFolder)
{
    return ImagesFolder(strToolFolder) + QStringLiteral("/eMMCimg");
}

QString LogPaneFolder(const QString& strToolFolder)
{
    return strToolFolder + QStringLiteral("/logs/");
}

QString RecordsFolder(const QString& strToolFolder)
{
    return strToolFolder + QStringLiteral("/records");
}

QString RecordsDatabase(const QString& strToolFolder)
{
    return RecordsFolder(strToolFolder) + QStringLiteral("/runs.sqlite");
}

}  // namespace ToolPaths
