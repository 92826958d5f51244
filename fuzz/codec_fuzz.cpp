// The mail codecs. Base64 and quoted-printable give back every byte string
// they encode, and decode any text without fault; a Japanese text goes
// through ISO-2022-JP and back, and into encoded words and out, without
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "int_common/src/JapaneseCodec.h"

namespace {

std::optional<std::string> take(char* p, size_t n)
{
    if (!p)
        return std::nullopt;
    std::string s(p, n);
    std::free(p);
    return s;
}

std::optional<std::string> take(char* p) { return take(p, p ? std::strlen(p) : 0); }

using Codec = char* (*)(const uint8_t*, uint32_t, uint32_t*);
using Decoder = uint8_t* (*)(const char*, uint32_t, uint32_t*);

void roundTrip(Codec encode, Decoder decode, const std::string& data)
{
    uint32_t n = 0;
    char* encoded = encode(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), &n);
    QX_FUZZ_CHECK(encoded != nullptr);
    QX_FUZZ_CHECK(std::strlen(encoded) == n);
    uint32_t m = 0;
    uint8_t* decoded = decode(encoded, n, &m);
    std::free(encoded);
    QX_FUZZ_CHECK(decoded != nullptr);
    QX_FUZZ_CHECK(std::string(reinterpret_cast<char*>(decoded), m) == data);
    std::free(decoded);
}

// Any text decodes to at most its own length, and never writes its input.
void decodeAny(Decoder decode, const std::string& text)
{
    const std::string copy = text;
    uint32_t m = 0;
    uint8_t* decoded = decode(copy.data(), uint32_t(copy.size()), &m);
    QX_FUZZ_CHECK(copy == text);
    if (decoded)
        QX_FUZZ_CHECK(m <= text.size());
    std::free(decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    roundTrip(Base64Encode, Base64Decode, bytes);
    roundTrip(QuotedPrintableEncode, QuotedPrintableDecode, bytes);
    decodeAny(Base64Decode, bytes);
    decodeAny(QuotedPrintableDecode, bytes);

    const std::string text(bytes.c_str());  // up to the first NUL
    (void)DetectJapaneseCode(text.c_str());
    take(DecodeMimeWords(text.c_str()));
    for (const JapaneseCode code : {JAPANESE_SJIS, JAPANESE_EUC}) {
        const std::optional<std::string> jis = take(ConvertToJis(text.c_str(), code));
        if (!jis)
            continue;
        const std::optional<std::string> back = take(ConvertFromJis(jis->c_str(), code));
        QX_FUZZ_CHECK(back.has_value());

        const std::optional<std::string> words = take(EncodeMimeWordsJis(jis->c_str()));
        QX_FUZZ_CHECK(words.has_value());
        take(DecodeMimeWords(words->c_str()));
    }
    return 0;
}
