/*
 * Turns filter expressions into two automata and collects what they report as one set of hits.
 * add() parses each expression into a tree and registers its patterns with the shared manager,
 * build() makes the tables from that manager, and scan() runs each lexer there is over the text.
 * Matches arrive through a callback that writes into the set of the current run.
 */
#include "support/lexer_driver.h"

#include <cstring>

#include "kvaslex/DFA_Scan.h"

namespace {
struct ScanContext {
    const QxLexer* lexer;
    uint32_t idBase;
    std::set<LexerHit>* hits;
};

int OnMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context, uint32_t)
{
    auto* ctx = static_cast<ScanContext*>(context);
    // The id list ends with a 0. One match in such a state gives a hit for each id, and the
    // reported rule is then not used.
    if (const uint32_t* ids = qx_core_Lexer_findExtraPatterns(ctx->lexer, state)) {
        for (; *ids; ++ids)
            ctx->hits->insert({offset, length, *ids + ctx->idBase});
    } else if (rule >= 4) {
        ctx->hits->insert({offset, length, rule + ctx->idBase});
    }
    return 0;
}
}  // namespace

std::set<LexerHit> qxtest_RunLexer(const QxLexer& lexer, std::string_view text, uint32_t idBase)
{
    std::set<LexerHit> hits;
    if (!lexer.tables.pAcceptTable)
        return hits;
    ScanContext ctx{&lexer, idBase, &hits};
    uint64_t p = 0;
    // The <= gives an empty text one scan as well. Restarts may report a match again, which the
    // set keeps once.
    while (p <= text.size()) {
        int32_t r = DFA_Scan(0, 0, &lexer.tables, text.data(), p, text.size(), OnMatch, &ctx, 0);
        if (r < 0)
            break;
        p = uint64_t(r) + 1;
    }
    return hits;
}

TestFilterSet::~TestFilterSet()
{
    // The manager's records point at the trees and their nodes, so the trees are freed last.
    qx_core_RegExprMgr_free(&mgr);
    qx_core_Lexer_free(cis);
    qx_core_Lexer_free(cs);
    for (QxExpTree* t : trees)
        qx_ExpTree_Free(t);
}

bool TestFilterSet::add(const std::vector<FilterExpression>& expressions, const QxSynonymList* synonyms)
{
    if (!mgr.records && !qx_core_RegExprMgr_init(&mgr))
        return false;
    for (const FilterExpression& e : expressions) {
        QxExpTree* t = qx_ExpTree_Parse(e.text.c_str(), uint32_t(e.text.size()), nullptr, 5, 2, synonyms,
                                        e.caseSensitive ? 1 : 0);
        if (!t)
            return false;
        // Stored before its patterns are registered, so the destructor frees the tree even when a
        // registration fails.
        trees.push_back(t);
        for (uint32_t i = 0; i < t->count; ++i) {
            if (t->nodes[i].pattern && !qx_core_RegExprMgr_addPattern(&mgr, t, &t->nodes[i]))
                return false;
        }
    }
    return true;
}

signed char TestFilterSet::build()
{
    if (!cis)
        cis = qx_core_Lexer_alloc();
    if (!cs)
        cs = qx_core_Lexer_alloc();
    if (!cis || !cs || (!mgr.records && !qx_core_RegExprMgr_init(&mgr)))
        return 0;
    return qx_core_RegExprMgr_makeDFATables(&mgr, cis, cs, &option);
}

std::set<LexerHit> TestFilterSet::scan(std::string_view text) const
{
    std::set<LexerHit> hits;
    if (cis)
        hits = qxtest_RunLexer(*cis, text);
    if (cs) {
        // With a highId of 10, rule 4 of this lexer becomes id 14.
        std::set<LexerHit> more = qxtest_RunLexer(*cs, text, uint32_t(cis ? cis->highId : 0));
        hits.insert(more.begin(), more.end());
    }
    return hits;
}

uint32_t qxtest_PatternId(const TestFilterSet& set, const std::string& pattern, bool caseSensitive)
{
    for (uint32_t i = 0; i < set.mgr.count; ++i) {
        const QxPatternRecord& r = set.mgr.records[i];
        if (bool(r.tree->caseSensitive) == caseSensitive && r.node->patternLength == pattern.size() &&
            std::memcmp(r.node->pattern, pattern.data(), pattern.size()) == 0)
            return r.id;
    }
    return 0;
}
