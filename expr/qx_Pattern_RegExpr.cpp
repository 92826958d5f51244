/*
 * Converts a user's regular expression to the lexer generator's syntax and widens negated classes.
 * qx_Pattern_FromRegExpr strips the outer \b marks into flags and replaces escapes such as \d by
 * POSIX classes; qx_Pattern_WidenNegatedClasses takes text in the converted form and adds
 * other-case letters beside a negated class. Both copy unchanged text in runs: "copied" marks the
 * first byte not yet appended, and a run is written only when something has to be replaced or the
 * text ends. They append to the output buffer, so it must not be the one being read.
 */
#include <cstring>

#include "expr/qx_Pattern.h"

namespace {

// An empty run succeeds without touching the buffer.
bool AppendRun(QxTextBuf* out, const char* from, const char* to)
{
    return to <= from || QxTextBuf_Append(out, from, uint32_t(to - from));
}

const char* ClassEscape(char c)
{
    switch (c) {
    case 'd': return "[[:digit:]]";
    case 'D': return "[^[:digit:]]";
    case 's': return "[[:space:]]";
    case 'S': return "[^[:space:]]";
    case 'w': return "[_[:alnum:]]";
    case 'W': return "[^_[:alnum:]]";
    default: return nullptr;
    }
}

// True when the "b" at `b` is escaped by the backslashes before it (an odd
// number of them, counted back to `from`).
bool IsEscapedB(const char* from, const char* b)
{
    // In a\b the count is 1 and the b is escaped; in a\\b it is 2, so the backslash is the literal
    // and b an ordinary letter.
    int n = 0;
    for (const char* p = b - 1; p >= from && *p == '\\'; --p)
        ++n;
    return n % 2 == 1;
}

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

void Name(bool* upper, bool* lower, unsigned char c)
{
    if (IsUpper(c))
        upper[c - 'A'] = true;
    else if (IsLower(c))
        lower[c - 'a'] = true;
}

void NameSpan(bool* set, int from, int to)
{
    for (int i = from; i <= to; ++i)
        set[i] = true;
}

// Names every letter whose byte lies from `from` to `to`.
void NameRange(bool* upper, bool* lower, int from, int to)
{
    // The first byte is named on its own, so a reversed range still counts its start. The loop
    // stops at z because no letter lies above it, even if the range ends in a multibyte lead byte.
    Name(upper, lower, static_cast<unsigned char>(from));
    for (int c = from + 1; c <= to && c <= 'z'; ++c)
        Name(upper, lower, static_cast<unsigned char>(c));
}

// Both markers are negative, so they cannot collide with a byte value from 0 to 255.
constexpr int kNoByte = -1;   // a class escape such as \d: no single byte
constexpr int kInvalid = -2;  // not a UTF-8 character

// The byte a class member at `p` stands for: an escape as the lexer
// generator reads it, or a literal byte; a multibyte character gives its
// lead byte. `length` gets the member's size.
int ClassMember(const char* p, const char* end, int* length)
{
    const auto c = static_cast<unsigned char>(p[0]);
    if (c == '\\') {
        uint32_t n;
        const int v = qx_Pattern_EscapeByte(p, end, &n);
        *length = static_cast<int>(n);
        // Only class escapes such as \d decode to a negative value; \x41 gives 65 and counts as
        // the letter A.
        return v < 0 ? kNoByte : v;
    }
    *length = 1;
    if (c >= 0x80) {
        *length = qx_Pattern_DecodeUtf8(p, nullptr);
        return *length < 2 ? kInvalid : c;
    }
    return c;
}

// Examines the negated class at `at` ("[^"). Returns the position after it
// (NULL for an invalid multibyte byte); `letters` gets the other-case letters
// to add back, `closed` whether its "]" was found. Escaped letters count as
// the letters they stand for.
const char* ExamineNegated(const char* at, char* letters, bool* closed)
{
    bool upper[26] = {};
    bool lower[26] = {};
    const char* p = at + 2;
    const char* const end = p + std::strlen(p);
    // A "]" directly after "[^" is a member, not the end.
    if (*p == ']')
        ++p;
    *closed = false;
    while (*p) {
        if (*p == ']') {
            *closed = true;
            ++p;
            break;
        }
        if (*p == '[') {
            int n = qx_Pattern_PosixClassLength(p);
            // A "[" that does not open a known class name is an ordinary member and names no
            // letter.
            if (n == 0) {
                ++p;
                continue;
            }
            if (std::strncmp(p, "[:upper:]", 9) == 0)
                NameSpan(upper, 0, 25);
            else if (std::strncmp(p, "[:lower:]", 9) == 0)
                NameSpan(lower, 0, 25);
            p += n;
            continue;
        }
        int n;
        const int first = ClassMember(p, end, &n);
        if (first == kInvalid)
            return nullptr;
        p += n;
        if (first == kNoByte)
            continue;
        int last = first;
        // A dash right before the closing bracket is a literal. If the right side is a class
        // escape, the range has no upper byte and only its start is counted.
        if (p[0] == '-' && p[1] && p[1] != ']') {
            const int second = ClassMember(p + 1, end, &n);
            if (second == kInvalid)
                return nullptr;
            if (second != kNoByte)
                last = second;
            p += 1 + n;
        }
        NameRange(upper, lower, first, last);
    }
    int n = 0;
    // A letter is added back only if its other case is named and it is not: a-c gives ABC, while
    // a-zA-Z gives nothing. That is at most one letter per position, so letters needs 27 bytes
    // with the terminator.
    for (int i = 0; i < 26; ++i) {
        if (lower[i] && !upper[i])
            letters[n++] = char('A' + i);
        else if (upper[i] && !lower[i])
            letters[n++] = char('a' + i);
    }
    letters[n] = '\0';
    return p;
}

}  // namespace

