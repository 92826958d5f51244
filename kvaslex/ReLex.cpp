#include "kvaslex/ReLex.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvaslex/LexSymbolTables.h"

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isOctal(int c) { return c >= '0' && c <= '7'; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(int c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isNameStart(int c) { return isLetter(c) || c == '_'; }
bool isNameChar(int c) { return isNameStart(c) || isDigit(c) || c == '-'; }
bool isBlank(int c) { return c == ' ' || c == '\t'; }
bool isWhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr const char* kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                       "lower", "print", "punct", "space", "upper", "xdigit"};

}  // namespace

KV_AS_yyFlexLexer::~KV_AS_yyFlexLexer()
{
    std::free(buffer_);
}

void KV_AS_yyFlexLexer::setTables(LexSymbolTables* symbols, CharClassTable* classes)
{
    symbols_ = symbols;
    classes_ = classes;
}

void KV_AS_yyFlexLexer::restart()
{
    pos_ = 0;
    length_ = 0;
    inputDone_ = false;
    atLineStart_ = true;
    condition_ = Condition::RuleText;
}

bool KV_AS_yyFlexLexer::fill()
{
    if (inputDone_)
        return false;
    if (pos_ > 0) {
        std::memmove(buffer_, buffer_ + pos_, length_ - pos_);
        length_ -= pos_;
        pos_ = 0;
    }
    if (capacity_ - length_ < 2) {
        // A token that does not fit makes the buffer grow.
        const size_t grown = capacity_ ? capacity_ * 2 : kBufferSize;
        char* p = static_cast<char*>(std::realloc(buffer_, grown));
        if (!p) {
            LexerError(relex_error::kOutOfMemory);
            inputDone_ = true;
            return false;
        }
        buffer_ = p;
        capacity_ = grown;
    }
    const size_t room = capacity_ - length_;
    const int32_t n = LexerInput(buffer_ + length_, room > INT32_MAX ? INT32_MAX : int32_t(room));
    if (n <= 0) {
        inputDone_ = true;
        return false;
    }
    length_ += size_t(n);
    return true;
}

int KV_AS_yyFlexLexer::peek(uint32_t k)
{
    while (length_ - pos_ <= k)
        if (!fill())
            return -1;
    return static_cast<unsigned char>(buffer_[pos_ + k]);
}

void KV_AS_yyFlexLexer::consume(uint32_t n)
{
    if (n == 0)
        return;
    atLineStart_ = buffer_[pos_ + n - 1] == '\n';
    pos_ += n;
}

bool KV_AS_yyFlexLexer::pushBack(const char* text, uint32_t n)
{
    if (pos_ >= n) {
        pos_ -= n;
        std::memcpy(buffer_ + pos_, text, n);
        return true;
    }
    const size_t unread = length_ - pos_;
    if (capacity_ < unread + n + 1) {
        size_t grown = capacity_ ? capacity_ : kBufferSize;
        while (grown < unread + n + 1)
            grown *= 2;
        char* p = static_cast<char*>(std::realloc(buffer_, grown));
        if (!p) {
            LexerError(relex_error::kOutOfMemory);
            return false;
        }
        buffer_ = p;
        capacity_ = grown;
    }
    std::memmove(buffer_ + n, buffer_ + pos_, unread);
    std::memcpy(buffer_, text, n);
    pos_ = 0;
    length_ = unread + n;
    return true;
}

bool KV_AS_yyFlexLexer::matchEscape(uint32_t at, uint32_t* length, int32_t* value)
{
    const int c = peek(at + 1);
    if (c < 0 || c == '\n')
        return false;
    if (isOctal(c)) {
        int32_t v = 0;
        uint32_t n = 0;
        while (n < 3 && isOctal(peek(at + 1 + n)))
            v = v * 8 + (peek(at + 1 + n++) - '0');
        *length = 1 + n;
        *value = v & 0xFF;
        return true;
    }
    if (c == 'x') {
        int32_t v = 0;
        uint32_t n = 0;
        while (n < 2 && isHex(peek(at + 2 + n)))
            v = v * 16 + hexValue(peek(at + 2 + n++));
        *length = 2 + n;
        *value = v;
        return true;
    }
    switch (c) {
    case 'a': *value = 7; break;
    case 'b': *value = 8; break;
    case 'f': *value = 12; break;
    case 'n': *value = 10; break;
    case 'r': *value = 13; break;
    case 't': *value = 9; break;
    case 'v': *value = 11; break;
    default: *value = c; break;
    }
    *length = 2;
    return true;
}

