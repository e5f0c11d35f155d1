/*
 * Turns a native path into a file URL for the desktop; an empty path returns false early.
 */
#include "platform/DesktopOpen.h"

#include <QDesktopServices>
#include <QDir>
#include <QString>
#include <QUrl>

bool OpenWithDesktop(const QString& strLocalPath)
{
    if (strLocalPath.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(strLocalPath)));
}
