#pragma once

// Pure helpers of the board protocol: finding image requests in the bytes a
// board sends on its interrupt endpoint, checking the file names boards ask
// for, and naming boards by their USB device path. No libusb, no threads, no
// files, so every board-facing parser can be exercised on its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Marker that opens an image request inside the board's console stream.
constexpr char kImgReqMarker[] = "i*m*g*r*q*";
constexpr std::size_t kImgReqMarkerLen = 10;
// Id of a request that carries a NUL-terminated file name after the id byte.
constexpr unsigned char kImgIdByName = 0xFF;
// Marker and id byte: the length of every request without a name.
constexpr std::size_t kImgReqBaseLen = kImgReqMarkerLen + 1;

// Called for each complete request: id and the text after the id byte. For
// id 0xFF the text is guaranteed to hold a NUL before the end of the received
// bytes, so it can be read as a C string. Returns the request's whole length.
using ImageRequestFn = std::function<int(unsigned char id, const char* rest)>;

struct ScanResult
{
    int iRequests = 0;        // complete requests handed to the callback
    bool bTruncated = false;  // the data ended inside a request (dropped)
};

// Visits the image requests in data[0, len) in order. The bytes are taken as
// a run of strings, each ending at a NUL or at the end of the data; a string
// that holds the marker yields a request, and the scan goes on right after
// that request. A marker without its id byte, or a named request whose name
// has no NUL before the end, is incomplete: it is dropped and ends the scan.
// Never reads at or past data + len, whatever the callback returns.
ScanResult ScanImageRequests(const unsigned char* data, std::size_t len, const ImageRequestFn& onRequest);

// True when a board-supplied file name stays inside the file root by its
// text alone: not empty, no leading "/" or "\", no drive letter, no ".."
// component (components split at "/" and "\").
bool IsSafeImageName(const std::string& strName);

// File name of an image asked for by id: two lower-case hex digits and "_IMAGE".
std::string ImageNameForId(unsigned char id);

// Device path of a board: the bus in decimal, "-", then the port numbers from
// the root hub down joined by "."; the bus and "-" alone without ports.
std::string FormatDevPath(int iBus, const std::uint8_t* ports, int iPorts);

// Copy of a board-supplied text that is safe for a one-line log record:
// control bytes (below 0x20, and 0x7F) are written as \xNN; other bytes,
// UTF-8 folder names included, are kept.
std::string PrintableText(const std::string& str);
