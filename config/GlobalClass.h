#pragma once

#include "config/DevCfg.h"
#include "platform/Event.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

class MiddleLayer;

// The process-wide holder shared by the windows: the burn page's device
// settings, the log pane's lock and wake-up event, the current language and
// the settings facade.
class GlobalClass
{
public:
    // The one instance, created on the first call (made on the main thread in
    // main before any other thread exists).
    static std::shared_ptr<GlobalClass> GetInstance();

    GlobalClass();
    ~GlobalClass();
    GlobalClass(const GlobalClass&) = delete;
    GlobalClass& operator=(const GlobalClass&) = delete;

    // Current local time as "%Y-%m-%d %H:%M:%S"; safe from any thread.
    QByteArray GetTimeText() const;
    // Appends text to <dir><yyyy-MM-dd>.txt; empty text creates nothing.
    void WriteTextLog(const QByteArray& dir, const QByteArray& text) const;

    // The burn page's device records as last loaded or written; the page keeps
    // them here for the windows of the process, none of which reads them yet.
    std::vector<DevCfg> vecDevCfg;
    std::unique_ptr<Event> hLogEvent;  // auto-reset, initially not signalled
    std::mutex mtxLog;
    int iLanguage = 0;
    std::shared_ptr<MiddleLayer> pMiddleLayer;
};
