#include "platform/RegularQFile.h"

#include <QFileInfo>

// Portable form: a file system without FIFOs in the Unix sense only needs the
// type check before the open.
bool OpenRegularFile(QFile& file, QIODevice::OpenMode mode)
{
    const QFileInfo info(file.fileName());
    if (!info.exists() || !info.isFile())
        return false;
    return file.open(mode);
}
