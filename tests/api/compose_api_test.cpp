// Filters composed and read back through the exports, their refusals, and
// spam rules from files, packages and memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "int_common/src/Des.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "settings/qx_fs_FilterHolder.h"
#include "support/api_host.h"
#include "support/qx_tool.h"
#include "support/rule_eval_support.h"
#include "support/spam_rules.h"
#include "support/test_archives.h"

namespace {

// Frees what an extract handed out.
struct Freed {
    // Everything registered here is released when the scope ends, also when a failed ASSERT leaves
    // the test function early. Null pointers are registered and passed on like any other.
    std::vector<void*> blocks;
    ~Freed()
    {
        int code = 0;
        for (void* p : blocks)
            kvqx_hf_freePrimitiveTypeData(&code, p);
    }
    char* Text(char* p)
    {
        blocks.push_back(p);
        return p;
    }
};

std::string S(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null becomes a text that shows
    // up readably in a failed comparison.
    return text ? text : "(null)";
}

struct RoundTrip {
    const char* name;
    std::function<tagQxData*(int*)> compose;
    uint32_t type;
    // Null in the DLP rows, which are then checked for their type and for being accepted by a scan
    // option.
    std::function<void(tagQxData*)> check;  // extracts and compares
};

// What a size filter gives back; 9 where nothing was written.
struct SizeFields {
    std::string charset, name, restriction;
    // The size rows expect no 9 in these fields, so one that the extract leaves alone fails its
    // comparison.
    uint16_t option = 9, compare = 9;
    uint32_t threshold = 0;
    signed char strip = 9;
};

SizeFields ExtractSize(tagQxData* f)
{
    Freed freed;
    int code = 0;
    char *charset = nullptr, *name = nullptr, *restriction = nullptr;
    SizeFields out;
    kvqx_hf_extractSizeFilter(&code, f, &charset, &name, &out.option, &restriction, &out.compare, &out.threshold,
                              &out.strip);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(code, 0);
    // Each text is copied into out before freed releases the library's block at the return.
    out.charset = S(freed.Text(charset));
    out.name = S(freed.Text(name));
    out.restriction = S(freed.Text(restriction));
    return out;
}

void CheckSize(tagQxData* f, uint16_t sizeOption, const char* time, uint16_t compare, uint32_t threshold,
               signed char strip)
{
    const SizeFields got = ExtractSize(f);
    EXPECT_EQ(got.charset, "UTF-8");
    EXPECT_EQ(got.name, "n");
    EXPECT_EQ(got.restriction, time);
    EXPECT_EQ(got.option, sizeOption);
    EXPECT_EQ(got.compare, compare);
    EXPECT_EQ(got.threshold, threshold);
    EXPECT_EQ(got.strip, strip);
}

// A size filter composed from what f gives back, evaluated on a message of
// that many bytes: the event it writes ("" when it does not match).
std::string SizeEventFor(tagQxData* f, uint32_t messageSize)
{
    const SizeFields got = ExtractSize(f);
    int code = 0;
    // Composing anew from the extracted values, instead of evaluating f itself, leaves f to its
    // caller and shows that what was read back still means the same filter.
    tagQxData* again = kvqx_hf_composeSizeFilter(&code, got.charset.c_str(), got.name.c_str(), got.option,
                                                 got.restriction.c_str(), got.compare, got.threshold, got.strip);
    EXPECT_EQ(code, 0);
    if (!again)
        return "";
    // The evaluation's scan option takes the holder; the record shell goes.
    auto* holder = static_cast<tagQxSFilterOption*>(again->mpData);
    std::free(again);
    evaltest::Message m;
    m.Add(holder);
    m.Open(messageSize, 0);
    if (_evalSizeFilter(m.info, evaltest::RecordOf<tagQxSSizeFilter>(holder), 0, 1) != 1)
        return "";
    const std::vector<evaltest::Ev> events = evaltest::EventsOf(m.info, 0);
    // Exactly one event is accepted. None or several also give "", so a test that expects a text
    // notices both.
    return events.size() == 1 ? events[0].rule : "";
}

// Reads the same filter through both extracts, the spam one and the Zul one, which must agree on
// the import path. A filter that imports nothing is expected to give an empty text, not null,
// since S would turn null into "(null)".
void CheckSpam(tagQxData* f, QxSpamDBOption want, const std::string& path)
{
    Freed freed;
    int code = 0;
    char *charset = nullptr, *name = nullptr, *import = nullptr;
    QxSpamDBOption option = QxSpamDB_RangeLow;
    kvqx_hf_extractSpamFilter(&code, f, &charset, &name, &option, &import);
    ASSERT_EQ(code, 0);
    freed.Text(charset);
    freed.Text(name);
    EXPECT_EQ(option, want);
    EXPECT_EQ(S(freed.Text(import)), path);
    code = 0;
    char *c2 = nullptr, *n2 = nullptr, *i2 = nullptr;
    kvqx_hf_extractZul(&code, f, &c2, &n2, &i2);
    ASSERT_EQ(code, 0);
    freed.Text(c2);
    freed.Text(n2);
    EXPECT_EQ(S(freed.Text(i2)), path);
}

int ImportedCount(tagQxData* f)
{
    // Goes through the library's own records. The casts are unchecked, so f must be a spam or Zul
    // filter; with any other kind the count would be read from an unrelated structure.
    auto* holder = static_cast<tagQxSFilterOption*>(f->mpData);
    return static_cast<tagQxSSpamFilter*>(holder->pFilterStruc)->iImportedFilterCount;
}

void CheckAttachment(tagQxData* f, std::vector<int> types)
{
    Freed freed;
    int code = 0;
    char *charset = nullptr, *name = nullptr, *expressions = nullptr;
    uint16_t detect = 9, part = 9;
    // The list starts non-null and the count at -1, so the row without types passes only if the
    // extract itself writes null and 0.
    int* got = reinterpret_cast<int*>(1);
    int count = -1;
    signed char content = 9, strip = 9;
    kvqx_hf_extractAttachmentFilter(&code, f, &charset, &name, &detect, &part, &got, &count, &content, &expressions,
                                    &strip);
    ASSERT_EQ(code, 0);
    freed.Text(charset);
    freed.Text(name);
    EXPECT_EQ(S(freed.Text(expressions)), "a\tb");
    EXPECT_EQ(detect, 3);
    EXPECT_EQ(part, 1);
    EXPECT_EQ(content, 9 > 0 ? 1 : 0);
    // The rows pass 2 and 1 for this flag, and 1 has to come back both times.
    EXPECT_EQ(strip, 1);
    // Has to stop the function on a mismatch, because count bounds the read of got below.
    ASSERT_EQ(count, static_cast<int>(types.size()));
    if (types.empty())
        EXPECT_EQ(got, nullptr);
    else
        EXPECT_EQ(std::vector<int>(got, got + count), types);
    freed.Text(reinterpret_cast<char*>(got));
}

// Supplies the rule sources that the spam tests import, all written below home. RuleFile writes
// one fixed path each time, while Package names its output after its second argument, so two
// packages in one test need different names.
class ComposeApi : public QxApiHost {
protected:
    // A rule file with a content and a size filter, and that file packed
    // by zip and enciphered outside the library with the library's key.
    std::string RuleFile()
    {
        const std::string path = home + "/rules.ini";
        // Two filters go in, which is where the 2 expected from ImportedCount comes from.
        qxtest_WriteRuleFile(path, qxtest_AddContentAndSize);
        return path;
    }
    std::string Package(const std::string& member, const std::string& name)
    {
        int status = -1;
        // Whatever the source is called, the archive holds it as m.ini. The && chain stops at the
        // first failing step, whose exit status is then the one reported, and the copy is removed
        // after packing.
        qxtest_Run("cd " + qxtest_Quote(home) + " && cp " + qxtest_Quote(member) + " m.ini && zip -X -q " +
                       qxtest_Quote(name + ".zip") + " m.ini && rm m.ini",
                   &status);
        EXPECT_EQ(status, 0);
        uint8_t key[8];
        DesMakePackageKey(key);
        const std::string package = home + "/" + name + ".pkg";
        EXPECT_TRUE(qxtest_EncipherPackage(home + "/" + name + ".zip", package, key));
        return package;
    }
    static bool HaveTools()
    {
        return qxtest_HaveTool("python3") && qxtest_HaveTool("openssl") && qxtest_HaveTool("zip");
    }
};

// Every kind composed, typed, read back, added and freed with its option.
TEST_F(ComposeApi, ComposeThenExtract)
{
    // The lambdas below capture this and the other locals by reference, so they must be declared
    // before rows and stay unchanged until the loop is done.
    const std::string rules = RuleFile();
    const std::string rulesBytes = qxtest_ReadFile(rules);
    const int three[] = {4, 9999, 16};
    char e1[] = "free money";
    char e2[] = "win";
    tagQxExpParm entries[] = {{1, 1, 0, 3, e1}, {0, 0, 1, 2, e2}};
    tagQxExpVecParm expressions{2, entries};
    int32_t templateIds[] = {7, 9};
    int64_t patternIds[] = {100, 200, 300};

    // Nothing is composed while the table is built; the loop calls compose under the row's trace.
    // Values read back may differ from those passed in. In size_days the time "MON:1-3,5\tSUN:0"
    // returns as "SUN:0\tMON:1-3,5", with Sunday in front, and the strip flag 7 returns as 1.
    const std::vector<RoundTrip> rows = {
        {"size_allon", [](int* e) { return kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 0, "ALLON", 0, 10, 1); }, 1,
         [](tagQxData* f) { CheckSize(f, 0, "ALLON", 0, 10, 1); }},
        {"size_alloff", [](int* e) { return kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 1, "ALLOFF", 3, 5, 0); }, 1,
         [](tagQxData* f) { CheckSize(f, 1, "ALLOFF", 3, 5, 0); }},
        {"size_days",
         [](int* e) { return kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 2, "MON:1-3,5\tSUN:0", 2, 1, 7); }, 1,
         [](tagQxData* f) { CheckSize(f, 2, "SUN:0\tMON:1-3,5", 2, 1, 1); }},
        // Compare 0 is read as "greater than".
        {"size_compare_0",
         [](int* e) { return kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 2, "ALLON", 0, 1000, 0); }, 1,
         [](tagQxData* f) {
             CheckSize(f, 2, "ALLON", 0, 1000, 0);
             // 2000 is greater than 1000 and matches, and the event text carries both numbers.
             EXPECT_EQ(SizeEventFor(f, 2000), "<<<MSGSZ>>>2000<<<GT>>> 1000");
             // Equal sizes do not match: 1000 is not greater than 1000.
             EXPECT_EQ(SizeEventFor(f, 1000), "");
         }},
        {"spam_1", [](int* e) { return kvqx_hf_composeSpamFilter(e, "UTF-8", "n", QxSpamDB_Provided, nullptr); }, 2,
         [](tagQxData* f) { CheckSpam(f, QxSpamDB_Provided, ""); }},
        {"spam_2",
         [](int* e) { return kvqx_hf_composeSpamFilter(e, "UTF-8", "n", QxSpamDB_ProvidedContentScan, "x"); }, 2,
         [](tagQxData* f) { CheckSpam(f, QxSpamDB_ProvidedContentScan, ""); }},
        {"spam_3", [&](int* e) { return kvqx_hf_composeSpamFilter(e, "UTF-8", "n", QxSpamDB_Import, rules.c_str()); },
         2,
         [&](tagQxData* f) {
             // With the import option the path is kept. The row before passes "x" with another
             // option and gets an empty path back.
             CheckSpam(f, QxSpamDB_Import, rules);
             EXPECT_EQ(ImportedCount(f), 2);
         }},
        {"zul", [&](int* e) { return kvqx_hf_composeZul(e, "UTF-8", "n", rules.c_str()); }, 2,
         [&](tagQxData* f) { EXPECT_EQ(ImportedCount(f), 2); }},
        {"zul_memory",
         [&](int* e) {
             return kvqx_hf_composeZulFromMemory(e, "UTF-8", "n", rulesBytes.data(),
                                                 static_cast<uint32_t>(rulesBytes.size()));
         },
         2, [&](tagQxData* f) { EXPECT_EQ(ImportedCount(f), 2); }},
        {"standard",
         [](int* e) {
             // Non-zero flags come back as 1: 5 reads back as 1 in on, 7 as 1 in ben and 3 as 1 in
             // fc. Compare 2 and threshold 9 come back unchanged.
             return kvqx_hf_composeRivazidiFilter(e, "UTF-8", "n", 5, 2, 9, 1, "a\tb", 1, 0, "c", 7, 3, "d", 0);
         },
         4,
         [](tagQxData* f) {
             Freed freed;
             int code = 0;
             char *cs = nullptr, *nm = nullptr, *se = nullptr, *be = nullptr, *fe = nullptr;
             uint16_t on = 0, cmp = 0;
             uint32_t th = 0;
             signed char sc = 9, sen = 9, bc = 9, ben = 9, fc = 9, fen = 9;
             kvqx_hf_extractRivazidiFilter(&code, f, &cs, &nm, &on, &cmp, &th, &sc, &se, &sen, &bc, &be, &ben, &fc,
                                           &fe, &fen);
             ASSERT_EQ(code, 0);
             freed.Text(cs);
             freed.Text(nm);
             EXPECT_EQ(S(freed.Text(se)), "a\tb");
             EXPECT_EQ(S(freed.Text(be)), "c");
             EXPECT_EQ(S(freed.Text(fe)), "d");
             EXPECT_EQ(on, 1);
             EXPECT_EQ(cmp, 2);
             EXPECT_EQ(th, 9u);
             EXPECT_EQ(std::vector<int>({sc, sen, bc, ben, fc, fen}), std::vector<int>({1, 1, 0, 1, 1, 0}));
         }},
        {"attachment_none",
         [](int* e) { return kvqx_hf_composeAttachmentFilter(e, "UTF-8", "n", 3, 1, nullptr, 0, 1, "a\tb", 2); }, 5,
         [](tagQxData* f) { CheckAttachment(f, {}); }},
        {"attachment_three",
         [&](int* e) { return kvqx_hf_composeAttachmentFilter(e, "UTF-8", "n", 3, 1, three, 3, 1, "a\tb", 1); }, 5,
         [](tagQxData* f) { CheckAttachment(f, {4, 4029, 1, 1, 16}); /* the table form; 9999 is none */ }},
        {"attachment_ext",
         [](int* e) {
             return kvqx_hf_composeAttachmentFilter_ByFileExt(e, "UTF-8", "n", 2, 2, "doc\tXLS", 1, "LNK", 5, "x", 0);
         },
         5,
         [](tagQxData* f) {
             Freed freed;
             int code = 0;
             char *cs = nullptr, *nm = nullptr, *ext = nullptr, *ole = nullptr, *ex = nullptr;
             uint16_t d = 0, p = 0, po = 0;
             signed char sct = 9, st = 9;
             kvqx_hf_extractAttachmentFilter_ByFileExt(&code, f, &cs, &nm, &d, &p, &ext, &po, &ole, &sct, &ex, &st);
             ASSERT_EQ(code, 0);
             freed.Text(cs);
             freed.Text(nm);
             // The extension lists are folded to lower case: "XLS" went in and "xls" comes back,
             // and likewise "LNK" below.
             EXPECT_EQ(S(freed.Text(ext)), "doc\txls");
             EXPECT_EQ(S(freed.Text(ole)), "lnk");
             EXPECT_EQ(S(freed.Text(ex)), "x");
             // The value in sct was passed as 5 and is read back as 1; the others return as given.
             EXPECT_EQ(std::vector<int>({d, p, po, sct, st}), std::vector<int>({2, 2, 1, 1, 0}));
         }},
        {"content",
         [&](int* e) {
             // Bit 31 of the flag goes with the extra field name "X-Mailer"; with an empty name
             // the compose is refused, as content_bit31_empty in RefusalBoundaries shows.
             return kvqx_hf_composeContentFilter(e, "UTF-8", "n", 0x80000001u, "X-Mailer", 3, "!#", &expressions, 4,
                                                 2, 5, 1);
         },
         6,
         [](tagQxData* f) {
             Freed freed;
             int code = 0;
             char *cs = nullptr, *nm = nullptr, *other = nullptr, *sep = nullptr;
             uint32_t flag = 0, att = 0, near = 0, occ = 0, th = 0;
             tagQxExpVecParm* list = nullptr;
             signed char st = 9;
             kvqx_hf_extractContentFilter(&code, f, &cs, &nm, &flag, &other, &att, &sep, &list, &near, &occ, &th,
                                          &st);
             ASSERT_EQ(code, 0);
             freed.Text(cs);
             freed.Text(nm);
             EXPECT_EQ(S(freed.Text(other)), "X-Mailer");
             EXPECT_EQ(S(freed.Text(sep)), "!#");
             EXPECT_EQ(flag, 0x80000001u);
             // Four different numbers, so two swapped out-parameters cannot pass unnoticed.
             EXPECT_EQ(std::vector<uint32_t>({att, near, occ, th}), std::vector<uint32_t>({3, 4, 2, 5}));
             EXPECT_EQ(st, 1);
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->count, 2);
             EXPECT_STREQ(list->entries[0].Expression, "free money");
             EXPECT_EQ(list->entries[1].Weight, 2u);
             // The list is handed back through its own call and must not be registered with freed,
             // which releases plain blocks.
             kvqx_hf_freeQxExpVecParm(&code, list);
         }},
        {"dlp_1",
         [&](int* e) {
             return kvqx_hf_composeDLPFilter(e, "UTF-8", "n", 1, "", 1, templateIds, 2, patternIds, nullptr, 3, 1);
         },
         7, nullptr},
        {"dlp_2", [](int* e) { return kvqx_hf_composeDLPFilter2(e, "UTF-8", "n", 0x40000000u, "", 2, "a,b", 1); }, 8,
         nullptr},
        {"dlp_3", [](int* e) { return kvqx_hf_composeDLPFilter3(e, "UTF-8", "n", 1, "", 0, "a", 0); }, 9, nullptr},
    };
    for (const RoundTrip& row : rows) {
        SCOPED_TRACE(row.name);
        int code = 0;
        tagQxData* f = row.compose(&code);
        ASSERT_EQ(code, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kvqx_hf_getFilterType(&code, f), row.type);
        if (row.check)
            row.check(f);
        // The host drops a filter by giving it to a scan option that it frees.
        tagQxData* option = NewOption();
        // From here the option owns f, so f is not freed on its own and must not be used after the
        // option is gone.
        kvqx_hf_addFiltertoScanOption(&code, option, f);
        EXPECT_EQ(code, 0);
        kvqx_hf_freeScanOption(&code, option);
    }
    EXPECT_EQ(ZulFiles(), 0);
}

