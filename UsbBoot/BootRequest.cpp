/*
 * Parses the bytes and names a board sends and formats names for files, devices and the log, with
 * nothing kept between calls. The scanner hands each request to a callback, whose returned length
 * moves the scan on. A request split over two buffers is therefore not joined: the part in the
 * first is reported as truncated.
 */
#include "UsbBoot/BootRequest.h"

#include <cstdio>
#include <cstring>

ScanResult ScanImageRequests(const unsigned char* data, std::size_t len, const ImageRequestFn& onRequest)
{
    ScanResult result;
    if (data == nullptr)
        return result;

    std::size_t pos = 0;
    while (pos < len) {
        // The current string runs up to its NUL or to the end of the data.
        const void* nul = std::memchr(data + pos, 0, len - pos);
        const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data) : len;

        // Look for the marker inside [pos, end).
        std::size_t marker = end;
        if (end - pos >= kImgReqMarkerLen) {
            for (std::size_t i = pos; i + kImgReqMarkerLen <= end; ++i) {
                if (data[i] == static_cast<unsigned char>(kImgReqMarker[0]) &&
                    std::memcmp(data + i, kImgReqMarker, kImgReqMarkerLen) == 0) {
                    marker = i;
                    break;
                }
            }
        }
        if (marker == end) {
            // pos may become len + 1 here; the loop condition then ends the scan before len - pos
            // can wrap.
            pos = end + 1;  // past the NUL (or past the end)
            continue;
        }

        // The id is checked against len, not end, because it may be zero: the NUL that ended the
        // string is then the id byte itself.
        const std::size_t idPos = marker + kImgReqMarkerLen;
        if (idPos >= len) {
            result.bTruncated = true;
            break;
        }
        const unsigned char id = data[idPos];
        const std::size_t restPos = idPos + 1;
        std::size_t expected = kImgReqBaseLen;
        if (id == kImgIdByName) {
            const void* nameEnd = restPos < len ? std::memchr(data + restPos, 0, len - restPos) : nullptr;
            if (nameEnd == nullptr) {
                result.bTruncated = true;
                break;
            }
            // A request naming "a/b" is 11 + 3 + 1 = 15 bytes long, its NUL included.
            expected += static_cast<std::size_t>(static_cast<const unsigned char*>(nameEnd) - (data + restPos)) + 1;
        }

        // restPos may equal len for a request without a name that ends the
        // data; the callback does not read the text then.
        int consumed = onRequest(id, reinterpret_cast<const char*>(data) + restPos);
        ++result.iRequests;
        std::size_t taken = consumed > 0 ? static_cast<std::size_t>(consumed) : 0;
        // A returned length shorter than marker and id, or running past the data, gives way to the
        // computed one. So pos moves on by at least 11 bytes, which rules out an endless loop, and
        // stays within len.
        if (taken < kImgReqBaseLen || taken > len - marker)
            taken = expected;
        pos = marker + taken;
    }
    return result;
}

bool IsSafeImageName(const std::string& strName)
{
    if (strName.empty())
        return false;
    if (strName[0] == '/' || strName[0] == '\\')
        return false;
    if (strName.size() >= 2 && strName[1] == ':' &&
        ((strName[0] >= 'A' && strName[0] <= 'Z') || (strName[0] >= 'a' && strName[0] <= 'z')))
        return false;

    std::size_t start = 0;
    // The <= lets an empty last component through as well; start then becomes size + 1 and ends
    // the loop.
    while (start <= strName.size()) {
        std::size_t sep = strName.find_first_of("/\\", start);
        if (sep == std::string::npos)
            sep = strName.size();
        // Only a whole component counts: "a/.." is refused, while "a..b" and "..." pass.
        if (sep - start == 2 && strName.compare(start, 2, "..") == 0)
            return false;
        start = sep + 1;
    }
    return true;
}

std::string ImageNameForId(unsigned char id)
{
    char buf[16];
    // Id 7 gives "07_IMAGE", one of the texts AnswerKindForName looks for, so the format must keep
    // its leading zero.
    std::snprintf(buf, sizeof buf, "%02x_IMAGE", static_cast<unsigned>(id));
    return buf;
}

std::string FormatDevPath(int iBus, const std::uint8_t* ports, int iPorts)
{
    std::string str = std::to_string(iBus) + "-";
    // Null ports count as no ports. Bus 1 with ports 2 and 4 gives "1-2.4".
    for (int i = 0; ports != nullptr && i < iPorts; ++i) {
        if (i > 0)
            str += '.';
        str += std::to_string(static_cast<unsigned>(ports[i]));
    }
    return str;
}

std::string PrintableText(const std::string& str)
{
    std::string out;
    out.reserve(str.size());
    // The loop variable is unsigned because, where char is signed, bytes from 0x80 up would be
    // negative and be escaped as control bytes.
    for (unsigned char c : str) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}
