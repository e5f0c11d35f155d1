// Feeds arbitrary interrupt IN packets to the image request scanner, the way
// a hostile or broken board could. Every text handed out must lie inside the
// packet, named requests must carry their NUL inside it, and the name checks
// and log escaping must cope with whatever name comes out.

#include "UsbBoot/BootRequest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // Exact-size copy: one byte past it is outside the allocation.
    std::vector<unsigned char> packet(data, data + size);
    const unsigned char* begin = packet.data();
    const unsigned char* end = begin + packet.size();

    int calls = 0;
    const ScanResult r = ScanImageRequests(begin, packet.size(), [&](unsigned char id, const char* rest) {
        ++calls;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(rest);
        if (p < begin || p > end)
            std::abort();
        int consumed = static_cast<int>(kImgReqBaseLen);
        if (id == kImgIdByName) {
            const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            if (nul == nullptr)
                std::abort();
            const std::string name(rest);
            (void)IsSafeImageName(name);
            const std::string shown = PrintableText(name);
            for (unsigned char c : shown) {
                if (c < 0x20 || c == 0x7F)
                    std::abort();
            }
            consumed += static_cast<int>(name.size()) + 1;
        }
        // Occasionally claim a nonsense length: the scan must stay inside.
        if (size > 0 && (data[0] & 0x0F) == 0x0F)
            return static_cast<int>(data[size - 1]) * 97;
        return consumed;
    });
    if (r.iRequests != calls || static_cast<std::size_t>(calls) > size / kImgReqBaseLen)
        std::abort();
    return 0;
}
