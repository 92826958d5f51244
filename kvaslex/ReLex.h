// Scanner of the pattern dialect. It reads one pattern (one line, printable
// ASCII after escaping) from memory and splits it into tokens under six
// conditions: rule text, quoted string, repeat count, class start, class
// body and caret at line start. Longest match wins, the earlier row on a
// tie. Every error goes through LexerError and is counted there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CharClassTable;
class LexSymbolTables;

enum class ReToken : int32_t {
    End = 0,
    Char,    // value: the byte
    Number,  // value: the count, -1 when it does not fit
    Caret,
    Quote,
    Dollar,
    Slash,
    Bar,
    Star,
    Plus,
    Question,
    Dot,
    LParen,
    RParen,
    LBrace,  // "{" and "}" of rule text belong to no production
    RBrace,
    OpenBracket,  // text: the bracket's key, null when it is not to be kept
    CloseBracket,
    RangeDash,
    Comma,
    RepeatOpen,
    RepeatClose,
    ReusedClass,  // value: the class recorded for the same bracket text
    ClassAlnum,
    ClassAlpha,
    ClassBlank,
    ClassCntrl,
    ClassDigit,
    ClassGraph,
    ClassLower,
    ClassPrint,
    ClassPunct,
    ClassSpace,
    ClassUpper,
    ClassXdigit,
    ClassWord,
    ClassNonWord,
    ClassNonSpace,
    ClassNonDigit,
    NulChar,  // an escape of value 0: patterns may not name NUL
};

struct ReTokenValue {
    int32_t number = 0;
    const char* text = nullptr;
};

// The error texts, exactly as reported.
namespace relex_error {
inline constexpr char kInputLineTooLong[] = "Input line too long";
inline constexpr char kBadCharacterClass[] = "bad character class";
inline constexpr char kUndefinedDefinition[] = "undefined definition {%.200s}";
inline constexpr char kIllegalEscape[] = "illegal escape seqence";
inline constexpr char kMissingQuote[] = "missing quote";
inline constexpr char kBadClassExpression[] = "bad character class expression: %s";
inline constexpr char kBadCharInBraces[] = "bad character inside {}'s";
inline constexpr char kMissingBrace[] = "missing }";
inline constexpr char kUnrecognizedRule[] = "unrecognized rule";
inline constexpr char kTrailingTwice[] = "trailing context used twice";
inline constexpr char kBadIteration[] = "bad iteration values";
inline constexpr char kIterationNonNegative[] = "iteration value must be zero or positive";
inline constexpr char kIterationPositive[] = "iteration value must be positive";
inline constexpr char kNegativeRange[] = "negative range in character class";
inline constexpr char kSyntaxError[] = "syntax error";
inline constexpr char kStackOverflow[] = "parser stack overflow";
// Faults of the reader itself (memory, state limit); they fail the pattern.
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kTooManyStates[] = "too many states";
}  // namespace relex_error

class KV_AS_yyFlexLexer {
public:
    static constexpr uint32_t kBufferSize = 16384;
    static constexpr uint32_t kTextBufferSize = 1024;

    KV_AS_yyFlexLexer() = default;
    virtual ~KV_AS_yyFlexLexer();
    KV_AS_yyFlexLexer(const KV_AS_yyFlexLexer&) = delete;
    KV_AS_yyFlexLexer& operator=(const KV_AS_yyFlexLexer&) = delete;

    // Next token; its value goes to *value.
    ReToken nextToken(ReTokenValue* value);
    // Empty buffer, line start, rule-text condition.
    void restart();
    void setTables(LexSymbolTables* symbols, CharClassTable* classes);
    int32_t lineNumber() const { return lineNumber_; }

protected:
    virtual int32_t LexerInput(char* buffer, int32_t maxSize) = 0;
    virtual void LexerOutput(const char* text, int32_t length) = 0;
    virtual void LexerError(const char* message) = 0;

    // Bracket keys carry this in front when nonzero, so that texts read
    // under different case rules are never taken for one another.
    char classKeyPrefix_ = 0;

private:
    enum class Condition { RuleText, Quoted, RepeatCount, ClassStart, ClassBody, CaretAtLineStart };
    // One token of the class conditions at offset at.
    struct ClassLex {
        ReToken token;
        int32_t value;
        uint32_t length;
        bool toBody;   // enters (or stays in) class body
        bool ignored;  // a line feed in class start
        const char* error;
    };
    static constexpr ReToken kIgnored = static_cast<ReToken>(-1);

    int peek(uint32_t k);
    void consume(uint32_t n);
    bool fill();
    bool pushBack(const char* text, uint32_t n);
    bool matchEscape(uint32_t at, uint32_t* length, int32_t* value);
    uint32_t matchClassName(uint32_t at);
    ClassLex lexClass(uint32_t at, bool classStart);
    ReToken charOrNul(int32_t value, ReTokenValue* out);
    ReToken ruleText(ReTokenValue* out);
    ReToken quoted(ReTokenValue* out);
    ReToken repeatCount(ReTokenValue* out);
    ReToken classItem(ReTokenValue* out);
    ReToken caretAtLineStart();
    ReToken bracket(ReTokenValue* out);
    ReToken braceName(ReTokenValue* out);

    LexSymbolTables* symbols_ = nullptr;
    CharClassTable* classes_ = nullptr;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t pos_ = 0;
    size_t length_ = 0;
    bool inputDone_ = false;
    bool atLineStart_ = true;
    Condition condition_ = Condition::RuleText;
    int32_t lineNumber_ = 1;
    char classText_[kTextBufferSize + 2] = {};
    char nameBuffer_[kTextBufferSize] = {};
};

class ReLex : public KV_AS_yyFlexLexer {
public:
    ReLex() = default;
    ~ReLex() override = default;

    // Points the scanner at text (NUL-terminated) and clears the error count.
    void setInput(const char* text, uint32_t caseFlag);
    // Both-cases mode of the machine: patterns flagged by caseFlag read
    // letters in both cases.
    void setBothCasesMode(uint32_t on) { bothCasesMode_ = on; }
    uint32_t caseFlag() const { return caseFlag_; }
    uint32_t errorCount() const { return errorCount_; }
    // Errors found by the grammar go through the same hook.
    void reportError(const char* message) { LexerError(message); }

    // Tests only: the texts of the errors of the current pattern.
    const std::vector<std::string>& errorTexts() const { return errorTexts_; }

protected:
    int32_t LexerInput(char* buffer, int32_t maxSize) override;
    void LexerOutput(const char* text, int32_t length) override;
    void LexerError(const char* message) override;

private:
    const char* cursor_ = nullptr;
    const char* end_ = nullptr;
    uint32_t caseFlag_ = 0;
    uint32_t errorCount_ = 0;
    uint32_t bothCasesMode_ = 0;
    std::vector<std::string> errorTexts_;
};
