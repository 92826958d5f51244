/*
 * Checks the filter records beneath the holders, from the builders for expression lists and scan
 * parts up to the composed record of each kind. Helpers copy the C arrays into vectors and strings
 * so whole lists can be compared at once. Most tests follow one pattern: compose, check the stored
 * fields, then free through the function for that kind. The refusal cases pin down which null,
 * empty and negative inputs mean an empty list and which make the call fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/QxExpTreeList.h"
#include "int_common/src/QxError.h"
#include "platform/qxdebug/qxDebug.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

// Marks the first and last byte, so a copy that stops short of all 16 bytes is noticed.
tagQxUuidStruc Id(uint8_t first = 1)
{
    tagQxUuidStruc id{};
    reinterpret_cast<uint8_t*>(&id)[0] = first;
    reinterpret_cast<uint8_t*>(&id)[15] = 0xEE;
    return id;
}

// Copies the texts and includes disabled entries, so the result stays usable after the analysis is
// freed.
std::vector<std::string> Expressions(const tagQxSLexAnalysis& a)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.f_vecExpression.count; ++i)
        out.emplace_back(a.f_vecExpression.entries[i].op_wtrExpression);
    return out;
}

// A comparable copy of one name entry. The defaulted comparison also covers the switch and the
// items, so a table row checks them together.
struct Field {
    std::string name;
    uint32_t enabled;
    std::vector<std::string> items;
    bool operator==(const Field&) const = default;
};

// Keeps the stored order, which the tests rely on when they compare against a fixed list.
std::vector<Field> Fields(const tagQxSFieldList& list)
{
    std::vector<Field> out;
    for (int32_t i = 0; i < list.count; ++i) {
        const tagQxSNameEntry& e = list.entries[i];
        Field f{e.szVecName, e.bEnableVecName, {}};
        for (int32_t k = 0; k < e.count; ++k)
            f.items.emplace_back(e.items[k]);
        out.push_back(f);
    }
    return out;
}

std::vector<std::string> Names(const tagQxSFieldList& list)
{
    std::vector<std::string> out;
    for (const Field& f : Fields(list))
        out.push_back(f.name);
    return out;
}

using Strings = std::vector<std::string>;

// Every kind begins with the same basic info: signature, kind number and id. The release functions
// depend on the kind number, so it must be right for each record.
TEST(Records, BasicInfoOfEveryKind)
{
    const tagQxUuidStruc id = Id(7);
    tagQxExpVecParm none{0, nullptr};
    auto* content = qx_fs_ComposeContentFilterStruc(id, 1, "", 0, "", &none, 10, 5, 1, 0);
    auto* size = qx_fs_ComposeSizeFilterStruc(id, 1, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1, 10, 0);
    auto* spam = qx_fs_ComposeSpamFilterStruc(id, QxSpamDB_Provided, nullptr);
    auto* dlp2 = qx_fs_ComposeDLPFilter2Struc(id, 1, "", 0, "t", 2);
    auto* dlp3 = qx_fs_ComposeDLPFilter3Struc(id, 1, "", 0, "t", 2);
    const tagQxSBasicInfo* infos[] = {&content->fBasicInfo, &size->fBasicInfo, &spam->fBasicInfo,
                                      &dlp2->fBasicInfo, &dlp3->fBasicInfo};
    // In the same order as infos; the two arrays are matched by index.
    const uint32_t kinds[] = {1, 4, 6, 10, 11};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(infos[i]->strSignature, "Qdrx");
        EXPECT_EQ(infos[i]->eFilterType, kinds[i]);
        EXPECT_EQ(std::memcmp(&infos[i]->eUUID, &id, 16), 0);
    }
    EXPECT_EQ(qx_fs_GetRecordKind(size), 4u);
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(content));
    EXPECT_TRUE(qx_fs_FreeSizeFilterStruc(size));
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(spam));
    EXPECT_TRUE(qx_fs_FreeDLPFilter2Struc(dlp2));
    EXPECT_TRUE(qx_fs_FreeDLPFilter3Struc(dlp3));
}

// Text is split at tabs only. Empty pieces are dropped, so a leading, doubled or trailing tab adds
// nothing, while blanks inside a piece stay: x y and z come out of the last row.
TEST(ExpressionList, FromTabText)
{
    const struct {
        const char* text;
        Strings expected;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"\t\t", {}},
        {"a", {"a"}},
        {"\ta\t\tb\t", {"a", "b"}},
        {"x y\tz", {"x y", "z"}},
    };
    for (const auto& c : cases) {
        tagQxSLexAnalysis a{};
        // The case flag arrives as a signed byte and is widened with its sign, so -1 is stored as
        // 0xFFFFFFFF. The other settings are fixed: enabled, no synonyms, weight 1.
        ASSERT_TRUE(qx_fs_BuildExpressionList(a, -1, c.text));
        EXPECT_EQ(Expressions(a), c.expected) << (c.text ? c.text : "(null)");
        for (int32_t i = 0; i < a.f_vecExpression.count; ++i) {
            const tagQxSExpression& e = a.f_vecExpression.entries[i];
            EXPECT_EQ(e.bEnable, 1u);
            EXPECT_EQ(e.bCaseSensitive, 0xFFFFFFFFu);
            EXPECT_EQ(e.bEnableSynonym, 0u);
            EXPECT_EQ(e.uiWeight, 1u);
        }
        if (c.expected.empty()) {
            // No expressions means no array at all, not an allocated empty one.
            EXPECT_EQ(a.f_vecExpression.entries, nullptr);
        }
        qx_fs_FreeLexAnalysis(a);
    }
}

TEST(ExpressionList, FromHostFormKeepsBytesSignWidened)
{
    char e0[] = "first";
    char e1[] = "second";
    // The host form lists case sensitivity, enable, synonyms, weight and text. The stored form
    // begins with enable, so values have to be moved by name and not by position.
    tagQxExpParm entries[] = {{-1, 1, 0, 7, e0}, {0, 10, -1, 0xFFFFFFFF, e1}};
    tagQxExpVecParm parm{2, entries};
    tagQxSLexAnalysis a{};
    ASSERT_TRUE(qx_fs_CopyExpVecParm(a, &parm));
    ASSERT_EQ(a.f_vecExpression.count, 2);
    const tagQxSExpression* x = a.f_vecExpression.entries;
    EXPECT_EQ(x[0].bCaseSensitive, 0xFFFFFFFFu);
    EXPECT_EQ(x[0].bEnable, 1u);
    EXPECT_EQ(x[0].uiWeight, 7u);
    // Switches are not reduced to 0 or 1: 10 stays 10, and -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(x[1].bEnable, 10u);
    EXPECT_EQ(x[1].bEnableSynonym, 0xFFFFFFFFu);
    EXPECT_EQ(x[1].uiWeight, 0xFFFFFFFFu);
    EXPECT_STREQ(x[1].op_wtrExpression, "second");
    // The text is copied, so the caller's buffer may go away after the call.
    EXPECT_NE(x[1].op_wtrExpression, e1);
    qx_fs_FreeLexAnalysis(a);
}

// A null list and a negative count both mean no expressions and succeed. A positive count without
// entries is a contradiction and fails.
TEST(ExpressionList, FromHostFormRefusals)
{
    tagQxSLexAnalysis a{};
    EXPECT_TRUE(qx_fs_CopyExpVecParm(a, nullptr));
    tagQxExpVecParm negative{-3, nullptr};
    EXPECT_TRUE(qx_fs_CopyExpVecParm(a, &negative));
    EXPECT_EQ(a.f_vecExpression.count, 0);

    tagQxExpVecParm noEntries{1, nullptr};
    EXPECT_FALSE(qx_fs_CopyExpVecParm(a, &noEntries));

    // A NULL text after a good one: the copies made so far go (ASan checks).
    char good[] = "good";
    tagQxExpParm entries[] = {{0, 1, 0, 1, good}, {0, 1, 0, 1, nullptr}};
    tagQxExpVecParm withNull{2, entries};
    EXPECT_FALSE(qx_fs_CopyExpVecParm(a, &withNull));
    // After a failure the analysis is empty again, so it holds no pointer to the copies already
    // freed.
    EXPECT_EQ(a.f_vecExpression.entries, nullptr);
    EXPECT_EQ(a.f_vecExpression.count, 0);
}

// Bit 0x1 selects the body, and 0x2, 0x4, 0x8 and 0x10 select Subject, From, To and Cc. 0x40000000
// takes all four and also reads the extra names, while 0x80000000 adds only the extra names. Thus
// 0x80000010 with X-Test gives Cc followed by X-Test.
TEST(ScanPart, FromScanFlags)
{
    const struct {
        uint32_t flag;
        const char* other;
        uint32_t header, body;
        Strings fields;
    } cases[] = {
        {0x40000000, "X-A\tX-B", 1, 0, {"Subject", "From", "To", "Cc", "X-A", "X-B"}},
        {0x40000000, "", 1, 0, {"Subject", "From", "To", "Cc"}},
        {0x40000001, "\tX-A\t\t", 1, 1, {"Subject", "From", "To", "Cc", "X-A"}},
        {0x80000000 | 0x10, "X-Test", 1, 0, {"Cc", "X-Test"}},
        {0x80000000, "", 1, 0, {}},  // the bit alone still means headers
        {0x1, "X-A", 0, 1, {}},      // OtherPart without its bit is ignored
        {0x2 | 0x8, nullptr, 1, 0, {"Subject", "To"}},
        {0, "", 0, 0, {}},
    };
    for (const auto& c : cases) {
        tagQxSScanPart part{};
        ASSERT_TRUE(qx_fs_BuildScanPart(part, c.flag, c.other, 0));
        EXPECT_EQ(part.bScanHeader, c.header) << std::hex << c.flag;
        EXPECT_EQ(part.bScanBody, c.body) << std::hex << c.flag;
        EXPECT_EQ(Names(part.f_map_strExportedFields), c.fields) << std::hex << c.flag;
        // Header fields are stored as enabled names without items, unlike the attachment fields,
        // which may carry both.
        for (const Field& f : Fields(part.f_map_strExportedFields)) {
            EXPECT_EQ(f.enabled, 1u);
            EXPECT_TRUE(f.items.empty());
        }
        EXPECT_EQ(part.f_map_strAttachFields.count, 0);
        qx_fs_FreeScanPart(part);
    }
}

// The attachment value is a pair of bits: 1 scans attachments and 2 looks at their names, so 3
// sets both. Name fields are added only with bit 2.
TEST(ScanPart, AttachmentPartsDifferForContentAndDlp)
{
    tagQxSScanPart content{}, dlp{}, neither{};
    ASSERT_TRUE(qx_fs_BuildScanPart(content, 0, "", 3));
    ASSERT_TRUE(qx_fs_BuildDlpScanPart(dlp, 0, "", 2));
    ASSERT_TRUE(qx_fs_BuildScanPart(neither, 0, "", 1));
    EXPECT_EQ(content.bScanAttachment, 1u);
    EXPECT_EQ(content.bScanAttachHeadInfo, 1u);
    // Content filters store the header and its parameter apart, as a disabled name with one item.
    // DLP filters join them with a slash into one enabled name without items, so a reader has to
    // know which form it was given.
    EXPECT_EQ(Fields(content.f_map_strAttachFields),
              (std::vector<Field>{{"content-type", 0, {"name"}}, {"content-disposition", 0, {"filename"}}}));
    EXPECT_EQ(dlp.bScanAttachment, 0u);
    EXPECT_EQ(Fields(dlp.f_map_strAttachFields),
              (std::vector<Field>{{"content-type/name", 1, {}}, {"content-disposition/filename", 1, {}}}));
    EXPECT_EQ(neither.bScanAttachment, 1u);
    EXPECT_EQ(neither.bScanAttachHeadInfo, 0u);
    EXPECT_EQ(neither.f_map_strAttachFields.count, 0);
    qx_fs_FreeScanPart(content);
    qx_fs_FreeScanPart(dlp);
    qx_fs_FreeScanPart(neither);
}

// The first switch adds the parameter names and turns on head info scanning. The second enables
// content-type only; content-disposition stays disabled in every row.
TEST(ScanPart, AttachmentNameParts)
{
    const struct {
        bool withItems, contentType;
        std::vector<Field> fields;
    } cases[] = {
        {true, true, {{"content-type", 1, {"name"}}, {"content-disposition", 0, {"filename"}}}},
        {true, false, {{"content-type", 0, {"name"}}, {"content-disposition", 0, {"filename"}}}},
        {false, true, {{"content-type", 1, {}}, {"content-disposition", 0, {}}}},
    };
    for (const auto& c : cases) {
        tagQxSScanPart part{};
        ASSERT_TRUE(qx_fs_InitAttachFields(part, c.withItems, c.contentType));
        EXPECT_EQ(part.bScanAttachHeadInfo, c.withItems ? 1u : 0u);
        // The three values are unsigned, so a zero sum means that each of them is zero.
        EXPECT_EQ(part.bScanHeader + part.bScanBody + part.bScanAttachment, 0u);
        EXPECT_EQ(Fields(part.f_map_strAttachFields), c.fields);
        qx_fs_FreeScanPart(part);
    }
}

TEST(Records, ContentFilterFields)
{
    char e0[] = "alpha";
    tagQxExpParm entries[] = {{1, 1, 0, 3, e0}};
    tagQxExpVecParm parm{1, entries};
    // Nearness 12, occurrence 4 and threshold 9 are all different, so values stored in each
    // other's place would be caught.
    auto* r = qx_fs_ComposeContentFilterStruc(Id(), 0x1 | 0x2, "", 2, ";", &parm, 12, 4, 9, 10);
    ASSERT_NE(r, nullptr);
    const tagQxSLexAnalysis& a = r->fLexAnalysis;
    EXPECT_STREQ(a.wtrSeparator, ";");
    EXPECT_EQ(a.uiNearness, 12u);
    EXPECT_EQ(a.uiOccurrence, 4u);
    EXPECT_EQ(a.uiSearchThreshold, 9u);
    EXPECT_EQ(r->bStripWhenTrigger, 10u);
    EXPECT_EQ(a.f_map_wtrSynonyms.count, 0);
    EXPECT_EQ(Names(a.fScanPart.f_map_strExportedFields), Strings{"Subject"});
    ASSERT_NE(r->pExpTreeSet, nullptr);
    // A content filter keeps its trees in slot 0, with one tree for its single expression.
    ASSERT_NE(r->pExpTreeSet->slots[0], nullptr);
    EXPECT_EQ(r->pExpTreeSet->slots[0]->count, 1u);
    EXPECT_NE(r->pExpTreeSet->slots[0]->trees[0], nullptr);
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(r));

    // The extra header names and the separator may be empty but not null.
    EXPECT_EQ(qx_fs_ComposeContentFilterStruc(Id(), 1, nullptr, 0, "", &parm, 1, 1, 1, 0), nullptr);
    EXPECT_EQ(qx_fs_ComposeContentFilterStruc(Id(), 1, "", 0, nullptr, &parm, 1, 1, 1, 0), nullptr);
}

// The threshold follows the expressions: 0 when there are none, so nothing has to match, and 1 as
// soon as there is one.
TEST(Records, AttachmentAnalysis)
{
    const struct {
        const char* expressions;
        Strings expected;
        uint32_t threshold;
    } cases[] = {{nullptr, {}, 0}, {"", {}, 0}, {"a\tb", {"a", "b"}, 1}};
    for (const auto& c : cases) {
        auto* r = qx_fs_ComposeAttachmentFilterStruc(Id(), 2, 1, nullptr, 0, 1, c.expressions, 0);
        ASSERT_NE(r, nullptr);
        const tagQxSLexAnalysis& a = r->fLexAnalysis;
        EXPECT_EQ(Expressions(a), c.expected);
        EXPECT_EQ(a.uiSearchThreshold, c.threshold);
        EXPECT_EQ(a.uiNearness, 10u);
        EXPECT_EQ(a.uiOccurrence, 5u);
        ASSERT_NE(a.wtrSeparator, nullptr);
        // The separator is stored as an empty string, so readers can use it without a null check.
        EXPECT_STREQ(a.wtrSeparator, "");
        EXPECT_EQ(Fields(a.fScanPart.f_map_strAttachFields),
                  (std::vector<Field>{{"content-type", 1, {"name"}}, {"content-disposition", 0, {"filename"}}}));
        EXPECT_EQ(r->eDetectOptions, 2u);
        EXPECT_TRUE(qx_fs_FreeAttachmentFilterStruc(r));
    }
    const int types[] = {1};
    // A count of 1 without an array is refused, while an array with a count of 0 is accepted.
    EXPECT_EQ(qx_fs_ComposeAttachmentFilterStruc(Id(), 2, 1, nullptr, 1, 1, "a", 0), nullptr);
    auto* r = qx_fs_ComposeAttachmentFilterStruc(Id(), 2, 1, types, 0, 1, "a", 0);
    EXPECT_NE(r, nullptr);
    qx_fs_FreeAttachmentFilterStruc(r);
}

TEST(Records, StandardFilterAnalyses)
{
    // Each text stands between its case flag and its switch: subject 1 and on, body 0 and off,
    // file name -1 and on.
    auto* r = qx_fs_ComposeRivazidiFilterStruc(Id(), 1, 3, 500, 1, "s1\ts2", 1, 0, "b1", 0, -1, "", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Expressions(r->fSubjectAnalysis), (Strings{"s1", "s2"}));
    EXPECT_EQ(r->fSubjectAnalysis.uiSearchThreshold, 1u);
    EXPECT_EQ(r->fSubjectAnalysis.fScanPart.bScanHeader, 1u);
    EXPECT_EQ(Names(r->fSubjectAnalysis.fScanPart.f_map_strExportedFields), Strings{"Subject"});
    EXPECT_EQ(r->fSubjectAnalysis.f_vecExpression.entries[0].bCaseSensitive, 1u);

    // A part that is off still keeps its expressions; only its threshold and scan part are left at
    // zero.
    EXPECT_EQ(Expressions(r->fContentAnalysis), Strings{"b1"});
    EXPECT_EQ(r->fContentAnalysis.uiSearchThreshold, 0u);
    EXPECT_EQ(r->fContentAnalysis.fScanPart.bScanBody, 0u);
    EXPECT_EQ(r->fContentAnalysis.fScanPart.f_map_strExportedFields.count, 0);

    EXPECT_TRUE(Expressions(r->fAttachAnalysis).empty());
    // Here the threshold follows the switch and not the texts, so it is 1 even though the file
    // name part has no expressions.
    EXPECT_EQ(r->fAttachAnalysis.uiSearchThreshold, 1u);
    EXPECT_EQ(r->fAttachAnalysis.fScanPart.bScanAttachHeadInfo, 1u);
    EXPECT_EQ(Fields(r->fAttachAnalysis.fScanPart.f_map_strAttachFields),
              (std::vector<Field>{{"content-type", 0, {"name"}}, {"content-disposition", 0, {"filename"}}}));

    for (const tagQxSLexAnalysis* a : {&r->fSubjectAnalysis, &r->fContentAnalysis, &r->fAttachAnalysis}) {
        EXPECT_EQ(a->uiNearness, 10u);
        EXPECT_EQ(a->uiOccurrence, 5u);
        EXPECT_STREQ(a->wtrSeparator, "");
    }
    EXPECT_EQ(r->fSizeThreshold.bEnableThreshold, 1u);
    EXPECT_EQ(r->fSizeThreshold.eCompare, 3u);
    EXPECT_EQ(r->fSizeThreshold.uiThreshold, 500u);
    ASSERT_NE(r->pExpTreeSet, nullptr);
    // This kind leaves slot 0 empty and uses 1 for subject, 2 for body and 3 for file name. A part
    // without expressions still gets a slot, with a count of 0.
    EXPECT_EQ(r->pExpTreeSet->slots[0], nullptr);
    EXPECT_EQ(r->pExpTreeSet->slots[1]->count, 2u);
    EXPECT_EQ(r->pExpTreeSet->slots[2]->count, 1u);
    EXPECT_EQ(r->pExpTreeSet->slots[3]->count, 0u);
    EXPECT_TRUE(qx_fs_FreeRivazidiFilterStruc(r));

    // Empty texts are fine, but one null text makes the whole call fail.
    EXPECT_EQ(qx_fs_ComposeRivazidiFilterStruc(Id(), 0, 0, 0, 0, "", 0, 0, nullptr, 0, 0, "", 0), nullptr);
}

TEST(Records, SizeFilterFields)
{
    const char* week = "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP";
    auto* r = qx_fs_ComposeSizeFilterStruc(Id(), 2, week, 1, 4096, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->eSizeOptions, 2u);
    EXPECT_STREQ(r->strTimeRestriction, week);
    EXPECT_EQ(r->fSizeThreshold.bEnableThreshold, 1u);
    EXPECT_EQ(r->fSizeThreshold.eCompare, 1u);
    EXPECT_EQ(r->fSizeThreshold.uiThreshold, 4096u);
    // A size filter has no expressions, so code that walks the trees must expect null here.
    EXPECT_EQ(r->pExpTreeSet, nullptr);
    EXPECT_TRUE(qx_fs_FreeSizeFilterStruc(r));
}

// Option 1 sets the provided switch, and option 2 adds the content scan to it. Neither uses the
// path, which is stored as empty.
TEST(Records, SpamSwitchesByOption)
{
    const struct {
        int option;
        uint32_t provided, contentScan;
    } cases[] = {{1, 1, 0}, {2, 1, 1}};
    for (const auto& c : cases) {
        auto* r = qx_fs_ComposeSpamFilterStruc(Id(), static_cast<QxSpamDBOption>(c.option), "/ignored");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->bEnableKorvelProvided, c.provided);
        EXPECT_EQ(r->bEnableContentScan, c.contentScan);
        EXPECT_STREQ(r->strImportPath, "");
        EXPECT_EQ(r->pImportedFilters, nullptr);
        EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(r));
    }
    // Any other option selects nothing, so there is nothing to import.
    EXPECT_EQ(qx_fs_ComposeSpamFilterStruc(Id(), static_cast<QxSpamDBOption>(5), "/ignored"), nullptr);
    // Importing needs a path; an empty one yields null instead of the exception that a missing
    // file raises.
    EXPECT_EQ(qx_fs_ComposeSpamFilterStruc(Id(), QxSpamDB_Import, ""), nullptr);
}

// A missing import file is the one failure here reported by an exception instead of null, and the
// error has to be logged as well.
TEST(Records, SpamMissingImportFileThrowsAfterLogging)
{
    qxDebugSet(true, 80);
    // Capture must be running before the call, or its log line would be missed.
    qxDebugCaptureStart();
    const std::string missing = std::string(std::getenv("QX_TEST_TMP") ? std::getenv("QX_TEST_TMP") : "/tmp") +
                                "/filter_rec_no_such_import.zul";
    // Removes any leftover of that name, so the file is certain to be missing.
    std::remove(missing.c_str());
    try {
        qx_fs_ComposeSpamFilterStruc(Id(), QxSpamDB_Import, missing.c_str());
        // Reached only if composing returned without throwing.
        ADD_FAILURE() << "no error";
    } catch (const CQxError& err) {
        EXPECT_EQ(static_cast<uint32_t>(err.GetErrorCode()), 0x81D10018u);
    }
    bool logged = false;
    // The log shows the code in lowercase hex, so the search text is the checked code 0x81D10018
    // in that form.
    for (const QxDebugLine& line : qxDebugCaptureTake())
        logged = logged || (line.level == 20 && line.text.find("error: 81d10018") != std::string::npos);
    qxDebugCaptureStop();
    EXPECT_TRUE(logged);
}

TEST(Records, ImportLoadRefusesWithoutPath)
{
    tagQxSSpamFilter r{};
    // Without a record or a path the load returns false; only a path that is really tried can
    // throw.
    EXPECT_FALSE(qx_fs_LoadImportedFile(nullptr));
    EXPECT_FALSE(qx_fs_LoadImportedFile(&r));
    // May point at a local array because this record is never passed to a free function.
    char path[] = "/nonexistent/file";
    r.strImportPath = path;
    r.bEnableKorvelProvided = 1;
    EXPECT_FALSE(qx_fs_LoadImportedFile(&r));  // the provided list needs no file
    // The same path now throws, which shows that the switch alone had kept the file from being
    // tried.
    r.bEnableKorvelProvided = 0;
    EXPECT_THROW(qx_fs_LoadImportedFile(&r), CQxError);
}

TEST(Records, DlpTemplatesAndIds)
{
    const uint32_t ids[] = {11, 12, 13};
    const int64_t templates[] = {-5, 1LL << 40};
    const uint32_t counts[] = {4, 6};
    // Without a counts array, each template gets a count of 1.
    auto* r = qx_fs_ComposeDLPFilterStruc(Id(), 0x40000000, "X-A", 2, ids, 3, templates, nullptr, 2, 9);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->iDlpIdCount, 3);
    EXPECT_EQ(r->pDlpIds[2], 13u);
    ASSERT_EQ(r->iTemplateCount, 2);
    EXPECT_EQ(r->pTemplateIds[0], -5);
    // 1 shifted by 40 does not fit in 32 bits, so the template ids must be stored at full width.
    EXPECT_EQ(r->pTemplateIds[1], 1LL << 40);
    EXPECT_EQ(r->pTemplateCounts[0], 1u);
    EXPECT_EQ(r->pTemplateCounts[1], 1u);
    EXPECT_EQ(r->iDictionaryCount, 0);
    EXPECT_EQ(r->pDictionaryIds, nullptr);
    EXPECT_EQ(r->uiAction, 0u);
    EXPECT_EQ(r->uiFlag, 9u);
    EXPECT_EQ(Names(r->fScanPart.f_map_strExportedFields), (Strings{"Subject", "From", "To", "Cc", "X-A"}));
    EXPECT_EQ(Names(r->fScanPart.f_map_strAttachFields),
              (Strings{"content-type/name", "content-disposition/filename"}));
    EXPECT_TRUE(qx_fs_FreeDLPFilterStruc(r));

    // Null ids with a count of 3 are treated as no ids and stored with count 0, unlike the
    // attachment types, where the same mismatch is refused.
    r = qx_fs_ComposeDLPFilterStruc(Id(), 0, "", 0, nullptr, 3, templates, counts, 2, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->iDlpIdCount, 0);
    EXPECT_EQ(r->pTemplateCounts[1], 6u);
    EXPECT_TRUE(qx_fs_FreeDLPFilterStruc(r));

    EXPECT_EQ(qx_fs_ComposeDLPFilterStruc(Id(), 0, nullptr, 0, ids, 1, templates, counts, 1, 0), nullptr);
    // Negative counts are refused here, whereas a negative count in an expression list means an
    // empty list.
    EXPECT_EQ(qx_fs_ComposeDLPFilterStruc(Id(), 0, "", 0, ids, -1, templates, counts, 1, 0), nullptr);
    EXPECT_EQ(qx_fs_ComposeDLPFilterStruc(Id(), 0, "", 0, ids, 1, templates, counts, -1, 0), nullptr);
    EXPECT_EQ(qx_fs_ComposeDLPFilter2Struc(Id(), 0, "", 0, nullptr, 0), nullptr);
    EXPECT_EQ(qx_fs_ComposeDLPFilter3Struc(Id(), 0, nullptr, 0, "t", 0), nullptr);

    auto* r2 = qx_fs_ComposeDLPFilter2Struc(Id(), 1, "", 0, "tpl-a\ttpl-b", -2);
    ASSERT_NE(r2, nullptr);
    EXPECT_STREQ(r2->strTemplatesNeedToScan, "tpl-a\ttpl-b");
    // The signed condition is stored as unsigned, so -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(r2->uiScanCondition, 0xFFFFFFFEu);
    EXPECT_EQ(r2->fScanPart.bScanBody, 1u);
    EXPECT_TRUE(qx_fs_FreeDLPFilter2Struc(r2));
}

// Each release function compares the kind in the record with its own before it frees anything. A
// pointer cast to the wrong type is therefore refused, and the record remains usable.
TEST(Records, ReleaseRefusesAnotherKind)
{
    tagQxExpVecParm none{0, nullptr};
    auto* content = qx_fs_ComposeContentFilterStruc(Id(), 1, "", 0, "", &none, 10, 5, 1, 0);
    ASSERT_NE(content, nullptr);
    auto* asSize = reinterpret_cast<tagQxSSizeFilter*>(content);
    auto* asDlp3 = reinterpret_cast<tagQxSDLPFilter3*>(content);
    EXPECT_FALSE(qx_fs_FreeSizeFilterStruc(asSize));
    EXPECT_FALSE(qx_fs_FreeDLPFilter3Struc(asDlp3));
    EXPECT_STREQ(content->fBasicInfo.strSignature, "Qdrx");  // intact
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(content));
    // Null counts as already freed and returns true, so cleanup code need not test for it.
    EXPECT_TRUE(qx_fs_FreeContentFilterStruc(nullptr));
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(nullptr));
}

}  // namespace