TEST_F(ComposeApi, RefusalBoundaries)
{
    tagQxExpVecParm none{0, nullptr};
    // Several rows try the first value beyond a limit that ComposeThenExtract still accepts: size
    // options 0 to 2 and compare 3 compose there, option 3 and compare 4 are refused here. The
    // expected code is listed per row because it does not follow one pattern.
    const struct {
        const char* name;
        std::function<tagQxData*(int*)> compose;
        int code;
    } rows[] = {
        {"size_option_3", [](int* e) { return kvqx_hf_composeSizeFilter(e, "u", "n", 3, "", 0, 1, 0); },
         QX_E_INVALID_ARGUMENT},
        {"size_compare_4", [](int* e) { return kvqx_hf_composeSizeFilter(e, "u", "n", 0, "", 4, 1, 0); },
         QX_E_INVALID_ARGUMENT},
        {"spam_option_4",
         [](int* e) { return kvqx_hf_composeSpamFilter(e, "u", "n", static_cast<QxSpamDBOption>(4), "p"); },
         QX_E_NO_MEMORY},
        {"standard_compare_4",
         [](int* e) { return kvqx_hf_composeRivazidiFilter(e, "u", "n", 0, 4, 1, 0, "", 0, 0, "", 0, 0, "", 0); },
         QX_E_INVALID_ARGUMENT},
        {"attachment_detect_4",
         [](int* e) { return kvqx_hf_composeAttachmentFilter(e, "u", "n", 4, 0, nullptr, 0, 0, "", 0); },
         QX_E_INVALID_ARGUMENT},
        {"attachment_part_4",
         [](int* e) { return kvqx_hf_composeAttachmentFilter(e, "u", "n", 0, 4, nullptr, 0, 0, "", 0); },
         QX_E_INVALID_ARGUMENT},
        {"attachment_count_negative",
         [](int* e) { return kvqx_hf_composeAttachmentFilter(e, "u", "n", 0, 0, nullptr, -1, 0, "", 0); },
         QX_E_INVALID_ARGUMENT},
        {"ext_detect_5",
         [](int* e) {
             return kvqx_hf_composeAttachmentFilter_ByFileExt(e, "u", "n", 5, 0, "", 0, "", 0, "", 0);
         },
         QX_E_INVALID_ARGUMENT},
        {"ext_part_3",
         [](int* e) {
             return kvqx_hf_composeAttachmentFilter_ByFileExt(e, "u", "n", 0, 3, "", 0, "", 0, "", 0);
         },
         QX_E_INVALID_ARGUMENT},
        {"ext_ole_part_3",
         [](int* e) {
             return kvqx_hf_composeAttachmentFilter_ByFileExt(e, "u", "n", 0, 0, "", 3, "", 0, "", 0);
         },
         QX_E_INVALID_ARGUMENT},
        {"content_threshold_0",
         [&](int* e) { return kvqx_hf_composeContentFilter(e, "u", "n", 1, "", 0, "", &none, 0, 0, 0, 0); },
         QX_E_INVALID_ARGUMENT},
        {"content_bit31_empty",
         [&](int* e) { return kvqx_hf_composeContentFilter(e, "u", "n", 0x80000000u, "", 0, "", &none, 0, 0, 1, 0); },
         QX_E_INVALID_ARGUMENT},
        {"content_bit30_null",
         [&](int* e) {
             // Null and empty differ for bit 30: null is refused here, while the empty text
             // composes after the loop.
             return kvqx_hf_composeContentFilter(e, "u", "n", 0x40000000u, nullptr, 0, "", &none, 0, 0, 1, 0);
         },
         QX_E_NO_MEMORY},
        {"dlp_bit31_empty",
         [](int* e) {
             // Bit 31 needs a field name, so an empty one is an argument error even though nothing
             // else is given.
             return kvqx_hf_composeDLPFilter(e, "u", "n", 0x80000000u, "", 0, nullptr, 0, nullptr, nullptr, 0, 0);
         },
         QX_E_INVALID_ARGUMENT},
        {"dlp_negative_count",
         [](int* e) { return kvqx_hf_composeDLPFilter(e, "u", "n", 1, "", 0, nullptr, -1, nullptr, nullptr, 0, 0); },
         QX_E_NO_MEMORY},
        {"dlp_null_other",
         [](int* e) {
             // The flag has no bit that needs this text, yet null is still refused, with the
             // out-of-memory code. With bit 31 set, compose 3 answers null with the argument code
             // instead, as the last row shows.
             return kvqx_hf_composeDLPFilter(e, "u", "n", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 0);
         },
         QX_E_NO_MEMORY},
        {"dlp2_bit31_empty", [](int* e) { return kvqx_hf_composeDLPFilter2(e, "u", "n", 0x80000000u, "", 0, "t", 0); },
         QX_E_INVALID_ARGUMENT},
        {"dlp2_null_templates", [](int* e) { return kvqx_hf_composeDLPFilter2(e, "u", "n", 1, "", 0, nullptr, 0); },
         QX_E_NO_MEMORY},
        {"dlp3_bit31_null", [](int* e) { return kvqx_hf_composeDLPFilter3(e, "u", "n", 0x80000000u, nullptr, 0, "t", 0); },
         QX_E_INVALID_ARGUMENT},
    };
    for (const auto& row : rows) {
        int code = 0;
        EXPECT_EQ(row.compose(&code), nullptr) << row.name;
        EXPECT_EQ(code, row.code) << row.name;
    }
    // Bit 30 with an empty list composes: it stands for the four common fields.
    int code = 0;
    tagQxData* f = kvqx_hf_composeContentFilter(&code, "u", "n", 0x40000000u, "", 0, "", &none, 0, 0, 1, 0);
    ASSERT_NE(f, nullptr);
    char *cs = nullptr, *nm = nullptr, *other = nullptr, *sep = nullptr;
    uint32_t flag = 0, att = 0, near = 0, occ = 0, th = 0;
    tagQxExpVecParm* list = nullptr;
    signed char st = 0;
    kvqx_hf_extractContentFilter(&code, f, &cs, &nm, &flag, &other, &att, &sep, &list, &near, &occ, &th, &st);
    EXPECT_EQ(code, 0);
    // 0x1E is binary 11110, bits 1 to 4, one for each of the four fields. The mask leaves the
    // other bits out of the check.
    EXPECT_EQ(flag & 0x1Eu, 0x1Eu);
    for (char* p : {cs, nm, other, sep})
        kvqx_hf_freePrimitiveTypeData(&code, p);
    kvqx_hf_freeQxExpVecParm(&code, list);
    // The DLP 2 and 3 composes build whatever the code, and need one.
    code = QX_E_NO_MEMORY;
    tagQxData* dlp = kvqx_hf_composeDLPFilter2(&code, "u", "n", 1, "", 0, "t", 0);
    EXPECT_NE(dlp, nullptr);
    EXPECT_EQ(kvqx_hf_composeDLPFilter3(nullptr, "u", "n", 1, "", 0, "t", 0), nullptr);
    tagQxData* option = NewOption();
    // The code was set to an error for the compose above and has to be 0 again before the adds,
    // whose result is checked.
    code = 0;
    kvqx_hf_addFiltertoScanOption(&code, option, f);
    kvqx_hf_addFiltertoScanOption(&code, option, dlp);
    EXPECT_EQ(code, 0);
    kvqx_hf_freeScanOption(&code, option);
}

