#include "platform/ThreadName.h"

#include <pthread.h>

void SetCurrentThreadName(const std::string& strName)
{
    std::size_t len = strName.size();
    if (len > kThreadNameMax) {
        len = kThreadNameMax;
        // Back off to the start of a character: a UTF-8 continuation byte
        // (10xxxxxx) at the cut belongs to the character before it.
        while (len > 0 && (static_cast<unsigned char>(strName[len]) & 0xC0) == 0x80)
            --len;
    }
    // The kernel takes the name as a C string of at most 16 bytes.
    pthread_setname_np(pthread_self(), strName.substr(0, len).c_str());
}
