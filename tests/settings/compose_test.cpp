/*
 * Composes filter options from plain arguments, extracts them again and compares the two sides,
 * including values that come back normalised. The composed option is kept in a Holder, whose
 * deleter FreeHolder releases the contents and then the block itself, while Texts owns the strings
 * an extract writes through its slots. Arrays and expression lists lie outside both and are freed
 * by hand. The later tests repeat composing and extracting with allocations failing one after
 * another: the composers must return null, the extracts must throw CQxError and leave their
 * pointer outputs null.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "int_common/src/QxError.h"
#include "settings/qx_fs_FilterHolder.h"
#include "support/fs_alloc_fault.h"

namespace {

using Strings = std::vector<std::string>;

// qx_fs_ReleaseFilterOption gives back what the holder points to and the holder block itself goes
// to free afterwards, so the order is fixed. Null is accepted.
void FreeHolder(tagQxSFilterOption* h)
{
    if (h) {
        EXPECT_TRUE(qx_fs_ReleaseFilterOption(h));
        std::free(h);
    }
}
using Holder = std::unique_ptr<tagQxSFilterOption, decltype(&FreeHolder)>;

// Owns the texts an extract hands out.
struct Texts {
    // The vector is never resized, so the addresses from at stay valid during an extract. Null
    // slots make it harmless to free those that were not written. Pass Texts by reference, since a
    // copy would free the same strings twice.
    std::vector<char*> slots = std::vector<char*>(8, nullptr);
    char** at(size_t i) { return &slots[i]; }
    ~Texts()
    {
        for (char* t : slots)
            std::free(t);
    }
};

// Keeps a null text distinct from an empty one in comparisons, and avoids building std::string
// from null, which is undefined.
std::string Str(const char* s)
{
    return s ? s : "(null)";
}

char* Text(const char* s)
{
    return const_cast<char*>(s);
}

TEST(RoundTrip, Size)
{
    // Schedules come back normalised: allon in capitals, an empty text as ALLOFF, and SAT:22,23
    // followed by mon:8,9,10 as MON:8-10 then SAT:22-23, with the days reordered and neighbouring
    // hours joined. The numeric fields return unchanged, including 0xFFFF, 0xFFFFFFFF and -1.
    const struct {
        uint16_t option;
        const char* schedule;
        uint16_t compare;
        uint32_t threshold;
        signed char strip;
        const char* expected;
    } cases[] = {
        {1, "MON:9-17", 2, 1000, 1, "MON:9-17"},
        {0, "allon", 3, 0, 10, "ALLON"},
        {2, "", 0xFFFF, 0xFFFFFFFF, -1, "ALLOFF"},
        {2, "SAT:22,23\tmon:8,9,10", 1, 7, 0, "MON:8-10\tSAT:22-23"},
    };
    for (const auto& c : cases) {
        Holder h(qx_fs_ComposeSizeFilterOption("utf-8", "size", c.option, c.schedule, c.compare, c.threshold,
                                               c.strip),
                 FreeHolder);
        ASSERT_NE(h, nullptr) << c.schedule;
        Texts t;
        uint16_t option = 0, compare = 0;
        uint32_t threshold = 0;
        signed char strip = 0;
        ASSERT_TRUE(qx_fs_ExtractSizeFilterOption(h.get(), t.at(0), t.at(1), &option, t.at(2), &compare, &threshold,
                                                  &strip));
        EXPECT_STREQ(*t.at(0), "utf-8");
        EXPECT_STREQ(*t.at(1), "size");
        EXPECT_EQ(option, c.option);
        EXPECT_STREQ(*t.at(2), c.expected);
        EXPECT_EQ(compare, c.compare);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(strip, c.strip);
    }
}

struct Part {
    signed char caseFlag;
    const char* expressions;
    signed char enable;
};

TEST(RoundTrip, Standard)
{
    // A marker that no input uses. The extract leaves the case flag alone for a group without
    // expressions: in the second row the flags 1 and 5 belong to empty groups and are lost, so 99
    // remains, while the third group returns x with its flag 10.
    constexpr signed char kUnwritten = 99;
    const struct {
        uint16_t enableThreshold, compare;
        uint32_t threshold;
        Part in[3];
        // The enable value comes back as 0 or 1, so -1 returns as 1, whereas case flags such as 10
        // and -1 pass through unchanged.
        Part out[3];
    } cases[] = {
        {1, 2, 300, {{1, "a\tb", 1}, {0, "c", 1}, {-1, "d", 0}}, {{1, "a\tb", 1}, {0, "c", 1}, {-1, "d", 0}}},
        {0, 0, 0, {{1, "", 1}, {5, "\t", 0}, {10, "\tx", -1}}, {{kUnwritten, nullptr, 1}, {kUnwritten, nullptr, 0},
                                                                {10, "x", 1}}},
    };
    for (const auto& c : cases) {
        Holder h(qx_fs_ComposeRivazidiFilterOption("cs", "std", c.enableThreshold, c.compare, c.threshold,
                                                   c.in[0].caseFlag, c.in[0].expressions, c.in[0].enable,
                                                   c.in[1].caseFlag, c.in[1].expressions, c.in[1].enable,
                                                   c.in[2].caseFlag, c.in[2].expressions, c.in[2].enable),
                 FreeHolder);
        ASSERT_NE(h, nullptr);
        Texts t;
        uint16_t et = 0, compare = 0;
        uint32_t threshold = 0;
        signed char cases_[3] = {kUnwritten, kUnwritten, kUnwritten}, enables[3] = {};
        ASSERT_TRUE(qx_fs_ExtractRivazidiFilterOption(h.get(), t.at(0), t.at(1), &et, &compare, &threshold,
                                                      &cases_[0], t.at(2), &enables[0], &cases_[1], t.at(3),
                                                      &enables[1], &cases_[2], t.at(4), &enables[2]));
        EXPECT_EQ(et, c.enableThreshold);
        EXPECT_EQ(compare, c.compare);
        EXPECT_EQ(threshold, c.threshold);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cases_[i], c.out[i].caseFlag) << i;
            EXPECT_EQ(Str(*t.at(2 + i)), Str(c.out[i].expressions)) << i;
            EXPECT_EQ(enables[i], c.out[i].enable) << i;
        }
    }
}

TEST(RoundTrip, AttachmentByType)
{
    const struct {
        uint16_t detect, partOption;
        std::vector<int> types;
        signed char scanContentType;
        const char* expressions;
        signed char strip;
        std::vector<int> typesOut;
        // A nonzero content type flag returns as 1, so 5 becomes 1, and stray tabs around an
        // expression vanish. An unknown type such as 9999 is left out of the result instead of
        // failing the call.
        signed char scanContentTypeOut;
        const char* expressionsOut;
    } cases[] = {
        {1, 2, {1}, 1, "a\tb", 10, {1, 1, 4029, 1, 1, 16, 4029, 1, 1, 16}, 1, "a\tb"},
        {3, 0, {}, 0, "", 0, {}, 0, nullptr},
        {4, 7, {4, 9999}, 5, "\tx\t", -1, {4}, 1, "x"},
    };
    for (const auto& c : cases) {
        Holder h(qx_fs_ComposeAttachmentFilterOption("cs", "att", c.detect, c.partOption, c.types.data(),
                                                     static_cast<int>(c.types.size()), c.scanContentType,
                                                     c.expressions, c.strip),
                 FreeHolder);
        ASSERT_NE(h, nullptr);
        Texts t;
        uint16_t detect = 0, partOption = 0;
        int* types = nullptr;
        // The start value -1 shows that the extract writes 0 for an empty list; null plus 0 is
        // then a valid empty range below.
        int count = -1;
        signed char sct = 0, strip = 0;
        ASSERT_TRUE(qx_fs_ExtractAttachmentFilterOption(h.get(), t.at(0), t.at(1), &detect, &partOption, &types,
                                                        &count, &sct, t.at(2), &strip));
        EXPECT_EQ(detect, c.detect);
        EXPECT_EQ(partOption, c.partOption);
        EXPECT_EQ(std::vector<int>(types, types + count), c.typesOut);
        std::free(types);
        EXPECT_EQ(sct, c.scanContentTypeOut);
        EXPECT_EQ(Str(*t.at(2)), Str(c.expressionsOut));
        EXPECT_EQ(strip, c.strip);
    }
}

TEST(RoundTrip, AttachmentByExtension)
{
    // Extensions return in the spelling of the table, so XLS becomes xls and LNK becomes lnk, and
    // unmatched ones such as zzz disappear. With none left the text is null, while both part
    // options, even 0xFFFF, still come through.
    const struct {
        uint16_t detect, partOption;
        const char* ext;
        uint16_t olePart;
        const char* oleExt;
        signed char scanContentType;
        const char* expressions;
        const char* extOut;
        const char* oleExtOut;
    } cases[] = {
        {2, 1, "doc\tXLS\tzzz", 3, "LNK", 1, "a", "doc\txls", "lnk"},
        {0, 0, "", 0, nullptr, 0, nullptr, nullptr, nullptr},
        {1, 0xFFFF, "zzz", 0xFFFF, "\tdoc\t", 0, "b\tc", nullptr, "doc"},
    };
    for (const auto& c : cases) {
        Holder h(qx_fs_ComposeAttachmentFilterOption_ByFileExt("cs", "att", c.detect, c.partOption, c.ext,
                                                               c.olePart, c.oleExt, c.scanContentType,
                                                               c.expressions, 1),
                 FreeHolder);
        ASSERT_NE(h, nullptr);
        Texts t;
        uint16_t detect = 0, partOption = 0, olePart = 0;
        signed char sct = 0, strip = 0;
        ASSERT_TRUE(qx_fs_ExtractAttachmentFilterOption_ByFileExt(h.get(), t.at(0), t.at(1), &detect, &partOption,
                                                                  t.at(2), &olePart, t.at(3), &sct, t.at(4),
                                                                  &strip));
        EXPECT_EQ(detect, c.detect);
        EXPECT_EQ(partOption, c.partOption);
        EXPECT_EQ(olePart, c.olePart);
        EXPECT_EQ(Str(*t.at(2)), Str(c.extOut));
        EXPECT_EQ(Str(*t.at(3)), Str(c.oleExtOut));
        EXPECT_EQ(sct, c.scanContentType);
        // Null and empty expressions both come back as null, so the expected value folds the two.
        EXPECT_EQ(Str(*t.at(4)), Str(c.expressions && *c.expressions ? c.expressions : nullptr));
        EXPECT_EQ(strip, 1);
    }
}

TEST(RoundTrip, Content)
{
    // In these rows bit 0x40000000 is replaced by 0x8000001E, combined with the other bits:
    // 0x40000001 gives 0x8000001E | 1 = 0x8000001F. The extra names survive only where 0x80000000
    // is set in the result, so with flag 0x1 the text X-Ignored comes back as empty, not null.
    const struct {
        uint32_t scanFlag;
        const char* other;
        uint32_t att;
        const char* separator;
        std::vector<tagQxExpParm> list;
        uint32_t nearness, occurrence, threshold;
        signed char strip;
        uint32_t scanFlagOut;
        const char* otherOut;
    } cases[] = {
        {0x40000000, "X-A\tX-B", 0, ",;", {{1, 1, 0, 5, Text("a")}}, 10, 5, 3, 1, 0x8000001E, "X-A\tX-B"},
        {0x80000010, "X-Test", 3, "", {{0, -1, -1, 0xFFFFFFFF, Text("b")}, {10, 1, 0, 1, Text("c .AND. d")}}, 0, 0,
         1, 10, 0x80000010, "X-Test"},
        {0x40000001, "\tX-A\t", 2, " ", {}, 1, 1, 1, 0, 0x8000001F, "X-A"},
        {0x1, "X-Ignored", 0, "", {{0, 0, 0, 1, Text("  ")}}, 1, 1, 1, -1, 0x1, ""},
    };
    for (const auto& c : cases) {
        // Borrows the entries of the case, which the cast makes non-const only to fit the field.
        // For an empty list count is 0 and entries may be null.
        tagQxExpVecParm in{static_cast<int32_t>(c.list.size()), const_cast<tagQxExpParm*>(c.list.data())};
        Holder h(qx_fs_ComposeContentFilterOption("cs", "content", c.scanFlag, c.other, c.att, c.separator, &in,
                                                  c.nearness, c.occurrence, c.threshold, c.strip),
                 FreeHolder);
        ASSERT_NE(h, nullptr) << std::hex << c.scanFlag;
        Texts t;
        uint32_t scanFlag = 0, att = 0, nearness = 0, occurrence = 0, threshold = 0;
        tagQxExpVecParm* out = nullptr;
        signed char strip = 0;
        ASSERT_TRUE(qx_fs_ExtractContentFilterOption(h.get(), t.at(0), t.at(1), &scanFlag, t.at(2), &att, t.at(3),
                                                     &out, &nearness, &occurrence, &threshold, &strip));
        EXPECT_EQ(scanFlag, c.scanFlagOut);
        EXPECT_STREQ(*t.at(2), c.otherOut);
        EXPECT_EQ(att, c.att);
        EXPECT_STREQ(*t.at(3), c.separator);
        // The first row uses 10, 5 and 3 for these fields, so two swapped ones would be noticed.
        EXPECT_EQ(nearness, c.nearness);
        EXPECT_EQ(occurrence, c.occurrence);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(strip, c.strip);
        // An empty list still yields a list object with count 0, and an expression of blanks keeps
        // its entry. Entry flags are not normalised: -1 and 10 return as given.
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->count, static_cast<int32_t>(c.list.size()));
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(out->entries[i].CaseSensitive, c.list[i].CaseSensitive);
            EXPECT_EQ(out->entries[i].EnableExpress, c.list[i].EnableExpress);
            EXPECT_EQ(out->entries[i].EnableSynonym, c.list[i].EnableSynonym);
            EXPECT_EQ(out->entries[i].Weight, c.list[i].Weight);
            EXPECT_STREQ(out->entries[i].Expression, c.list[i].Expression);
        }
        qx_fs_FreeExpVecParm(out);
    }
}

TEST(Spam, MissingImportFileReachesTheCaller)
{
    const char* tmp = std::getenv("QX_TEST_TMP");
    const std::string missing = std::string(tmp ? tmp : "/tmp") + "/compose_missing_import.zul";
    // Removes a leftover of that name, so that the import really meets a missing file.
    std::remove(missing.c_str());
    try {
        qx_fs_ComposeSpamFilterOption("cs", "spam", QxSpamDB_Import, missing.c_str());
        ADD_FAILURE() << "no error";
    } catch (const CQxError& err) {
        // The short code is the low 16 bits of the full one: 0x18 within 0x81D10018.
        EXPECT_EQ(err.code, 0x18u);
        EXPECT_EQ(static_cast<uint32_t>(err.GetErrorCode()), 0x81D10018u);
    }
    // A path that names a folder is no import file either.
    EXPECT_THROW(qx_fs_ComposeSpamFilterOption("cs", "spam", QxSpamDB_Import, tmp ? tmp : "/tmp"), CQxError);
}

// ---- Allocation-failure sweeps: every failing allocation gives NULL and
// leaves nothing allocated (the leak check of the sanitizer build sees it) ----

const tagQxUuidStruc kId{};
// The struct-level size builder is given the schedule in this form; the option-level one takes
// text such as MON:1-3.
const char* const kWeek = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Extraction turns these two into eleven types, ten for 1 and one for 4, and EveryExtract relies
// on that count.
const int kTypes[] = {1, 4};
const uint32_t kDlpIds[] = {1, 2};
const int64_t kTemplates[] = {5, 6};
// Shares one length argument with kTemplates, so the two arrays must stay equally long.
const uint32_t kTemplateCounts[] = {2, 3};
tagQxExpParm kList[] = {{1, 1, 1, 4, Text("a .AND. b")}, {0, 1, 0, 1, Text("\"c d\"")}};
const tagQxExpVecParm kParm{2, kList};

// T is named at each call, since it cannot be deduced from a lambda passed as std::function. The
// floor on calls makes the test fail when the sweep hardly exercised the builder.
template <typename T>
void SweepRecord(const char* label, std::function<T*()> make, bool (*release)(T*))
{
    int bad = 0;
    const long calls = fs_alloc_fault::Sweep(make, release, &bad);
    EXPECT_EQ(bad, 0) << label;
    EXPECT_GT(calls, 1) << label;
}

TEST(NoMemory, EveryBuilder)
{
    SweepRecord<tagQxSContentFilter>(
        "content",
        [] { return qx_fs_ComposeContentFilterStruc(kId, 0x4000001F, "X-A\tX-B", 3, ";", &kParm, 10, 5, 1, 0); },
        qx_fs_FreeContentFilterStruc);
    // The builder is overloaded: an int array with its count selects this form, a tab-separated
    // text the one below, and the same release function serves both.
    SweepRecord<tagQxSAttachmentFilter>(
        "attachment by type",
        [] { return qx_fs_ComposeAttachmentFilterStruc(kId, 2, 1, kTypes, 2, 1, "a\tb", 0); },
        qx_fs_FreeAttachmentFilterStruc);
    SweepRecord<tagQxSAttachmentFilter>(
        "attachment by extension",
        [] { return qx_fs_ComposeAttachmentFilterStruc(kId, 2, 1, "doc\txls", 1, "lnk", 1, "a\tb", 0); },
        qx_fs_FreeAttachmentFilterStruc);
    SweepRecord<tagQxSRivazidiFilter>(
        "standard",
        [] { return qx_fs_ComposeRivazidiFilterStruc(kId, 1, 1, 9, 0, "s\tt", 1, 1, "b", 1, 0, "f", 1); },
        qx_fs_FreeRivazidiFilterStruc);
    SweepRecord<tagQxSSizeFilter>(
        "size", [] { return qx_fs_ComposeSizeFilterStruc(kId, 1, kWeek, 1, 10, 0); }, qx_fs_FreeSizeFilterStruc);
    SweepRecord<tagQxSSpamFilter>(
        "spam", [] { return qx_fs_ComposeSpamFilterStruc(kId, QxSpamDB_ProvidedContentScan, nullptr); },
        qx_fs_FreeSpamFilterStruc);
    SweepRecord<tagQxSDLPFilter>(
        "dlp",
        [] {
            return qx_fs_ComposeDLPFilterStruc(kId, 0x4000001F, "X-A", 3, kDlpIds, 2, kTemplates, kTemplateCounts, 2,
                                               0);
        },
        qx_fs_FreeDLPFilterStruc);
    SweepRecord<tagQxSDLPFilter2>(
        "dlp2", [] { return qx_fs_ComposeDLPFilter2Struc(kId, 0x80000000, "X-A\tX-B", 2, "t", 1); },
        qx_fs_FreeDLPFilter2Struc);
    SweepRecord<tagQxSDLPFilter3>(
        "dlp3", [] { return qx_fs_ComposeDLPFilter3Struc(kId, 0x80000000, "X-A\tX-B", 2, "t", 1); },
        qx_fs_FreeDLPFilter3Struc);
}

TEST(NoMemory, EveryCompose)
{
    const struct {
        const char* label;
        std::function<tagQxSFilterOption*()> make;
    } cases[] = {
        {"size", [] { return qx_fs_ComposeSizeFilterOption("cs", "n", 1, "MON:1-3", 1, 10, 0); }},
        {"standard",
         [] { return qx_fs_ComposeRivazidiFilterOption("cs", "n", 1, 1, 9, 0, "s\tt", 1, 1, "b", 1, 0, "f", 1); }},
        {"attachment by type",
         [] { return qx_fs_ComposeAttachmentFilterOption("cs", "n", 2, 1, kTypes, 2, 1, "a\tb", 0); }},
        {"attachment by extension",
         [] {
             return qx_fs_ComposeAttachmentFilterOption_ByFileExt("cs", "n", 2, 1, "doc\txls", 1, "lnk", 1, "a", 0);
         }},
        {"content",
         [] {
             return qx_fs_ComposeContentFilterOption("cs", "n", 0x4000001F, "X-A", 3, ";", &kParm, 10, 5, 1, 0);
         }},
        {"dlp",
         [] {
             // The template counts are null here and given in EveryBuilder, so both forms are
             // swept.
             return qx_fs_ComposeDLPFilterOption("cs", "n", 0x1F, "", 2, kDlpIds, 2, kTemplates, nullptr, 2, 0);
         }},
        {"dlp2", [] { return qx_fs_ComposeDLPFilter2Option("cs", "n", 0x1F, "", 2, "t", 0); }},
        {"dlp3", [] { return qx_fs_ComposeDLPFilter3Option("cs", "n", 0x1F, "", 2, "t", 0); }},
        {"spam provided", [] { return qx_fs_ComposeSpamFilterOption("cs", "n", QxSpamDB_Provided, nullptr); }},
    };
    for (const auto& c : cases) {
        int bad = 0;
        const long calls = fs_alloc_fault::Sweep(c.make, FreeHolder, &bad);
        EXPECT_EQ(bad, 0) << c.label;
        // A holder is a heap block of its own around the record, hence a higher floor than in
        // SweepRecord.
        EXPECT_GT(calls, 3) << c.label;
    }
}

// Runs an extract with the n-th allocation failing for n = 1, 2, ... until it
// meets no failure: each failing run must throw code 5 with every text
// output NULL; the clean run must succeed.
void SweepExtract(const char* label, const std::function<bool(Texts&)>& extract)
{
    // Ends at the first run in which nothing failed. An extract with five allocations fails for n
    // = 1 to 5 and returns at n = 6.
    for (long n = 1;; ++n) {
        Texts t;
        fs_alloc_fault::FailAt(n);
        bool ok = false, threw = false;
        try {
            ok = extract(t);
        } catch (const CQxError& err) {
            threw = true;
            EXPECT_EQ(err.code, 5u) << label;
        }
        // Read before FailAt(0) disarms the fault. Disarming comes before the checks below, whose
        // messages may allocate themselves.
        const bool fired = fs_alloc_fault::Fired();
        fs_alloc_fault::FailAt(0);
        if (threw) {
            for (char* s : t.slots)
                EXPECT_EQ(s, nullptr) << label << " n=" << n;
        }
        // Catches both directions: a failed allocation that the extract swallowed, and a throw
        // without one.
        EXPECT_EQ(threw, fired) << label << " n=" << n;
        if (!fired) {
            EXPECT_TRUE(ok) << label;
            // At least two allocations must have been made to fail, so an extract that never
            // allocates cannot pass unnoticed.
            EXPECT_GT(n, 2) << label;
            return;
        }
    }
}

TEST(NoMemory, EveryExtract)
{
    // The holders are composed once, before a fault is armed, and serve all rounds, so a failed
    // extract must leave its holder intact.
    Holder size(qx_fs_ComposeSizeFilterOption("cs", "n", 1, "MON:1-3", 1, 10, 0), FreeHolder);
    Holder std_(qx_fs_ComposeRivazidiFilterOption("cs", "n", 1, 1, 9, 0, "s\tt", 1, 1, "b", 1, 0, "f", 1),
                FreeHolder);
    Holder byType(qx_fs_ComposeAttachmentFilterOption("cs", "n", 2, 1, kTypes, 2, 1, "a\tb", 0), FreeHolder);
    Holder byExt(qx_fs_ComposeAttachmentFilterOption_ByFileExt("cs", "n", 2, 1, "doc\txls", 1, "lnk", 1, "a", 0),
                 FreeHolder);
    Holder content(qx_fs_ComposeContentFilterOption("cs", "n", 0x4000001F, "X-A", 3, ";", &kParm, 10, 5, 1, 0),
                   FreeHolder);
    ASSERT_TRUE(size && std_ && byType && byExt && content);

    uint16_t u16a, u16b, u16c;
    uint32_t u32a, u32b, u32c, u32d, u32e;
    signed char sa, sb, sc, sd, se, sf, sg;
    SweepExtract("size", [&](Texts& t) {
        return qx_fs_ExtractSizeFilterOption(size.get(), t.at(0), t.at(1), &u16a, t.at(2), &u16b, &u32a, &sa);
    });
    SweepExtract("standard", [&](Texts& t) {
        return qx_fs_ExtractRivazidiFilterOption(std_.get(), t.at(0), t.at(1), &u16a, &u16b, &u32a, &sa, t.at(2),
                                                 &sb, &sc, t.at(3), &sd, &se, t.at(4), &sf);
    });
    SweepExtract("attachment by type", [&](Texts& t) {
        // SweepExtract checks only the texts, so the array is checked here. The marker 1 must have
        // become null after a throw, which shows that the extract wrote it.
        int* types = reinterpret_cast<int*>(1);
        int count = 0;
        try {
            const bool ok = qx_fs_ExtractAttachmentFilterOption(byType.get(), t.at(0), t.at(1), &u16a, &u16b,
                                                                &types, &count, &sa, t.at(2), &sb);
            EXPECT_EQ(count, 11);
            std::free(types);
            return ok;
        } catch (const CQxError&) {
            EXPECT_EQ(types, nullptr);
            // Rethrown so that SweepExtract sees the failure; swallowing it would make threw
            // differ from fired.
            throw;
        }
    });
    SweepExtract("attachment by extension", [&](Texts& t) {
        return qx_fs_ExtractAttachmentFilterOption_ByFileExt(byExt.get(), t.at(0), t.at(1), &u16a, &u16b, t.at(2),
                                                             &u16c, t.at(3), &sa, t.at(4), &sb);
    });
    SweepExtract("content", [&](Texts& t) {
        tagQxExpVecParm* list = reinterpret_cast<tagQxExpVecParm*>(1);
        try {
            const bool ok = qx_fs_ExtractContentFilterOption(content.get(), t.at(0), t.at(1), &u32a, t.at(2), &u32b,
                                                             t.at(3), &list, &u32c, &u32d, &u32e, &sg);
            EXPECT_EQ(list->count, 2);
            // Freed on the clean path only; after a throw the list must be null, so nothing is
            // left to free.
            qx_fs_FreeExpVecParm(list);
            return ok;
        } catch (const CQxError&) {
            EXPECT_EQ(list, nullptr);
            throw;
        }
    });
}

}  // namespace
