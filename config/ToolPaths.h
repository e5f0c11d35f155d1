#pragma once

#include <QString>

// Every path of the tool's folder, in one place. The tool folder is the
// executable's folder unless a caller names another one (the tests and the
// benchmarks run whole tools in folders of their own); every path below is
// built from the folder the caller holds, so that a page, its main window and
// its records always agree.
//
//   <tool>/config/InitPara.xml     the settings file
//   <tool>/config/records.ini      where the records are delivered (optional)
//   <tool>/images/                 the images folder (staging root, served files)
//   <tool>/images/eMMCimg/         the staged eMMC image set
//   <tool>/logs/                   the log pane's daily archive
//   <tool>/records/runs.sqlite     the run records
//
// The diagnostic log and the boards' console logs are written below the
// working directory instead (./logs/), as they always were.
namespace ToolPaths {

// The executable's folder; an empty strGiven means it, any other value is
// taken as it stands.
QString ToolFolder(const QString& strGiven = QString());

QString SettingsFile(const QString& strToolFolder);
QString RecordsConfigFile(const QString& strToolFolder);
QString ImagesFolder(const QString& strToolFolder);
QString StagingFolder(const QString& strToolFolder);
// With a trailing slash, as the daily text log appends the file name.
QString LogPaneFolder(const QString& strToolFolder);
QString RecordsFolder(const QString& strToolFolder);
QString RecordsDatabase(const QString& strToolFolder);

}  // namespace ToolPaths
