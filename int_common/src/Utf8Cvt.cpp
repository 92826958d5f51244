#include "int_common/src/Utf8Cvt.h"

#include <array>
#include <cstdint>

namespace {

// Bytes below 0x80 that may stand in text.
const std::array<bool, 128>& allowedAsciiBytes()
{
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (int c = 0x20; c < 0x7F; ++c)
            t[c] = true;
        for (int c : {0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B})
            t[c] = true;
        return t;
    }();
    return table;
}

// Continuation bytes a lead byte announces; -1 for a byte that cannot lead.
int continuationCount(uint8_t lead)
{
    if (lead < 0xC0)
        return -1;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    if (lead < 0xFE)
        return 5;
    return -1;
}

} // namespace

bool IsUtf8Text(const char* text)
{
    if (!text)
        return false;
    const auto& allowed = allowedAsciiBytes();
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    bool sawSequence = false;
    while (*p) {
        uint8_t lead = *p++;
        if (lead < 0x80) {
            if (!allowed[lead])
                return false;
            continue;
        }
        int need = continuationCount(lead);
        if (need < 0)
            return false;
        for (int i = 0; i < need; ++i, ++p) {
            if (*p == 0)
                // A text cut just before the last byte of its final character
                // is still taken as UTF-8 when it has shown a whole one before.
                return i == need - 1 && sawSequence;
            if ((*p & 0xC0) != 0x80)
                return false;
        }
        sawSequence = true;
    }
    return true;
}
