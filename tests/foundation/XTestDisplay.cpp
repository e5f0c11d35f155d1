/*
 * Runs an Xvfb server as a child process and uses Xlib to find and close the windows of programs
 * shown on it. Start has to succeed first: it opens the connection the other calls share, and
 * without one they return false or 0 at once. A search compares the titles of the root window's
 * mapped children, and the id it yields is what RequestClose takes.
 */
#include "XTestDisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace {

Display* Dpy(void* p)
{
    return static_cast<Display*>(p);
}

QString WindowTitle(Display* dpy, Window w)
{
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    // The length counts 32-bit units, so at most 4096 bytes are read. A property of another type
    // also returns Success, hence the check of type.
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success
        && data && type == utf8) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
    }
    if (data)
        XFree(data);
    return title;
}

// Looks at direct children of the root only, which is where top-level windows stay while no window
// manager reparents them.
Window FindByTitle(Display* dpy, Window root, const QString& title)
{
    Window rootRet = 0, parentRet = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &rootRet, &parentRet, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable
            && WindowTitle(dpy, children[i]) == title)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// Xlib's default handler ends the process. A window may vanish between being listed and being
// queried; with this handler the query just fails and the search goes on.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

XTestDisplay::XTestDisplay() = default;

XTestDisplay::~XTestDisplay()
{
    // Disconnect before stopping the server, because Xlib exits the process when it finds its
    // connection broken.
    if (pDisplay)
        XCloseDisplay(Dpy(pDisplay));
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
        xvfb.waitForFinished(5000);
    }
}

bool XTestDisplay::Start()
{
    // -displayfd 1 makes Xvfb pick a free display and print its number.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // The number can arrive in pieces: stopping at "1" of "12\n" would connect to the wrong
    // display, so read up to the newline.
    while (!out.contains('\n') && t.elapsed() < 20000) {
        xvfb.waitForReadyRead(500);
        out += xvfb.readAllStandardOutput();
    }
    const QString number = QString::fromLatin1(out).trimmed();
    if (number.isEmpty())
        return false;
    strDisplay = ":" + number;
    XSetErrorHandler(IgnoreErrors);
    pDisplay = XOpenDisplay(strDisplay.toLatin1().constData());
    return pDisplay != nullptr;
}

bool XTestDisplay::HasWindow(const QString& title)
{
    if (!pDisplay)
        return false;
    return FindByTitle(Dpy(pDisplay), DefaultRootWindow(Dpy(pDisplay)), title) != 0;
}

unsigned long XTestDisplay::WaitForWindow(const QString& title, int timeoutMs)
{
    if (!pDisplay)
        return 0;
    QElapsedTimer t;
    t.start();
    // The search runs at least once, even with a timeout of 0.
    do {
        const Window w = FindByTitle(Dpy(pDisplay), DefaultRootWindow(Dpy(pDisplay)), title);
        if (w)
            return w;
        QThread::msleep(50);
    } while (t.elapsed() < timeoutMs);
    return 0;
}

// True means only that the message was sent; the caller has to wait for the window or process to
// end.
bool XTestDisplay::RequestClose(unsigned long window)
{
    if (!pDisplay || !window)
        return false;
    Display* dpy = Dpy(pDisplay);
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    const Status ok = XSendEvent(dpy, window, False, NoEventMask, &ev);
    // Xlib buffers requests, so without the flush the message could stay here while the caller
    // waits.
    XFlush(dpy);
    return ok != 0;
}