TEST_F(ComposeApi, ExtractChecksTheKind)
{
    int code = 0;
    tagQxExpVecParm none{0, nullptr};
    // A valid filter of the wrong kind for both extracts below, so the refusal can only come from
    // its kind.
    tagQxData* content = kvqx_hf_composeContentFilter(&code, "u", "n", 1, "", 0, "", &none, 0, 0, 1, 0);
    ASSERT_NE(content, nullptr);
    char *a = nullptr, *b = nullptr, *c = nullptr;
    uint16_t x = 0, y = 0;
    uint32_t z = 0;
    signed char s = 0;
    kvqx_hf_extractSizeFilter(&code, content, &a, &b, &x, &c, &y, &z, &s);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    // Cleared, or the second call's check could pass on the code of the first.
    code = 0;
    QxSpamDBOption option;
    kvqx_hf_extractSpamFilter(&code, content, &a, &b, &option, &c);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    // A refused extract leaves its out-parameters alone: a was passed to two refused calls and is
    // still null.
    EXPECT_EQ(a, nullptr);
    // A record that carries nothing is refused before anything is read.
    code = 0;
    tagQxData empty{2, nullptr};
    kvqx_hf_extractSpamFilter(&code, &empty, &a, &b, &option, &c);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    tagQxData* holder = NewOption();
    code = 0;
    kvqx_hf_addFiltertoScanOption(&code, holder, content);
    kvqx_hf_freeScanOption(&code, holder);
}

