#include "platform/FileCopy.h"

#include <QFile>
#include <QFileInfo>

// Portable form: Qt's own copy. It refuses an existing target and keeps the
// source's permissions; it cannot be cancelled within a file.
bool CopyFileFast(const QString& strSource, const QString& strTarget, const std::function<bool()>& fnCancel,
                  QString* pError)
{
    if (fnCancel && fnCancel()) {
        if (pError)
            *pError = QStringLiteral("copy: cancelled");
        return false;
    }
    if (!QFileInfo(strSource).isFile()) {
        if (pError)
            *pError = QStringLiteral("source: not a regular file");
        return false;
    }
    QFile file(strSource);
    if (!file.copy(strTarget)) {
        if (pError)
            *pError = QStringLiteral("copy: ") + file.errorString();
        return false;
    }
    return true;
}
