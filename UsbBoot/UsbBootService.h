#pragma once

// Internal header of the USB boot service: only UsbBoot/ and its tests include
// it; everything else uses UsbBootBurn.h.
//
// The USB boot service: process-wide state, the per-board record and the
// procedural service and protocol functions behind UsbBootBurn. Everything
// here runs on the service's own POSIX threads:
//   main_service           scans for boards once a second, opens new ones
//   libusb_events_polling  runs every transfer completion
//   serve_one_target       one per board: set-up, answering requests, removal
// Functions return 0 (or a libusb result) on success and a negative code on
// failure, and log their failures to the diagnostic log.

#include "UsbBoot/BootAnswer.h"

#include <libusb-1.0/libusb.h>

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

constexpr int kBootInterface = 0;
constexpr unsigned char kIntrInEndpoint = 0x82;
constexpr unsigned char kBulkOutEndpoint = 0x01;
constexpr unsigned int kInBufSize = 1024;
constexpr unsigned int kImgBufSize = 0x100004;  // 1,048,580 bytes

// One served board. Created by its service thread (on the heap: the block
// buffer is about 1 MiB) and destroyed by that thread once libusb holds none
// of its transfers any more.
struct boot_device
{
    boot_device();
    ~boot_device();
    boot_device(const boot_device&) = delete;
    boot_device& operator=(const boot_device&) = delete;

    FILE* fp = nullptr;  // image file being sent
    std::string name;    // the board's device path
    libusb_device_handle* handle = nullptr;
    libusb_transfer* img_transfer = nullptr;      // bulk OUT: header and payload
    libusb_transfer* intr_in_transfer = nullptr;  // interrupt IN: console and requests
    pthread_mutex_t lock;                         // guards img_path and img_requested
    std::string img_path;                         // path of the pending request
    std::uint32_t img_size = 0;                   // payload length being answered
    std::uint32_t file_size = 0;                  // size of the file opened last
    std::uint32_t data_wrote = 0;                 // payload bytes confirmed
    unsigned char in_buf[kInBufSize] = {};
    unsigned char img_buf[kImgBufSize] = {};
    std::atomic<std::uint8_t> running{1};  // cleared to end the service
    std::uint8_t img_requested = 0;        // a request is pending (under lock)
    std::atomic<std::uint8_t> sending{0};  // an answer is in flight
    std::uint8_t header_sent = 0;          // the answer's header went out

    // The answer in progress (img_path may already hold a newer request).
    AnswerKind answer_kind = AnswerKind::File;
    std::string answer_name;  // its file, below the file root

    // Which transfers libusb currently holds. Submission and cancellation
    // both happen under xfer_lock, and a completion clears its flag as the
    // very last thing it does with the record, so the service thread can
    // cancel, wait here, and then free the transfers and the record safely.
    pthread_mutex_t xfer_lock;
    pthread_cond_t xfer_cond;
    bool intr_in_busy = false;
    bool img_busy = false;

    // Wakes the serving loop: posted when a request becomes pending, when an
    // answer ends and when the service is to end, so the loop sleeps without
    // polling and starts each answer at once.
    sem_t wake;
};

// Wakes a board's serving loop (async-safe, from any thread).
void wake_target(boot_device& t);

// ---- process-wide service state -------------------------------------------
extern int g_vid;
extern int g_pid;
extern std::string g_img_dir;  // file root, ends with "/"
extern std::atomic<bool> g_stop_flag;
extern libusb_context* g_usb_ctx;
extern libusb_device_handle* g_last_handle;  // handed from the scan to the new board thread
extern std::string g_last_attached;          // its device path
extern std::map<std::string, boot_device*> g_dev_map;
extern pthread_mutex_t g_dev_lock;  // g_dev_map and the whole scan
extern sem_t g_up_sem;              // posted when a board thread's set-up is over
extern std::function<void(bool, char*)> g_cb_attach;
extern std::function<void(char*)> g_cb_conn;

// ---- lifecycle and discovery -----------------------------------------------
// Starts a service (stopping and joining a running one first). 0 on success.
int start_service(int vid, int pid, const std::string& imgDir);
// Raises the stop flag, wakes the service and joins it with all its threads.
void stop_service();
// True while a service's main thread exists (started and not yet joined).
bool service_running();

void* main_service(void*);
void* libusb_events_polling(void*);
void* serve_one_target(void*);
bool libusb_scan_device(int vid, int pid, libusb_device_handle** handle);
std::string get_dev_path(libusb_device* dev);
void stop_all_targets();
void remove_target(const std::string& path);
// Async-signal-safe: raises the stop flag and wakes the main service thread.
void handle_stop_signal(int sig);

// Store the page's callbacks (thread-safe).
void set_attach_callback(std::function<void(bool, char*)> cb);
void set_conn_callback(std::function<void(char*)> cb);

// Callbacks to the page, called outside every lock of the service except
// g_dev_lock for the attach report of a scan (see UsbBootBurn.h).
void report_attach(bool bAttached, const std::string& path);
void report_conn(const std::string& path);

// ---- board protocol ----------------------------------------------------------
int allocate_transfer(boot_device& t);
int submit_first_urbs(boot_device& t);
int submit_intr_in_urb(boot_device& t);
void LIBUSB_CALL cb_intr_in(libusb_transfer* transfer);
void scan_intr_in_data(libusb_transfer* transfer);
void process_img_request(boot_device* t, unsigned char id, const char* rest, int* consumed);
int send_first_img_block(boot_device& t, const char* path);
unsigned int get_img_size(boot_device& t);
unsigned int feed_buf(boot_device* t);
int write_image(boot_device* t, const unsigned int len);
void LIBUSB_CALL cb_img_write(libusb_transfer* transfer);
// True when the next piece was submitted.
bool send_next_image_block(boot_device* t);
void free_transfers(boot_device& t);
// Cancels what libusb still holds of the board's transfers and waits until
// every completion has run. False if they did not all end within the bound.
bool cancel_and_wait_transfers(boot_device& t);

// The submission rule: resubmit while libusb answers busy, one millisecond
// apart; log other failures. Called with t.xfer_lock held.
int submit_with_retry(boot_device& t, libusb_transfer* transfer);

// The request's file name relative to the file root (the part after g_img_dir).
std::string relative_image_name(const std::string& path);