TEST_F(ComposeApi, SpamImportsPassTheirCodeOnAndLeaveNoFile)
{
    const std::string missing = home + "/missing.pkg";
    int code = 0;
    EXPECT_EQ(kvqx_hf_composeZul(&code, "u", "n", missing.c_str()), nullptr);
    EXPECT_EQ(code, QX_E_FILE);
    code = 0;
    EXPECT_EQ(kvqx_hf_composeSpamFilter(&code, "u", "n", QxSpamDB_Import, missing.c_str()), nullptr);
    EXPECT_EQ(code, QX_E_FILE);

    // A write that stops short: the file goes and the code says so.
    CFileHandler::SetWriteFunctionForTest([](const void*, size_t, size_t count, FILE*) -> size_t {
        // Reports one item fewer than asked and writes nothing. The test for 0 keeps the unsigned
        // count from wrapping round to a huge number.
        return count ? count - 1 : 0;
    });
    code = 0;
    const std::string bytes = qxtest_ReadFile(RuleFile());
    EXPECT_EQ(kvqx_hf_composeZulFromMemory(&code, "u", "n", bytes.data(), static_cast<uint32_t>(bytes.size())),
              nullptr);
    // The replacement is global to CFileHandler, so it is taken out again before the later
    // imports; the checks around it are EXPECT, which do not leave the function with it still in
    // place.
    CFileHandler::SetWriteFunctionForTest(nullptr);
    EXPECT_EQ(code, QX_E_FILE);
    EXPECT_EQ(ZulFiles(), 0);

    // Garbage is taken for a package that cannot be read.
    code = 0;
    const char garbage[] = "\x01\x02 not a rule file at all, nor a package";
    // sizeof counts the terminating zero too, so 1 byte more than the text is passed.
    EXPECT_EQ(kvqx_hf_composeZulFromMemory(&code, "u", "n", garbage, sizeof garbage), nullptr);
    // The constant does not fit a signed int, so it is cast to the negative value that code holds.
    EXPECT_EQ(code, static_cast<int>(0x81D11309));
    EXPECT_EQ(ZulFiles(), 0);
}

