#pragma once

// UsbBootBurn: the burn page's handle on the USB boot service.
//
// The service finds boards in USB-boot mode (by vendor and product id), opens
// each on its own thread, answers their image requests from the file root and
// reports each board by its device path (bus "-" ports, e.g. "1-3.2"). All
// service state is process-wide: there is one service per process, and the
// class itself holds nothing.
//
// Callbacks (the char* is the board's device path, a NUL-terminated copy that
// is valid only during the call; copy it):
//   attach(true,  path)  on the main service thread, right after the board
//                        has been opened, before its own thread exists;
//   conn(path)           on the board's thread, once interface 0 is claimed,
//                        before its first interrupt IN transfer is submitted;
//   attach(false, path)  on the board's thread, when the service of a board
//                        that reached conn has ended (reset, unplug, failed
//                        request, stop), before its interface is released.
// A board whose set-up fails before conn is not reported as removed; the next
// scan finds it again and reports a new attach. Callbacks run on service
// threads: they must only queue work (e.g. a queued signal or
// QMetaObject::invokeMethod with Qt::QueuedConnection) and must never wait
// for the GUI thread, since StopBurn waits for those threads to end.

#include <functional>
#include <string>

class UsbBootBurn
{
public:
    using AttachCallback = std::function<void(bool bAttached, char* pDevPath)>;
    using ConnCallback = std::function<void(char* pDevPath)>;

    // Stores the service-ready callback, replacing any earlier one.
    void SetDevConnCallback(ConnCallback cb);
    // Stores the attach/removal callback, replacing any earlier one.
    void SetDevAttachCallback(AttachCallback cb);

    // Starts the service for boards with these ids, serving image files from
    // strImgDir (the images folder, local 8-bit, ending with "/"). A service
    // still running is stopped and joined first, so exactly one runs.
    void StartBurn(int vid, int pid, const std::string& strImgDir);

    // Waits 500 ms, raises the stop flag, and returns once the service and
    // every thread of it have ended (every served board reports its removal
    // first). No callback runs after StopBurn has returned.
    void StopBurn();

    // True while a service is running (between StartBurn and StopBurn).
    static bool IsRunning();
};
