/*
 * Checks the filter holder layer: composing a holder around a record, summarising what a scan must
 * fetch, extracting the settings again, rebuilding expression trees on validation, and releasing
 * it all. Small factories fix the arguments a test does not care about, and an owning pointer
 * releases what they return. Release picks its work by the holder's option type, so tests that
 * alter that field have to restore it before the holder goes out of scope. Hand-built parts use C
 * allocation because release takes ownership of them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expr/QxExpTreeList.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterHolder.h"
#include "support/fs_alloc_fault.h"

namespace {

using Strings = std::vector<std::string>;

// Release frees what the holder points to and zeroes it, leaving the struct itself to free. A
// failed release is reported as a test failure, so a holder must carry its true option type when
// it is destroyed.
struct HolderDeleter {
    void operator()(tagQxSFilterOption* h) const
    {
        if (h) {
            EXPECT_TRUE(qx_fs_ReleaseFilterOption(h));
            std::free(h);
        }
    }
};
using Holder = std::unique_ptr<tagQxSFilterOption, HolderDeleter>;

// Drops const so literals fit the char* fields. Nothing may write through the result or free it.
char* Text(const char* s)
{
    return const_cast<char*>(s);
}

// The list is taken by value, so parm points into storage that lives until the compose call
// returns. The fixed 10 and 5 are the nearness and occurrence.
tagQxSFilterOption* Content(uint32_t scanFlag, const char* other, uint32_t att, uint32_t threshold,
                            std::vector<tagQxExpParm> list)
{
    tagQxExpVecParm parm{static_cast<int32_t>(list.size()), list.data()};
    return qx_fs_ComposeContentFilterOption("utf-8", "content", scanFlag, other, att, "", &parm, 10, 5, threshold, 0);
}

// Each text is preceded by its case flag, fixed to 0 here, and followed by the switch that turns
// that part on.
tagQxSFilterOption* Rivazidi(uint16_t enableThreshold, const char* subject, signed char subjectOn, const char* body,
                             signed char bodyOn, const char* fileName, signed char fileNameOn)
{
    return qx_fs_ComposeRivazidiFilterOption("utf-8", "std", enableThreshold, 1, 100, 0, subject, subjectOn, 0,
                                             body, bodyOn, 0, fileName, fileNameOn);
}

// The types are copied into this parameter, so their pointer is good for the length of the call
// only.
tagQxSFilterOption* ByType(uint16_t detect, std::vector<int> types, const char* expressions)
{
    return qx_fs_ComposeAttachmentFilterOption("utf-8", "att", detect, 1, types.data(),
                                               static_cast<int>(types.size()), 1, expressions, 0);
}

tagQxSFilterOption* ByExt(uint16_t detect, const char* ext, uint16_t olePart, const char* oleExt)
{
    return qx_fs_ComposeAttachmentFilterOption_ByFileExt("utf-8", "att", detect, 1, ext, olePart, oleExt, 1, "", 0);
}

tagQxSFilterOption* Size(uint16_t option)
{
    return qx_fs_ComposeSizeFilterOption("utf-8", "size", option, "ALLON", 1, 10, 0);
}

// The size value that goes with needing the whole message, as opposed to 0.
constexpr uint64_t kAll = ~0ull;

// Covers the scan summary that composition stores in the holder. The bits differ from the ones
// passed in: a content filter given scan flag 0x1 (body) reports 0x2, and one given 0x2 (subject)
// reports 0x1. Parts that are switched off, have no expressions or have a zero threshold add no
// flag bits.
TEST(Summary, PerKind)
{
    // The second value is the enable switch, the only difference between the two entries. A list
    // needs one enabled entry to count, so {off, on} still asks for the body while {off} alone
    // asks for nothing.
    const tagQxExpParm on{0, 1, 0, 1, Text("word")};
    const tagQxExpParm off{0, 0, 0, 1, Text("word")};
    const struct {
        const char* label;
        // Rows hold a factory instead of a finished holder, so each holder is made and owned only
        // while its row is checked.
        std::function<tagQxSFilterOption*()> make;
        uint32_t flags;
        uint64_t size;
        // Set in a single row, content with attachment part 1, which also yields 0x1000. Part 2
        // looks at names only and gives 0x300 without it.
        uint8_t attach;
    } cases[] = {
        {"size: attachment size", [] { return Size(1); }, 0, kAll, 0},
        {"size: message size", [] { return Size(2); }, 0, 0, 0},
        {"size: attachment count", [] { return Size(0); }, 0, 0, 0},
        {"std: nothing in use", [] { return Rivazidi(0, "a", 0, "b", 0, "c", 0); }, 0, 0, 0},
        {"std: threshold only", [] { return Rivazidi(1, "a", 0, "b", 0, "c", 0); }, 0, 0, 0},
        {"std: subject", [] { return Rivazidi(0, "a", 1, "", 0, "", 0); }, 0x1, 0, 0},
        {"std: subject without expressions", [] { return Rivazidi(0, "", 1, "", 0, "", 0); }, 0, 0, 0},
        {"std: body", [] { return Rivazidi(0, "", 0, "b", 1, "", 0); }, 0x2, 0, 0},
        {"std: file name", [] { return Rivazidi(0, "", 0, "", 0, "c", 1); }, 0x300, kAll, 0},
        {"std: file name without expressions", [] { return Rivazidi(0, "", 0, "", 0, "", 1); }, 0, kAll, 0},
        {"att: detect 1 ignores names", [] { return ByType(1, {1}, "a"); }, 0x400, kAll, 0},
        {"att: detect 2", [] { return ByType(2, {1}, "a"); }, 0x700, kAll, 0},
        {"att: detect 2 no expressions", [] { return ByType(2, {1}, ""); }, 0x400, kAll, 0},
        {"att: detect 5", [] { return ByType(5, {1}, "a"); }, 0x300, kAll, 0},
        {"att: no types", [] { return ByType(3, {}, ""); }, 0, kAll, 0},
        {"att: type without category", [] { return ByType(3, {-1}, ""); }, 0, kAll, 0},
        {"att: embedded objects", [] { return ByExt(0, "", 1, "doc"); }, 0x800, kAll, 0},
        {"att: embedded part option 0", [] { return ByExt(0, "", 0, "doc"); }, 0, kAll, 0},
        {"att: extensions", [] { return ByExt(4, "doc", 0, ""); }, 0x400, kAll, 0},
        {"content: threshold 0", [&] { return Content(0x1, "", 3, 0, {on}); }, 0, 0, 0},
        {"content: none enabled", [&] { return Content(0x1, "", 3, 1, {off}); }, 0, 0, 0},
        {"content: body", [&] { return Content(0x1, "", 0, 1, {off, on}); }, 0x2, 0, 0},
        {"content: subject", [&] { return Content(0x2, "", 0, 1, {on}); }, 0x1, 0, 0},
        {"content: no header names", [&] { return Content(0x80000000, "", 0, 1, {on}); }, 0, 0, 0},
        {"content: head info", [&] { return Content(0, "", 2, 1, {on}); }, 0x300, kAll, 0},
        {"content: attachment", [&] { return Content(0, "", 1, 1, {on}); }, 0x1000, kAll, 1},
        {"dlp: zero summary",
         [] { return qx_fs_ComposeDLPFilter2Option("utf-8", "d", 0x1, "", 3, "t", 0); }, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Holder h(c.make());
        // Ends the whole test on a null holder, since the checks below read through it.
        ASSERT_NE(h, nullptr) << c.label;
        EXPECT_EQ(h->uiScanFlags, c.flags) << c.label;
        EXPECT_EQ(h->ullNeedSize, c.size) << c.label;
        // The whole-message flag must agree with the size: 1 when the size is kAll, 0 when it is
        // 0.
        EXPECT_EQ(h->bNeedWholeMessage, c.size == kAll ? 1 : 0) << c.label;
        EXPECT_EQ(h->bNeedAttachContent, c.attach) << c.label;
    }
}

// A DLP holder keeps a zero summary after composition; the real one is computed on request from
// the record's scan part.
TEST(Summary, DlpRuleOnItsScanPart)
{
    tagQxSFilterOption* made = qx_fs_ComposeDLPFilterOption("utf-8", "d", 0x2, "", 3, nullptr, 0, nullptr, nullptr,
                                                            0, 0);
    Holder h(made);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->uiScanFlags, 0u);  // composition leaves it zero
    // Nonzero starting values prove that the call writes every output, not just the ones it would
    // set.
    uint32_t flags = 7;
    uint8_t whole = 7, attach = 7;
    uint64_t size = 7;
    ASSERT_TRUE(FillDlpScanSummary(static_cast<tagQxSDLPFilter*>(h->pFilterStruc), &flags, &whole, &size, &attach));
    // Scan flag 0x2 gives 0x1 for the subject. Attachment part 3 combines 2, which gives 0x300,
    // with 1, which gives 0x1000.
    EXPECT_EQ(flags, 0x1u | 0x300u | 0x1000u);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(size, kAll);
    EXPECT_EQ(attach, 1);
    // A missing record, a missing output and a record of another kind are all refused. In the last
    // case the pointer type says size filter, but the record behind it is still a DLP one.
    EXPECT_FALSE(FillDlpScanSummary(nullptr, &flags, &whole, &size, &attach));
    EXPECT_FALSE(FillDlpScanSummary(static_cast<tagQxSDLPFilter*>(h->pFilterStruc), nullptr, &whole, &size, &attach));
    EXPECT_FALSE(FillSizeScanSummary(static_cast<tagQxSSizeFilter*>(h->pFilterStruc), &flags, &whole, &size, &attach));
}

// A spam record holding the given holders as its imported filters.
tagQxSSpamFilter* SpamWith(std::vector<tagQxSFilterOption*> imported)
{
    // Starts from the provided list because importing without a path composes nothing, then clears
    // the provided switch so the record looks imported.
    tagQxSSpamFilter* r = qx_fs_ComposeSpamFilterStruc({}, QxSpamDB_Provided, nullptr);
    r->bEnableKorvelProvided = 0;
    if (!imported.empty()) {
        // The record takes over this array and the holders in it, so callers must not release them
        // separately. With an empty input the pointer stays null and the count zero.
        r->pImportedFilters =
            static_cast<tagQxSFilterOption**>(std::calloc(imported.size(), sizeof(tagQxSFilterOption*)));
        std::copy(imported.begin(), imported.end(), r->pImportedFilters);
        r->iImportedFilterCount = static_cast<int32_t>(imported.size());
    }
    return r;
}

// The summary of an imported spam list is the union of its members: flags are or-ed together, and
// one member needing the whole message is enough.
TEST(Summary, SpamJoinsItsImportedFilters)
{
    const tagQxExpParm on{0, 1, 0, 1, Text("word")};
    tagQxSSpamFilter* r = SpamWith({Content(0x1, "", 0, 1, {on}), Size(1), ByType(2, {1}, "a")});
    uint32_t flags = 0;
    uint8_t whole = 0, attach = 0;
    uint64_t size = 0;
    ASSERT_TRUE(FillSpamScanSummary(r, &flags, &whole, &size, &attach));
    // 0x2 comes from the content body and 0x700 from the attachment filter. The size filter adds
    // no flags, yet it needs the whole message as well.
    EXPECT_EQ(flags, 0x2u | 0x700u);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(size, kAll);
    EXPECT_EQ(attach, 0);
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(r));  // frees the imported holders too

    tagQxSSpamFilter* empty = SpamWith({});
    // An imported list without members has nothing to summarise and fails, unlike the provided
    // list below, which succeeds with zero flags.
    EXPECT_FALSE(FillSpamScanSummary(empty, &flags, &whole, &size, &attach));
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(empty));

    // The provided list has nothing imported and needs nothing more.
    tagQxSSpamFilter* provided = qx_fs_ComposeSpamFilterStruc({}, QxSpamDB_Provided, nullptr);
    // Reset to a nonzero value so the zero below must have been written by the call.
    flags = 7;
    ASSERT_TRUE(FillSpamScanSummary(provided, &flags, &whole, &size, &attach));
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(provided));

    // One DLP member makes the whole summary fail, even though the size filter before it is
    // acceptable.
    tagQxSSpamFilter* dlp = SpamWith({Size(2), qx_fs_ComposeDLPFilter2Option("u", "d", 0, "", 0, "t", 0)});
    EXPECT_FALSE(FillSpamScanSummary(dlp, &flags, &whole, &size, &attach));
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(dlp));

    // Release stops at the first missing holder.
    tagQxSSpamFilter* gap = SpamWith({Size(2), nullptr});
    // A null member fails the summary too, while freeing the record still succeeds.
    EXPECT_FALSE(FillSpamScanSummary(gap, &flags, &whole, &size, &attach));
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(gap));
}

TEST(Compose, SpamWithoutImportedFilters)
{
    // The provided list composes; an unknown option gives nothing.
    for (int option : {1, 2}) {
        Holder h(qx_fs_ComposeSpamFilterOption("utf-8", "spam", static_cast<QxSpamDBOption>(option), "x"));
        ASSERT_NE(h, nullptr) << option;
        EXPECT_EQ(h->uiScanFlags, 0u);
    }
    // The null result has no holder to release, so it is compared directly.
    EXPECT_EQ(qx_fs_ComposeSpamFilterOption("utf-8", "spam", static_cast<QxSpamDBOption>(5), "x"), nullptr);
}

TEST(Compose, HolderFields)
{
    Holder h(Size(2));
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->strCharset, "utf-8");
    EXPECT_STREQ(h->strFilterName, "size");
    // Holder option types and record kinds are numbered separately. A size filter is 1 here while
    // its record carries kind 4; a content filter is 6 here and its record kind 1.
    EXPECT_EQ(h->eOptionType, 1u);
    EXPECT_EQ(h->bFromFolder, 0u);
    EXPECT_EQ(h->m_vec_bScanHeaderField, nullptr);
    ASSERT_NE(h->pFilterStruc, nullptr);
    auto* record = static_cast<tagQxSSizeFilter*>(h->pFilterStruc);
    // Holder and record carry the same id, byte for byte.
    EXPECT_EQ(std::memcmp(&record->fBasicInfo.eUUID, &h->fUUID, 16), 0);

    // Composing the same settings again must give a new id, so ids tell instances apart and not
    // contents.
    Holder other(Size(2));
    EXPECT_NE(std::memcmp(&other->fUUID, &h->fUUID, 16), 0);

    // Charset and filter name are both required; leaving out either one yields null.
    EXPECT_EQ(qx_fs_ComposeSizeFilterOption(nullptr, "n", 1, "", 1, 1, 0), nullptr);
    EXPECT_EQ(qx_fs_ComposeSizeFilterOption("c", nullptr, 1, "", 1, 1, 0), nullptr);
}

// With an option type it cannot match to the record, release still frees and clears the two texts
// but returns false and leaves the record in place. The caller can then correct the type and
// release again.
TEST(Release, UnknownOptionTypeFreesTextsAndKeepsRecord)
{
    tagQxSFilterOption* h = Size(2);
    ASSERT_NE(h, nullptr);
    void* record = h->pFilterStruc;
    h->eOptionType = 3;
    EXPECT_FALSE(qx_fs_ReleaseFilterOption(h));
    EXPECT_EQ(h->strFilterName, nullptr);
    EXPECT_EQ(h->strCharset, nullptr);
    EXPECT_EQ(h->pFilterStruc, record);

    h->eOptionType = 6;  // another kind's release refuses the record
    // The texts are already null from the first call, so a repeated release must cope with that.
    EXPECT_FALSE(qx_fs_ReleaseFilterOption(h));
    EXPECT_EQ(h->pFilterStruc, record);

    // Back to the true type, without which the record would never be freed.
    h->eOptionType = 1;
    // Allocated on the heap because release has to free this array along with the record.
    h->m_vec_bScanHeaderField = static_cast<uint8_t*>(std::malloc(3));
    h->m_uiScanHeaderFieldLength = 3;
    EXPECT_TRUE(qx_fs_ReleaseFilterOption(h));
    const tagQxSFilterOption zero{};
    // Compares the entire struct, so each pointer, count and flag must have been cleared.
    EXPECT_EQ(std::memcmp(h, &zero, sizeof zero), 0);
    std::free(h);
    // A null holder is a failure here, while the record free functions accept null and return
    // true.
    EXPECT_FALSE(qx_fs_ReleaseFilterOption(nullptr));
}

// Extraction has to check the kind before it writes the first output, so a refused call leaves the
// caller's variables as they were.
TEST(Extract, RefusesAnotherKindWithoutWriting)
{
    Holder size(Size(2));
    // All text outputs share one literal that is never freed. An extraction that wrote to charset
    // would break the comparison at the end.
    char* charset = Text("untouched");
    char* name = charset;
    char* other = charset;
    char* separator = charset;
    uint32_t flag = 77, att = 77, n1 = 77, n2 = 77, n3 = 77;
    tagQxExpVecParm* list = nullptr;
    signed char strip = 77;
    EXPECT_FALSE(qx_fs_ExtractContentFilterOption(size.get(), &charset, &name, &flag, &other, &att, &separator,
                                                  &list, &n1, &n2, &n3, &strip));
    EXPECT_FALSE(qx_fs_ExtractContentFilterOption(nullptr, &charset, &name, &flag, &other, &att, &separator, &list,
                                                  &n1, &n2, &n3, &strip));
    // The option type agrees but the record is of another kind.
    size->eOptionType = 6;
    EXPECT_FALSE(qx_fs_ExtractContentFilterOption(size.get(), &charset, &name, &flag, &other, &att, &separator,
                                                  &list, &n1, &n2, &n3, &strip));
    // Has to be restored before the Holder goes out of scope, since release refuses a size record
    // labelled as content.
    size->eOptionType = 1;
    EXPECT_STREQ(charset, "untouched");
    EXPECT_EQ(flag, 77u);
    EXPECT_EQ(strip, 77);
    QxSpamDBOption option{};
    EXPECT_FALSE(qx_fs_ExtractSpamFilterOption(size.get(), &charset, &name, &option, &other));
}

// The option is worked out from two switches in the record. Content scan decides first, so 0 and 1
// still give ProvidedContentScan; without it the provided switch chooses between Provided and
// Import.
TEST(Extract, Spam)
{
    const struct {
        uint32_t provided, contentScan;
        QxSpamDBOption expected;
    } cases[] = {{1, 1, QxSpamDB_ProvidedContentScan}, {1, 0, QxSpamDB_Provided}, {0, 0, QxSpamDB_Import},
                 {0, 1, QxSpamDB_ProvidedContentScan}};
    for (const auto& c : cases) {
        // This holder lives on the stack, so it is released at the end of the row but never passed
        // to free.
        tagQxSFilterOption h{};
        h.eOptionType = QX_FS_OPTION_SPAM;
        // The texts must be heap copies because release frees them.
        h.strCharset = qx_fs_Strdup("cs");
        h.strFilterName = qx_fs_Strdup("spam");
        tagQxSSpamFilter* r = SpamWith({});
        r->bEnableKorvelProvided = c.provided;
        r->bEnableContentScan = c.contentScan;
        // The composed record already owns a path, which has to go before the new one replaces it.
        std::free(r->strImportPath);
        r->strImportPath = qx_fs_Strdup("/rules/file.zul");
        h.pFilterStruc = r;
        char *charset = nullptr, *name = nullptr, *path = nullptr;
        QxSpamDBOption option{};
        ASSERT_TRUE(qx_fs_ExtractSpamFilterOption(&h, &charset, &name, &option, &path));
        EXPECT_EQ(option, c.expected);
        EXPECT_STREQ(charset, "cs");
        EXPECT_STREQ(name, "spam");
        EXPECT_STREQ(path, "/rules/file.zul");
        std::free(charset);
        std::free(name);
        std::free(path);
        EXPECT_TRUE(qx_fs_ReleaseFilterOption(&h));
    }
}

// Flags are not stored but rebuilt from the scan part, so the result is a normalised form.
// 0x40000000 never comes back: it expands to 0x1E for the four standard headers, plus 0x80000000
// if extra names are present. Empty pieces between tabs disappear, and names given without one of
// the two high bits are dropped.
TEST(ScanFlags, RebuiltFromScanPart)
{
    const struct {
        uint32_t flag;
        const char* other;
        uint32_t att;
        uint32_t expectedFlag;
        const char* expectedOther;
        uint32_t expectedAtt;
    } cases[] = {
        {0x40000000, "X-A\tX-B", 0, 0x8000001E, "X-A\tX-B", 0},
        {0x40000000, "", 0, 0x1E, "", 0},
        {0x80000010, "X-Test", 0, 0x80000010, "X-Test", 0},
        {0x80000001, "\tX-A\t\tX-B\t", 3, 0x80000001, "X-A\tX-B", 3},
        {0x1, "X-A", 2, 0x1, "", 2},
        {0, "", 1, 0, "", 1},
    };
    for (const auto& c : cases) {
        tagQxSScanPart part{};
        ASSERT_TRUE(qx_fs_BuildScanPart(part, c.flag, c.other, c.att));
        uint32_t flag = 0, att = 0;
        char* other = nullptr;
        ASSERT_TRUE(qx_fs_ExtractScanFlags(part, &flag, &other, &att));
        EXPECT_EQ(flag, c.expectedFlag) << std::hex << c.flag;
        // No extra names means an empty string and not null, so the result can be compared and
        // freed in every row.
        EXPECT_STREQ(other, c.expectedOther);
        EXPECT_EQ(att, c.expectedAtt);
        std::free(other);
        qx_fs_FreeScanPart(part);
    }
}

// Only an exact match with a built-in header name turns into a flag bit. From becomes 0x4, while
// subject and CC differ in case from Subject and Cc and stay in the text, which keeps 0x80000000
// set.
TEST(ScanFlags, NamesCompareExactly)
{
    tagQxSScanPart part{};
    ASSERT_TRUE(qx_fs_BuildScanPart(part, 0x80000000, "subject\tCC\tFrom", 0));
    uint32_t flag = 0, att = 0;
    char* other = nullptr;
    ASSERT_TRUE(qx_fs_ExtractScanFlags(part, &flag, &other, &att));
    EXPECT_EQ(flag, 0x80000004u);
    EXPECT_STREQ(other, "subject\tCC");
    std::free(other);
    qx_fs_FreeScanPart(part);
}

TEST(JoinExpressions, IncludesDisabledAndGivesNullForNone)
{
    // The second entry is disabled and the third is empty. Both are still joined, so the result
    // ends in the tab that precedes the empty text.
    tagQxSExpression entries[] = {{1, 0, 0, Text("a"), 1}, {0, 0, 0, Text("b c"), 1}, {1, 0, 0, Text(""), 1}};
    char* joined = nullptr;
    ASSERT_TRUE(qx_fs_JoinExpressions({entries, 3}, &joined));
    EXPECT_STREQ(joined, "a\tb c\t");
    std::free(joined);
    // Starts as non-null to show that an empty list overwrites the output with null.
    joined = Text("x");
    ASSERT_TRUE(qx_fs_JoinExpressions({nullptr, 0}, &joined));
    EXPECT_EQ(joined, nullptr);
}

TEST(ExpVecParm, LowBytesOfTheList)
{
    // In this record form the enable switch comes first and case sensitivity second; the host form
    // has them the other way round. Mixing up the two orders would swap the settings without a
    // compile error.
    tagQxSExpression entries[] = {{0xFFFFFFFF, 0x10A, 0, Text("a"), 9}, {0, 1, 1, Text("b"), 0xFFFFFFFF}};
    tagQxExpVecParm* parm = qx_fs_ExpVecParmFromList({entries, 2});
    ASSERT_NE(parm, nullptr);
    ASSERT_EQ(parm->count, 2);
    EXPECT_EQ(parm->entries[0].EnableExpress, -1);
    // Only the low byte survives: 0x10A becomes 0x0A, which is 10, and 0xFFFFFFFF above becomes
    // -1. Weights keep all 32 bits.
    EXPECT_EQ(parm->entries[0].CaseSensitive, 10);
    EXPECT_EQ(parm->entries[0].Weight, 9u);
    EXPECT_STREQ(parm->entries[1].Expression, "b");
    // The text is a copy, so the result can be freed without touching the source list.
    EXPECT_NE(parm->entries[1].Expression, entries[1].op_wtrExpression);
    EXPECT_EQ(parm->entries[1].EnableSynonym, 1);
    EXPECT_EQ(parm->entries[1].Weight, 0xFFFFFFFFu);
    qx_fs_FreeExpVecParm(parm);

    parm = qx_fs_ExpVecParmFromList({nullptr, 0});
    // An empty list still gives an object, with no entries in it, which the caller has to free.
    ASSERT_NE(parm, nullptr);
    EXPECT_EQ(parm->count, 0);
    EXPECT_EQ(parm->entries, nullptr);
    qx_fs_FreeExpVecParm(parm);
    qx_fs_FreeExpVecParm(nullptr);
}

// Builds an id from pairs of byte offset and value, with the other bytes zero. Offsets must lie
// within 0 to 15, as they are not checked.
tagQxUuidStruc Uuid(std::vector<std::pair<int, uint8_t>> bytes)
{
    uint8_t raw[16] = {};
    for (auto [at, value] : bytes)
        raw[at] = value;
    tagQxUuidStruc id;
    std::memcpy(&id, raw, 16);
    return id;
}

// The order mixes directions: the leading 32-bit part sorts descending, and everything after it
// ascending. The multi-byte parts are read little-endian, so a 1 at byte 3 is 0x01000000 and
// outranks 0xFF at byte 0, and a 1 at byte 5 is 0x100 and exceeds 0xFF at byte 4.
TEST(IdOrder, Table)
{
    const struct {
        tagQxUuidStruc a, b;
        bool aFirst;
    } cases[] = {
        {Uuid({{0, 2}}), Uuid({{0, 1}}), true},    // larger 32-bit part first
        {Uuid({{3, 1}}), Uuid({{0, 0xFF}}), true}, // read little-endian
        {Uuid({{4, 1}}), Uuid({{4, 2}}), true},    // smaller 16-bit part first
        {Uuid({{5, 1}}), Uuid({{4, 0xFF}}), false},
        {Uuid({{6, 1}}), Uuid({{6, 2}}), true},
        {Uuid({{15, 1}}), Uuid({{15, 2}}), true},  // bytes 8-15, smaller first
        {Uuid({{8, 0x80}}), Uuid({{8, 0x7F}}), false},
        {Uuid({{0, 1}, {4, 9}}), Uuid({{0, 1}, {4, 9}}), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(qx_fs_CompareUuid(cases[i].a, cases[i].b), cases[i].aFirst) << i;
        // Equal ids are left out of the swapped check because neither comes before the other, and
        // both directions must return false.
        if (std::memcmp(&cases[i].a, &cases[i].b, 16) != 0) {
            EXPECT_EQ(qx_fs_CompareUuid(cases[i].b, cases[i].a), !cases[i].aFirst) << i;
        }
    }
}

// std::map needs a strict weak ordering and treats two keys as the same when neither is less.
TEST(IdOrder, AsMapKeyOrder)
{
    struct Less {
        bool operator()(const tagQxUuidStruc& a, const tagQxUuidStruc& b) const { return qx_fs_CompareUuid(a, b); }
    };
    std::map<tagQxUuidStruc, std::string, Less> ids;
    ids[Uuid({{15, 2}})] = "e";
    ids[Uuid({{0, 1}})] = "b";
    ids[Uuid({{15, 1}})] = "d";
    ids[Uuid({{0, 1}, {4, 1}})] = "c";
    ids[Uuid({{0, 0}, {1, 1}})] = "a";  // 0x100 is the largest 32-bit part
    ids[Uuid({{0, 1}})] = "b";           // same key, no new entry
    std::string order;
    for (const auto& [id, name] : ids)
        order += name;
    // First parts 0x100, then 1, then 0 put a before b and c, then d and e. The 16-bit part places
    // b before c, and byte 15 places d before e.
    EXPECT_EQ(order, "abcde");
}

// A content filter whose enabled expression uses the synonyms added to it.
tagQxSFilterOption* ContentWithSynonym()
{
    // Only car asks for synonyms; boat is enabled without them.
    tagQxExpParm list[] = {{0, 1, 1, 1, Text("car")}, {0, 1, 0, 1, Text("boat")}};
    tagQxExpVecParm parm{2, list};
    // The trees built here know no synonyms yet, because the list is attached by hand below.
    // Validation is what brings the two together.
    tagQxSFilterOption* h = qx_fs_ComposeContentFilterOption("utf-8", "c", 1, "", 0, "", &parm, 10, 5, 1, 0);
    auto* r = static_cast<tagQxSContentFilter*>(h->pFilterStruc);
    // Entry, texts and array are all heap memory, since the record owns them from here on and its
    // release frees them.
    auto* entry = static_cast<tagQxSSynonymEntry*>(std::calloc(1, sizeof(tagQxSSynonymEntry)));
    entry->szVecName = qx_fs_Strdup("car");
    entry->bEnableVecName = 1;
    entry->szSynonymExpression = qx_fs_Strdup("car|auto");
    // The length of car|auto, without the terminating zero.
    entry->uiSynonymExpressionLength = 8;
    QxSynonymList& synonyms = r->fLexAnalysis.f_map_wtrSynonyms;
    synonyms.entries = static_cast<tagQxSSynonymEntry**>(std::calloc(1, sizeof(tagQxSSynonymEntry*)));
    synonyms.entries[0] = entry;
    synonyms.count = 1;
    return h;
}

TEST(Validate, RebuildsTreesOfSynonymExpressions)
{
    Holder h(ContentWithSynonym());
    ASSERT_NE(h, nullptr);
    auto* r = static_cast<tagQxSContentFilter*>(h->pFilterStruc);
    QxExpTreeSet* first = r->pExpTreeSet;
    ASSERT_TRUE(qx_fs_ValidateFilterOption(h.get()));
    // Comparing addresses works because the new set is built while the old one still exists, so
    // the two cannot share one.
    EXPECT_NE(r->pExpTreeSet, first);  // the old set is freed (ASan would see a leak)
    QxExpTreeSet* second = r->pExpTreeSet;
    ASSERT_TRUE(qx_fs_ValidateFilterOption(h.get()));
    EXPECT_NE(r->pExpTreeSet, second);
}

// A rebuild that runs out of memory must fail without touching the set in use. The replacement may
// only be swapped in once it is complete.
TEST(Validate, FailedRebuildKeepsTheOldTrees)
{
    Holder h(ContentWithSynonym());
    ASSERT_NE(h, nullptr);
    auto* r = static_cast<tagQxSContentFilter*>(h->pFilterStruc);
    QxExpTreeSet* before = r->pExpTreeSet;
    for (long n = 1; n <= 12; ++n) {
        // The fault setting lasts for one round and ends with the loop body.
        fs_alloc_fault::Scope fail(n);
        const bool ok = qx_fs_ValidateFilterOption(h.get());
        if (!ok) {
            EXPECT_EQ(r->pExpTreeSet, before) << n;
        } else {
            // After a success the earlier set has been freed, so the next round has to compare
            // against the new one.
            before = r->pExpTreeSet;
        }
    }
    {
        // The inner block ends the fault scope before the assertions below run.
        fs_alloc_fault::Scope every(-1);
        EXPECT_FALSE(qx_fs_ValidateFilterOption(h.get()));
    }
    // Stops the test if the set was replaced, because the next lines read through before.
    ASSERT_EQ(r->pExpTreeSet, before);
    ASSERT_NE(before->slots[0], nullptr);
    EXPECT_NE(before->slots[0]->trees[0], nullptr);
    // Releasing the holder afterwards frees the kept set once.
}

// Rebuilding needs both a synonym list and an enabled expression that uses it. Without either one,
// validation succeeds and keeps the same tree set.
TEST(Validate, WhenNothingIsRebuilt)
{
    EXPECT_FALSE(qx_fs_ValidateFilterOption(nullptr));
    Holder size(Size(2));
    EXPECT_TRUE(qx_fs_ValidateFilterOption(size.get()));

    // Asks for synonyms, but the filter has none, so there is nothing to rebuild.
    const tagQxExpParm on{0, 1, 1, 1, Text("word")};
    Holder noSynonyms(Content(1, "", 0, 1, {on}));
    auto* r = static_cast<tagQxSContentFilter*>(noSynonyms->pFilterStruc);
    QxExpTreeSet* before = r->pExpTreeSet;
    EXPECT_TRUE(qx_fs_ValidateFilterOption(noSynonyms.get()));
    EXPECT_EQ(r->pExpTreeSet, before);

    // Synonyms counted but missing.
    r->fLexAnalysis.f_map_wtrSynonyms.count = 1;
    EXPECT_FALSE(qx_fs_ValidateFilterOption(noSynonyms.get()));
    // Put back to zero so that the count matches the missing array again before release.
    r->fLexAnalysis.f_map_wtrSynonyms.count = 0;

    // A content option type over another kind's record.
    size->eOptionType = 6;
    EXPECT_FALSE(qx_fs_ValidateFilterOption(size.get()));
    // The deleter releases by this type, so it must match the size record again.
    size->eOptionType = 1;

    Holder withSynonym(ContentWithSynonym());
    auto* s = static_cast<tagQxSContentFilter*>(withSynonym->pFilterStruc);
    s->fLexAnalysis.f_vecExpression.entries[0].bEnable = 0;  // the synonym expression is off
    before = s->pExpTreeSet;
    EXPECT_TRUE(qx_fs_ValidateFilterOption(withSynonym.get()));
    EXPECT_EQ(s->pExpTreeSet, before);
}

}  // namespace