uint32_t KV_AS_yyFlexLexer::matchClassName(uint32_t at)
{
    if (peek(at) != '[' || peek(at + 1) != ':')
        return 0;
    uint32_t n = 2;
    while (isLetter(peek(at + n)))
        ++n;
    if (n == 2 || peek(at + n) != ':' || peek(at + n + 1) != ']')
        return 0;
    return n + 2;
}

ReToken KV_AS_yyFlexLexer::charOrNul(int32_t value, ReTokenValue* out)
{
    out->number = value;
    if (value != 0)
        return ReToken::Char;
    // The NUL byte never takes part in a pattern: in the scan it is only
    // reached by "." and negated classes.
    LexerError(relex_error::kIllegalEscape);
    return ReToken::NulChar;
}

// Shared by tokenizing and by measuring a bracket's text. Errors are handed
// back in .error, not reported.
KV_AS_yyFlexLexer::ClassLex KV_AS_yyFlexLexer::lexClass(uint32_t at, bool classStart)
{
    const int c = peek(at);
    if (c < 0)
        return {ReToken::End, 0, 0, false, false, nullptr};
    if (classStart) {
        if (c == '^') {
            const int d = peek(at + 1);
            if (d == '-' || d == ']')
                return {ReToken::Caret, 0, 1, false, false, nullptr};
            if (d >= 0 && d != '\n')
                return {ReToken::Caret, 0, 1, true, false, nullptr};
        }
        if (c == '\n')
            return {ReToken::End, 0, 1, false, true, nullptr};
    } else {
        if (c == '-') {
            const int d = peek(at + 1);
            if (d >= 0 && d != ']' && d != '\n')
                return {ReToken::RangeDash, 0, 1, true, false, nullptr};
        }
        if (c == ']')
            return {ReToken::CloseBracket, 0, 1, false, false, nullptr};
        if (c == '\n')
            return {ReToken::CloseBracket, 0, 1, false, false, relex_error::kBadCharacterClass};
    }
    if (const uint32_t n = matchClassName(at)) {
        char name[16] = {};
        const uint32_t letters = n - 4;
        if (letters < sizeof name) {
            for (uint32_t i = 0; i < letters; ++i)
                name[i] = static_cast<char>(peek(at + 2 + i));
            for (int32_t k = 0; k < 12; ++k)
                if (std::strcmp(name, kClassNames[k]) == 0)
                    return {static_cast<ReToken>(int32_t(ReToken::ClassAlnum) + k), 0, n, true, false, nullptr};
        }
        return {ReToken::ClassAlnum, 0, n, true, false, relex_error::kBadClassExpression};
    }
    if (c == '\\') {
        uint32_t n = 0;
        int32_t v = 0;
        if (matchEscape(at, &n, &v)) {
            const int e = peek(at + 1);
            ReToken t = ReToken::Char;
            switch (e) {
            case 'd': t = ReToken::ClassDigit; break;
            case 's': t = ReToken::ClassSpace; break;
            case 'w': t = ReToken::ClassWord; break;
            case 'D': t = ReToken::ClassNonDigit; break;
            case 'S': t = ReToken::ClassNonSpace; break;
            case 'W': t = ReToken::ClassNonWord; break;
            default: break;
            }
            if (t == ReToken::Char && v == 0)
                return {ReToken::NulChar, 0, n, true, false, relex_error::kIllegalEscape};
            return {t, v, n, true, false, nullptr};
        }
    }
    return {ReToken::Char, c, 1, true, false, nullptr};
}

ReToken KV_AS_yyFlexLexer::classItem(ReTokenValue* out)
{
    const bool start = condition_ == Condition::ClassStart;
    const ClassLex lx = lexClass(0, start);
    if (lx.length == 0)
        return ReToken::End;
    if (lx.error)
        LexerError(lx.error);  // a bad class name goes out unformatted
    consume(lx.length);
    if (lx.ignored)
        return kIgnored;
    if (lx.token == ReToken::CloseBracket)
        condition_ = Condition::RuleText;
    else if (lx.toBody)
        condition_ = Condition::ClassBody;
    out->number = lx.value;
    return lx.token;
}

