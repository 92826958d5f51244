/*
 * Reads one pattern by recursive descent and builds its automaton fragment on the way, without a
 * syntax tree. parsePatternRule checks the context and runs a fresh RuleParser, whose methods nest
 * from rule through alternation and series down to singleton and postfix, handing fragments back
 * by entry state. token_ is one token of lookahead: a method starts on the first token of its
 * construct and leaves token_ just past the last. Lengths and trailing-context flags travel in the
 * shared context and are reset per pattern. Hard errors unwind as ParseStop; others are only
 * reported to the scanner and parsing goes on.
 */
#include "kvaslex/PatternParser.h"

#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"
#include "kvaslex/LexSymbolTables.h"
#include "kvaslex/NFA_Machine.h"
#include "kvaslex/ReLex.h"

namespace {

bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isLetter(int c) { return isUpper(c) || isLower(c); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Flips bit 0x20, so 'A' (0x41) and 'a' (0x61) swap. It holds only for letters: '[' (0x5B) would
// turn into '{' (0x7B), so callers test isLetter or isUpper first.
int otherCase(int c) { return c ^ 0x20; }

// Members (ASCII, never NUL) of a class token; upper-case letters read as
// lower case when foldUpper.
bool inClassToken(ReToken t, int c, bool foldUpper)
{
    // The negated tokens are complements within 1 to 127, the range addClassToken tries, so bytes
    // from 128 up belong neither to a token's class nor to its opposite.
    const bool alnum = isLetter(c) || isDigit(c);
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool graph = c > ' ' && c < 127;
    switch (t) {
    case ReToken::ClassAlnum: return alnum;
    case ReToken::ClassAlpha: return isLetter(c);
    case ReToken::ClassBlank: return c == ' ' || c == '\t';
    case ReToken::ClassCntrl: return c < ' ' || c == 127;
    case ReToken::ClassDigit: return isDigit(c);
    case ReToken::ClassGraph: return graph;
    case ReToken::ClassLower: return isLower(c);
    case ReToken::ClassPrint: return graph || c == ' ';
    case ReToken::ClassPunct: return graph && !alnum;
    case ReToken::ClassSpace: return space;
    // Single letters are stored in lower case when folding, so the upper-case class has to stand
    // for those same letters.
    case ReToken::ClassUpper: return foldUpper ? isLower(c) : isUpper(c);
    case ReToken::ClassXdigit: return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case ReToken::ClassWord: return alnum || c == '_';
    case ReToken::ClassNonWord: return !(alnum || c == '_');
    case ReToken::ClassNonSpace: return !space;
    case ReToken::ClassNonDigit: return !isDigit(c);
    default: return false;
    }
}

// Relies on the class tokens standing together in ReToken. One placed outside this span would end
// in parseBracket's syntax error.
bool isClassToken(ReToken t)
{
    return t >= ReToken::ClassAlnum && t <= ReToken::ClassNonDigit;
}

// Thrown to leave the nested parse calls at once. A negative result asks parsePatternRule for
// syntax-error recovery; zero or more is returned to its caller unchanged.
struct ParseStop {
    int32_t result;
};

// Lives for one pattern, so depth_ starts at zero and needs no repair when a ParseStop skips the
// matching pop calls. The references are bound from context pointers, which must not be null.
class RuleParser {
public:
    explicit RuleParser(PatternParseContext& ctx)
        : ctx_(ctx), nfa_(*ctx.machine), lex_(*ctx.lexer), classes_(*ctx.classes), equivalence_(*ctx.equivalence)
    {
    }

    void parsePattern();

private:
    int32_t parseRule();
    int32_t parseRe();
    int32_t parseSeries();
    int32_t parseSingleton();
    int32_t parsePostfix(int32_t m);
    int32_t parseRepeat(int32_t m);
    int32_t parseBracket();
    int32_t parseString();
    int32_t anyCharacter();
    int32_t reusedClass(int32_t cls);
    int32_t characterMachine(int c);
    void addMember(int c);
    void addRange(int first, int last);
    void addClassToken(ReToken t);
    void markFaulty(int32_t cls);
    int32_t classState(int32_t cls);

    // Overwrites value_ as well, so a token's number or text has to be used or copied before the
    // next call.
    void advance() { token_ = lex_.nextToken(&value_); }
    [[noreturn]] void syntaxError() { throw ParseStop{-1}; }
    // Bounds the recursion as well as the symbol count. parsePattern takes 2 and each directly
    // nested "(" one more, so without a "^" 198 of them reach the limit of 200 and the 199th stops
    // the parse.
    void push(int32_t n)
    {
        depth_ += n;
        if (depth_ > kParseStackSize) {
            lex_.reportError(relex_error::kStackOverflow);
            throw ParseStop{kParseStackOverflow};
        }
    }
    void pop(int32_t n) { depth_ -= n; }
    // Also depends on the scanner's case flag. folding() requires bothCasesMode to be off, so the
    // two never hold together.
    bool bothCases() const { return ctx_.bothCasesMode && lex_.caseFlag(); }
    bool folding() const { return ctx_.foldMode && !ctx_.bothCasesMode; }
    static bool startsSingleton(ReToken t)
    {
        return t == ReToken::Char || t == ReToken::Dot || t == ReToken::OpenBracket || t == ReToken::ReusedClass ||
               t == ReToken::Quote || t == ReToken::LParen;
    }

    PatternParseContext& ctx_;
    NFA_Machine& nfa_;
    ReLex& lex_;
    CharClassTable& classes_;
    EquivalenceClasses& equivalence_;
    ReToken token_ = ReToken::End;
    ReTokenValue value_;
    int32_t depth_ = 0;
};

// Joins the rule to the entry machines as its last step. A ParseStop therefore leaves states that
// were not joined to an entry, while a pattern with a merely reported error, such as a backward
// range, is still joined.
void RuleParser::parsePattern()
{
    // Rule set-up.
    ctx_.currentClass = 0;
    ctx_.trailingContext = 0;
    ctx_.variableTrailRule = 0;
    ctx_.variableLength = 0;
    ctx_.headCount = 0;
    ctx_.trailCount = 0;
    ctx_.ruleLength = 0;
    nfa_.setCurrentStateKind(NFA_Machine::kNormalState);
    // newRule returns 0 above 8191 although it makes the rule, so failure is read from an
    // unchanged rule count instead.
    const uint32_t before = nfa_.ruleCount();
    nfa_.newRule();
    if (nfa_.ruleCount() == before) {
        lex_.reportError(relex_error::kOutOfMemory);
        throw ParseStop{kParseRecoveryFailed};
    }
    push(2);
    advance();
    bool caret = false;
    if (token_ == ReToken::Caret) {
        caret = true;
        push(1);
        advance();
    }
    int32_t m = parseRule();
    // parseRule stops at a token it cannot use, such as an unmatched ")" or a second "/"; anything
    // left over is an error.
    if (token_ != ReToken::End)
        syntaxError();

    const int32_t rule = static_cast<int32_t>(nfa_.ruleCount());
    m = nfa_.finishRule(m, rule, ctx_.variableTrailRule, ctx_.headCount, ctx_.trailCount);
    StartConditionTable& sc = *ctx_.startConditions;
    for (uint32_t i = 1; i <= sc.count(); ++i) {
        if (sc.isExclusive(i))
            continue;
        // A caret rule joins the line-start entry alone, any other rule the normal entry alone.
        // entry is a reference, so the new branch goes back into the table.
        int32_t& entry = caret ? sc.lineStartEntry(i) : sc.normalEntry(i);
        entry = nfa_.makeBranch(entry, m);
    }
    if (caret)
        ctx_.bolNeeded = 1;
}

int32_t RuleParser::parseRule()
{
    int32_t m = parseRe();
    if (token_ == ReToken::Slash) {
        // head := re "/"
        if (ctx_.trailingContext)
            lex_.reportError(relex_error::kTrailingTwice);
        else
            ctx_.trailingContext = 1;
        if (ctx_.variableLength)
            ctx_.variableLength = 0;
        else
            ctx_.headCount = ctx_.ruleLength;
        ctx_.ruleLength = 0;
        // Set before the trail is parsed, so that its states are made with the trailing kind.
        nfa_.setCurrentStateKind(NFA_Machine::kTrailingState);
        const int32_t head = m;
        push(1);
        advance();
        int32_t trail = parseRe();
        pop(1);
        // A "$" here would be a second trailing context. The trail is dropped and the head alone
        // returned, with the error on record.
        if (token_ == ReToken::Dollar) {
            lex_.reportError(relex_error::kTrailingTwice);
            advance();
            return head;
        }
        // The trail has to end in an epsilon state. It is added while the current kind is still
        // trailing, before the switch back to normal.
        if (trail && nfa_.transitionSymbol(nfa_.finalState(trail)) != NFA_Machine::kEpsilon)
            trail = nfa_.linkMachines(trail, nfa_.makeState(NFA_Machine::kEpsilon));
        nfa_.markBeginningAsNormal(trail);
        nfa_.setCurrentStateKind(NFA_Machine::kNormalState);
        int32_t h = head;
        if (ctx_.variableLength && ctx_.headCount == 0) {
            h = nfa_.addAccept(h, static_cast<int32_t>(nfa_.ruleCount()));
            ctx_.variableTrailRule = 1;
        }
        return nfa_.linkMachines(h, trail);
    }
    if (token_ == ReToken::Dollar) {
        advance();
        ctx_.headCount = 0;
        ctx_.trailCount = 1;
        ctx_.variableLength = 0;
        nfa_.setCurrentStateKind(NFA_Machine::kTrailingState);
        if (ctx_.trailingContext) {
            lex_.reportError(relex_error::kTrailingTwice);
            m = nfa_.makeState(NFA_Machine::kEpsilon);
        }
        ctx_.trailingContext = 1;
        return m;
    }
    if (ctx_.trailingContext && ctx_.variableLength && ctx_.headCount == 0)
        ctx_.variableTrailRule = 1;
    return m;
}

int32_t RuleParser::parseRe()
{
    int32_t m = parseSeries();
    while (token_ == ReToken::Bar) {
        push(2);
        advance();
        const int32_t s = parseSeries();
        pop(2);
        // Variable even when both sides are equally long: "ab|cd" has added 4 to ruleLength, the
        // sum of its sides, which is not the length of a match.
        ctx_.variableLength = 1;
        m = nfa_.makeOr(m, s);
    }
    return m;
}

int32_t RuleParser::parseSeries()
{
    // Called without a test, so an empty pattern, "a|" and "()" are syntax errors rather than
    // empty machines.
    int32_t m = parseSingleton();
    while (startsSingleton(token_)) {
        push(1);
        const int32_t s = parseSingleton();
        pop(1);
        m = nfa_.linkMachines(m, s);
    }
    return m;
}

int32_t RuleParser::parseSingleton()
{
    int32_t m = 0;
    switch (token_) {
    case ReToken::Char:
        ++ctx_.ruleLength;
        m = characterMachine(value_.number);
        advance();
        break;
    case ReToken::Dot:
        m = anyCharacter();
        advance();
        break;
    case ReToken::OpenBracket:
        m = parseBracket();
        break;
    case ReToken::ReusedClass:
        m = reusedClass(value_.number);
        advance();
        break;
    case ReToken::Quote:
        m = parseString();
        break;
    case ReToken::LParen:
        push(1);
        advance();
        m = parseRe();
        if (token_ != ReToken::RParen)
            syntaxError();
        pop(1);
        advance();
        break;
    default: syntaxError();
    }
    // Postfix operators bind to what this call has just read: in "ab*" only the b repeats, in
    // "(ab)*" the whole group.
    return parsePostfix(m);
}

// Operators apply from left to right: "a+?" becomes makeOptional around makePositiveClosure.
int32_t RuleParser::parsePostfix(int32_t m)
{
    for (;;) {
        switch (token_) {
        case ReToken::Star:
            m = nfa_.makeClosure(m);
            break;
        case ReToken::Plus:
            m = nfa_.makePositiveClosure(m);
            break;
        case ReToken::Question:
            m = nfa_.makeOptional(m);
            break;
        case ReToken::RepeatOpen:
            m = parseRepeat(m);
            // parseRepeat has already set variableLength and moved past its closing token; a
            // further advance would swallow the token after it.
            continue;
        default: return m;
        }
        ctx_.variableLength = 1;
        advance();
    }
}

// Handles {n}, {n,} and {n,m}. A bad bound is only reported: the fragment s comes back unrepeated
// and reading goes on after the closing token.
int32_t RuleParser::parseRepeat(int32_t s)
{
    advance();
    if (token_ != ReToken::Number)
        syntaxError();
    const int32_t n = value_.number;
    advance();
    int32_t m = s;
    if (token_ == ReToken::Comma) {
        advance();
        if (token_ == ReToken::Number) {
            const int32_t high = value_.number;
            advance();
            if (token_ != ReToken::RepeatClose)
                syntaxError();
            ctx_.variableLength = 1;
            // makeRepeat gets a lower bound of at least 1, so {0,5} is built as an optional 1 to
            // 5. {0,0} and {3,2} fail both tests and are reported.
            if (n == 0 && high > 0)
                m = nfa_.makeOptional(nfa_.makeRepeat(s, 1, high));
            else if (n > 0 && high >= n)
                m = nfa_.makeRepeat(s, n, high);
            else
                lex_.reportError(relex_error::kBadIteration);
        } else if (token_ == ReToken::RepeatClose) {
            ctx_.variableLength = 1;
            if (n == 0)
                m = nfa_.makeClosure(s);
            else if (n > 0)
                m = nfa_.makeRepeat(s, n, -1);
            else
                lex_.reportError(relex_error::kIterationNonNegative);
        } else {
            syntaxError();
        }
    } else if (token_ == ReToken::RepeatClose) {
        // Even an exact count is flagged variable, because the copies add nothing to ruleLength:
        // "a{3}" matches 3 characters but has counted 1.
        ctx_.variableLength = 1;
        // s itself serves as the first of the n, so "a{3}" asks for 2 copies. They are made before
        // s is linked to anything.
        if (n > 0)
            m = nfa_.linkMachines(s, nfa_.copySingle(s, n - 1));
        else
            lex_.reportError(relex_error::kIterationPositive);
    } else {
        syntaxError();
    }
    advance();
    return m;
}

// cls must be above 0, since symbol 0 is a byte and not a class. Whatever its size, a class
// matches one byte and so adds 1 to ruleLength.
int32_t RuleParser::classState(int32_t cls)
{
    ++ctx_.ruleLength;
    return nfa_.makeState(-cls);
}

int32_t RuleParser::anyCharacter()
{
    if (!ctx_.anyClassMade) {
        const int32_t c = classes_.newClass();
        // Without a class, 0 (no machine) goes up and the error stays on record. anyClassMade is
        // still 0, so a later "." tries again.
        if (c < 0) {
            lex_.reportError(relex_error::kOutOfMemory);
            return 0;
        }
        classes_.addChar(c, '\n');
        // Negating before the members are read does no harm to the equivalence classes: a set and
        // its complement divide the bytes alike, here line feed against the rest.
        classes_.negate(c);
        const uint8_t* members = nullptr;
        const uint32_t n = classes_.getChars(c, &members);
        equivalence_.addClassChars(members, n);
        ctx_.anyClass = c;
        ctx_.anyClassMade = 1;
    }
    return classState(ctx_.anyClass);
}

int32_t RuleParser::reusedClass(int32_t cls)
{
    // A reused class arrives as a number and skips parseBracket, so its earlier error has to be
    // raised from this record.
    if (cls > 0 && size_t(cls) < ctx_.faultyClasses.size() && ctx_.faultyClasses[cls])
        lex_.reportError(relex_error::kBadCharacterClass);
    return classState(cls);
}

void RuleParser::markFaulty(int32_t cls)
{
    if (cls <= 0)
        return;
    // The vector grows only when a class is marked, so an index past its end means no recorded
    // fault; reusedClass tests the size for that reason.
    if (ctx_.faultyClasses.size() <= size_t(cls))
        ctx_.faultyClasses.resize(size_t(cls) + 1, 0);
    ctx_.faultyClasses[cls] = 1;
}

int32_t RuleParser::parseBracket()
{
    const int32_t cls = classes_.newClass();
    if (cls < 0) {
        lex_.reportError(relex_error::kOutOfMemory);
        syntaxError();
    }
    // value_ still belongs to the opening token here. The text is installed before the members are
    // read, so a bracket that fails later is installed too, and both error paths below have to
    // mark it.
    if (value_.text)
        ctx_.symbols->installClassText(value_.text, cls);
    ctx_.currentClass = cls;
    const uint32_t errorsBefore = lex_.errorCount();
    try {
        push(1);
        advance();
        bool negated = false;
        if (token_ == ReToken::Caret) {
            negated = true;
            advance();
        }
        for (;;) {
            if (token_ == ReToken::Char) {
                const int first = value_.number;
                advance();
                if (token_ == ReToken::RangeDash) {
                    advance();
                    if (token_ != ReToken::Char)
                        syntaxError();
                    addRange(first, value_.number);
                    advance();
                } else {
                    addMember(first);
                }
            } else if (isClassToken(token_)) {
                addClassToken(token_);
                advance();
            } else if (token_ == ReToken::CloseBracket) {
                break;
            } else {
                syntaxError();
            }
        }
        if (negated)
            classes_.negate(cls);
    } catch (const ParseStop&) {
        markFaulty(cls);
        throw;
    }
    // addRange reports a backward range without throwing, so a risen error count is what reveals
    // it.
    if (lex_.errorCount() != errorsBefore)
        markFaulty(cls);
    pop(1);
    classes_.sortChars(cls);
    const uint8_t* members = nullptr;
    const uint32_t n = classes_.getChars(cls, &members);
    equivalence_.addClassChars(members, n);
    const int32_t m = classState(cls);
    advance();  // past the "]", only now: the next token belongs to the rule
    return m;
}

int32_t RuleParser::parseString()
{
    push(2);
    advance();
    // Starting from an epsilon state gives an empty quoted string a machine too, with nothing
    // added to ruleLength.
    int32_t m = nfa_.makeState(NFA_Machine::kEpsilon);
    while (token_ == ReToken::Char) {
        // Counted like characters outside quotes: a fixed head's length
        // includes its quoted part.
        ++ctx_.ruleLength;
        m = nfa_.linkMachines(m, characterMachine(value_.number));
        advance();
    }
    if (token_ != ReToken::Quote)
        syntaxError();
    pop(2);
    advance();
    return m;
}

int32_t RuleParser::characterMachine(int c)
{
    // With both cases on, 'a' becomes a choice of 'a' or 'A'. With folding, 'A' is made as 'a' and
    // lower-case letters stay as they are.
    if (bothCases() && isLetter(c)) {
        const int32_t other = nfa_.makeState(otherCase(c));
        const int32_t self = nfa_.makeState(c);
        return nfa_.makeOr(self, other);
    }
    if (folding() && isUpper(c))
        c = otherCase(c);
    return nfa_.makeState(c);
}

void RuleParser::addMember(int c)
{
    const int32_t cls = ctx_.currentClass;
    if (bothCases() && isLetter(c)) {
        // Clearing and setting bit 0x20 gives both cases whichever came in: 'q' and 'Q' each add
        // 'Q' and 'q'.
        classes_.addChar(cls, static_cast<uint8_t>(c & ~0x20));
        classes_.addChar(cls, static_cast<uint8_t>(c | 0x20));
        return;
    }
    if (folding() && isUpper(c))
        c = otherCase(c);
    classes_.addChar(cls, static_cast<uint8_t>(c));
}

void RuleParser::addRange(int first, int last)
{
    // Bounds are compared as written. Z-a runs from 90 to 97, whereas folding its ends first would
    // make it 122 to 97, a backward range.
    if (first > last) {
        lex_.reportError(relex_error::kNegativeRange);
        return;
    }
    const bool bothLetters = bothCases() || folding();
    // The int counter lets a range end at 255; a byte-wide one would wrap to 0 and never stop.
    for (int c = first; c <= last; ++c) {
        if (bothLetters && isLetter(c))
            classes_.addChar(ctx_.currentClass, static_cast<uint8_t>(otherCase(c)));
        classes_.addChar(ctx_.currentClass, static_cast<uint8_t>(c));
    }
}

void RuleParser::addClassToken(ReToken t)
{
    const bool foldUpper = folding();
    for (int c = 1; c < 128; ++c)
        if (inClassToken(t, c, foldUpper))
            classes_.addChar(ctx_.currentClass, static_cast<uint8_t>(c));
}

}  // namespace

int32_t parsePatternRule(PatternParseContext& context)
{
    // Nothing is reported here, as the scanner may itself be the null pointer; the result is the
    // only sign.
    if (!context.lexer || !context.machine || !context.classes || !context.equivalence || !context.startConditions ||
        !context.symbols)
        return kParseRecoveryFailed;
    RuleParser parser(context);
    try {
        parser.parsePattern();
        return kParseAccepted;
    } catch (const ParseStop& stop) {
        // These failures were reported where they were thrown, so the general messages below are
        // skipped.
        if (stop.result >= 0)
            return stop.result;
    }
    // Recovery drops the rest of the pattern (the next one starts from a
    // fresh buffer) and reduces the rule line to the error rule.
    context.lexer->reportError(relex_error::kSyntaxError);
    context.lexer->reportError(relex_error::kUnrecognizedRule);
    return kParseAccepted;
}
