/*
 * Checks how header field names travel from filter records to the scan option's exported field
 * lists, and from there into a per-holder byte map that marks which exported fields that filter
 * scans. Lower tests call the collecting functions directly on hand-made entries and records. The
 * fixture's tests mostly add holders to one option, prepare it, and read back lists, maps and
 * summary flags. Positions matter throughout: byte i of a map speaks about entry i of the exported
 * list, so a list must be complete before maps are built from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "expr/qx_fs_Alloc.h"
#include "scanoption/qx_fs_ExportedFields.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/scanopt_support.h"

namespace {

// Copies the names into std::string values, so that gtest compares and prints text instead of
// pointers.
std::vector<std::string> Names(const std::vector<cString>& names)
{
    std::vector<std::string> out;
    for (const cString& n : names)
        out.emplace_back(n.data);
    return out;
}

// A content filter with an expression, whose scan part comes from the
// host's flags.
tagQxSFilterOption* Content(uint32_t scanFlag, const char* otherPart = "", uint32_t attachParts = 0)
{
    tagQxExpParm parm{0, 1, 0, 1, const_cast<char*>("word")};
    tagQxExpVecParm list{1, &parm};
    return qx_fs_ComposeContentFilterOption("utf-8", "c", scanFlag, otherPart, attachParts, "", &list, 10, 0, 1, 0);
}

// Returns a reference into the holder's own record, so a test can edit the scan part in place. The
// cast is unchecked: pass only holders that carry a content filter.
tagQxSScanPart& PartOf(tagQxSFilterOption* holder)
{
    return static_cast<tagQxSContentFilter*>(holder->pFilterStruc)->fLexAnalysis.fScanPart;
}

// An absent map reads as an empty vector. Tests that must tell "no map" from "a map of length
// zero" look at the pointer itself.
std::vector<uint8_t> Map(const tagQxSFilterOption* holder)
{
    if (!holder->m_vec_bScanHeaderField)
        return {};
    return std::vector<uint8_t>(holder->m_vec_bScanHeaderField,
                                holder->m_vec_bScanHeaderField + holder->m_uiScanHeaderFieldLength);
}

class ExportedField : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override
    {
        // Cleared here as well, because a failed ASSERT can leave a test while the fault is still
        // set, and later allocations would then fail too.
        qx_fs_SetAllocFault(nullptr);
        FreeOptionVariables();
    }

    // The scan option takes the holder over.
    tagQxSFilterOption* Add(tagQxSFilterOption* holder)
    {
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        // Once added, the holder must not be freed by the test.
        EXPECT_NE(holder, nullptr);
        EXPECT_TRUE(option.AddFilter(scanopt::Wrap(holder)));
        return holder;
    }

    CQxSScanOption option{"option", "utf-8"};
};

// Covers the name rules: the parent name appears alone only when whole is 1, and each non-empty
// sub-name gives "parent/sub". The entry A with "", "B" and "c" thus gives a, a/b and a/c. Only
// ASCII letters are lowered; the two bytes after "x-" stay as they are.
TEST(ExportedFieldEntry, NamesOfAnEntry)
{
    struct Case {
        const char* name;
        uint32_t whole;
        std::vector<const char*> subs;
        std::vector<std::string> want;
    } cases[] = {
        {"Content-Type", 0, {"Name"}, {"content-type/name"}},
        {"Content-Type", 1, {"Name"}, {"content-type", "content-type/name"}},
        {"X-\xc3\x84Z", 1, {}, {"x-\xc3\x84z"}},
        {"Subject", 0, {}, {}},
        {"A", 1, {"", "B", "c"}, {"a", "a/b", "a/c"}},
    };
    for (const Case& c : cases) {
        // The entry needs writable strings, because collecting lowers the sub-names in place. The
        // items point into these buffers, so subs must not be resized while the entry is in use.
        std::vector<std::string> subs(c.subs.begin(), c.subs.end());
        std::vector<char*> items;
        for (std::string& s : subs)
            items.push_back(s.data());
        tagQxSNameEntry entry{const_cast<char*>(c.name), c.whole, items.empty() ? nullptr : items.data(),
                              static_cast<int32_t>(items.size())};
        // The seeded name must survive: collecting an entry appends to the list and does not clear
        // it.
        std::vector<cString> out{"before"};
        ASSERT_TRUE(qx_fs_CollectFieldEntry(entry, out)) << c.name;
        std::vector<std::string> want{"before"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(Names(out), want) << c.name;
        for (size_t i = 0; i < subs.size(); ++i)
            for (char ch : subs[i])
                EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << "sub-names are lowered in the record";
    }
}

// A null pointer is refused only where something is expected behind it: a null array with count 0
// is an empty list and succeeds, with count 1 or 2 it fails. Nothing is added in any of the four
// calls.
TEST(ExportedFieldEntry, MalformedEntriesAndLists)
{
    std::vector<cString> out;
    tagQxSNameEntry noName{nullptr, 1, nullptr, 0};
    EXPECT_FALSE(qx_fs_CollectFieldEntry(noName, out));
    tagQxSNameEntry noItems{const_cast<char*>("a"), 1, nullptr, 2};
    EXPECT_FALSE(qx_fs_CollectFieldEntry(noItems, out));

    tagQxSFieldList empty{nullptr, 0};
    EXPECT_TRUE(qx_fs_CollectFieldList(empty, out));
    tagQxSFieldList missing{nullptr, 1};
    EXPECT_FALSE(qx_fs_CollectFieldList(missing, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(ExportedField, OnlyTheValueOneTurnsAListOn)
{
    // Both lists are filled once and only the two switches change per case, so a difference in the
    // result comes from the switch alone. A header value of 2 is non-zero and still counts as off.
    tagQxSFilterOption* holder = Content(0x80000000u, "X-One", 2);
    ASSERT_NE(holder, nullptr);
    tagQxSScanPart& part = PartOf(holder);
    struct Case {
        uint32_t header, attach;
        std::vector<std::string> want;
    } cases[] = {
        {1, 1, {"x-one", "content-type/name", "content-disposition/filename"}},
        {2, 1, {"content-type/name", "content-disposition/filename"}},
        {1, 2, {"x-one"}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        part.bScanHeader = c.header;
        part.bScanAttachHeadInfo = c.attach;
        // Unlike the collecting of a single entry, this call starts the list afresh, so "stale"
        // must be gone.
        std::vector<cString> out{"stale"};
        ASSERT_TRUE(qx_fs_CollectContentFields(static_cast<tagQxSContentFilter*>(holder->pFilterStruc), out));
        EXPECT_EQ(Names(out), c.want) << c.header << " " << c.attach;
    }
    // This holder was never added to the option, so the test frees it.
    scanopt::Free(holder);
}

// Names enter the list in the order they are first met: a brings subject, b adds only from, d adds
// the two attachment names. Hence b's map is 1, 1, 0, 0. The DLP filter's from goes into a
// separate list with its own indexes, and its holder gets no map.
TEST_F(ExportedField, FiltersShareOneEntryPerFieldAndEachGetsItsMap)
{
    tagQxSFilterOption* a = Add(Content(0x2));             // Subject
    tagQxSFilterOption* b = Add(Content(0x80000002u, "From\tsubject"));
    tagQxSFilterOption* c = Add(Content(0x1));             // the body only
    tagQxSFilterOption* d = Add(Content(0x1, "", 2));      // attachment headers
    tagQxSFilterOption* dlp = Add(qx_fs_ComposeDLPFilter2Option("utf-8", "dlp", 0x80000000u, "X-Dlp\tFrom", 0, "t", 0));
    ASSERT_EQ(option.Prepare(), QX_RESULT_OK);
    EXPECT_EQ(Names(option.m_vecExportedFields),
              (std::vector<std::string>{"subject", "from", "content-type/name", "content-disposition/filename"}));
    EXPECT_EQ(Names(option.m_vecDlpFields), (std::vector<std::string>{"x-dlp", "from"}));
    EXPECT_EQ(option.m_bExportsContentTypeName, 1);
    EXPECT_EQ(Map(a), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Map(b), (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(c->m_vec_bScanHeaderField, nullptr);
    EXPECT_EQ(Map(d), (std::vector<uint8_t>{0, 0, 1, 1}));
    EXPECT_EQ(dlp->m_vec_bScanHeaderField, nullptr);
    EXPECT_EQ(option.FindExportedFieldIndex("from"), 1);
    EXPECT_EQ(option.FindDlpFieldIndex("x-dlp"), 0);
}

// The header switch is on while the record names no field. This must count as an empty list, not
// as a malformed one.
TEST_F(ExportedField, AHeaderScanWithoutNamedFieldsPrepares)
{
    tagQxSFilterOption* holder = Add(Content(0x80000000u, ""));
    ASSERT_EQ(PartOf(holder).bScanHeader, 1u);
    ASSERT_EQ(PartOf(holder).f_map_strExportedFields.count, 0);
    EXPECT_EQ(option.Prepare(), QX_RESULT_OK);
    EXPECT_TRUE(option.m_vecExportedFields.empty());
    EXPECT_EQ(option.m_bExportsContentTypeName, 0);
}

// The first filter is sound and would yield subject, yet a failure in the second must leave
// neither list partly filled.
TEST_F(ExportedField, AMalformedRecordFailsThePreparationWithEmptyLists)
{
    Add(Content(0x2));
    tagQxSFilterOption* broken = Add(Content(0x10));  // Cc
    tagQxSNameEntry& entry = PartOf(broken).f_map_strExportedFields.entries[0];
    // The name is kept and put back, so the second Prepare shows that a failed one can be repeated
    // on the same option.
    char* name = entry.szVecName;
    entry.szVecName = nullptr;
    EXPECT_EQ(option.Prepare(), static_cast<int32_t>(0x81D11303u));
    EXPECT_FALSE(option.IsPrepared());
    EXPECT_TRUE(option.m_vecExportedFields.empty());
    EXPECT_TRUE(option.m_vecDlpFields.empty());
    entry.szVecName = name;
    EXPECT_EQ(option.Prepare(), QX_RESULT_OK);
    EXPECT_EQ(Names(option.m_vecExportedFields), (std::vector<std::string>{"subject", "cc"}));
}

// With allocation failing the step reports false. Repeating it after the fault is lifted must give
// complete maps over the two fields, subject and from.
TEST_F(ExportedField, AMapThatCannotBeAllocatedFailsTheStep)
{
    tagQxSFilterOption* a = Add(Content(0x2));
    tagQxSFilterOption* b = Add(Content(0x4));
    qx_fs_SetAllocFault([](size_t) { return true; });
    EXPECT_FALSE(option.InitializeExportedFieldVect());
    qx_fs_SetAllocFault(nullptr);
    EXPECT_TRUE(option.InitializeExportedFieldVect());
    EXPECT_EQ(Map(a), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(Map(b), (std::vector<uint8_t>{0, 1}));
}

TEST_F(ExportedField, AStandardFiltersContentAnalysisExportsNothing)
{
    tagQxSFilterOption* holder =
        qx_fs_ComposeRivazidiFilterOption("utf-8", "std", 0, 0, 0, 0, "s", 1, 0, "b", 1, 0, "f", 1);
    ASSERT_NE(holder, nullptr);
    auto* record = static_cast<tagQxSRivazidiFilter*>(holder->pFilterStruc);
    // The content analysis gets a scan part that names X-Body. That name must not turn up below,
    // where the expected fields are the subject and the two attachment names.
    qx_fs_FreeScanPart(record->fContentAnalysis.fScanPart);
    ASSERT_TRUE(qx_fs_BuildScanPart(record->fContentAnalysis.fScanPart, 0x80000000u, "X-Body", 0));
    std::vector<cString> out;
    ASSERT_TRUE(qx_fs_CollectRivazidiFields(record, out));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"subject", "content-type/name", "content-disposition/filename"}));
    scanopt::Free(holder);
}

// Builds a spam holder by hand with three imports. Collecting merges their names without
// duplicates, in order of first appearance: from, then subject.
TEST_F(ExportedField, ASpamFiltersImportsGetMapsAndItsOwnHolderNone)
{
    const tagQxUuidStruc id{};
    tagQxSSpamFilter* record = qx_fs_ComposeSpamFilterStruc(id, QxSpamDB_Provided, nullptr);
    ASSERT_NE(record, nullptr);
    record->pImportedFilters = static_cast<tagQxSFilterOption**>(qx_fs_Calloc(3, sizeof(tagQxSFilterOption*)));
    record->pImportedFilters[0] = Content(0x4);   // From
    record->pImportedFilters[1] = qx_fs_ComposeSizeFilterOption("utf-8", "size", 2, "", 0, 10, 0);
    record->pImportedFilters[2] = Content(0x6);   // Subject, From
    record->iImportedFilterCount = 3;
    auto* spam = static_cast<tagQxSFilterOption*>(qx_fs_Calloc(1, sizeof(tagQxSFilterOption)));
    spam->eOptionType = QX_FS_OPTION_SPAM;
    spam->pFilterStruc = record;

    std::vector<cString> names;
    ASSERT_TRUE(qx_fs_CollectSpamFields(record, names));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"from", "subject"}));

    // The list is ordered differently from the collected names and holds "to", which no import
    // scans. From sits at index 2, so the first import's map is 0, 0, 1.
    const std::vector<cString> exported{"subject", "to", "from"};
    ASSERT_TRUE(qx_fs_BuildExportedFieldFlags(spam, exported));
    EXPECT_EQ(spam->m_vec_bScanHeaderField, nullptr);
    EXPECT_EQ(Map(record->pImportedFilters[0]), (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(record->pImportedFilters[1]->m_vec_bScanHeaderField, nullptr);
    EXPECT_EQ(Map(record->pImportedFilters[2]), (std::vector<uint8_t>{1, 0, 1}));

    // A null imported filter fails both.
    tagQxSFilterOption* kept = record->pImportedFilters[1];
    record->pImportedFilters[1] = nullptr;
    EXPECT_FALSE(qx_fs_CollectSpamFields(record, names));
    // The two names from the earlier call are gone too: a failed collection empties the list.
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(qx_fs_BuildExportedFieldFlags(spam, exported));
    record->pImportedFilters[1] = kept;
    scanopt::Free(spam);
}

// Separates failure from having nothing to map. A null holder or an option type of 3 is refused,
// while an empty exported list succeeds and drops the old map with its length.
TEST_F(ExportedField, MapsOfHoldersThatCannotHaveOne)
{
    const std::vector<cString> exported{"subject"};
    EXPECT_FALSE(qx_fs_BuildExportedFieldFlags(nullptr, exported));
    tagQxSFilterOption* holder = Content(0x2);
    ASSERT_TRUE(qx_fs_BuildExportedFieldFlags(holder, exported));
    EXPECT_EQ(Map(holder), (std::vector<uint8_t>{1}));
    // No exported fields: the old map goes.
    ASSERT_TRUE(qx_fs_BuildExportedFieldFlags(holder, {}));
    EXPECT_EQ(holder->m_vec_bScanHeaderField, nullptr);
    EXPECT_EQ(holder->m_uiScanHeaderFieldLength, 0u);
    holder->eOptionType = 3;
    EXPECT_FALSE(qx_fs_BuildExportedFieldFlags(holder, exported));
    // The type tells what pFilterStruc points to, so it is restored before the holder is freed.
    holder->eOptionType = QX_FS_OPTION_CONTENT;
    scanopt::Free(holder);
}

// The summary merges scan flags by OR, takes the largest need size, and sets a need when one
// holder has it. Here 0x2 and 0x1001 give 0x1003.
TEST_F(ExportedField, TheSummaryFoldsEveryHolderAndKeepsTheDlpFlags)
{
    tagQxSFilterOption* a = Add(Content(0x1));
    tagQxSFilterOption* b = Add(Content(0x2));
    Add(qx_fs_ComposeDLPFilter2Option("utf-8", "dlp", 0x1, "", 1, "t", 0));
    a->uiScanFlags = 0x2;
    a->ullNeedSize = QX_FS_NEED_ALL;
    a->bNeedWholeMessage = 1;
    b->uiScanFlags = 0x1001;
    b->ullNeedSize = 100;
    b->bNeedAttachContent = 1;
    ASSERT_TRUE(option.InitializeScanFlag());
    // Masked, because the DLP holder may contribute further bits.
    EXPECT_EQ(option.m_uiScanFlags & 0x1003u, 0x1003u);
    EXPECT_EQ(option.m_ullNeedSize, QX_FS_NEED_ALL);
    EXPECT_EQ(option.m_bNeedWholeMessage, 1);
    EXPECT_EQ(option.m_bNeedAttachContent, 1);
    EXPECT_EQ(option.m_bDlpScansBody, 1);
    EXPECT_EQ(option.m_bDlpScansAttachment, 1);

    // The second run must start from nothing: with a's demand lowered to 5, the size falls back to
    // the larger of b's 100 and the DLP holder's own need, read from index 2.
    a->uiScanFlags = 0;
    a->ullNeedSize = 5;
    a->bNeedWholeMessage = 0;
    b->uiScanFlags = 0;
    b->bNeedAttachContent = 0;
    ASSERT_TRUE(option.InitializeScanFlag());
    EXPECT_EQ(option.m_ullNeedSize, std::max<uint64_t>(100, option.m_vecFilterOption.GetAt(2)->ullNeedSize));
    EXPECT_EQ(option.m_bNeedWholeMessage, option.m_vecFilterOption.GetAt(2)->bNeedWholeMessage ? 1 : 0);
    EXPECT_EQ(option.m_bDlpScansBody, 1);
}

}  // namespace
