// Header lists, synonyms, expression tokens, DLP dictionaries and the URL
// flag through the exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/qx_fs_FilterHolder.h"
#include "support/api_host.h"
#include "support/qx_tool.h"
#include "support/wordnet.h"

namespace {

// Copies the text, then gives the original back through the export that frees it. A null becomes
// "(null)", so a missing result fails the comparison instead of crashing. The local code keeps the
// release from overwriting the one the test is checking.
std::string Take(char* text)
{
    std::string s = text ? text : "(null)";
    int code = 0;
    kvqx_hf_freePrimitiveTypeData(&code, text);
    return s;
}

// A block holds ten fields, so the eleventh, with index 10, lands in slot 0 of a chained block.
// Field names are stored in lower case.
TEST(FieldsApi, ElevenHeaderFieldsChainASecondBlock)
{
    int code = 0;
    tagQxSStr2PairLink* list = kvqx_hf_allocExportedField(&code);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 11; ++i) {
        const std::string field = "X-Field-" + std::to_string(i) + "\tvalue " + std::to_string(i);
        kvqx_hf_addHeaderField(&code, list, field.c_str(), "k\tv");
    }
    EXPECT_EQ(code, 0);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name[0], "x-field-10");
    EXPECT_STREQ(list->next->value[0], "value 10");
    kvqx_hf_freeExportedField(&code, list);  // the leak checker sees the second block
    EXPECT_EQ(code, 0);
}

TEST(FieldsApi, AddHeaderField)
{
    int code = 0;
    tagQxSStr2PairLink* list = kvqx_hf_allocExportedField(&code);
    ASSERT_NE(list, nullptr);
    kvqx_hf_addHeaderField(&code, list, "Subject", "");  // no TAB: nothing to add
    EXPECT_EQ(code, 0);
    EXPECT_EQ(list->name[0], nullptr);

    // The refused field used no slot, so this one still lands in slot 0.
    kvqx_hf_addHeaderField(&code, list, "Content-Type\ttext/plain", "charset\tUTF-8\tname\ta.txt");
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(list->name[0], "content-type");
    EXPECT_STREQ(list->value[0], "text/plain");
    EXPECT_EQ(list->name[1], nullptr);
    // Parameters arrive as one TAB-separated run of alternating keys and values: four parts make
    // two pairs, and a null key marks the end. The value UTF-8 is stored in lower case.
    const tagQxSPairLink* params = list->params[0];
    ASSERT_NE(params, nullptr);
    EXPECT_STREQ(params->key[0], "charset");
    EXPECT_STREQ(params->value[0], "utf-8");
    EXPECT_STREQ(params->key[1], "name");
    EXPECT_STREQ(params->value[1], "a.txt");
    EXPECT_EQ(params->key[2], nullptr);
    kvqx_hf_freeExportedField(&code, list);
}

// The operator is dropped: "a .AND. b" gives the two operands joined by a TAB, and the return
// value is their number.
TEST(FieldsApi, ParseExpTokens)
{
    int code = 0;
    char expression[] = "a .AND. b";
    char* out = nullptr;
    EXPECT_EQ(kvqx_hf_parseExpTokens(&code, expression, &out), 2);
    EXPECT_EQ(Take(out), "a\tb");
    EXPECT_EQ(code, 0);
}

TEST(FieldsApi, UrlFlagStoresSuccessOverANegativeCode)
{
    int code = QX_E_NO_MEMORY;
    kvqx_hf_extractUrlFlag(&code, nullptr, 3);
    EXPECT_EQ(code, QX_OK);
}

using FieldsHost = QxApiHost;

// The word and both records live in this stack frame, so the returned filter is usable only if
// composing it copies them.
tagQxData* Content(int* code)
{
    char word[] = "car";
    tagQxExpParm entry{0, 1, 1, 1, word};
    tagQxExpVecParm expressions{1, &entry};
    return kvqx_hf_composeContentFilter(code, "UTF-8", "c", 1, "", 0, "", &expressions, 0, 0, 1, 0);
}

// Hands the filter to a fresh scan option and frees that option. The filter must not be used
// afterwards.
void Drop(QxApiHost& host, tagQxData* filter)
{
    int code = 0;
    tagQxData* option = host.NewOption();
    kvqx_hf_addFiltertoScanOption(&code, option, filter);
    kvqx_hf_freeScanOption(&code, option);
    EXPECT_EQ(code, 0);
}

