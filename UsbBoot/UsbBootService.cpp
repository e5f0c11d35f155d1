#include "UsbBoot/UsbBootService.h"

#include "log/Log.h"
#include "platform/ThreadName.h"
#include "UsbBoot/BootRequest.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

int g_vid = 0;
int g_pid = 0;
std::string g_img_dir;
std::atomic<bool> g_stop_flag{false};
libusb_context* g_usb_ctx = nullptr;
libusb_device_handle* g_last_handle = nullptr;
std::string g_last_attached;
std::map<std::string, boot_device*> g_dev_map;
pthread_mutex_t g_dev_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t g_up_sem;
std::function<void(bool, char*)> g_cb_attach;
std::function<void(char*)> g_cb_conn;

namespace {

// Guards the two callbacks: the page may replace them while the service runs.
std::mutex g_cb_lock;

// The main service thread of the running service, joined by stop_service.
pthread_t g_main_thread;
bool g_main_started = false;  // touched by the caller of start/stop only

// Wakes the main service thread out of its pause between scans.
sem_t g_wake_sem;

// Stops the polling thread once every board's transfers have ended.
std::atomic<bool> g_poll_stop{false};

// Board threads created by the main service thread (only it touches this
// list) and the ones that have finished (under g_dev_lock), to be joined.
std::vector<pthread_t> g_board_threads;
std::vector<pthread_t> g_finished_threads;

// Waits up to ms on a semaphore; false on time-out.
bool wait_sem(sem_t* sem, int ms)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void wait_sem_forever(sem_t* sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

void join_thread(pthread_t tid)
{
    pthread_join(tid, nullptr);
}

// Joins the board threads that have ended by themselves since the last call.
void reap_finished_threads()
{
    std::vector<pthread_t> finished;
    pthread_mutex_lock(&g_dev_lock);
    finished.swap(g_finished_threads);
    pthread_mutex_unlock(&g_dev_lock);
    for (pthread_t tid : finished) {
        join_thread(tid);
        for (auto it = g_board_threads.begin(); it != g_board_threads.end(); ++it) {
            if (pthread_equal(*it, tid)) {
                g_board_threads.erase(it);
                break;
            }
        }
    }
}

// A writable copy of a device path for the char* callbacks.
std::vector<char> path_buffer(const std::string& path)
{
    return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}

}  // namespace

boot_device::boot_device()
{
    pthread_mutex_init(&lock, nullptr);
    pthread_mutex_init(&xfer_lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&xfer_cond, &attr);
    pthread_condattr_destroy(&attr);
    sem_init(&wake, 0, 0);
}

boot_device::~boot_device()
{
    if (fp != nullptr)
        std::fclose(fp);
    sem_destroy(&wake);
    pthread_cond_destroy(&xfer_cond);
    pthread_mutex_destroy(&xfer_lock);
    pthread_mutex_destroy(&lock);
}

void wake_target(boot_device& t)
{
    sem_post(&t.wake);
}

void report_attach(bool bAttached, const std::string& path)
{
    std::function<void(bool, char*)> cb;
    {
        std::lock_guard<std::mutex> guard(g_cb_lock);
        cb = g_cb_attach;
    }
    if (cb) {
        std::vector<char> buf = path_buffer(path);
        cb(bAttached, buf.data());
    }
}

void report_conn(const std::string& path)
{
    std::function<void(char*)> cb;
    {
        std::lock_guard<std::mutex> guard(g_cb_lock);
        cb = g_cb_conn;
    }
    if (cb) {
        std::vector<char> buf = path_buffer(path);
        cb(buf.data());
    }
}

void set_attach_callback(std::function<void(bool, char*)> cb)
{
    std::lock_guard<std::mutex> guard(g_cb_lock);
    g_cb_attach = std::move(cb);
}

void set_conn_callback(std::function<void(char*)> cb)
{
    std::lock_guard<std::mutex> guard(g_cb_lock);
    g_cb_conn = std::move(cb);
}

void handle_stop_signal(int)
{
    g_stop_flag.store(true);
    sem_post(&g_up_sem);
    sem_post(&g_wake_sem);
}

bool service_running()
{
    return g_main_started;
}

int start_service(int vid, int pid, const std::string& imgDir)
{
    // Exactly one service at a time: a running one is stopped and joined.
    if (g_main_started)
        stop_service();

    g_vid = vid;
    g_pid = pid;
    g_img_dir = imgDir;
    if (g_img_dir.empty() || g_img_dir.back() != '/')
        g_img_dir += '/';
    g_stop_flag.store(false);
    g_poll_stop.store(false);

    sem_init(&g_up_sem, 0, 0);
    sem_init(&g_wake_sem, 0, 0);

    const int r = pthread_create(&g_main_thread, nullptr, main_service, nullptr);
    if (r != 0) {
        BOOT_LOG(error) << "pthread_create err" << std::strerror(r);
        sem_destroy(&g_wake_sem);
        sem_destroy(&g_up_sem);
        return -1;
    }
    g_main_started = true;
    return 0;
}

void stop_service()
{
    g_stop_flag.store(true);
    if (!g_main_started)
        return;
    sem_post(&g_wake_sem);
    join_thread(g_main_thread);
    g_main_started = false;
    sem_destroy(&g_wake_sem);
    sem_destroy(&g_up_sem);
    // The service's last records are in the file when it has stopped.
    FlushLog();
}

void* main_service(void*)
{
    SetCurrentThreadName("usb scan");
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) < 0) {
        BOOT_LOG(error) << "failed to initialise libusb";
        return nullptr;
    }
    g_usb_ctx = ctx;
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);

    pthread_t pollThread;
    int r = pthread_create(&pollThread, nullptr, libusb_events_polling, nullptr);
    if (r != 0) {
        BOOT_LOG(error) << "pthread_create err, " << std::strerror(r);
        libusb_exit(ctx);
        g_usb_ctx = nullptr;
        return nullptr;
    }

    while (!g_stop_flag.load()) {
        reap_finished_threads();
        if (libusb_scan_device(g_vid, g_pid, &g_last_handle)) {
            pthread_t tid;
            r = pthread_create(&tid, nullptr, serve_one_target, nullptr);
            if (r != 0) {
                BOOT_LOG(error) << "pthread_create err, " << std::strerror(r);
                libusb_close(g_last_handle);
                g_last_handle = nullptr;
                break;
            }
            g_board_threads.push_back(tid);
            // The new thread takes g_last_handle and g_last_attached before
            // it posts; only then may the next scan overwrite them.
            wait_sem_forever(&g_up_sem);
        }
        wait_sem(&g_wake_sem, 1000);
    }

    // Exit path: end every board's service (their transfers are cancelled
    // and completed on the polling thread), then stop the polling thread.
    stop_all_targets();
    g_poll_stop.store(true);
    libusb_interrupt_event_handler(ctx);
    join_thread(pollThread);
    libusb_exit(ctx);
    g_usb_ctx = nullptr;
    return nullptr;
}