ReToken KV_AS_yyFlexLexer::bracket(ReTokenValue* out)
{
    // The key is the whole text up to the real closing "]" (included), read
    // by the same rules as the members, so brackets that only share a
    // prefix stay apart.
    uint32_t at = 1;
    bool start = true;
    bool closed = false;
    for (;;) {
        const ClassLex lx = lexClass(at, start);
        if (lx.length == 0 || lx.ignored || peek(at) == '\n')
            break;
        at += lx.length;
        if (lx.token == ReToken::CloseBracket) {
            closed = true;
            break;
        }
        start = start && !lx.toBody;
    }
    const uint32_t keyLength = at;
    const uint32_t textLength = closed ? keyLength - 1 : keyLength;
    out->text = nullptr;
    if (textLength >= kTextBufferSize) {
        LexerError(relex_error::kInputLineTooLong);
    } else {
        uint32_t k = 0;
        if (classKeyPrefix_)
            classText_[k++] = classKeyPrefix_;
        for (uint32_t i = 0; i < keyLength; ++i)
            classText_[k++] = static_cast<char>(peek(i));
        classText_[k] = '\0';
        const int32_t known = symbols_ ? symbols_->lookupClassText(classText_) : 0;
        if (known > 0) {
            consume(keyLength);
            if (!closed)
                LexerError(relex_error::kBadCharacterClass);
            out->number = known;
            return ReToken::ReusedClass;
        }
        out->text = classText_;
    }
    consume(1);
    condition_ = Condition::ClassStart;
    return ReToken::OpenBracket;
}

ReToken KV_AS_yyFlexLexer::braceName(ReTokenValue* out)
{
    uint32_t n = 2;
    while (isNameChar(peek(n)))
        ++n;
    if (peek(n) != '}') {
        consume(1);
        return ReToken::LBrace;
    }
    const uint32_t nameLength = n - 1 < kTextBufferSize ? n - 1 : kTextBufferSize - 1;
    for (uint32_t i = 0; i < nameLength; ++i)
        nameBuffer_[i] = static_cast<char>(peek(1 + i));
    nameBuffer_[nameLength] = '\0';
    uint32_t matched = n + 1;
    if (isWhite(peek(matched)))
        ++matched;
    consume(matched);
    const char* definition = symbols_ ? symbols_->lookupName(nameBuffer_) : nullptr;
    if (!definition) {
        char message[255];
        std::snprintf(message, sizeof message, relex_error::kUndefinedDefinition, nameBuffer_);
        LexerError(message);
        return kIgnored;
    }
    const size_t len = std::strlen(definition);
    if (definition[0] == '^' || (len > 0 && definition[len - 1] == '$')) {
        if (pushBack(definition, uint32_t(len)) && definition[0] == '^')
            condition_ = Condition::CaretAtLineStart;
        return kIgnored;
    }
    char* wrapped = static_cast<char*>(std::malloc(len + 2));
    if (!wrapped) {
        LexerError(relex_error::kOutOfMemory);
        return kIgnored;
    }
    wrapped[0] = '(';
    std::memcpy(wrapped + 1, definition, len);
    wrapped[len + 1] = ')';
    pushBack(wrapped, uint32_t(len + 2));
    std::free(wrapped);
    (void)out;
    return kIgnored;
}

ReToken KV_AS_yyFlexLexer::ruleText(ReTokenValue* out)
{
    const int c = peek(0);
    if (c < 0)
        return ReToken::End;
    if (atLineStart_) {
        uint32_t k = 0;
        while (isBlank(peek(k)))
            ++k;
        const int d = peek(k);
        if (d == '\n' || (d == '\r' && peek(k + 1) == '\n')) {
            consume(k + (d == '\n' ? 1 : 2));
            ++lineNumber_;
            return kIgnored;
        }
        if (d == '^') {
            consume(k + 1);
            return ReToken::Caret;
        }
        if (k > 0) {
            consume(k);
            return kIgnored;
        }
    }
    switch (c) {
    case '"':
        consume(1);
        condition_ = Condition::Quoted;
        return ReToken::Quote;
    case '{':
        if (isDigit(peek(1))) {
            consume(1);
            condition_ = Condition::RepeatCount;
            return ReToken::RepeatOpen;
        }
        if (isNameStart(peek(1)))
            return braceName(out);
        consume(1);
        return ReToken::LBrace;
    case '$': {
        const int d = peek(1);
        const bool atLineEnd = isBlank(d) || d == '\n' || (d == '\r' && peek(2) == '\n');
        consume(1);
        if (atLineEnd)
            return ReToken::Dollar;
        out->number = c;
        return ReToken::Char;
    }
    case '[': {
        const int d = peek(1);
        uint32_t n = 0;
        int32_t v = 0;
        if (d >= 0 && d != '\n' && (d != '\\' || matchEscape(1, &n, &v)))
            return bracket(out);
        break;
    }
    case '/': consume(1); return ReToken::Slash;
    case '|': consume(1); return ReToken::Bar;
    case '*': consume(1); return ReToken::Star;
    case '+': consume(1); return ReToken::Plus;
    case '?': consume(1); return ReToken::Question;
    case '.': consume(1); return ReToken::Dot;
    case '(': consume(1); return ReToken::LParen;
    case ')': consume(1); return ReToken::RParen;
    case '}': consume(1); return ReToken::RBrace;
    case '\n': consume(1); return kIgnored;
    case '\\': {
        if (peek(1) == '\n') {
            LexerError(relex_error::kIllegalEscape);
            consume(1);
            out->number = '\\';
            return ReToken::Char;
        }
        uint32_t n = 0;
        int32_t v = 0;
        if (matchEscape(0, &n, &v)) {
            consume(n);
            return charOrNul(v, out);
        }
        break;
    }
    default: break;
    }
    consume(1);
    out->number = c;
    return ReToken::Char;
}

