// The DES ciphers and the string readers: a block decrypts to what was
// encrypted, an encrypted string reads back to its bytes, and any text is
// read without fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "int_common/src/Des.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 16) {
        uint8_t out[8];
        uint8_t back[8];
        DesCryptBlock(out, data + 8, data, 0);
        DesCryptBlock(back, out, data, 1);
        QX_FUZZ_CHECK(std::memcmp(back, data + 8, 8) == 0);
    }

    // The readers on the text as it is.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    std::vector<char> out(text.size() + 64);
    DecryptString(text.c_str(), out.data(), 0);
    std::string copy = text;
    DecryptText(copy.data());
    copy = text;
    DecryptBinary(copy.data());

    // Binary round trip.
    if (size <= 1024) {
        std::vector<char> crypted(size * 4 + 128);
        const int32_t n = CryptBinary(data, uint32_t(size), crypted.data(), uint32_t(crypted.size()));
        if (n > 0) {
            const int32_t m = DecryptBinary(crypted.data());
            QX_FUZZ_CHECK(m == int32_t(size));
            QX_FUZZ_CHECK(size == 0 || std::memcmp(crypted.data(), data, size) == 0);
        }
    }
    return 0;
}
