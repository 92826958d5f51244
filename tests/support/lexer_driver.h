// Test driver of the two automata of a filter set: builds them from parsed
// expressions and runs a lexer the way the scan section does.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "expr/QxExpTree.h"
#include "engine/qx_core_RegExprMgr_makeDFATables.h"

struct LexerHit {
    uint32_t offset, length, id;
    auto operator<=>(const LexerHit&) const = default;
};

// Every report of the lexer over the text, restarting at the first match
// + 1 as the scan section does; a state with accept records stands for each
// of their ids, else the reported rule (built-in rules 1 to 3 left out).
// Ids are the rule numbers plus idBase.
std::set<LexerHit> qxtest_RunLexer(const QxLexer& lexer, std::string_view text, uint32_t idBase = 0);

struct FilterExpression {
    std::string text;
    bool caseSensitive = false;
};

// Trees, their manager and the two lexers, as a compiled filter set holds
// them (default separators, nearness 5, occurrence 2).
class TestFilterSet {
public:
    TestFilterSet() = default;
    TestFilterSet(const TestFilterSet&) = delete;
    TestFilterSet& operator=(const TestFilterSet&) = delete;
    ~TestFilterSet();

    // Parses the expressions (false when one is refused) and collects every
    // node that has a pattern.
    bool add(const std::vector<FilterExpression>& expressions, const QxSynonymList* synonyms = nullptr);
    // Runs the DFA build; its result.
    signed char build();
    // Hits of both automata over the text: case-insensitive ids, and
    // case-sensitive ones above the case-insensitive highId.
    std::set<LexerHit> scan(std::string_view text) const;

    std::vector<QxExpTree*> trees;
    QxRegExprMgr mgr{};
    QxLexer* cis = nullptr;
    QxLexer* cs = nullptr;
    _QxDFAScanOption option{QX_DFA_NOT_BUILT, 0};
};

// The pattern id of the first node whose stored pattern is `pattern`.
uint32_t qxtest_PatternId(const TestFilterSet& set, const std::string& pattern, bool caseSensitive);
