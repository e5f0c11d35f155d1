#pragma once

#include <QByteArray>

// Current local time as "%Y-%m-%d %H:%M:%S" (thread-safe).
QByteArray GetTimeTextNow();

// Appends text and a line end to the file <dir><yyyy-MM-dd>.txt; dir must end
// with a separator and is in the local 8-bit encoding. Empty text does nothing;
// a failure to open the file is silent.
void WriteDailyTextLog(const QByteArray& dir, const QByteArray& text);
