/*
 * Checks how synonyms added to a content filter are stored, escaped, merged, queried and finally
 * matched in a scan. Most cases build a holder with contentFilter, change it through the add call,
 * and then compare the stored list, read directly through synonymsOf and itemsOf, with what the
 * query hands out. An allocation hook that fails one chosen call drives the out-of-memory cases;
 * it is not tied to a holder, so it has to be reset after use. The expression text of an entry is
 * also run through a real flex scanner when the tools are installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "settings/qx_fs_Synonym.h"
#include "support/end_to_end_support.h"
#include "support/mini_dictionary.h"
#include "support/qx_tool.h"
#include "support/rule_eval_support.h"

namespace {

// Releasing takes two steps in this order: qx_fs_ReleaseFilterOption still needs to read the
// holder, so the block itself is freed after it.
struct HolderDeleter {
    void operator()(tagQxSFilterOption* h) const
    {
        qx_fs_ReleaseFilterOption(h);
        std::free(h);
    }
};
using Holder = std::unique_ptr<tagQxSFilterOption, HolderDeleter>;

Holder contentFilter()
{
    tagQxExpParm e{};
    e.Weight = 1;
    e.EnableExpress = 1;
    // Expression is a non-const pointer, hence the cast; nothing may write through it, since a
    // string literal cannot be modified.
    e.Expression = const_cast<char*>("car .AND. cheap");
    tagQxExpVecParm list{1, &e};
    return Holder(qx_fs_ComposeContentFilterOption("utf-8", "content", 1, "", 0, "", &list, 0, 0, 1, 0));
}

// The reference points into the holder's own record, so later adds show through it and it ends
// with the holder. The cast holds good only for a holder whose record is a content filter.
const QxSynonymList& synonymsOf(const Holder& h)
{
    return static_cast<tagQxSContentFilter*>(h->pFilterStruc)->fLexAnalysis.f_map_wtrSynonyms;
}

// Copies the texts, so the result stays usable after a later merge. The first count items must not
// be NULL, because std::string cannot be built from NULL.
std::vector<std::string> itemsOf(const tagQxSSynonymEntry* e)
{
    return std::vector<std::string>(e->items, e->items + e->count);
}

// The stored synonyms of word through the query, "" for none.
std::string query(const Holder& h, const char* word, int* count = nullptr)
{
    // A marker that is not NULL shows that the query itself writes NULL when the word is not
    // found.
    char* out = reinterpret_cast<char*>(1);
    const int n = qx_fs_QuerySynonymFromContentFilterOption(h.get(), word, &out);
    if (count)
        *count = n;
    // The filter needs at least one synonym here: with an empty list the query leaves out
    // untouched and the NULL check would fail. With any other count, out is a block that the
    // caller frees.
    if (n == 0) {
        EXPECT_EQ(out, nullptr);
        return "";
    }
    std::string s(out);
    std::free(out);
    return s;
}

TEST(SynonymAdd, NewEntryThenMerge)
{
    Holder h = contentFilter();
    ASSERT_TRUE(h);
    // The tab at the end adds no empty item; the text splits into two synonyms.
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tautomobile\t"));
    const QxSynonymList& list = synonymsOf(h);
    ASSERT_EQ(list.count, 1);
    const tagQxSSynonymEntry* e = list.entries[0];
    EXPECT_STREQ(e->szVecName, "car");
    EXPECT_EQ(e->bEnableVecName, 1u);
    EXPECT_EQ(itemsOf(e), (std::vector<std::string>{"auto", "automobile"}));
    EXPECT_STREQ(e->szSynonymExpression, "(\"car\"|\"auto\"|\"automobile\")");
    EXPECT_EQ(e->uiSynonymExpressionLength, std::strlen(e->szSynonymExpression));

    // "auto" is already stored, so only "van" is appended: two items become three and the
    // expression gains one alternative at its end.
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tvan"));
    ASSERT_EQ(list.count, 1);
    // The entry is fetched again, so the checks hold whether the merge changes it in place or puts
    // another one in its slot.
    e = list.entries[0];
    EXPECT_EQ(itemsOf(e), (std::vector<std::string>{"auto", "automobile", "van"}));
    EXPECT_STREQ(e->szSynonymExpression, "(\"car\"|\"auto\"|\"automobile\"|\"van\")");
    EXPECT_EQ(e->uiSynonymExpressionLength, std::strlen(e->szSynonymExpression));

    // Nothing new: true, nothing changes. Words compare with case.
    EXPECT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "van\tauto"));
    EXPECT_EQ(list.entries[0]->count, 3);
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "Car", "wagon"));
    ASSERT_EQ(list.count, 2);
    int n = 0;
    EXPECT_EQ(query(h, "car", &n), "auto\tautomobile\tvan");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(query(h, "Car", &n), "wagon");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(query(h, "bus", &n), "");
    EXPECT_EQ(n, 0);
}

// Synonyms are stored with a backslash before each quote and backslash, while the word stays raw
// and is escaped only inside the expression. A repeat within one text is kept, so "dup" is stored
// twice.
TEST(SynonymAdd, EscapedFormsAndRepeats)
{
    Holder h = contentFilter();
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "say \"x\"", "a\"b\tc\\d\tdup\tdup"));
    const QxSynonymList& list = synonymsOf(h);
    const tagQxSSynonymEntry* e = list.entries[0];
    EXPECT_STREQ(e->szVecName, "say \"x\"");  // the word is kept as it is
    EXPECT_EQ(itemsOf(e), (std::vector<std::string>{"a\\\"b", "c\\\\d", "dup", "dup"}));
    EXPECT_STREQ(e->szSynonymExpression, "(\"say \\\"x\\\"\"|\"a\\\"b\"|\"c\\\\d\"|\"dup\"|\"dup\")");
    // The query returns the stored, escaped items and not the text that was passed in.
    EXPECT_EQ(query(h, "say \"x\""), "a\\\"b\tc\\\\d\tdup\tdup");

    // A later call compares in the escaped form: nothing is stored twice.
    const std::string before = e->szSynonymExpression;
    EXPECT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "say \"x\"", "a\"b\tc\\d\tdup"));
    e = list.entries[0];
    EXPECT_EQ(e->count, 4);
    EXPECT_EQ(before, e->szSynonymExpression);
    // The escaped text itself is another synonym.
    EXPECT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "say \"x\"", "a\\\"b"));
    EXPECT_EQ(list.entries[0]->count, 5);
    // The input has one backslash before the quote. That backslash becomes two and the quote gains
    // one of its own, which makes three backslashes in the fifth item.
    EXPECT_STREQ(list.entries[0]->items[4], "a\\\\\\\"b");
}

TEST(SynonymAdd, Refusals)
{
    Holder h = contentFilter();
    tagQxSFilterOption* p = h.get();
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(nullptr, "car", "auto"));
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, nullptr, "auto"));
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "", "auto"));
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "car", nullptr));
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "car", ""));
    // Tabs alone split into no synonym at all, so this is refused like an empty text.
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "car", "\t\t"));
    EXPECT_EQ(synonymsOf(h).count, 0);
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(qx_fs_QuerySynonymFromContentFilterOption(p, "car", &out), 0);
    EXPECT_EQ(out, reinterpret_cast<char*>(1));  // an empty list leaves out alone

    // Size, standard and attachment holders, and a record of another kind.
    for (uint32_t type : {1u, 4u, 5u}) {
        const uint32_t saved = p->eOptionType;
        p->eOptionType = type;
        EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "car", "auto")) << type;
        // The type goes back after each round, so the next round and the final release see the
        // holder as it was composed.
        p->eOptionType = saved;
    }
    // Now the holder's type is right and only the kind inside the record is wrong, so an add needs
    // both to fit. The cast relies on the basic info lying at the start of the filter record.
    auto* info = static_cast<tagQxSBasicInfo*>(p->pFilterStruc);
    info->eFilterType = QX_FS_KIND_ATTACHMENT;
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "car", "auto"));
    info->eFilterType = QX_FS_KIND_CONTENT;
    EXPECT_TRUE(qx_fs_AddSynonymToContentFilterOption(p, "car", "auto"));

    // A NULL entry on the way refuses both calls.
    QxSynonymList& list = static_cast<tagQxSContentFilter*>(p->pFilterStruc)->fLexAnalysis.f_map_wtrSynonyms;
    tagQxSSynonymEntry* kept = list.entries[0];
    list.entries[0] = nullptr;
    EXPECT_FALSE(qx_fs_AddSynonymToContentFilterOption(p, "bus", "coach"));
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(qx_fs_QuerySynonymFromContentFilterOption(p, "car", &out), 0);
    // The list has one slot here, so out is set to NULL; with the empty list above it was left
    // alone, though both calls return 0.
    EXPECT_EQ(out, nullptr);
    // Puts the entry back where the release of the holder can reach it.
    list.entries[0] = kept;
}

// g_calls counts the allocations since the last reset, and g_failAt is the number of the one to
// fail, counted from 1. As the counter is raised before the comparison, 0 matches no call after a
// reset.
int g_calls = 0;
int g_failAt = 0;
// Fails a single call and lets the later ones succeed. The blocks come from malloc because the
// entries are released with free.
void* failingAlloc(size_t n)
{
    return ++g_calls == g_failAt ? nullptr : std::malloc(n);
}

// Moves the failing allocation one call further each round. Wherever it strikes, the add must
// return false and the list must keep its one entry with the old items and expression.
TEST(SynonymAdd, NoMemoryLeavesFilterAsItWas)
{
    for (const char* word : {"new", "car"}) {  // a new entry, a merge
        // An add that makes more than 12 allocations would leave the later ones untried, so this
        // limit has to grow with the code.
        for (int failAt = 1; failAt <= 12; ++failAt) {
            Holder h = contentFilter();
            ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tvan"));
            g_calls = 0;
            g_failAt = failAt;
            qx_fs_SetSynonymAllocator(failingAlloc);
            const bool ok = qx_fs_AddSynonymToContentFilterOption(h.get(), word, "one\ttwo\tthree");
            // The hook is removed before any check runs, so a failing assertion cannot leave it in
            // place for later tests.
            qx_fs_SetSynonymAllocator(nullptr);
            const int made = g_calls;
            const QxSynonymList& list = synonymsOf(h);
            // Fewer allocations than failAt means that none failed, so the add must have
            // succeeded. Were an add to need 9 calls, rounds 10 to 12 would end here.
            if (failAt > made) {
                EXPECT_TRUE(ok);
                continue;
            }
            EXPECT_FALSE(ok) << word << " failing call " << failAt;
            ASSERT_EQ(list.count, 1);
            EXPECT_EQ(itemsOf(list.entries[0]), (std::vector<std::string>{"auto", "van"}));
            EXPECT_STREQ(list.entries[0]->szSynonymExpression, "(\"car\"|\"auto\"|\"van\")");
        }
    }
}

// The alternation as a flex rule: the lines it matches whole.
TEST(SynonymExpression, FlexScannerMatchesExactlyTheWords)
{
    tagQxSSynonymEntry e{};
    ASSERT_TRUE(qx_fs_BuildSynonymEntry(&e, "car", "auto\ta\"b\tc\\d"));
    const std::string expr = e.szSynonymExpression;
    // This entry belongs to no holder, so its parts are freed by hand. The item array goes last
    // because the loop still reads its pointers.
    std::free(e.szVecName);
    std::free(e.szSynonymExpression);
    for (int i = 0; i < e.count; ++i)
        std::free(e.items[i]);
    std::free(e.items);
    EXPECT_EQ(expr, "(\"car\"|\"auto\"|\"a\\\"b\"|\"c\\\\d\")");

    // The skip covers the scanner part alone; the expression has been compared by now.
    for (const char* tool : {"flex", "cc"})
        if (!qxtest_HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    const std::string dir = qxtest_ScratchDir("synonym-flex");
    // Both rules take a whole line with its newline. Flex prefers the longest match and, on a tie,
    // the rule listed first, so a line that equals one of the words prints "match" and others fall
    // to the second rule. The temporary stream closes at the end of the statement, so the file is
    // complete before flex reads it.
    std::ofstream(dir + "/rule.l") << "%option noyywrap nounput noinput\n"
                                      "%%\n"
                                   << expr
                                   << "\\n  { fputs(\"match\\n\", yyout); }\n"
                                      ".*\\n  { fputs(\"no\\n\", yyout); }\n"
                                      "%%\n"
                                      "int main(void) { return yylex(); }\n";
    int rc = -1;
    const std::string q = qxtest_Quote(dir);
    qxtest_Run("cd " + q + " && flex -o rule.c rule.l 2>&1 && cc -o rule rule.c 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    // The first four lines are the raw words. The other six are a longer word, another case, the
    // escaped spellings, a quoted word and the alternation as text, so the quotes and backslashes
    // of the expression act as flex syntax and not as text to match.
    std::ofstream(dir + "/input") << "car\nauto\na\"b\nc\\d\ncars\nCar\na\\\"b\nc\\\\d\n\"car\"\nauto|car\n";
    EXPECT_EQ(qxtest_Run("cd " + q + " && ./rule < input"), "match\nmatch\nmatch\nmatch\nno\nno\nno\nno\nno\nno\n");
}

TEST(SynonymEntry, BuildAndMergeRefuseEmptyTexts)
{
    tagQxSSynonymEntry e{};
    EXPECT_FALSE(qx_fs_BuildSynonymEntry(&e, "w", "\t"));
    // A refused build leaves the entry empty, so there is nothing to free and the same record can
    // be built again.
    EXPECT_EQ(e.szVecName, nullptr);
    EXPECT_FALSE(qx_fs_BuildSynonymEntry(&e, "w", nullptr));
    ASSERT_TRUE(qx_fs_BuildSynonymEntry(&e, "w", "x"));
    EXPECT_FALSE(qx_fs_MergeSynonyms(&e, ""));
    EXPECT_FALSE(qx_fs_MergeSynonyms(&e, "\t\t"));
    EXPECT_TRUE(qx_fs_MergeSynonyms(&e, "y\ty"));  // repeats in one text are all new
    EXPECT_STREQ(e.szSynonymExpression, "(\"w\"|\"x\"|\"y\"|\"y\")");
    EXPECT_EQ(e.count, 3);
    std::free(e.szVecName);
    std::free(e.szSynonymExpression);
    for (int i = 0; i < e.count; ++i)
        std::free(e.items[i]);
    std::free(e.items);
}

TEST(SynonymText, EscapeQuotes)
{
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"}, {"a\"b", "a\\\"b"}, {"c\\d", "c\\\\d"}, {"\\\"", "\\\\\\\""}, {"", ""},
    };
    for (const auto& c : cases) {
        cString s{std::string(c.in)};
        qx_fs_EscapeQuotes(s);
        // Comparing through data and length also catches a length that was not updated: a
        // backslash and a quote, two characters, must become four.
        EXPECT_EQ(std::string(s.data, s.length), c.want) << c.in;
    }
}

// An operator counts only as the whole word, in capitals and with both dots; a bare parenthesis is
// an ordinary word.
TEST(SynonymText, OperatorWords)
{
    for (const char* op : {".BEF.", ".INF.", ".WILD.", ".REG.", ".OCCUR.", ".NOT.", ".NEAR.", ".AND.", ".OR.",
                           ".(.", ".)."})
        EXPECT_TRUE(qx_fs_IsExpOperator(cString(op))) << op;
    for (const char* word : {".and.", "AND", ".AND", ".AND..", "", "(", "."})
        EXPECT_FALSE(qx_fs_IsExpOperator(cString(word))) << word;
}

// Operators are dropped and white space separates the words, which come back joined by tabs. Each
// of the two Chinese characters, three bytes long in UTF-8, is a word of its own, so with "ok"
// that case counts 3.
TEST(SynonymText, KeywordListing)
{
    const struct {
        const char* expression;
        int count;
        const char* want;  // NULL: no text
    } cases[] = {
        {"free .AND. money .OR. prize", 3, "free\tmoney\tprize"},
        {".AND. .OR. .NOT.", 0, ""},
        {"  two\tspaced\r\nlines  ", 3, "two\tspaced\tlines"},
        {"free .and. money", 3, "free\t.and.\tmoney"},
        {"\xE4\xB8\xAD\xE6\x96\x87 ok", 3, "\xE4\xB8\xAD\t\xE6\x96\x87\tok"},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = c.expression;
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(qx_fs_ParseExpTokens(text.data(), &out), c.count) << c.expression;
        if (!c.want) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        // A text of operators alone has count 0 but still yields an empty string to free, unlike
        // an empty input, which yields NULL.
        ASSERT_NE(out, nullptr) << c.expression;
        EXPECT_STREQ(out, c.want);
        std::free(out);
    }
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(qx_fs_ParseExpTokens(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(SynonymThesaurus, QueryJoinsTheWords)
{
    MiniDictionary d("synonym-thesaurus");
    d.AddIndex("noun", "car", {d.AddSynset("noun", {"car", "auto", "railway_car"})});
    const std::string folder = d.Write();

    char* out = reinterpret_cast<char*>(1);
    // The queried word is part of its own synset and counts too, which makes 3. The underscore of
    // the dictionary form comes back as a space.
    ASSERT_EQ(qx_fs_QuerySynonym("car", &out, folder.c_str()), 3);
    EXPECT_STREQ(out, "car\tauto\trailway car");
    std::free(out);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(qx_fs_QuerySynonym("bus", &out, folder.c_str()), 0);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(qx_fs_QuerySynonym("\xC3\xA9t\xC3\xA9", &out, folder.c_str()), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(qx_fs_QuerySynonym("car", &out, nullptr), 0);
    EXPECT_EQ(out, nullptr);
}

} // namespace

namespace {

// A synonym added after composition reaches the trees that a scan option
// compiles: its word is found in a scanned body.
class SynonymScan : public evaltest::RuleTest {};

// The event names the filter's expression "car" even where "auto" was matched. Its numbers give
// the place in the body: in "my auto" the word starts at offset 3 and is 4 long.
TEST_F(SynonymScan, ASynonymAddedAfterComposeIsFoundByTheScan)
{
    struct Case {
        const char* body;
        std::vector<evaltest::Ev> events;
    } cases[] = {
        {"my auto", {{"MAILBODY:CONTENT", "<<<EXPSN>>>car", 3, 4}}},
        {"my car", {{"MAILBODY:CONTENT", "<<<EXPSN>>>car", 3, 3}}},
        {"my van", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        tagQxExpParm e{0, 1, 1, 1, const_cast<char*>("car")};
        tagQxExpVecParm list{1, &e};
        tagQxSFilterOption* holder =
            qx_fs_ComposeContentFilterOption("utf-8", "content", 1, "", 0, "", &list, 5, 1, 1, 0);
        ASSERT_NE(holder, nullptr);
        // The synonym has to be in the filter before the message is opened with it below.
        ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(holder, "car", "auto"));
        evaltest::Message m;
        m.Add(holder);
        m.Open();
        e2e::Separators separators;
        QxScanOption* set = m.option->m_pQxScanOption;
        // The option set holds plain pointers to the separators, so the local object must live
        // until the scan is done.
        set->pDefaultSeparators = separators.defaults;
        set->pExtendedDefaultSeparators = separators.extended;
        e2e::Entity body;
        body.content = c.body;
        e2e::ScanEntity(m.info, body);
        EXPECT_EQ(evaltest::EventsOf(m.info, 0), c.events);
    }
}

}  // namespace
