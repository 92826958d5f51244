// The charset converter over every row of the alias table: the first byte
// picks the row, the second the case mapping, the rest is text of that
// charset. No conversion faults, and what the converter reports as
// converted is well-formed UTF-8; the UTF-8 goes back into the charset
// without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <unicode/uvernum.h>

#include "fuzz/fuzz_support.h"
#include "int_common/src/Utf8Cvt.h"

namespace {

#define QX_FUZZ_STR2(x) #x
#define QX_FUZZ_STR(x) QX_FUZZ_STR2(x)

// Well-formed UTF-8: no stray continuation, no overlong form, no surrogate,
// nothing past U+10FFFF.
bool wellFormedUtf8(const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t more;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (more >= n - i)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

bool wellFormedUtf8(const cString& s)
{
    return wellFormedUtf8(reinterpret_cast<const unsigned char*>(s.data), size_t(s.length));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* common = "libicuuc.so." QX_FUZZ_STR(U_ICU_VERSION_MAJOR_NUM);
    // Held for the whole process, as a host holds ICU: the library never
    // cleans ICU up, so its converter cache must stay reachable after the
    // library lets go of it at exit.
    static void* const held = dlopen(common, RTLD_NOW | RTLD_LOCAL);
    QX_FUZZ_CHECK(held != nullptr);
    QX_FUZZ_CHECK(CUtf8Converter::LoadIcu(common) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const CharsetAliasRow& row = CharsetAliasTable[data[0] % kCharsetAliasCount];
    const uint32_t caseMode = data[1] % 3;
    const char* bytes = reinterpret_cast<const char*>(data) + 2;
    const uint32_t length = uint32_t(size - 2);
    const std::string text(bytes, length);

    CUtf8Converter conv(row.name);
    if (!conv.conv && conv.needsConversion)
        return 0;  // a charset this ICU does not have
    cString utf8;
    conv.ToUtf8(text.c_str(), utf8, caseMode);
    if (conv.needsConversion && conv.error == 0)
        QX_FUZZ_CHECK(wellFormedUtf8(utf8));

    std::vector<char> out(length * 4 + 16);
    const uint32_t n = conv.ToUtf8Buffer(bytes, length, out.data(), uint32_t(out.size()));
    QX_FUZZ_CHECK(n < out.size() && out[n] == 0);
    if (conv.needsConversion && n)
        QX_FUZZ_CHECK(wellFormedUtf8(reinterpret_cast<const unsigned char*>(out.data()), n));
    // Too small a buffer fails or fits, never writes past its end.
    std::vector<char> tight(length / 2 + 1);
    const uint32_t m = conv.ToUtf8Buffer(bytes, length, tight.data(), uint32_t(tight.size()));
    QX_FUZZ_CHECK(m < tight.size() && tight[m] == 0);

    cString back;
    conv.FromUtf8(utf8, back, caseMode);
    (void)conv.CompareNoCase(bytes, length, bytes, length);
    return 0;
}