bool qx_Pattern_FromRegExpr(const char* text, QxTextBuf* buf, uint32_t* flags)
{
    if (!text || !buf || !flags)
        return false;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    // The leading mark is removed before the trailing one is looked for, so a text of just \b is
    // not counted twice; it ends up empty and is refused below.
    if (end - begin >= 2 && begin[0] == '\\' && begin[1] == 'b') {
        begin += 2;
        *flags |= QX_EXP_FLAG_WORD_START;
    } else {
        *flags &= ~uint32_t{QX_EXP_FLAG_WORD_START};
    }
    if (end - begin >= 2 && end[-2] == '\\' && end[-1] == 'b' && IsEscapedB(begin, end - 1)) {
        end -= 2;
        *flags |= QX_EXP_FLAG_WORD_END;
    } else {
        *flags &= ~uint32_t{QX_EXP_FLAG_WORD_END};
    }
    if (begin == end)
        return false;

    const char* copied = begin;
    const char* p = begin;
    while (p < end) {
        switch (*p) {
        case '"':
            // Quoted strings, classes and braces are stepped over whole: a \d or a slash inside
            // them is neither replaced nor flagged.
            p = qx_Pattern_SkipTo(p + 1, end, '"');
            break;
        case '[': {
            const char* q = p + 1;
            if (q < end && *q == '^')
                ++q;
            if (q < end && *q == ']')
                ++q;
            p = qx_Pattern_SkipTo(q, end, ']');
            break;
        }
        case '{':
            p = qx_Pattern_SkipTo(p + 1, end, '}');
            break;
        case '/':
            *flags |= QX_EXP_FLAG_TRAILING;
            ++p;
            break;
        case '\\': {
            if (p + 1 >= end) {
                ++p;
                break;
            }
            // A word boundary can be expressed only through the flags for the two ends, so one in
            // the middle fails the conversion.
            if (p[1] == 'b')
                return false;
            // Other escapes stay in the current run. For a\d+ the run "a" is appended, then
            // [[:digit:]], and copying goes on at "+".
            if (const char* cls = ClassEscape(p[1])) {
                if (!AppendRun(buf, copied, p) || !QxTextBuf_Append(buf, cls, uint32_t(std::strlen(cls))))
                    return false;
                copied = p + 2;
            }
            p += 2;
            break;
        }
        default:
            ++p;
        }
    }
    return AppendRun(buf, copied, p);
}

int qx_Pattern_WidenNegatedClasses(QxTextBuf* out, const char* text)
{
    if (!out || !text)
        return -1;
    const char* copied = text;
    const char* p = text;
    while (*p) {
        if (*p == '\\') {
            p += p[1] ? 2 : 1;
        } else if (*p == '"') {
            p += qx_Pattern_QuotedLength(p);
        } else if (*p == '[' && p[1] != '^') {
            // Classes that are not negated are left as they are.
            p += qx_Pattern_BracketLength(p);
        } else if (*p == '[') {
            char letters[27];
            bool closed;
            // A null result means a member was not valid UTF-8, and the whole call fails.
            const char* after = ExamineNegated(p, letters, &closed);
            if (!after)
                return -1;
            // [^a-c] becomes ([^a-c]|[ABC]); the parentheses keep a following operator applied to
            // both parts. An unclosed class, or one with nothing to add, stays in the run.
            if (closed && letters[0]) {
                if (!AppendRun(out, copied, p) || !QxTextBuf_Append(out, "(", 1) || !AppendRun(out, p, after) ||
                    !QxTextBuf_Append(out, "|[", 2) ||
                    !QxTextBuf_Append(out, letters, uint32_t(std::strlen(letters))) ||
                    !QxTextBuf_Append(out, "])", 2))
                    return -1;
                copied = after;
            }
            p = after;
        } else {
            ++p;
        }
    }
    return AppendRun(out, copied, p) ? 1 : -1;
}
