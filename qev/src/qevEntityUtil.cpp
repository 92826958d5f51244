/*
 * Squeezes unwanted bytes out of a buffer in place and reads lines from a file.
 * buildQevWordCharTable has to run before squeezeQevWordChars, because until then the table is all
 * zero and every byte would be dropped.
 */
#include "qev/src/qevEntityUtil.h"

#include <mutex>

namespace {

constexpr int kWordTableSize = 256;
uint32_t g_wordChars[kWordTableSize];
std::once_flag g_wordCharsOnce;

template <class Keep>
void Squeeze(uint8_t* text, int* length, Keep keep)
{
    if (!text || !length || *length <= 0) {
        if (length)
            *length = 0;
        return;
    }
    int w = 0;
    for (int r = 0; r < *length; ++r) {
        if (keep(text[r]))
            text[w++] = text[r];
    }
    *length = w;
}

}  // namespace

int buildQevWordCharTable()
{
    std::call_once(g_wordCharsOnce, [] {
        for (int b = 0; b < kWordTableSize; ++b) {
            const auto byte = static_cast<uint8_t>(b);
            g_wordChars[b] = (byte >= 0x80 || isQevAlnum(byte)) ? 1 : 0;
        }
    });
    return kWordTableSize;
}

void squeezeQevPrintable(uint8_t* text, int* length)
{
    Squeeze(text, length, isQevPrintable);
}

void squeezeQevWordChars(uint8_t* text, int* length)
{
    Squeeze(text, length, [](uint8_t b) { return g_wordChars[b] != 0; });
}

// getline may move the buffer, so the caller must use *line afresh after each call. A blank line
// gives 0, which differs from the -1 at the end.
long qevReadLine(FILE* file, char** line, size_t* capacity)
{
    ssize_t n = ::getline(line, capacity, file);
    if (n < 0)
        return -1;
    while (n > 0 && ((*line)[n - 1] == '\n' || (*line)[n - 1] == '\r'))
        --n;
    (*line)[n] = '\0';
    return static_cast<long>(n);
}
