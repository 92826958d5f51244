/*
 * Walks a text as lines and each line as tokens, with m_strLine and m_iPosition as the shared
 * cursor. GetFirstToken rewinds; GetNextToken fetches a new line when the cursor is -1, then takes
 * one token through NextToken and ReadToken. ASCII separators are looked up in a byte array,
 * longer ones in a set. An empty token is not the end: callers go on until false is returned.
 */
#include "expr/TokenParser.h"

#include <cwchar>
#include <new>

#include "int_common/src/QxError.h"

TokenParser::TokenParser(const char* text, uint32_t size, const cString& separators, uint8_t crOnly,
                         uint8_t addDefaults)
    : m_pReader(nullptr), m_iPosition(0), m_uiLineCount(0), m_uiTokenCount(0), m_bReady(0),
      m_bOwnsReader(1), m_szSingleByteSeparators{}
{
    m_pReader = new (std::nothrow) CMemReadBuffer(text, text ? size : 0);
    if (!m_pReader)
        throw CQxError(5, __FILE__, 28);  // the line log readers know this failure by
    m_bReady = 1;

    // No destructor runs for a constructor that throws: the reader goes here.
    try {
        cString all(separators);
        if (addDefaults)
            all += crOnly ? "\r" : "\t\r ";
        SetSingleByteSeparators(all);

        // The line and cursor are borrowed to split the separators with NextChar. The loop ends
        // because each call moves the cursor forward or sets it to -1, the state in which
        // GetNextToken reads a new line.
        m_strLine = all;
        m_iPosition = m_strLine.length > 0 ? 0 : -1;
        cString ch;
        while (m_iPosition != -1) {
            NextChar(ch);
            if (ch.length > 0)
                m_setSeparators.emplace(ch.data, static_cast<size_t>(ch.length));
        }
    } catch (const std::bad_alloc&) {
        delete m_pReader;
        throw CQxError(5, __FILE__, __LINE__);
    } catch (...) {
        delete m_pReader;
        throw;
    }
}

TokenParser::~TokenParser()
{
    if (m_bOwnsReader)
        delete m_pReader;
}

// Keeps what the locale sees as one byte: under UTF-8 ",é;" leaves ",;", and é is found through
// the set alone. Where MB_CUR_MAX is 1, each byte except NUL qualifies while there is room.
void TokenParser::SetSingleByteSeparators(const cString& separators)
{
    m_szSingleByteSeparators[0] = '\0';
    const size_t maxLength = MB_CUR_MAX;
    std::mbstate_t state{};
    size_t used = 0;
    for (int32_t i = 0; i < separators.length;) {
        const size_t rest = static_cast<size_t>(separators.length - i);
        size_t n = 1;
        if (maxLength > 1) {
            n = std::mbrlen(separators.data + i, rest < maxLength ? rest : maxLength, &state);
            if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
                // After an error or an incomplete character the conversion state cannot be
                // continued, so it starts afresh.
                state = std::mbstate_t{};
                ++i;  // not a character here: skipped
                continue;
            }
            if (n == 0)
                n = 1;  // a NUL byte: the array's terminator stands for it
        }
        if (n == 1 && separators.data[i] != '\0' && used < sizeof m_szSingleByteSeparators - 1)
            m_szSingleByteSeparators[used++] = separators.data[i];
        i += static_cast<int32_t>(n);
    }
    m_szSingleByteSeparators[used] = '\0';
}

void TokenParser::NextChar(cString& out)
{
    out.Assign("");
    if (m_iPosition == -1)
        return;
    const int32_t n = m_strLine.length;
    const auto* line = reinterpret_cast<const unsigned char*>(m_strLine.data);
    int32_t p = m_iPosition;
    const unsigned char c = line[p];
    if (c < 0xC0) {
        if (c < 0x80)
            out += static_cast<char>(c);
        p += 1;
    } else {
        // Lenient on purpose: any lead from E0 up takes two more bytes.
        const int32_t more = c < 0xE0 ? 1 : 2;
        // A character cut off by the line's end uses up the line: with n = 10 and a three-byte
        // lead at p = 8, 8 + 2 reaches 10.
        if (p + more >= n) {
            m_iPosition = -1;
            return;
        }
        // Only bit 7 of the following bytes is tested. On a mismatch just the lead is skipped, so
        // an ASCII byte after it is still read.
        bool follows = true;
        for (int32_t k = 1; k <= more; ++k)
            follows = follows && (line[p + k] & 0x80) != 0;
        if (follows) {
            out.Assign(m_strLine.data + p, more + 1);
            p += more + 1;
        } else {
            p += 1;
        }
    }
    m_iPosition = p >= n ? -1 : p;
}

uint32_t TokenParser::IsSeparatorChar(const cString& ch) const
{
    return m_setSeparators.count(std::string(ch.data, static_cast<size_t>(ch.length))) ? 1 : 0;
}

void TokenParser::ReadToken(cString& out)
{
    out.Assign("");
    // ReadNextLine sets position 0 even for an empty line, which has no byte to look at; such a
    // line yields one empty token.
    if (m_strLine.length == 0) {
        m_iPosition = -1;
        return;
    }
    if (m_iPosition == -1)
        return;
    const int32_t n = m_strLine.length;
    const char* line = m_strLine.data;
    if (static_cast<unsigned char>(line[m_iPosition]) >= 0x80) {
        cString ch;
        NextChar(ch);
        if (ch.length > 0 && !IsSeparatorChar(ch))
            out = std::move(ch);
        return;
    }
    // With a comma as separator, "ab,c" gives "ab" and leaves position 3, then "c" and -1. In
    // "a,,b" the second call gives an empty token, while a comma at the line's end adds none.
    int32_t p = m_iPosition;
    int32_t start = p;
    while (p < n) {
        const unsigned char c = static_cast<unsigned char>(line[p]);
        if (c >= 0x80)
            break;  // the next call starts with it
        // strchr finds the terminator for NUL: a NUL byte separates too.
        if (std::strchr(m_szSingleByteSeparators, c)) {
            out.Assign(line + start, p - start);
            m_iPosition = p + 1 >= n ? -1 : p + 1;
            return;
        }
        ++p;
    }
    out.Assign(line + start, p - start);
    m_iPosition = p >= n ? -1 : p;
}

void TokenParser::NextToken(cString& out)
{
    if (m_iPosition == -1) {
        out.Assign("");
        return;
    }
    ReadToken(out);
    if (out.length > 0)
        ++m_uiTokenCount;
}

bool TokenParser::ReadNextLine()
{
    if (m_pReader->Eof())
        return false;
    m_iPosition = 0;
    ++m_uiLineCount;
    m_pReader->ReadLine(m_strLine);
    return true;
}

bool TokenParser::GetFirstToken(cString& out)
{
    if (!m_bReady)
        return false;
    // Cleared before ReadNextLine, which then counts the first line as 1.
    m_uiLineCount = 0;
    m_uiTokenCount = 0;
    m_pReader->Seek(0, 0);
    if (!ReadNextLine())
        return false;
    NextToken(out);
    return true;
}

bool TokenParser::GetNextToken(cString& out)
{
    if (m_iPosition == -1 && !ReadNextLine())
        return false;
    NextToken(out);
    return true;
}

cString& TokenParser::GetSeparators(cString& out)
{
    out.Assign("");
    for (const std::string& s : m_setSeparators)
        out += cString(s);
    return out;
}