ReToken KV_AS_yyFlexLexer::quoted(ReTokenValue* out)
{
    const int c = peek(0);
    if (c < 0)
        return ReToken::End;
    if (c == '"') {
        consume(1);
        condition_ = Condition::RuleText;
        return ReToken::Quote;
    }
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
        LexerError(relex_error::kMissingQuote);
        consume(c == '\n' ? 1 : 2);
        ++lineNumber_;
        condition_ = Condition::RuleText;
        return ReToken::Quote;
    }
    uint32_t n = 0;
    int32_t v = 0;
    if (c == '\\' && matchEscape(0, &n, &v)) {
        consume(n);
        return charOrNul(v, out);
    }
    consume(1);
    out->number = c;
    return ReToken::Char;
}

ReToken KV_AS_yyFlexLexer::repeatCount(ReTokenValue* out)
{
    const int c = peek(0);
    if (c < 0)
        return ReToken::End;
    if (isDigit(c)) {
        // A count too large for 32 bits reads as -1, which every
        // repetition form refuses.
        int64_t v = 0;
        uint32_t n = 0;
        while (isDigit(peek(n))) {
            if (v <= INT32_MAX)
                v = v * 10 + (peek(n) - '0');
            ++n;
        }
        consume(n);
        out->number = v > INT32_MAX ? -1 : int32_t(v);
        return ReToken::Number;
    }
    if (c == ',') {
        consume(1);
        return ReToken::Comma;
    }
    condition_ = Condition::RuleText;
    if (c == '}') {
        consume(1);
        return ReToken::RepeatClose;
    }
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
        LexerError(relex_error::kMissingBrace);
        consume(c == '\n' ? 1 : 2);
        ++lineNumber_;
        return ReToken::RBrace;
    }
    LexerError(relex_error::kBadCharInBraces);
    consume(1);
    return ReToken::RBrace;
}

ReToken KV_AS_yyFlexLexer::caretAtLineStart()
{
    const int c = peek(0);
    if (c < 0)
        return ReToken::End;
    consume(1);
    if (c != '^')
        return kIgnored;
    condition_ = Condition::RuleText;
    return ReToken::Caret;
}

ReToken KV_AS_yyFlexLexer::nextToken(ReTokenValue* value)
{
    ReTokenValue scratch;
    ReTokenValue* out = value ? value : &scratch;
    *out = ReTokenValue{};
    for (;;) {
        ReToken t = ReToken::End;
        switch (condition_) {
        case Condition::RuleText: t = ruleText(out); break;
        case Condition::Quoted: t = quoted(out); break;
        case Condition::RepeatCount: t = repeatCount(out); break;
        case Condition::ClassStart:
        case Condition::ClassBody: t = classItem(out); break;
        case Condition::CaretAtLineStart: t = caretAtLineStart(); break;
        }
        if (t == kIgnored)
            continue;
        if (t == ReToken::End)
            restart();
        return t;
    }
}

void ReLex::setInput(const char* text, uint32_t caseFlag)
{
    cursor_ = text;
    end_ = text + std::strlen(text);
    caseFlag_ = caseFlag;
    errorCount_ = 0;
    errorTexts_.clear();
    classKeyPrefix_ = bothCasesMode_ && caseFlag ? '\x01' : 0;
    restart();
}

int32_t ReLex::LexerInput(char* buffer, int32_t maxSize)
{
    if (!cursor_ || maxSize < 1)
        return 0;
    const ptrdiff_t left = end_ - cursor_;
    const int32_t n = left < maxSize - 1 ? int32_t(left) : maxSize - 1;
    std::memcpy(buffer, cursor_, size_t(n));
    buffer[n] = '\0';
    cursor_ += n;
    return n;
}

void ReLex::LexerOutput(const char*, int32_t)
{
    // Text that no rule consumes is dropped.
}

void ReLex::LexerError(const char* message)
{
    ++errorCount_;
    try {
        errorTexts_.emplace_back(message ? message : "");
    } catch (const std::bad_alloc&) {
        // Only tests read the texts; the count is what matters.
    }
}
