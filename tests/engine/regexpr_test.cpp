/*
 * Exercises the pattern manager and the lexer's accept records directly, without scanning a text.
 * The manager tests fill its record array past each growth step, and the lexer tests add rule
 * lists per state and read them back by state. Both provoke failures through one allocation hook,
 * then check that the earlier contents are unchanged. The hook stays set until it is cleared, so
 * it has to be reset before the next call that should succeed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/QxLexer.h"
#include "engine/QxRegExprMgr.h"
#include "expr/QxTextBuf.h"

namespace {

class RegExpr : public ::testing::Test {
protected:
    // A failed ASSERT leaves a test before its own reset of the hook, but TearDown still runs and
    // keeps the fault out of later tests.
    void TearDown() override { qx_Pattern_SetAllocFault(nullptr); }
};

std::vector<uint32_t> Ids(const uint32_t* list)
{
    // A list ends at its first zero; a null list gives an empty vector, the same as a list without
    // ids.
    std::vector<uint32_t> ids;
    for (; list && *list; ++list)
        ids.push_back(*list);
    return ids;
}

TEST_F(RegExpr, ManagerGrowsByStepsAndKeepsItsRecordsOnFailure)
{
    QxRegExprMgr embedded;
    ASSERT_EQ(qx_core_RegExprMgr_init(&embedded), &embedded);
    EXPECT_EQ(embedded.ownsSelf, 0);
    EXPECT_EQ(embedded.capacity, 128u);
    QxExpTree tree{};
    std::vector<QxExpTreeNode> nodes(300);
    // 256 records fill the grown array exactly, so the next add must allocate, and that is the one
    // made to fail.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(qx_core_RegExprMgr_addPattern(&embedded, &tree, &nodes[i]));
    EXPECT_EQ(embedded.capacity, 256u);
    qx_Pattern_SetAllocFault([](size_t) { return true; });
    EXPECT_FALSE(qx_core_RegExprMgr_addPattern(&embedded, &tree, &nodes[256]));
    qx_Pattern_SetAllocFault(nullptr);
    EXPECT_EQ(embedded.count, 256u);
    EXPECT_EQ(embedded.records[255].node, &nodes[255]);
    QxRegExprEntry entry{&tree, &nodes[256]};
    EXPECT_TRUE(qx_core_RegExprMgr_addEntry(&embedded, &entry));
    EXPECT_EQ(embedded.capacity, 384u);
    EXPECT_FALSE(qx_core_RegExprMgr_addPattern(&embedded, nullptr, &nodes[0]));
    EXPECT_FALSE(qx_core_RegExprMgr_addEntry(&embedded, nullptr));
    // Without views a lookup goes through the records.
    EXPECT_EQ(qx_core_RegExprMgr_findByNode(&embedded, &nodes[7]), &embedded.records[7]);
    EXPECT_EQ(qx_core_RegExprMgr_getPatternId(&embedded, &nodes[299]), 0u);
    EXPECT_EQ(qx_core_RegExprMgr_maxPatternId(&embedded), 0u);
    qx_core_RegExprMgr_free(&embedded);

    QxRegExprMgr* own = qx_core_RegExprMgr_init(nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ownsSelf, 1);
    qx_core_RegExprMgr_free(own);
    qx_core_RegExprMgr_free(nullptr);
}

TEST_F(RegExpr, FlagsKeepBoundariesOnlyWhenEveryNodeAsksForThem)
{
    // Bits 1 and 2 survive only if both sides have them, other node bits are added, and bit 0 is
    // dropped: 6 with 0x3F gives 0x3E. The case argument adds 0x40000000 when set and 0x80000000
    // otherwise, beside the marks already there.
    struct Case {
        uint32_t current, node;
        uint8_t cs;
        uint32_t merged;
    } cases[] = {
        {6, 0x06, 0, 0x80000006},
        {6, 0x02, 0, 0x80000002},
        {0x80000006, 0x04, 1, 0xC0000004},
        {6, 0x3F, 1, 0x4000003E},
        {0x40000000, 0x06, 0, 0xC0000000},
        {6, 0x01, 0, 0x80000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qx_core_RegExprMgr_mergeFlags(c.current, c.node, c.cs), c.merged) << c.current << " " << c.node;
}

TEST_F(RegExpr, AcceptRecordsKeepRulesInRangeInOrderAndStatesSorted)
{
    QxLexer* lexer = qx_core_Lexer_alloc();
    ASSERT_NE(lexer, nullptr);
    lexer->lowId = 4;
    lexer->highId = 6;
    // Element 0 of a rule list is unused and the count leaves it out. A lone rule makes no record,
    // even when it is in range.
    const int32_t one[] = {0, 5};
    EXPECT_EQ(qx_core_Lexer_acceptCallback(9, one, 1, lexer), 0);
    const int32_t builtins[] = {0, 1, 2, 7};
    EXPECT_EQ(qx_core_Lexer_acceptCallback(10, builtins, 3, lexer), 0);
    EXPECT_EQ(lexer->count, 0u);
    // With the range 4 to 6, rules 1 and 9 fall out and 5, 4, 5 remain, in the given order and
    // with the repeat.
    const int32_t mixed[] = {0, 1, 5, 9, 4, 5};
    EXPECT_EQ(qx_core_Lexer_acceptCallback(20, mixed, 5, lexer), 0);
    const int32_t pair[] = {0, 4, 6};
    for (uint32_t state : {30u, 12u, 25u, 40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u})
        EXPECT_EQ(qx_core_Lexer_addAcceptRecord(lexer, state, pair, 2), 0);
    EXPECT_EQ(lexer->count, 12u);
    EXPECT_EQ(lexer->capacity, 20u);
    for (uint32_t i = 1; i < lexer->count; ++i)
        EXPECT_LT(lexer->records[i - 1]->state, lexer->records[i]->state);
    EXPECT_EQ(Ids(qx_core_Lexer_findExtraPatterns(lexer, 20)), (std::vector<uint32_t>{5, 4, 5}));
    EXPECT_EQ(Ids(qx_core_Lexer_findExtraPatterns(lexer, 12)), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(Ids(qx_core_Lexer_findExtraPatterns(lexer, 47)), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(qx_core_Lexer_findExtraPatterns(lexer, 9), nullptr);
    EXPECT_EQ(qx_core_Lexer_findExtraPatterns(lexer, 10), nullptr);
    EXPECT_EQ(qx_core_Lexer_findExtraPatterns(lexer, 99), nullptr);

    // Twelve of twenty slots are in use, so this failure does not depend on the array having to
    // grow.
    qx_Pattern_SetAllocFault([](size_t) { return true; });
    EXPECT_EQ(qx_core_Lexer_addAcceptRecord(lexer, 50, pair, 2), -1);
    qx_Pattern_SetAllocFault(nullptr);
    EXPECT_EQ(lexer->count, 12u);
    qx_core_Lexer_free(lexer);
    qx_core_Lexer_free(nullptr);
}

}  // namespace
