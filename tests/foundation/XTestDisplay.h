#pragma once

#include <QProcess>
#include <QString>

// A private Xvfb display for tests that drive the real tool as a separate
// process, with the few X requests the tests need: find a top-level window by
// its title and ask it to close as a window manager would.
class XTestDisplay
{
public:
    XTestDisplay();
    ~XTestDisplay();

    bool Start();
    QString Name() const { return strDisplay; }

    // Waits up to timeoutMs for a mapped window whose title is exactly title.
    unsigned long WaitForWindow(const QString& title, int timeoutMs);
    // True when a window with this title exists right now.
    bool HasWindow(const QString& title);
    // Sends WM_DELETE_WINDOW, as clicking the window's close button would.
    bool RequestClose(unsigned long window);

private:
    QProcess xvfb;
    QString strDisplay;
    void* pDisplay = nullptr;
};