void* libusb_events_polling(void*)
{
    SetCurrentThreadName("usb events");
    BOOT_LOG(info) << "polling thread running";
    libusb_context* ctx = g_usb_ctx;
    while (!g_poll_stop.load()) {
        timeval tv{1, 0};
        const int r = libusb_handle_events_timeout(ctx, &tv);
        // A signal arriving in the wait is no reason to stop serving.
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED)
            break;
    }
    BOOT_LOG(info) << "polling thread exiting";
    return nullptr;
}

std::string get_dev_path(libusb_device* dev)
{
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, static_cast<int>(sizeof ports));
    return FormatDevPath(libusb_get_bus_number(dev), ports, n > 0 ? n : 0);
}

bool libusb_scan_device(int vid, int pid, libusb_device_handle** handle)
{
    bool bOpened = false;
    pthread_mutex_lock(&g_dev_lock);

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(g_usb_ctx, &list);
    if (count < 0) {
        pthread_mutex_unlock(&g_dev_lock);
        return false;
    }

    for (ssize_t i = 0; i < count && list[i] != nullptr; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) < 0)
            break;
        if (desc.idVendor != static_cast<std::uint16_t>(vid) || desc.idProduct != static_cast<std::uint16_t>(pid))
            continue;
        const std::string path = get_dev_path(list[i]);
        if (g_dev_map.count(path) != 0)
            continue;
        const int r = libusb_open(list[i], handle);
        if (r < 0) {
            // A board another program holds must not keep the boards behind
            // it in the list from being served: go on with the next one.
            BOOT_LOG(info) << "open device failed " << r;
            continue;
        }
        BOOT_LOG(info) << path << " opened";
        report_attach(true, path);
        g_last_attached = path;
        bOpened = true;
        break;
    }

    libusb_free_device_list(list, 1);
    pthread_mutex_unlock(&g_dev_lock);
    return bOpened;
}

