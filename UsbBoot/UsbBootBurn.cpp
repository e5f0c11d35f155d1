#include "UsbBoot/UsbBootBurn.h"

#include "UsbBoot/UsbBootService.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

void UsbBootBurn::SetDevConnCallback(ConnCallback cb)
{
    set_conn_callback(std::move(cb));
}

void UsbBootBurn::SetDevAttachCallback(AttachCallback cb)
{
    set_attach_callback(std::move(cb));
}

void UsbBootBurn::StartBurn(int vid, int pid, const std::string& strImgDir)
{
    if (start_service(vid, pid, strImgDir) != 0) {
        // Without its main thread the tool cannot serve any board.
        std::exit(1);
    }
}

void UsbBootBurn::StopBurn()
{
    if (!service_running())
        return;
    // Give answers in flight a moment before the service is stopped.
    timespec ts{0, 500L * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    stop_service();
}

bool UsbBootBurn::IsRunning()
{
    return service_running();
}
