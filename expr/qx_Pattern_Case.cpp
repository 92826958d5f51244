/*
 * Rewrites a lexer pattern so that multibyte characters in bracket classes match as wholes and, in
 * the case-insensitive mode, multibyte letters match in either case. Rewrite scans once and copies
 * unchanged stretches in bulk; it hands quoted strings and classes to qx_Pattern_CaseQuoted and
 * qx_Pattern_SplitBracket, which append a replacement or return 0 to have the original copied.
 * qx_Pattern_CaseAlternation builds the replacement for one character from the case table. ASCII
 * letters keep their case, and a failure can leave part of the result in the output.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "expr/QxCaseTable.h"
#include "expr/qx_Pattern.h"

namespace {

constexpr int kAlternationBlock = 512;

// An empty run counts as success. This matters at the pattern's end, because QxTextBuf_Append
// refuses a source that starts with NUL.
bool AppendRun(QxTextBuf* out, const char* from, const char* to)
{
    return to <= from || QxTextBuf_Append(out, from, uint32_t(to - from));
}

bool AppendText(QxTextBuf* out, const char* text)
{
    return AppendRun(out, text, text + std::strlen(text));
}

// A run of class bytes as an alternative of its own; a run that would read
// as negated keeps its caret literal.
bool AppendClassRun(QxTextBuf* out, const char* from, const char* to)
{
    if (to <= from)
        return true;
    // In "[é^a]" the run after é is "^a", which goes out as "[\^a]".
    return QxTextBuf_Append(out, *from == '^' ? "[\\" : "[", *from == '^' ? 2 : 1) &&
           AppendRun(out, from, to) && QxTextBuf_Append(out, "]", 1);
}

// Local buffer released on every path.
struct ScopedBuf {
    QxTextBuf buf{};
    bool ok;
    ScopedBuf() : ok(QxTextBuf_New(&buf) != nullptr) {}
    ~ScopedBuf() { QxTextBuf_Free(&buf); }
};

}  // namespace

// Bisects, so the table must stay in ascending code-point order.
const QxCaseRow* qx_Pattern_FindCaseRow(uint32_t codePoint)
{
    const QxCaseRow* end = QxCaseTable + QX_CASE_TABLE_ROWS;
    const QxCaseRow* row = std::lower_bound(
        QxCaseTable, end, codePoint, [](const QxCaseRow& r, uint32_t cp) { return r.codePoint < cp; });
    return (row != end && row->codePoint == codePoint) ? row : nullptr;
}

int qx_Pattern_CaseAlternation(char* text, int size, const char* at, const char** next)
{
    // Three forms of four bytes with parentheses, bars and NUL take 17 bytes, so 21 hold the
    // longest result.
    if (!text || !at || !next || size < 21)
        return -1;
    if (static_cast<unsigned char>(*at) < 0x80) {
        *next = at + 1;
        return 0;
    }
    uint32_t cp;
    int length = qx_Pattern_DecodeUtf8(at, &cp);
    // Malformed UTF-8 is an error that the callers pass up, so the whole rewrite fails.
    if (length < 2)
        return -1;
    *next = at + length;
    const QxCaseRow* row = qx_Pattern_FindCaseRow(cp);
    if (!row)
        return 0;
    if (row->threeForms)
        std::snprintf(text, size_t(size), "(%.4s|%.4s|%.4s)", row->self, row->upper, row->lower);
    else
        std::snprintf(text, size_t(size), "(%.4s|%.4s)", row->upper, row->lower);
    return length;
}

// Parentheses and bars are plain text inside quotes, so the string is closed around each replaced
// character: "aéb" becomes "a"(É|é)"b", given a table row for é. The result is built aside, so a
// failure in the scan or a string with nothing to replace leaves out unchanged.
int qx_Pattern_CaseQuoted(QxTextBuf* out, const char* at, const char** end)
{
    if (!out || !at || !end || *at != '"')
        return -1;
    ScopedBuf tmp;
    if (!tmp.ok)
        return -1;
    char alt[kAlternationBlock];
    bool made = false;
    const char* run = at + 1;
    const char* p = at + 1;
    for (;;) {
        if (*p == '\0')
            return -1;
        if (*p == '\\') {
            // The pair is skipped whole so that an escaped quote does not close the string. p[-1]
            // is then the escaped byte, and a NUL there means the string never closed.
            p += 2;
            if (p[-1] == '\0')
                return -1;
            continue;
        }
        if (*p == '"')
            break;
        const char* next;
        int r = qx_Pattern_CaseAlternation(alt, sizeof alt, p, &next);
        if (r < 0)
            return -1;
        if (r > 0) {
            if (run < p && !(QxTextBuf_Append(&tmp.buf, "\"", 1) && AppendRun(&tmp.buf, run, p) &&
                             QxTextBuf_Append(&tmp.buf, "\"", 1)))
                return -1;
            if (!AppendText(&tmp.buf, alt))
                return -1;
            run = next;
            made = true;
        }
        p = next;
    }
    *end = p + 1;
    if (!made)
        return 0;
    if (run < p && !(QxTextBuf_Append(&tmp.buf, "\"", 1) && AppendRun(&tmp.buf, run, p) &&
                     QxTextBuf_Append(&tmp.buf, "\"", 1)))
        return -1;
    if (!QxTextBuf_Append(out, tmp.buf.data, tmp.buf.length))
        return -1;
    return int(p + 1 - at);
}

// A class matches one byte, so a multibyte character needs an alternative of its own: in mode 1
// "[aéb]" becomes "([a]|(é)|[b])". In mode 0 only characters with a case row are split off, each
// as its case alternation.
int qx_Pattern_SplitBracket(QxTextBuf* out, const char* at, const char** end, int mode)
{
    if (!out || !at || !end || *at != '[')
        return -1;
    ScopedBuf tmp;
    if (!tmp.ok || !QxTextBuf_Append(&tmp.buf, "(", 1))
        return -1;
    char alt[kAlternationBlock];
    int alternatives = 0;
    const char* first = at + 1;
    const char* p = first;
    bool negated = false;
    if (*p == '^') {
        negated = true;
        ++p;
    }
    if (*p == ']')
        ++p;
    const char* run = p;
    for (;;) {
        const char c = *p;
        // Unclosed: the bracket counts as an ordinary byte, and the caller resumes right after it.
        if (c == '\0') {
            *end = at + 1;
            return 0;
        }
        if (c == '\\') {
            p += p[1] ? 2 : 1;
            continue;
        }
        // Stepping over a name such as [:alpha:] keeps its "]" from ending the class.
        if (c == '[') {
            int n = qx_Pattern_PosixClassLength(p);
            p += n ? n : 1;
            continue;
        }
        if (c == ']')
            break;

        const char* next = p + 1;
        bool split = false;
        if (mode == 0) {
            int r = qx_Pattern_CaseAlternation(alt, sizeof alt, p, &next);
            if (r < 0)
                return -1;
            split = r > 0;
        } else {
            int n = qx_Pattern_DecodeUtf8(p, nullptr);
            if (n < 0)
                return -1;
            next = p + n;
            split = n >= 2;
        }
        if (!split) {
            p = next;
            continue;
        }
        // Moving just past the hyphen makes it p[-1] for the other end of the range, so the next
        // test keeps that end in place too.
        if (*next == '-') {
            p = next + 1;  // a range start: stays a byte range
            continue;
        }
        // The comparison with first exempts a hyphen that opens the class: in "[-é]" it is
        // literal, and é is split off.
        if (p - 1 > first && p[-1] == '-') {
            p = next;  // a range end
            continue;
        }
        if (run < p) {
            if ((alternatives > 0 && !QxTextBuf_Append(&tmp.buf, "|", 1)) || !AppendClassRun(&tmp.buf, run, p))
                return -1;
            ++alternatives;
        }
        if (alternatives > 0 && !QxTextBuf_Append(&tmp.buf, "|", 1))
            return -1;
        bool ok = mode == 0 ? AppendText(&tmp.buf, alt)
                            : QxTextBuf_Append(&tmp.buf, "(", 1) && AppendRun(&tmp.buf, p, next) &&
                                  QxTextBuf_Append(&tmp.buf, ")", 1);
        if (!ok)
            return -1;
        ++alternatives;
        run = next;
        p = next;
    }
    *end = p + 1;
    // A negated class cannot be written as a union of alternatives. end is already set, so the
    // caller can copy the class as written.
    if (negated || alternatives == 0)
        return 0;
    if (run < p) {
        if (!QxTextBuf_Append(&tmp.buf, "|", 1) || !AppendClassRun(&tmp.buf, run, p))
            return -1;
        ++alternatives;
    }
    // A lone alternative needs no outer group: for "[é]" in mode 1 the buffer holds "((é)", and
    // "(é)" goes out without the first parenthesis.
    bool ok = alternatives >= 2 ? QxTextBuf_Append(&tmp.buf, ")", 1) &&
                                      QxTextBuf_Append(out, tmp.buf.data, tmp.buf.length)
                                : QxTextBuf_Append(out, tmp.buf.data + 1, tmp.buf.length - 1);
    return ok ? int(p + 1 - at) : -1;
}

namespace {

// The scan shared by both rewrites; `mode` 0 case-insensitive, 1 sensitive.
int Rewrite(QxTextBuf* out, const char* pattern, int mode)
{
    if (!out || !pattern)
        return -1;
    char alt[kAlternationBlock];
    // Marks the first input byte not yet appended; p runs ahead of it until a replacement forces
    // the stretch between them out.
    const char* copied = pattern;
    const char* p = pattern;
    while (*p) {
        // An escaped quote or bracket must not open a string or class. A backslash at the very end
        // advances by one, so that the NUL still stops the loop.
        if (*p == '\\') {
            p += p[1] ? 2 : 1;
            continue;
        }
        // In this mode a quoted string already stands for its exact bytes, so it is passed over
        // whole.
        if (*p == '"' && mode == 1) {
            p += qx_Pattern_QuotedLength(p);
            continue;
        }
        if (*p == '"' || *p == '[') {
            // Pending bytes go first: a rewrite is appended by the callee.
            if (!AppendRun(out, copied, p))
                return -1;
            copied = p;
            const char* end;
            int r = *p == '"' ? qx_Pattern_CaseQuoted(out, p, &end) : qx_Pattern_SplitBracket(out, p, &end, mode);
            if (r < 0)
                return -1;
            // On 0, copied stays at the opening byte, and the original goes out with the next run.
            if (r > 0)
                copied = end;
            p = end;
            continue;
        }
        if (mode == 1) {
            ++p;
            continue;
        }
        const char* next;
        int r = qx_Pattern_CaseAlternation(alt, sizeof alt, p, &next);
        if (r < 0)
            return -1;
        if (r > 0) {
            if (!AppendRun(out, copied, p) || !AppendText(out, alt))
                return -1;
            copied = next;
        }
        p = next;
    }
    return AppendRun(out, copied, p) ? 1 : -1;
}

}  // namespace

int qx_Pattern_CaseInsensitive(QxTextBuf* out, const char* pattern)
{
    return Rewrite(out, pattern, 0);
}

int qx_Pattern_CaseSensitive(QxTextBuf* out, const char* pattern)
{
    return Rewrite(out, pattern, 1);
}