// The two calls add four words, but automobile comes twice and is kept once, which leaves three in
// the order they were first added. The key word car is not part of the answer.
TEST_F(FieldsHost, SynonymsOfAContentFilter)
{
    int code = 0;
    tagQxData* content = Content(&code);
    ASSERT_NE(content, nullptr);
    kvqx_hf_addSynonymToContentFilter(&code, content, "car", "auto\tautomobile");
    kvqx_hf_addSynonymToContentFilter(&code, content, "car", "automobile\tmotorcar");
    EXPECT_EQ(code, 0);
    char* out = nullptr;
    EXPECT_EQ(kvqx_hf_querySynonymFromContentFilter(&code, content, "car", &out), 3);
    EXPECT_EQ(Take(out), "auto\tautomobile\tmotorcar");
    EXPECT_EQ(code, 0);

    // A size filter has no synonyms, so both the query and the add must refuse it.
    tagQxData* size = kvqx_hf_composeSizeFilter(&code, "UTF-8", "s", 0, "ALLON", 0, 1, 0);
    ASSERT_NE(size, nullptr);
    out = nullptr;
    EXPECT_EQ(kvqx_hf_querySynonymFromContentFilter(&code, size, "car", &out), 0);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    // Without this reset the error from the query would satisfy the next check.
    code = 0;
    kvqx_hf_addSynonymToContentFilter(&code, size, "car", "auto");
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    // A record of another tag is refused before its payload is read.
    code = 0;
    // The tag is wrong, but the payload is real and still belongs to the size filter, so this
    // stack record is never freed.
    tagQxData notAFilter{1, size->mpData};
    kvqx_hf_addSynonymToContentFilter(&code, &notAFilter, "car", "auto");
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    Drop(*this, content);
    Drop(*this, size);
}

TEST_F(FieldsHost, Dictionaries)
{
    int code = 0;
    int32_t ids[] = {1};
    tagQxData* dlp = kvqx_hf_composeDLPFilter(&code, "UTF-8", "d", 1, "", 0, ids, 1, nullptr, nullptr, 0, 0);
    tagQxData* dlp2 = kvqx_hf_composeDLPFilter2(&code, "UTF-8", "d2", 1, "", 0, "t", 0);
    ASSERT_TRUE(dlp && dlp2);
    int64_t first[] = {10, 20};
    int32_t firstMin[] = {1, 2};
    int64_t second[] = {30, 40, 50};
    int32_t secondMin[] = {3, 4, 5};
    // Here entry is the code stored before the call and code the one expected after it. The rows
    // that start from an error show that success overwrites it.
    struct Row {
        tagQxData* filter;
        int64_t* ids;
        int count;
        int32_t* mins;
        int entry;
        int code;
    } rows[] = {
        {dlp, nullptr, 0, nullptr, QX_E_NO_MEMORY, QX_OK},  // nothing to add; the code is stored
        {dlp, first, 2, firstMin, 0, QX_OK},
        {dlp, second, 3, secondMin, QX_E_NO_MEMORY, QX_OK},  // replaces the first arrays
        {dlp, second, 3, nullptr, 0, QX_E_INVALID_ARGUMENT},
        {dlp2, first, 2, firstMin, 0, QX_E_INVALID_ARGUMENT},
    };
    // The rows depend on their order, because the first four work on the same filter and each sees
    // what the one before it left.
    for (const Row& row : rows) {
        code = row.entry;
        kvqx_hf_addDictionaryToDLPFilter(&code, row.filter, row.ids, row.count, row.mins);
        EXPECT_EQ(code, row.code) << row.count;
    }
    // The payload of a filter record is a filter option that points to the DLP record. It is read
    // here directly, so this must come before Drop.
    const auto* record =
        static_cast<const tagQxSDLPFilter*>(static_cast<tagQxSFilterOption*>(dlp->mpData)->pFilterStruc);
    // Three entries, not five, show that the second set replaced the first instead of being
    // appended. The last id is 50 with its minimum of 5, so the refused row after it left the
    // arrays alone.
    ASSERT_EQ(record->iDictionaryCount, 3);
    EXPECT_EQ(record->pDictionaryIds[2], 50);
    EXPECT_EQ(record->pDictionaryCounts[2], 5u);
    Drop(*this, dlp);
    Drop(*this, dlp2);
}

TEST(FieldsApi, QuerySynonymOverWordnet)
{
    if (qxtest_WordnetDir().empty())
        GTEST_SKIP() << "wordnet-base is not installed";
    const std::string dir = qxtest_WordnetLinks("fields-wordnet", {"noun", "verb", "adj", "adv"});
    int code = 0;
    char* out = nullptr;
    // Unlike the content filter's query, this answer includes the word itself, and only once
    // although car belongs to several WordNet senses. Entries such as "cable car" contain spaces,
    // so only the TAB separates them; there are eleven.
    EXPECT_EQ(kvqx_hf_querySynonym(&code, "car", &out, dir.c_str()), 11);
    EXPECT_EQ(Take(out), "car\tauto\tautomobile\tmachine\tmotorcar\trailcar\trailway car\trailroad car\tgondola\t"
                         "elevator car\tcable car");
    EXPECT_EQ(code, 0);
}

}  // namespace
