#pragma once

#include <QFile>

// QFile front of OpenRegularFileFd (platform/RegularFile.h): opens file (by its
// file name) with mode, refusing without blocking anything that is not a
// regular file. Never creates the file; QIODevice::Truncate empties it only
// once it is known to be a regular file. The file owns the descriptor.
bool OpenRegularFile(QFile& file, QIODevice::OpenMode mode);