TEST_F(ComposeApi, PackagesBuiltOutside)
{
    if (!HaveTools())
        GTEST_SKIP() << "python3, openssl or zip missing";
    const std::string good = Package(RuleFile(), "good");
    const std::string notes = home + "/notes.txt";
    qxtest_WriteFile(notes, "just some notes\n");
    // Packed and enciphered like the good one, but with plain notes inside, so the content is what
    // gets it refused.
    const std::string noTree = Package(notes, "notree");
    const std::string garbled = home + "/garbled.pkg";
    std::string bytes = qxtest_ReadFile(good);
    // Alters bytes 9, 16, 23 and so on. The first nine bytes and the length stay as they were, and
    // XOR with a non-zero value is sure to change each byte it touches.
    for (size_t i = 9; i < bytes.size(); i += 7)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    qxtest_WriteFile(garbled, bytes);

    struct Row {
        const std::string* path;
        int code;
    } rows[] = {{&good, 0}, {&noTree, static_cast<int>(0x81D11309)}, {&garbled, static_cast<int>(0x81D11309)}};
    for (const Row& row : rows) {
        // Three packages by two ways of loading make six cases, and the path and memory forms must
        // answer with the same code.
        for (bool memory : {false, true}) {
            SCOPED_TRACE(*row.path + (memory ? " from memory" : ""));
            const std::string data = qxtest_ReadFile(*row.path);
            int code = 0;
            tagQxData* f = memory ? kvqx_hf_composeZulFromMemory(&code, "u", "n", data.data(),
                                                                 static_cast<uint32_t>(data.size()))
                                  : kvqx_hf_composeZul(&code, "u", "n", row.path->c_str());
            EXPECT_EQ(code, row.code);
            if (row.code == 0) {
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(ImportedCount(f), 2);
                tagQxData* option = NewOption();
                kvqx_hf_addFiltertoScanOption(&code, option, f);
                kvqx_hf_freeScanOption(&code, option);
            } else {
                EXPECT_EQ(f, nullptr);
            }
        }
    }
    // Nothing the unpacking wrote stays behind.
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>{});
}

}  // namespace
