#pragma once

// Pure building of the answers the service sends a board on its bulk OUT
// endpoint: an 8-byte header (the payload's length as 32-bit little-endian,
// then four zero bytes), then the payload in pieces. The answer to a request
// for "07_IMAGE" is the size of the file sent last, to "06_IMAGE" the
// board's device path and its NUL, to any other name that file's bytes. No
// libusb, no threads, no files: the transfer code reads a file's pieces where
// a piece says so and submits what is built here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kAnswerHeaderSize = 8;

// What an answer sends: the size of the file opened last, the board's device
// path, or a file's bytes.
enum class AnswerKind
{
    FileSize,
    DevPath,
    File
};

// The kind of answer a request gets, by its file name below the file root
// (so a file root whose own path holds one of these texts does not change
// the answer to every request): a name holding "07_IMAGE" asks for the file
// size, else one holding "06_IMAGE" for the device path, else it is a file.
AnswerKind AnswerKindForName(const std::string& strRelName);

// Bytes of payload the header announces: 4 for the file size, the device
// path and its NUL, or the size of the file being sent (uFileSize).
std::uint32_t AnswerPayloadSize(AnswerKind kind, std::uint32_t uFileSize, std::string_view devPath);

// Where an answer stands.
struct AnswerState
{
    AnswerKind kind = AnswerKind::File;
    std::uint32_t uPayloadSize = 0;  // announced in the header
    std::uint32_t uFileSize = 0;     // size of the file opened last (the file-size answer)
    std::string_view devPath;        // the board's device path (the device-path answer)
    bool bHeaderSent = false;        // the board has the header
    std::uint32_t uSent = 0;         // payload bytes the board has confirmed
};

// The next piece of an answer.
struct AnswerPiece
{
    std::size_t uLen = 0;           // bytes in the piece; 0 when nothing (more) can go out
    bool bFromFile = false;         // the caller reads uLen bytes of the file at uFileOffset
    std::uint32_t uFileOffset = 0;  // (into the buffer) before submitting them
};

// Builds the next piece of the answer into buf[0, cap): first the header,
// then the payload from uSent on, at most cap bytes and never more than the
// header announced. The file-size and device-path payloads are written into
// buf; a file's piece is only measured (bFromFile). A buffer smaller than the
// header gets nothing.
AnswerPiece BuildAnswerPiece(const AnswerState& state, unsigned char* buf, std::size_t cap);
