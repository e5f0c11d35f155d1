/*
 * Works out the next piece of an answer from the progress the caller passes in, keeping no state
 * of its own, so the same state gives the same piece again. The transfer completion advances that
 * progress. uPayloadSize has to come from AnswerPayloadSize for the same kind and path, because
 * the header announces it and later pieces are cut to it.
 */
#include "UsbBoot/BootAnswer.h"

#include <algorithm>
#include <cstring>

namespace {

void put_le32(unsigned char* p, std::uint32_t v)
{
    // Shifts give the same byte order on any host: 0x00012345 goes out as 45 23 01 00.
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    p[3] = static_cast<unsigned char>((v >> 24) & 0xFF);
}

}  // namespace

AnswerKind AnswerKindForName(const std::string& strRelName)
{
    if (strRelName.find("07_IMAGE") != std::string::npos)
        return AnswerKind::FileSize;
    if (strRelName.find("06_IMAGE") != std::string::npos)
        return AnswerKind::DevPath;
    return AnswerKind::File;
}

std::uint32_t AnswerPayloadSize(AnswerKind kind, std::uint32_t uFileSize, std::string_view devPath)
{
    switch (kind) {
    case AnswerKind::FileSize: return 4;
    // The extra byte is the NUL that BuildAnswerPiece appends, so the two must change together:
    // "1-2" announces 4.
    case AnswerKind::DevPath: return static_cast<std::uint32_t>(devPath.size() + 1);
    case AnswerKind::File: break;
    }
    return uFileSize;
}

AnswerPiece BuildAnswerPiece(const AnswerState& state, unsigned char* buf, std::size_t cap)
{
    AnswerPiece piece;
    if (buf == nullptr)
        return piece;
    if (!state.bHeaderSent) {
        if (cap < kAnswerHeaderSize)
            return piece;
        // Bytes 4 to 7 of the header are not assigned: always zeros.
        std::memset(buf, 0, kAnswerHeaderSize);
        put_le32(buf, state.uPayloadSize);
        piece.uLen = kAnswerHeaderSize;
        return piece;
    }

    // The comparison keeps the unsigned subtraction from wrapping to a huge length once uSent
    // reaches or passes the size.
    const std::uint32_t uLeft = state.uPayloadSize > state.uSent ? state.uPayloadSize - state.uSent : 0;
    const std::size_t uLen = std::min<std::size_t>(uLeft, cap);
    if (state.kind == AnswerKind::File) {
        piece.bFromFile = true;
        piece.uFileOffset = state.uSent;
        piece.uLen = uLen;
        return piece;
    }

    // The small payloads, built whole and sent from where the board is.
    std::string payload;
    if (state.kind == AnswerKind::FileSize) {
        unsigned char size[4];
        put_le32(size, state.uFileSize);
        payload.assign(reinterpret_cast<const char*>(size), sizeof size);
    } else {
        payload.assign(state.devPath.data(), state.devPath.size());
        payload += '\0';
    }
    // Leaving here also keeps the subtraction below from wrapping.
    if (state.uSent >= payload.size())
        return piece;
    // uLen already respects cap and the announced size; this third bound stops the copy at the end
    // of the built string.
    piece.uLen = std::min(uLen, payload.size() - state.uSent);
    std::memcpy(buf, payload.data() + state.uSent, piece.uLen);
    return piece;
}
