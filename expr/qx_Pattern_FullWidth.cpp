/*
 * Rewrites bracketed classes that hold multibyte UTF-8 characters as alternations of whole byte
 * sequences. The scan in expandFullWidthCharClass sends text outside classes straight to a Writer
 * and collects class members in an array; the closing bracket decides whether they go out as they
 * were or through WriteAlternation. The Writer keeps counting past its capacity, so one call with
 * a null buffer measures the result and a second call fills it. A result of 0 means that no class
 * held a multibyte character, and -1 that the text cannot be converted.
 */
#include <cstdio>
#include <cstring>

#include "expr/qx_Pattern.h"

namespace {

// A class with more members than this fails the whole expansion; a range such as a-z takes three
// of them.
constexpr int kMaxElements = 256;

// One class member as written. It points into the caller's text, so it is valid only as long as
// that text; an escape such as \x41 is one member of length 4.
struct Element {
    const char* text;
    uint32_t length;
    uint32_t value;  // bytes packed most significant first
    bool escape;
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the UTF-8 sequence that starts with `lead` by its leading one
// bits (2 to 4), 0 when it does not start one.
int SequenceLength(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// The bytes E3 81 82 give 0xE38182, so sequences of equal length compare in byte order. Four bytes
// are the most that fit.
uint32_t Pack(const char* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint32_t DecodeClassValue(const Element& e)
{
    // For an escape, the packed value holds its source characters (backslash, x, 4, 1), not the
    // byte it stands for, so it has to be decoded before it can bound a range.
    if (!e.escape)
        return e.value;
    uint32_t n;
    return static_cast<uint32_t>(qx_Pattern_EscapeByte(e.text, e.text + e.length, &n));
}

bool InAllowedSpan(uint32_t low, uint32_t high)
{
    // Upper limits are exclusive. Both ends of a range must fall into the same span, which rejects
    // a range from ASCII into kana and keeps the number of alternatives small.
    static const uint32_t kSpans[][2] = {
        {0, 256},
        {0xEFBCA1, 0xEFBCBB},  // full-width capitals
        {0xEFBD81, 0xEFBD9B},  // full-width small letters
        {0xE38181, 0xE38297},  // hiragana
        {0xE382A1, 0xE383BB},  // katakana
    };
    if (low > high)
        return false;
    for (const auto& span : kSpans) {
        if (low >= span[0] && high < span[1])
            return true;
    }
    return false;
}

class Writer {
public:
    Writer(char* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
    void put(char c)
    {
        // Bytes that do not fit are dropped but still counted, so count() gives the size needed
        // even without a buffer.
        if (out_ && count_ < capacity_)
            out_[count_] = c;
        ++count_;
    }
    void put(const char* p, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            put(p[i]);
    }
    // One byte as an alternative: punctuation would be an operator outside
    // a class, so it is escaped.
    void putLiteral(unsigned char c)
    {
        bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        if (c < 0x80 && !alnum)
            put('\\');
        put(char(c));
    }
    void putValue(uint32_t v)
    {
        if (v < 256) {
            putLiteral(static_cast<unsigned char>(v));
            return;
        }
        char bytes[4];
        int n = 0;
        // Leading zero bytes are skipped: 0xE38182 gives E3 81 82, not four bytes.
        for (int shift = 24; shift >= 0; shift -= 8) {
            if (n > 0 || (v >> shift) != 0)
                bytes[n++] = char((v >> shift) & 0xFF);
        }
        put(bytes, uint32_t(n));
    }
    uint32_t count() const { return count_; }

private:
    char* out_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

uint32_t NextValue(uint32_t v)
{
    // The last byte of a sequence runs from 0x80 to 0xBF, then carries into the byte before it:
    // 0xE381BF is followed by 0xE38280.
    if (v >= 256 && (v & 0xFF) == 0xBF)
        return ((v & ~0xFFu) | 0x80) + 0x100;
    return v + 1;
}

bool IsDash(const Element& e) { return !e.escape && e.length == 1 && e.text[0] == '-'; }

// Writes the class as an alternation of its elements; false when it cannot.
bool WriteAlternation(Writer& w, const Element* e, int n)
{
    // An alternation can list what matches but not what is excluded, so a negated class is
    // refused.
    if (n > 0 && !e[0].escape && e[0].length == 1 && e[0].text[0] == '^')
        return false;
    w.put('(');
    for (int k = 0; k < n;) {
        if (k > 0)
            w.put('|');
        // A dash makes a range only with a member on both sides; as the first or last member it
        // falls through and is written as a literal.
        if (k + 2 < n && IsDash(e[k + 1])) {
            uint32_t low = DecodeClassValue(e[k]);
            uint32_t high = DecodeClassValue(e[k + 2]);
            if (!InAllowedSpan(low, high))
                return false;
            // Both ends are included. The test against high comes after the write, and
            // InAllowedSpan has already ensured low <= high, so at least one alternative is
            // written: 0-2 gives 0|1|2.
            for (uint32_t v = low;; v = NextValue(v)) {
                if (v != low)
                    w.put('|');
                // A range that starts with an escape is written in hex, which keeps control bytes
                // readable; its values are below 256, so two digits are enough.
                if (e[k].escape) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", v & 0xFF);
                    w.put(hex, 4);
                } else {
                    w.putValue(v);
                }
                if (v >= high)
                    break;
            }
            k += 3;
            continue;
        }
        if (!e[k].escape && e[k].length == 1)
            w.putLiteral(static_cast<unsigned char>(e[k].text[0]));
        else
            w.put(e[k].text, e[k].length);
        ++k;
    }
    w.put(')');
    return true;
}

}  // namespace

int expandFullWidthCharClass(const char* text, uint32_t length, char* out, uint32_t capacity)
{
    if (!text)
        return -1;
    Writer w(out, capacity);
    Element elements[kMaxElements];
    int count = 0;
    bool inClass = false;
    bool classMultibyte = false;
    bool classEscape = false;
    bool className = false;
    bool nameOpen = false;
    bool textMultibyte = false;

    // Returns false when the array is full, which the scan turns into -1.
    auto element = [&](const char* p, uint32_t n, bool escape) {
        if (count >= kMaxElements)
            return false;
        elements[count++] = {p, n, Pack(p, n), escape};
        return true;
    };

    for (uint32_t i = 0; i < length;) {
        const char* p = text + i;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            if (i + 1 >= length) {
                ++i;
                continue;
            }
            const char next = p[1];
            uint32_t n = 2;
            if (IsOctal(next)) {
                // n includes the backslash, so an octal escape takes up to three digits.
                while (n < 4 && i + n < length && IsOctal(p[n]))
                    ++n;
            } else if (next == 'x') {
                while (n < 4 && i + n < length && IsHex(p[n]))
                    ++n;
            } else if (std::strchr("DSWdsw", next)) {
                w.put(p, 2);
                classEscape = classEscape || inClass;
                i += 2;
                continue;
            }
            if (inClass) {
                if (!element(p, n, true))
                    return -1;
            } else {
                w.put(p, n);
            }
            i += n;
            continue;
        }
        if (!inClass) {
            if (c == '[') {
                inClass = true;
                count = 0;
                classMultibyte = classEscape = className = nameOpen = false;
                ++i;
            } else if (c == '"') {
                // A quoted string is copied whole: its brackets are literal.
                uint32_t n = 1;
                // An escape counts as two bytes, so an escaped quote does not end the string; an
                // unterminated string runs to the end of the text.
                while (i + n < length && p[n] != '"')
                    n += (p[n] == '\\' && i + n + 1 < length) ? 2 : 1;
                n = (i + n < length) ? n + 1 : n;
                w.put(p, n);
                i += n;
            } else {
                w.put(char(c));
                ++i;
            }
            continue;
        }
        // A "]" directly after "[" or "[^" is a member of the class and does not close it.
        const bool firstMember =
            count == 0 || (count == 1 && !elements[0].escape && elements[0].text[0] == '^' && elements[0].length == 1);
        if (c == '[') {
            // The next "]" is taken as the end of a name like [:alpha:], so it is stored as a
            // member instead of closing the class.
            className = nameOpen = true;
            if (!element(p, 1, false))
                return -1;
            ++i;
        } else if (c == ']' && (nameOpen || firstMember)) {
            nameOpen = false;
            if (!element(p, 1, false))
                return -1;
            ++i;
        } else if (c == ']') {
            // Names and class escapes have no list of members to write as alternatives, so a
            // multibyte class that has one fails. A class of single bytes is put back member by
            // member.
            if (classMultibyte) {
                if (classEscape || className || !WriteAlternation(w, elements, count))
                    return -1;
            } else {
                w.put('[');
                for (int k = 0; k < count; ++k)
                    w.put(elements[k].text, elements[k].length);
                w.put(']');
            }
            inClass = false;
            ++i;
        } else {
            uint32_t n = 1;
            // Only a complete sequence becomes one member and marks the class as multibyte; a
            // stray or cut-off byte is kept as a member of length 1.
            if (c >= 0x80) {
                int len = SequenceLength(c);
                bool whole = len > 0 && i + uint32_t(len) <= length;
                for (int k = 1; whole && k < len; ++k)
                    whole = (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80;
                if (whole) {
                    n = uint32_t(len);
                    classMultibyte = textMultibyte = true;
                }
            }
            if (!element(p, n, false))
                return -1;
            i += n;
        }
    }
    if (inClass)
        return -1;
    // Tells the caller to go on using its own text; whatever was written to out is to be ignored.
    if (!textMultibyte)
        return 0;
    // The terminator is counted too, so a positive result is the full buffer size needed.
    w.put('\0');
    return int(w.count());
}
