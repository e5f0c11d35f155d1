#include "platform/QuitSignals.h"

// Platforms without these signals: nothing to watch.
QuitSignalWatch::QuitSignalWatch(QObject* parent) : QObject(parent) {}
QuitSignalWatch::~QuitSignalWatch() = default;
void QuitSignalWatch::OnReadable() {}
