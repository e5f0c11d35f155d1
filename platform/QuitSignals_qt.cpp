#include "platform/QuitSignals.h"

// Platforms without these signals: nothing to watch.
QuitSignalWatch::QuitSignalWatch(QObject* parent, bool) : QObject(parent) {}
QuitSignalWatch::~QuitSignalWatch() = default;
void QuitSignalWatch::OnReadable() {}
