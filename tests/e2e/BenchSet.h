#pragma once

// What every end-to-end fixture shares, window or not: the settings file of
// a tool folder and the check that a board's eMMC holds the staged set.

#include "bench/VirtualBench.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <functional>

namespace e2e {

// Waits, running this thread's events, until fn holds or ms pass.
inline bool WaitUntil(const std::function<bool()>& fn, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!fn()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

inline QByteArray Settings(const QString& strImagePath, int iChip, int iAutoRst)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<language>0</language>\n\t<emmcburn>\n"
           "\t\t<devcnt>1</devcnt>\n\t\t<dev0 vid=\"1739\" pid=\"177\" imagepath=\""
        + strImagePath.toUtf8() + "\" socpath=\"./soc\" mdk=\"1\" chiptype=\"" + QByteArray::number(iChip)
        + "\" autorst=\"" + QByteArray::number(iAutoRst) + "\"/>\n\t</emmcburn>\n</root>\n";
}

// The board's eMMC holds exactly the staged set.
inline bool HoldsSet(const bench::VirtualBoard* b, bool bWithDevinfo)
{
    bool bFormat = false;
    int iImages = 0;
    for (const bench::EmmcWrite& w : b->emmc()) {
        if (w.formatted) {
            bFormat = bFormat || w.device == "sd4";
            continue;
        }
        ++iImages;
        if (!w.identical)
            return false;
    }
    return bFormat && b->emmcHolds("sd1", "boot.subimg") && b->emmcHolds("sd3", "system.subimg")
        && b->emmcHolds("sd2", "devinfo.subimg") == bWithDevinfo && iImages == (bWithDevinfo ? 3 : 2);
}

} // namespace e2e
