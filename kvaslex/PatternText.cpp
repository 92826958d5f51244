/*
 * Rewrites raw pattern bytes as printable text and converts single characters from and to UTF-8.
 * The functions work on the caller's buffers and keep no state; the two UTF-8 ones use tables
 * indexed by the number of bytes after the lead.
 */
#include "kvaslex/PatternText.h"

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

constexpr uint32_t kUtf8Limit[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
constexpr uint8_t kLeadMask[6] = {0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
constexpr uint8_t kLeadBits[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

}  // namespace

int32_t escapePatternText(const char* source, uint32_t length, char* dest, uint32_t destSize)
{
    static const char hex[] = "0123456789abcdef";
    const auto* src = reinterpret_cast<const unsigned char*>(source);
    uint32_t out = 0;
    bool pendingBackslash = false;
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = src[i];
        // Keeps room for a four-byte escape and the final NUL whatever c is, so even one plain
        // letter needs a destSize of 5.
        if (out + 5 > destSize)
            return -1;
        if (!printable(c)) {
            dest[out++] = '\\';
            dest[out++] = 'x';
            dest[out++] = hex[c >> 4];
            dest[out++] = hex[c & 15];
            pendingBackslash = false;
        } else if (pendingBackslash) {
            // The second half of an escape pair is copied as it is, so a doubled backslash starts
            // no new escape.
            dest[out++] = static_cast<char>(c);
            pendingBackslash = false;
        } else if (c != '\\') {
            dest[out++] = static_cast<char>(c);
        } else if (i + 1 < length && !printable(src[i + 1])) {
            // "\<tab>" means the tab itself: it becomes "\x09" next.
        } else {
            dest[out++] = '\\';
            pendingBackslash = true;
        }
    }
    if (out >= destSize)
        return -1;
    dest[out] = '\0';
    return static_cast<int32_t>(out);
}

int32_t decodeUtf8Char(const uint8_t* bytes, int32_t* codePoint)
{
    const uint8_t lead = bytes[0];
    int ones = 0;
    while (ones < 8 && (lead & (0x80u >> ones)))
        ++ones;
    if (ones == 0) {
        *codePoint = lead;
        return 1;
    }
    if (ones == 1 || ones >= 7)
        return 0;
    const int n = ones - 1;
    uint32_t value = uint32_t(lead & kLeadMask[n]) << (6 * n);
    for (int i = 1; i <= n; ++i) {
        // The negative result counts the bytes examined, the bad one included: C3 41 gives -2. A
        // NUL fails here too, which ends reading at a terminator.
        if ((bytes[i] & 0xC0) != 0x80)
            return -(i + 1);
        value |= uint32_t(bytes[i] & 0x3F) << (6 * (n - i));
    }
    // Refuses overlong forms: C0 80 decodes to 0, which fits in one byte, and gives -2.
    if (value > kUtf8Limit[n] || value <= kUtf8Limit[n - 1])
        return -(n + 1);
    *codePoint = static_cast<int32_t>(value);
    return n + 1;
}

int32_t encodeUtf8Char(int32_t codePoint, uint8_t* out)
{
    if (codePoint < 0)
        return -1;
    uint32_t value = static_cast<uint32_t>(codePoint);
    int k = 0;
    // 0x20AC exceeds two limits, so k is 2 and out becomes E2 82 AC. The largest values need 6
    // bytes in out.
    while (kUtf8Limit[k] < value)
        ++k;
    for (int i = k; i >= 1; --i) {
        out[i] = static_cast<uint8_t>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    out[0] = static_cast<uint8_t>(kLeadBits[k] | value);
    return k + 1;
}
