/*
 * Converts Japanese text between Shift_JIS, EUC-JP, ISO-2022-JP and MIME encoded words, and holds
 * the Base64, quoted-printable and growing-buffer routines this needs. ISO-2022-JP is the hub: a
 * source is first brought to it and then taken to the target, so a new code needs only a path to
 * and from it. Newly allocated results come from the malloc family and belong to the caller, and
 * null reports null input, failed allocation or input a decoder refuses. A TextBuffer is
 * initialised, appended to, then detached, which hands its memory over.
 */
#include "int_common/src/JapaneseCodec.h"

#include <cstdlib>
#include <cstring>

#include "int_common/src/qxHex.h"

namespace {

constexpr uint8_t ESC = 0x1B;

using Bytes = const uint8_t*;

Bytes bytes(const char* text)
{
    return reinterpret_cast<Bytes>(text);
}

bool between(uint8_t c, uint8_t lo, uint8_t hi)
{
    return c >= lo && c <= hi;
}

// Whether `seq` stands at `p`; stops at the text's NUL, as no sequence holds one.
bool startsWith(Bytes p, const char* seq)
{
    for (; *seq; ++p, ++seq)
        if (*p != static_cast<uint8_t>(*seq))
            return false;
    return true;
}

// Only the text is folded to upper case, so `seq` itself must be written in upper case.
bool startsWithNoCase(Bytes p, const char* seq)
{
    auto up = [](uint8_t c) { return between(c, 'a', 'z') ? uint8_t(c - 0x20) : c; };
    for (; *seq; ++p, ++seq)
        if (up(*p) != static_cast<uint8_t>(*seq))
            return false;
    return true;
}

// Escape sequences: mode 0 one-byte, 1 two-byte, 2 half-width katakana.
struct Escape {
    const char* seq;
    int mode;
};
// Each sequence is three bytes long, and jisTo relies on that when it steps over one.
constexpr Escape kEscapes[] = {{"\x1b$B", 1}, {"\x1b$@", 1}, {"\x1b(B", 0}, {"\x1b(J", 0}, {"\x1b(I", 2}};

// The mode of the escape sequence at `p`, or -1.
int escapeAt(Bytes p)
{
    for (const Escape& e : kEscapes)
        if (startsWith(p, e.seq))
            return e.mode;
    return -1;
}

constexpr const char* kWordPrefixes[] = {"=?ISO-2022-JP?B?", "=?ISO-2022-JP?Q?", "=?SHIFT_JIS?B?",
                                         "=?SHIFT_JIS?Q?",   "=?EUC-JP?B?",      "=?EUC-JP?Q?"};

// Length of the encoded-word prefix at `p`, or 0.
size_t wordPrefixAt(Bytes p)
{
    for (const char* prefix : kWordPrefixes)
        if (startsWithNoCase(p, prefix))
            return strlen(prefix);
    return 0;
}

char* copyOf(const char* text)
{
    size_t n = strlen(text);
    auto* out = static_cast<char*>(malloc(n + 1));
    if (out)
        memcpy(out, text, n + 1);
    return out;
}

char* emptyText()
{
    return static_cast<char*>(calloc(1, 1));
}

// Output with the mode switches of ISO-2022-JP.
struct JisWriter {
    uint8_t* out;
    size_t n = 0;
    int mode = 0;

