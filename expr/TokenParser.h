// Splits a text in memory into tokens, line by line, at a set of separator
// characters. ASCII runs that hold no separator are tokens of any length;
// each UTF-8 character of two or three bytes is a token by itself unless it
// is a separator.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "int_common/src/ReadBuf.h"
#include "int_common/src/qxString.h"

class TokenParser {
public:
    // The separators are the given text, plus, with addDefaults, a lone CR
    // (crOnly) or TAB, CR and blank. Throws CQxError 5 when out of memory.
    TokenParser(const char* text, uint32_t size, const cString& separators, uint8_t crOnly, uint8_t addDefaults);
    ~TokenParser();
    TokenParser(const TokenParser&) = delete;
    TokenParser& operator=(const TokenParser&) = delete;

    // Rewinds and gives the first token; false for an empty text.
    bool GetFirstToken(cString& out);
    // True with the next token, which is empty where a separator or a line
    // end was consumed; false at the end of the text.
    bool GetNextToken(cString& out);
    // The distinct separator characters in byte order, joined.
    cString& GetSeparators(cString& out);

    // Steps of the walk.
    bool ReadNextLine();
    void NextToken(cString& out);
    void ReadToken(cString& out);
    // One character at the position: ASCII, or a lead byte with enough
    // following bytes that have bit 7 set; stray bytes are dropped.
    void NextChar(cString& out);
    uint32_t IsSeparatorChar(const cString& ch) const;
    // The separators of one byte in the current locale.
    void SetSingleByteSeparators(const cString& separators);

    struct ByteOrder {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return std::strcmp(a.c_str(), b.c_str()) < 0;
        }
    };

    CMemReadBuffer* m_pReader;
    int32_t m_iPosition;  // next byte of the line; -1 when it is used up
    uint32_t m_uiLineCount;
    uint32_t m_uiTokenCount;  // non-empty tokens since the last rewind
    cString m_strLine;
    std::set<std::string, ByteOrder> m_setSeparators;
    uint8_t m_bReady;
    uint8_t m_bOwnsReader;
    char m_szSingleByteSeparators[256];
};
