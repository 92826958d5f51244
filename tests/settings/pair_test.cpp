/*
 * Checks how TAB-separated text becomes key and value pairs, how those are kept in chained blocks
 * of ten slots, and how a chain is printed to the debug log. The parser is tested by itself
 * through a table; the list tests then add fields with parameters and follow the next pointers.
 * The failure test swaps in an allocator driven by two global counters, which must be set before
 * the swap, and puts the normal one back before the list is used again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "int_common/src/qxLog.h"
#include "settings/qx_Str2Pair.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pieces come back as a pointer and a length, so each is copied into a string of exactly that
// length for comparing.
Pairs parse(const char* text, bool single)
{
    std::vector<QxParsedPair> out;
    parseStr2Pairs(text, out, single);
    Pairs r;
    for (auto& p : out)
        r.emplace_back(std::string(p.first.data, p.first.length),
                       std::string(p.second.data, p.second.length));
    return r;
}

struct ParseCase {
    const char* text;
    // True splits at the first TAB alone and leaves later TABs in the value; false takes the
    // pieces in turn as key, value, key, value.
    bool single;
    Pairs want;
};

TEST(PairParse, Table)
{
    // Three TABs make four empty pieces and so two pairs, while a, 1 and a closing TAB make three
    // pieces, of which the last is dropped. The charset rewrite needs the whole key to match, so
    // charsets keeps its value as written.
    const ParseCase cases[] = {
        {"a\t1\tb\t2", false, {{"a", "1"}, {"b", "2"}}},
        {"a\t1\tb", false, {{"a", "1"}}},                       // odd piece count: last key dropped
        {"a\t1\t", false, {{"a", "1"}}},                         // TAB after a value adds nothing
        {"k\t", false, {{"k", ""}}},
        {"k\t", true, {{"k", ""}}},
        {"noTab", false, {}},
        {"noTab", true, {}},
        {"", false, {}},
        {"Name\trest\twith\ttabs", true, {{"name", "rest\twith\ttabs"}}},
        {"X-Mixed\tVaLuE", true, {{"x-mixed", "VaLuE"}}},        // values keep their case
        {"CharSet\tUNICODE-1-1-UTF-7\tName\tA.TXT", false, {{"charset", "utf-7"}, {"name", "A.TXT"}}},
        {"charset\tISO-8859-1", false, {{"charset", "iso-8859-1"}}},
        {"charsets\tUNICODE-1-1-UTF-7", false, {{"charsets", "UNICODE-1-1-UTF-7"}}},
        {"\t\t\t", false, {{"", ""}, {"", ""}}},
        {"\xC3\x84K\tv", true, {{"\xC3\x84k", "v"}}},            // only A-Z are lowered
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parse(c.text, c.single), c.want) << "text [" << c.text << "] single " << c.single;
    EXPECT_TRUE(parse(nullptr, false).empty());
}

struct ListDeleter {
    void operator()(tagQxSStr2PairLink* p) const { freeStr2PairLink(p); }
};
using List = std::unique_ptr<tagQxSStr2PairLink, ListDeleter>;

TEST(PairList, StoresFieldWithParameters)
{
    List list(allocStr2PairLink());
    ASSERT_TRUE(list);
    ASSERT_TRUE(addStr2Pair(list.get(), "Content-Type\ttext/plain",
                            "CharSet\tUNICODE-1-1-UTF-7\tName\tA.TXT"));
    EXPECT_STREQ(list->name[0], "content-type");
    EXPECT_STREQ(list->value[0], "text/plain");
    EXPECT_EQ(list->name[1], nullptr);
    const tagQxSPairLink* p = list->params[0];
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->key[0], "charset");
    EXPECT_STREQ(p->value[0], "utf-7");
    EXPECT_STREQ(p->key[1], "name");
    EXPECT_STREQ(p->value[1], "A.TXT");
    EXPECT_EQ(p->key[2], nullptr);
    EXPECT_EQ(p->next, nullptr);

    // Without a TAB nothing is added; a NULL sub-field text means no parameters.
    EXPECT_TRUE(addStr2Pair(list.get(), "Subject", "a\tb"));
    // The add above returned true though nothing was stored: true means no failure, not that a
    // slot was filled.
    EXPECT_EQ(list->name[1], nullptr);
    EXPECT_TRUE(addStr2Pair(list.get(), "Subject\thi", nullptr));
    EXPECT_STREQ(list->name[1], "subject");
    EXPECT_EQ(list->params[1], nullptr);
    EXPECT_FALSE(addStr2Pair(nullptr, "a\tb", nullptr));
}

TEST(PairList, EleventhFieldAndParameterOpenNewBlocks)
{
    List list(allocStr2PairLink());
    std::string sub;
    for (int k = 0; k < 11; ++k)
        sub += "p" + std::to_string(k) + "\tv" + std::to_string(k) + "\t";
    // The 21 fields fill 10 + 10 + 1 slots, so index 10 is slot 0 of the second block and index 20
    // is slot 0 of the third.
    for (int f = 0; f < 21; ++f) {
        const std::string field = "F" + std::to_string(f) + "\tx";
        ASSERT_TRUE(addStr2Pair(list.get(), field.c_str(), f == 10 ? sub.c_str() : ""));
    }
    const tagQxSStr2PairLink* b2 = list->next;
    ASSERT_NE(b2, nullptr);
    EXPECT_STREQ(list->name[9], "f9");
    EXPECT_STREQ(b2->name[0], "f10");
    ASSERT_NE(b2->next, nullptr);
    EXPECT_STREQ(b2->next->name[0], "f20");
    EXPECT_EQ(b2->next->name[1], nullptr);
    EXPECT_EQ(b2->next->next, nullptr);

    const tagQxSPairLink* p = b2->params[0];
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->key[9], "p9");
    ASSERT_NE(p->next, nullptr);
    EXPECT_STREQ(p->next->key[0], "p10");
    EXPECT_STREQ(p->next->value[0], "v10");
    EXPECT_EQ(p->next->key[1], nullptr);
    EXPECT_EQ(p->next->next, nullptr);
}

// Allocator that fails its n-th call (1-based), counting every call.
int g_calls = 0;
int g_failAt = 0;
void* failingAlloc(size_t n)
{
    return ++g_calls == g_failAt ? nullptr : std::malloc(n);
}

// Every used slot of the chain has its texts; a free slot has nothing.
void expectWalkable(const tagQxSStr2PairLink* list)
{
    // A failed ASSERT in here leaves this helper, not the calling test. Free slots do not end the
    // scan, so a leftover behind one is still found.
    for (const tagQxSStr2PairLink* b = list; b; b = b->next)
        for (int i = 0; i < 10; ++i) {
            if (!b->name[i]) {
                EXPECT_EQ(b->value[i], nullptr);
                EXPECT_EQ(b->params[i], nullptr);
                continue;
            }
            ASSERT_NE(b->value[i], nullptr);
            for (const tagQxSPairLink* p = b->params[i]; p; p = p->next)
                for (int k = 0; k < 10; ++k)
                    EXPECT_EQ(p->key[k] == nullptr, p->value[k] == nullptr);
        }
}

TEST(PairList, FailedAllocationLeavesListWalkable)
{
    std::string sub;
    for (int k = 0; k < 12; ++k)
        sub += "k" + std::to_string(k) + "\tv\t";
    // Allocations of the add below on a full first block: 1 block, 2 texts,
    // then per parameter block 1 + 2 x its pairs.
    const int total = 1 + 2 + (1 + 20) + (1 + 4);
    // The total is 29: call 1 is the field block, 2 and 3 its texts, 4 the first parameter block,
    // 5 to 24 its texts, 25 the second parameter block, 26 to 29 its texts. The extra pass with 30
    // fails nothing and must succeed.
    for (int failAt = 1; failAt <= total + 1; ++failAt) {
        List list(allocStr2PairLink());
        for (int f = 0; f < 10; ++f)
            ASSERT_TRUE(addStr2Pair(list.get(), "a\tb", "x\ty"));
        g_calls = 0;
        g_failAt = failAt;
        qx_SetPairAllocator(failingAlloc);
        const bool ok = addStr2Pair(list.get(), "Last\tfield", sub.c_str());
        qx_SetPairAllocator(nullptr);
        EXPECT_EQ(ok, failAt > total) << "failing call " << failAt;
        expectWalkable(list.get());
        if (failAt == 1) {
            EXPECT_EQ(list->next, nullptr);
            continue;
        }
        ASSERT_NE(list->next, nullptr) << "failing call " << failAt;
        // A failed text copy gives up the whole field, even at call 26, deep in the second
        // parameter block, though the new field block stays linked. A parameter block that cannot
        // be made leaves the field in place.
        const bool copyFailed = failAt != 4 && failAt != 25;  // the two parameter blocks
        if (ok) {
            EXPECT_STREQ(list->next->name[0], "last");
        } else if (copyFailed) {
            EXPECT_EQ(list->next->name[0], nullptr) << "failing call " << failAt;
        } else {
            EXPECT_STREQ(list->next->name[0], "last");
        }
        // The list keeps working after a failure.
        EXPECT_TRUE(addStr2Pair(list.get(), "Again\t1", "q\t2"));
        expectWalkable(list.get());
    }
}

TEST(PairDump, PrintsEverySlotAtLevel60Only)
{
    List list(allocStr2PairLink());
    ASSERT_TRUE(addStr2Pair(list.get(), "To\tx@y", "k\tv"));
    ASSERT_TRUE(addStr2Pair(list.get(), "Subject\thi", nullptr));

    qxDebugSet(true, 59);
    qxDebugCaptureStart();
    dump_str_2_pair(list.get());
    EXPECT_TRUE(qxDebugCaptureTake().empty());

    qxDebugSet(true, 60);
    // Taking the lines leaves the capture running, so it is not started again. The two null calls
    // below must add no lines.
    dump_str_2_pair(list.get());
    dump_str_2_pair(nullptr);
    dump_a_pair(nullptr);
    const std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    // Capture and level are switched off before the checks below, since a failed ASSERT returns
    // early and would carry them into later tests.
    qxDebugCaptureStop();
    qxDebugSet(false, 0);

    std::vector<std::string> texts;
    for (const QxDebugLine& l : lines) {
        EXPECT_EQ(l.level, 60);
        const size_t tag = l.text.find(" #<");
        ASSERT_NE(tag, std::string::npos) << l.text;
        EXPECT_NE(l.text.find("dump_"), std::string::npos) << l.text;
        texts.push_back(l.text.substr(0, tag));
    }
    std::vector<std::string> want = {"  {", "    [to]", "      [k:v]", "    [subject]"};
    // Two of the ten field slots are used, so eight print as null; free parameter slots print
    // nothing.
    for (int i = 0; i < 8; ++i)
        want.push_back("    [null]");
    want.push_back("  }");
    EXPECT_EQ(texts, want);
}

} // namespace