    void put(uint8_t c) { out[n++] = c; }
    // Writes an escape only when the mode changes, so a run of characters of one kind shares a
    // single sequence.
    void switchTo(int m)
    {
        if (mode == m)
            return;
        const char* seq = m == 1 ? "\x1b$B" : m == 2 ? "\x1b(I" : "\x1b(B";
        for (; *seq; ++seq)
            put(static_cast<uint8_t>(*seq));
        mode = m;
    }
};

char* sjisOrEucToJis(Bytes p, size_t length, bool sjis)
{
    // A half-width katakana byte can cost a three-byte escape plus itself, and the closing escape
    // three more, so one input byte needs at most 7 bytes. The zeroed memory also supplies the
    // final NUL.
    auto* out = static_cast<uint8_t*>(calloc(8 * length + 1, 1));
    if (!out)
        return nullptr;
    JisWriter w{out};
    while (*p) {
        uint8_t c = p[0];
        bool pair = sjis ? between(c, 0x81, 0x9F) || between(c, 0xE0, 0xFC) : between(c, 0xA1, 0xFE);
        bool kana = sjis ? between(c, 0xA1, 0xDF) : c == 0x8E;
        if (pair) {
            uint8_t t = p[1];
            // A lead byte with no second byte is dropped; stopping here also keeps `p` from
            // stepping over the NUL.
            if (!t)
                break;
            w.switchTo(1);
            if (sjis) {
                // Two JIS rows share one Shift_JIS lead byte, and a second byte from 0x9F up
                // selects the later row. For 0x82 0xA0, j1 is 0x104 - 0xE1 = 0x23, raised to 0x24,
                // and j2 is 0xA0 - 0x7E = 0x22.
                int j1 = c <= 0x9F ? 2 * c - 0xE1 : 2 * c - 0x161;
                int j2;
                if (t >= 0x9F) {
                    ++j1;
                    j2 = t - 0x7E;
                } else {
                    // Shift_JIS leaves out 0x7F as a second byte, so the offset changes there:
                    // 0x7E gives 0x5F and 0x80 gives 0x60, with no gap.
                    j2 = t < 0x7F ? t - 0x1F : t - 0x20;
                }
                w.put(static_cast<uint8_t>(j1 & 0x7F));
                w.put(static_cast<uint8_t>(j2 & 0x7F));
            } else {
                w.put(c & 0x7F);
                w.put(t & 0x7F);
            }
            p += 2;
        } else if (kana) {
            // In EUC-JP 0x8E only announces the katakana byte that follows; in Shift_JIS the byte
            // stands alone.
            uint8_t k = sjis ? c : p[1];
            if (!k)
                break;
            w.switchTo(2);
            w.put(k & 0x7F);
            p += sjis ? 1 : 2;
        } else {
            w.switchTo(0);
            w.put(c);
            ++p;
        }
    }
    // The text must end in one-byte mode, so that whatever is appended after it is not read as
    // two-byte characters.
    w.switchTo(0);
    return reinterpret_cast<char*>(out);
}

char* jisTo(const char* text, JapaneseCode target)
{
    size_t length = strlen(text);
    // The largest growth is a katakana byte that becomes two bytes in EUC-JP; escape sequences
    // produce no output.
    auto* out = static_cast<uint8_t*>(calloc(2 * length + 1, 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    int mode = 0;
    Bytes p = bytes(text);
    while (*p) {
        if (*p == ESC) {
            // An escape that is not in the table is handled as ordinary data of the current mode.
            int m = escapeAt(p);
            if (m >= 0) {
                mode = m;
                p += 3;
                continue;
            }
        }
        if (mode == 0) {
            out[n++] = *p++;
        } else if (mode == 1) {
            uint8_t j1 = p[0], j2 = p[1];
            if (!j2)
                break;
            if (target == JAPANESE_SJIS) {
                // Reverses the row packing of sjisOrEucToJis. For 0x24 0x22 the lead is 0x25 / 2 +
                // 0x70 = 0x82, and the even row gives 0x22 + 0x7E = 0xA0. The base changes at 0x5F
                // because lead bytes jump from 0x9F to 0xE0, over the katakana range.
                out[n++] = static_cast<uint8_t>((j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0));
                out[n++] = static_cast<uint8_t>(j1 & 1 ? (j2 < 0x60 ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E);
            } else if (target == JAPANESE_EUC) {
                out[n++] = j1 | 0x80;
                out[n++] = j2 | 0x80;
            } else if (target == JAPANESE_QUESTION) {
                out[n++] = '?';
                out[n++] = '?';
            }
            // Other targets have no form for the character: it is left out.
            p += 2;
        } else {
            uint8_t j = *p++;
            if (target == JAPANESE_SJIS) {
                out[n++] = j | 0x80;
            } else if (target == JAPANESE_EUC) {
                out[n++] = 0x8E;
                out[n++] = j | 0x80;
            } else if (target == JAPANESE_QUESTION) {
                out[n++] = '?';
            }
        }
    }
    return reinterpret_cast<char*>(out);
}

// Text of `source` code to `target` code, through ISO-2022-JP.
char* convertBetween(const char* text, JapaneseCode source, JapaneseCode target)
{
    // The shortcuts come first: empty text and equal codes need no conversion, and ISO-2022-JP
    // needs no first leg. Otherwise the intermediate text is either the result itself or freed
    // after the second leg.
    if (!text)
        return nullptr;
    if (!*text)
        return emptyText();
    if (source == target)
        return copyOf(text);
    if (source == JAPANESE_JIS)
        return ConvertFromJis(text, target);
    char* jis = ConvertToJis(text, source);
    if (!jis || target == JAPANESE_JIS)
        return jis;
    char* out = ConvertFromJis(jis, target);
    free(jis);
    return out;
}

// Takes a byte count, so `p` need not end in a NUL. On failure the buffer keeps its old content
// and memory, which the caller must still free.
bool appendBytes(TextBuffer* buffer, const char* p, size_t n)
{
    if (!buffer || !buffer->data)
        return false;
    uint64_t need = uint64_t(buffer->length) + n;
    if (need > buffer->capacity) {
        // A grow step of 0 grows by exactly what is needed.
        uint64_t step = buffer->growStep ? buffer->growStep : 1;
        // The added capacity is the first multiple of the step above n, so the bytes fit however
        // full the buffer was. With capacity 512, step 512, length 500 and n 20, the need is 520
        // and the new capacity 512 + 1 * 512 = 1024.
        uint64_t capacity = buffer->capacity + (n / step + 1) * step;
        // Capacity is kept in 32 bits, and one byte beyond it is allocated for the NUL.
        if (capacity >= UINT32_MAX)
            return false;
        auto* data = static_cast<char*>(realloc(buffer->data, size_t(capacity) + 1));
        if (!data)
            return false;
        buffer->data = data;
        buffer->capacity = static_cast<uint32_t>(capacity);
    }
    memcpy(buffer->data + buffer->length, p, n);
    buffer->length += static_cast<uint32_t>(n);
    buffer->data[buffer->length] = 0;
    return true;
}

// Quoted-printable text; Q-encoded words also read "_" as a space.
uint8_t* qpDecode(const char* text, uint32_t length, uint32_t* outLength, bool underscoreIsSpace)
{
    if (!text)
        return nullptr;
    // The text ends at `length` or at a NUL before it.
    size_t end = strnlen(text, length);
    // Decoding never lengthens the text, so its own length plus a NUL is enough.
    auto* out = static_cast<uint8_t*>(malloc(end + 1));
    if (!out)
        return nullptr;
    Bytes p = bytes(text);
    size_t n = 0;
    size_t spaces = 0; // literal spaces just written
    for (size_t i = 0; i < end;) {
        uint8_t c = p[i];
        if (c == '=') {
            // An "=" that ends the text is dropped, and one before a CR is a soft line break that
            // joins two lines. Otherwise two hex digits must follow, as in "=41" for "A", or the
            // whole text is refused.
            if (i + 1 == end) {
                ++i;
            } else if (p[i + 1] == '\r') {
                i += i + 2 < end && p[i + 2] == '\n' ? 3 : 2;
            } else if (i + 2 < end && qx_HexDigitValue(p[i + 1]) >= 0 && qx_HexDigitValue(p[i + 2]) >= 0) {
                out[n++] = static_cast<uint8_t>(qx_HexDigitValue(p[i + 1]) * 16 + qx_HexDigitValue(p[i + 2]));
                i += 3;
            } else {
                free(out);
                return nullptr;
            }
            // A space written as "=20" is not counted, so it survives before a line end.
            spaces = 0;
            continue;
        }
        // Literal spaces before a CR are taken back as padding: "a", two spaces and CR become "a"
        // and CR.
        if (c == '\r')
            n -= spaces;
        if (c == '_' && underscoreIsSpace)
            c = ' ';
        spaces = c == ' ' ? spaces + 1 : 0;
        out[n++] = c;
        ++i;
    }
    out[n] = 0;
    if (outLength)
        *outLength = static_cast<uint32_t>(n);
    return out;
}

int base64Value(uint8_t c)
{
    if (between(c, 'A', 'Z'))
        return c - 'A';
    if (between(c, 'a', 'z'))
        return c - 'a' + 26;
    if (between(c, '0', '9'))
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// Tries the text as EUC-JP, then as Shift_JIS, and stops each pass at its first impossible byte. A
// pass that counts characters and meets no such byte wins at once. If both break off, their counts
// decide.
JapaneseCode DetectJapaneseCode(const char* text)
{
    if (!text || !*text)
        return JAPANESE_NONE;
    Bytes p = bytes(text);

    // EUC-JP pass.
    JapaneseCode r = JAPANESE_NONE;
    uint64_t e = 0;
    bool badE = false;
    for (Bytes q = p; *q;) {
        uint8_t c = q[0];
        // An escape sequence overrides an encoded word found earlier, but not the reverse. This
        // result matters only if neither pass counts a character.
        if (c == ESC && escapeAt(q) >= 0)
            r = JAPANESE_JIS;
        else if (c == '=' && q[1] == '?' && r == JAPANESE_NONE && wordPrefixAt(q))
            r = JAPANESE_MIME;
        if (c < 0x80) {
            ++q;
        } else if ((between(c, 0xA1, 0xFE) && between(q[1], 0xA1, 0xFE)) || (c == 0x8E && between(q[1], 0xA1, 0xDF))) {
            ++e;
            r = JAPANESE_EUC;
            q += 2;
        } else {
            badE = true;
            break;
        }
    }
    // The order settles ambiguous text: 0xB1 0xB2 is one EUC-JP pair and also two Shift_JIS
    // katakana, and is reported as EUC-JP.
    if (e > 0 && !badE)
        return JAPANESE_EUC;

    // Shift_JIS pass.
    uint64_t s = 0, k = 0;
    bool badS = false;
    for (Bytes q = p; *q;) {
        uint8_t c = q[0];
        if (c < 0x80) {
            ++q;
        } else if ((between(c, 0x81, 0x9F) || between(c, 0xE0, 0xFC)) &&
                   (between(q[1], 0x40, 0x7E) || between(q[1], 0x80, 0xFC))) {
            ++s;
            q += 2;
        } else if (between(c, 0xA1, 0xDF)) {
            ++k;
            ++q;
        } else {
            badS = true;
            break;
        }
    }
    if ((s > 0 || k > 0) && !badS)
        return JAPANESE_SJIS;
    if (e == 0 && s == 0 && k == 0)
        return r;

    // A pair scores 2, a single katakana byte 1, and a broken pass loses 20. Fifteen EUC-JP pairs
    // before the bad byte score 30 - 20 = 10, whereas nine score -2 and are not accepted. Equal
    // scores go to EUC-JP.
    int64_t E = int64_t(2 * e) - 20 * int64_t(badE);
    int64_t S = int64_t(k + 2 * s) - 20 * int64_t(badS);
    if (E >= S && E >= 0 && badE)
        return JAPANESE_EUC;
    if (S >= E && S >= 0 && badS)
        return JAPANESE_SJIS;
    return JAPANESE_NONE;
}

char* ConvertToJis(const char* text, JapaneseCode source)
{
    if (!text)
        return nullptr;
    switch (source) {
    case JAPANESE_NONE:
    case JAPANESE_JIS:
        return copyOf(text);
    case JAPANESE_SJIS:
    case JAPANESE_EUC:
        return sjisOrEucToJis(bytes(text), strlen(text), source == JAPANESE_SJIS);
    case JAPANESE_MIME:
        return DecodeMimeWords(text);
    default:
        return emptyText();
    }
}

char* ConvertFromJis(const char* text, JapaneseCode target)
{
    if (!text)
        return nullptr;
    if (target == JAPANESE_JIS)
        return copyOf(text);
    if (target == JAPANESE_MIME)
        return EncodeMimeWordsJis(text);
    return jisTo(text, target);
}

char* ConvertJapaneseCode(const char* text, JapaneseCode target)
{
    if (!text)
        return nullptr;
    // Text whose code is not recognised goes on as JAPANESE_NONE, which ConvertToJis copies
    // unchanged.
    return convertBetween(text, DetectJapaneseCode(text), target);
}

char* ConvertFromDefaultCode(const char* text, JapaneseCode target)
{
    // No detection takes place here: the text is read as the default code whatever it holds.
    return convertBetween(text, kJapaneseDefaultCode, target);
}

char* ConvertToDefaultCode(const char* text, JapaneseCode source)
{
    return convertBetween(text, source, kJapaneseDefaultCode);
}

// Replaces each encoded word by its text in ISO-2022-JP and copies what stands between words as it
// is. `rest` marks the first byte not yet copied. One word that cannot be decoded makes the whole
// call return null.
char* DecodeMimeWords(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = strlen(text);
    if (length >= UINT32_MAX)
        return nullptr;
    TextBuffer out;
    if (!TextBufferInit(&out, static_cast<uint32_t>(length + 1), 512))
        return nullptr;
    auto fail = [&out]() -> char* {
        free(out.data);
        return nullptr;
    };
    const char* rest = text;
    for (const char* p = text; *p; ++p) {
        size_t prefix = *p == '=' ? wordPrefixAt(bytes(p)) : 0;
        if (!prefix)
            continue;
        const char* encoded = p + prefix;
        const char* close = strstr(encoded, "?=");
        if (!close)
            break; // the unterminated word is copied with the rest
        if (!appendBytes(&out, rest, size_t(p - rest)))
            return fail();
        // wordPrefixAt has matched one of the six known prefixes, so the first letter of the
        // charset tells the three apart, and the letter two before `encoded` is B or Q. Setting
        // 0x20 makes both tests ignore case.
        JapaneseCode code = (p[2] | 0x20) == 'i' ? JAPANESE_JIS : (p[2] | 0x20) == 's' ? JAPANESE_SJIS : JAPANESE_EUC;
        bool base64 = (encoded[-2] | 0x20) == 'b';
        uint32_t n = static_cast<uint32_t>(close - encoded);
        uint32_t decodedLength = 0;
        uint8_t* decoded = base64 ? Base64Decode(encoded, n, &decodedLength) : qpDecode(encoded, n, &decodedLength, true);
        if (!decoded)
            return fail();
        // Both decoders allocate at least one byte beyond the decoded length, which this NUL uses;
        // ConvertToJis needs it to find the end.
        decoded[decodedLength] = 0;
        char* jis = ConvertToJis(reinterpret_cast<char*>(decoded), code);
        free(decoded);
        bool appended = jis && TextBufferAppend(&out, jis);
        free(jis);
        if (!appended)
            return fail();
        rest = close + 2;
        // The loop's own increment then lands on the first byte after "?=".
        p = rest - 1;
    }
    if (!TextBufferAppend(&out, rest))
        return fail();
    return TextBufferDetach(&out);
}

// Leaves one-byte text as it is and turns each two-byte run into a Base64 word. `plain` marks
// where uncopied plain text starts, and `word` is non-null while a run is open.
char* EncodeMimeWordsJis(const char* text)
{
    if (!text)
        return nullptr;
    TextBuffer out;
    if (!TextBufferInit(&out, 512, 512))
        return nullptr;
    bool ok = true;
    auto encodeWord = [&](const char* from, const char* to) {
        uint32_t n = 0;
        char* b64 = Base64Encode(bytes(from), static_cast<uint32_t>(to - from), &n);
        ok = ok && b64 && appendBytes(&out, b64, n) && TextBufferAppend(&out, "?=");
        free(b64);
    };
    const char* plain = text;
    const char* word = nullptr;
    const char* p = text;
    while (*p && ok) {
        if (!word && (startsWith(bytes(p), "\x1b$B") || startsWith(bytes(p), "\x1b$J"))) {
            ok = appendBytes(&out, plain, size_t(p - plain)) && TextBufferAppend(&out, "=?ISO-2022-JP?B?");
            word = p;
            p += 3;
        } else if (word && startsWith(bytes(p), "\x1b(B")) {
            // The closing escape is stepped over before encoding so that it lies inside the word,
            // which then decodes to text that ends in one-byte mode.
            p += 3;
            encodeWord(word, p);
            word = nullptr;
            plain = p;
        } else {
            ++p;
        }
    }
    if (ok) {
        // A run still open at the end of the text is encoded up to the NUL.
        if (word)
            encodeWord(word, p);
        else
            ok = TextBufferAppend(&out, plain);
    }
    if (!ok) {
        free(out.data);
        return nullptr;
    }
    // Base64Encode adds line breaks, which may not stand inside an encoded word. The strip covers
    // the whole result, so line breaks of the plain text go too.
    return StripCrLf(TextBufferDetach(&out));
}

// Collects six bits per character and writes a byte whenever eight are ready. "TWE=" writes 0x4D
// after the second character and 0x61 after the third, then drops the two spare bits at the "=".
// Missing padding at the end is accepted.
uint8_t* Base64Decode(const char* text, uint32_t length, uint32_t* outLength)
{
    if (!text)
        return nullptr;
    auto* out = static_cast<uint8_t*>(calloc(size_t(length) * 3 / 4 + 4, 1));
    if (!out)
        return nullptr;
    Bytes p = bytes(text);
    size_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    int position = 0; // of the next character in its group of four
    for (uint32_t i = 0; i < length; ++i) {
        int v = base64Value(p[i]);
        if (v >= 0) {
            acc = (acc << 6) | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[n++] = static_cast<uint8_t>(acc >> bits);
            }
            position = (position + 1) % 4;
            continue;
        }
        // Characters outside the alphabet, such as line breaks, are skipped without moving the
        // position in the group.
        if (p[i] != '=')
            continue;
        // Padding must complete a group: two adjacent "=" after two characters or one after three.
        // Anything else refuses the text.
        if (position == 2 && i + 1 < length && p[i + 1] == '=') {
            ++i;
        } else if (position != 3) {
            free(out);
            return nullptr;
        }
        // A fresh group starts after padding, so Base64 texts joined end to end decode in one
        // call.
        position = 0;
        bits = 0;
    }
    if (outLength)
        *outLength = static_cast<uint32_t>(n);
    return out;
}

char* Base64Encode(const uint8_t* data, uint32_t length, uint32_t* outLength)
{
    if (!data)
        return nullptr;
    size_t groups = (size_t(length) + 2) / 3;
    // Each 15 groups make a line of 60 characters with its own CRLF, and one more CRLF closes the
    // text. For 45 bytes that is 60 + 2 + 2 = 64, and the NUL is added on allocation.
    size_t size = groups * 4 + (groups * 4 / 60) * 2 + 2;
    auto* out = static_cast<char*>(malloc(size + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t g = 0; g < groups; ++g) {
        size_t i = g * 3;
        size_t left = length - i;
        uint32_t v = uint32_t(data[i]) << 16;
        if (left > 1)
            v |= uint32_t(data[i + 1]) << 8;
        if (left > 2)
            v |= data[i + 2];
        out[n++] = kBase64Alphabet[(v >> 18) & 63];
        out[n++] = kBase64Alphabet[(v >> 12) & 63];
        out[n++] = left > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[n++] = left > 2 ? kBase64Alphabet[v & 63] : '=';
        if ((g + 1) % 15 == 0) {
            out[n++] = '\r';
            out[n++] = '\n';
        }
    }
    // Written even when a full line has just been broken, and also for empty input, whose result
    // is CRLF alone.
    out[n++] = '\r';
    out[n++] = '\n';
    out[n] = 0;
    if (outLength)
        *outLength = static_cast<uint32_t>(n);
    return out;
}

uint8_t* QuotedPrintableDecode(const char* text, uint32_t length, uint32_t* outLength)
{
    return qpDecode(text, length, outLength, false);
}

char* QuotedPrintableEncode(const uint8_t* data, uint32_t length, uint32_t* outLength)
{
    if (!data)
        return nullptr;
    // Each line holds at least 73 characters before a soft break.
    size_t encoded = size_t(length) * 3;
    size_t size = encoded + 3 * (encoded / 73 + 1) + 1;
    auto* out = static_cast<char*>(malloc(size));
    if (!out)
        return nullptr;
    size_t n = 0;
    size_t column = 0;
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length;) {
        uint8_t c = data[i];
        // Only a full CRLF passes as a line break; a lone CR or LF is written as "=0D" or "=0A".
        if (c == '\r' && i + 1 < length && data[i + 1] == '\n') {
            out[n++] = '\r';
            out[n++] = '\n';
            column = 0;
            i += 2;
            continue;
        }
        // A literal space here would be lost again, since qpDecode removes spaces before a CR.
        bool spaceBeforeCr = c == ' ' && i + 1 < length && data[i + 1] == '\r';
        bool literal = between(c, 0x20, 0x7E) && c != '=' && !spaceBeforeCr;
        size_t width = literal ? 1 : 3;
        // Tested before writing, so an escape is not split between lines. The limit of 75 leaves
        // room for the "=" of the soft break in a line of 76.
        if (column + width > 75) {
            out[n++] = '=';
            out[n++] = '\r';
            out[n++] = '\n';
            column = 0;
        }
        if (literal) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '=';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
        column += width;
        ++i;
    }
    out[n] = 0;
    if (outLength)
        *outLength = static_cast<uint32_t>(n);
    return out;
}

// Capacity does not count the NUL. Any memory the buffer held before is overwritten, not freed, so
// it must be detached or released first.
bool TextBufferInit(TextBuffer* buffer, uint32_t capacity, uint32_t growStep)
{
    if (!buffer)
        return false;
    *buffer = TextBuffer{};
    auto* data = static_cast<char*>(malloc(size_t(capacity) + 1));
    if (!data)
        return false;
    data[0] = 0;
    *buffer = TextBuffer{capacity, growStep, 0, data};
    return true;
}

bool TextBufferAppend(TextBuffer* buffer, const char* text)
{
    // Null text appends nothing and reports only whether the buffer is usable.
    if (!text)
        return buffer && buffer->data;
    return appendBytes(buffer, text, strlen(text));
}

char* TextBufferDetach(TextBuffer* buffer)
{
    if (!buffer)
        return nullptr;
    char* data = buffer->data;
    // A buffer started with capacity 0 that has never grown yields null, not an empty text.
    if (buffer->capacity == 0) {
        free(data);
        data = nullptr;
    } else if (data) {
        data[buffer->length] = 0;
    }
    *buffer = TextBuffer{};
    return data;
}

char* StripCrLf(char* text)
{
    if (!text)
        return nullptr;
    // The write position never passes the read position, so the text can be compacted in place and
    // the same pointer returned.
    char* w = text;
    for (const char* r = text; *r; ++r)
        if (*r != '\r' && *r != '\n')
            *w++ = *r;
    *w = 0;
    return text;
}