void remove_target(const std::string& path)
{
    pthread_mutex_lock(&g_dev_lock);
    g_dev_map.erase(path);
    pthread_mutex_unlock(&g_dev_lock);
}

// Marks the calling board thread as finished so the main thread joins it.
static void finish_board_thread()
{
    pthread_mutex_lock(&g_dev_lock);
    g_finished_threads.push_back(pthread_self());
    pthread_mutex_unlock(&g_dev_lock);
}

void* serve_one_target(void*)
{
    // g_last_attached holds this board's path until the set-up is over.
    SetCurrentThreadName("usb " + g_last_attached);
    std::unique_ptr<boot_device> dev(new boot_device());
    boot_device& t = *dev;

    BOOT_LOG(info) << g_last_attached << " allocate_transfer";
    if (allocate_transfer(t) != 0) {
        libusb_close(g_last_handle);
        g_last_handle = nullptr;
        finish_board_thread();
        sem_post(&g_up_sem);
        return nullptr;
    }

    t.handle = g_last_handle;
    t.name = g_last_attached;
    const std::string path = t.name;
    pthread_mutex_lock(&g_dev_lock);
    g_dev_map[path] = &t;
    pthread_mutex_unlock(&g_dev_lock);

    bool bTransfersIdle = true;
    libusb_detach_kernel_driver(t.handle, kBootInterface);
    BOOT_LOG(info) << path << " claimed interface";
    if (libusb_claim_interface(t.handle, kBootInterface) != 0) {
        BOOT_LOG(error) << path << " usb_claim_interface error";
        sem_post(&g_up_sem);
    } else {
        report_conn(path);
        if (submit_first_urbs(t) != 0)
            t.running.store(0);
        sem_post(&g_up_sem);

        // Serving loop: start each pending answer once nothing is in flight.
        while (t.running.load() && !g_stop_flag.load()) {
            std::string strPath;
            bool bTake = false;
            if (!t.sending.load()) {
                pthread_mutex_lock(&t.lock);
                if (t.img_requested) {
                    strPath = t.img_path;
                    t.img_requested = 0;
                    bTake = true;
                }
                pthread_mutex_unlock(&t.lock);
            }
            if (!bTake) {
                // Woken by a new request, the end of an answer or the end of
                // the service; the time-out only bounds a missed wake-up.
                wait_sem(&t.wake, 100);
                continue;
            }
            if (send_first_img_block(t, strPath.c_str()) != 0)
                break;
        }
        report_attach(false, path);
        t.running.store(0);
        bTransfersIdle = cancel_and_wait_transfers(t);
        libusb_release_interface(t.handle, kBootInterface);
    }

    libusb_close(t.handle);
    t.handle = nullptr;
    if (bTransfersIdle)
        free_transfers(t);
    remove_target(path);
    BOOT_LOG(info) << path << " service thread for target device is exiting";
    if (!bTransfersIdle) {
        // libusb may still call back into the record: keep it (a small leak
        // is better than a completion writing into freed memory).
        dev.release();
    }
    finish_board_thread();
    return nullptr;
}

void stop_all_targets()
{
    pthread_mutex_lock(&g_dev_lock);
    for (auto& entry : g_dev_map) {
        entry.second->running.store(0);
        wake_target(*entry.second);
    }
    pthread_mutex_unlock(&g_dev_lock);

    // Every board thread the main thread created is joined here, whether it
    // is still serving or already on its way out.
    for (pthread_t tid : g_board_threads)
        join_thread(tid);
    g_board_threads.clear();

    pthread_mutex_lock(&g_dev_lock);
    g_finished_threads.clear();
    g_dev_map.clear();
    pthread_mutex_unlock(&g_dev_lock);
}
