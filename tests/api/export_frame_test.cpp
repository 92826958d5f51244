// The frame every export shares: the error-code rules in each export's order,
// the argument and tag checks, the boundary, the operator record and the
// engine timer around scans.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/ExportFrame.h"
#include "state/HandleTable.h"
#include "dispatch/SaaSOptor.h"
#include "platform/qx_pravix.h"
#include "platform/qxdebug/qxDebug.h"
#include "settings/qx_Str2Pair.h"
#include "state/ClassifyInfo.h"
#include "support/standins.h"

namespace {

// The order tests tell a kept code from a stored one by comparing with this value, so it must
// differ from QX_E_INVALID_ARGUMENT and from whatever the rows of order None store.
constexpr int kEntry = QX_E_NO_MEMORY;  // a negative code a host may carry

// Release: runs and keeps a negative code; ReleaseA checks its argument first
// (the purge too: it acts whatever the code and leaves it on success).
enum class Order { A, B, None, Release, ReleaseA };

// One row per export. The order says what must happen to a negative code on entry: A keeps it
// unless an argument is bad, B and Release keep it even then, None stores its own result over it,
// and ReleaseA acts like a release but reports a bad argument first. A wrong order in a row shows
// up as a failure of one of the two NegativeCode tests.
struct Case {
    const char* name;
    Order order;
    // Empty when no valid call can be made without a start-up; the tests then skip that half of
    // the row. A row with neither call, such as setZqapiCallback, still runs but checks nothing.
    std::function<void(int*)> valid;
    std::function<void(int*)> bad;  // the first bad argument; empty when none
};

// Records of each kind that nothing reads: the implementations behind them
// are the shared placeholder.
int g_payload = 0;
// The first member is the tag the exports check: 1 is used for a scan option, 2 for a filter and 4
// for a section. The payload is only an address that is not null, with a single int behind it, so
// a call that really looks into its record needs one from NewOption or Section.
tagQxData g_option{1, &g_payload};
tagQxData g_filter{2, &g_payload};
tagQxSGlobalMsgInfo g_message{100, 0};

// A state without scan option or keyword section: the section exports that
// run reach it and answer what such a state gives.
CClassifyInfo* NewState()
{
    // The caller owns the state. SectionStateEnvironment deletes the one in g_section, and the
    // closing exports release those made through Section.
    return new CClassifyInfo(&g_message, 0, nullptr, nullptr);
}

// The payload stays null until the environment's SetUp runs. The table's calls pass the address of
// this record and not a copy, so they see the state even though the table may be built earlier.
tagQxData g_section{4, nullptr};

// Keeps one state alive for all tests that use g_section: it is made after main has started and
// before the first test, and deleted after the last. Tests share it, so none of them may hand
// g_section to a closing export.
class SectionStateEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_section.mpData = NewState(); }
    void TearDown() override
    {
        delete static_cast<CClassifyInfo*>(g_section.mpData);
        // Cleared so that no dangling pointer stays behind, and a repeated run in the same process
        // starts again from null before SetUp fills it.
        g_section.mpData = nullptr;
    }
};
// The variable is there only to make the registration run during static initialisation, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// do so.
[[maybe_unused]] ::testing::Environment* const g_sectionEnvironment =
    ::testing::AddGlobalTestEnvironment(new SectionStateEnvironment);
// The tag of a scan option with a null payload: the exports must refuse it although the tag fits,
// as the saveScanOptionToString row shows. For the section exports the tag is wrong as well.
tagQxData g_noPayload{1, nullptr};
tagQxSStr2PairLink g_headers{};
// Its size matches the 16 passed as buffer length in the table; change both together.
char g_buffer[16];
// From here on come shared targets for output parameters. The table tests look at the code alone
// and never at these values, so one variable can serve several outputs and many rows.
char* g_out = nullptr;
int* g_ints = nullptr;
uint16_t g_u16 = 0;
uint32_t g_u32 = 0;
uint64_t g_u64 = 0;
int g_int = 0;
signed char g_flag = 0;
QxSpamDBOption g_spam = QxSpamDB_Provided;
// Zeroed, so the content filter rows pass an expression list that is present but has no entries.
tagQxExpVecParm g_expressions{};
tagQxExpVecParm* g_expressionsOut = nullptr;
const tagQxSActionInfo** g_events = nullptr;
const tagQxSPairLink* g_result = nullptr;
tagVecTextData g_text{};
// Writable arrays, because a string literal converts only to a const char pointer in C++, while
// these can also go to a plain char pointer.
char g_cs[] = "UTF-8";
char g_nm[] = "name";

// A real scan option: the release frees it.
tagQxData* NewOption()
{
    // A code of its own that starts at 0. With the caller's negative code the allocation would not
    // go ahead, since allocScanOption is in order A.
    int code = 0;
    return kvqx_hf_allocScanOption(&code, g_cs, g_nm);
}

// The policy exports look into the scan option: they get a real one.
void WithOption(const std::function<void(tagQxData*)>& call)
{
    // The option is made and freed around the call with codes of their own, so neither step can
    // change the code the test looks at. It is freed even when the row runs with a null code,
    // which would otherwise leave the option behind in NullCodeWritesNothing.
    tagQxData* option = NewOption();
    call(option);
    int code = 0;
    kvqx_hf_freeScanOption(&code, option);
}

tagQxData* Section()
{
    // A closing export frees both the record and its state, so each close needs a fresh pair from
    // the heap. The static g_section could not be given away like this.
    auto* section = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    *section = tagQxData{4, NewState()};
    return section;
}

// Builds the table behind ExportOrder, grouped roughly by order: A first, then B and the releases,
// then None. A new export needs a row with its order, a valid call and, if it checks anything, a
// call with a bad argument. The calls capture no outside state and reach the shared records by
// name.
std::vector<Case> Cases()
{
    using O = Order;
    // Example: getFilterType takes a filter. Its valid call passes g_filter with tag 2, and a code
    // of kEntry stays. Its bad call passes g_section with tag 4, and the code becomes
    // QX_E_INVALID_ARGUMENT, from kEntry as well as from QX_OK, because the row has order A.
    return {
        {"staticUpdate", O::A, nullptr, [](int* e) { kvqx_hf_staticUpdate(e, nullptr, nullptr, 0); }},
        {"transLMBCStoUTF8", O::A, [](int* e) { kvqx_hf_transLMBCStoUTF8(e, "a", "UTF-8", g_buffer, 16); },
         [](int* e) { kvqx_hf_transLMBCStoUTF8(e, "a", "UTF-8", g_buffer, 0); }},
        {"allocScanOption", O::A, [](int* e) { kvqx_hf_allocScanOption(e, g_cs, g_nm); },
         [](int* e) { kvqx_hf_allocScanOption(e, g_cs, nullptr); }},
        {"getScanOptionUtf8Name", O::A, [](int* e) { kvqx_hf_getScanOptionUtf8Name(e, &g_option, g_buffer, 16); },
         [](int* e) { kvqx_hf_getScanOptionUtf8Name(e, &g_filter, g_buffer, 16); }},
        {"addFiltertoScanOption", O::A, [](int* e) { kvqx_hf_addFiltertoScanOption(e, &g_option, &g_filter); },
         [](int* e) { kvqx_hf_addFiltertoScanOption(e, &g_option, &g_option); }},
        {"saveScanOptionToString", O::A, [](int* e) { kvqx_hf_saveScanOptionToString(e, &g_option, &g_out); },
         [](int* e) { kvqx_hf_saveScanOptionToString(e, &g_noPayload, &g_out); }},
        {"importScanOptionFromString", O::A, [](int* e) { kvqx_hf_importScanOptionFromString(e, g_nm); },
         [](int* e) { kvqx_hf_importScanOptionFromString(e, nullptr); }},
        {"dumpScanOption", O::A, [](int* e) { kvqx_hf_dumpScanOption(e, &g_option, 1, nullptr); },
         [](int* e) { kvqx_hf_dumpScanOption(e, &g_option, 0, nullptr); }},
        {"getFilterNo", O::A, [](int* e) { kvqx_hf_getFilterNo(e, &g_option); },
         [](int* e) { kvqx_hf_getFilterNo(e, nullptr); }},
        {"getFilterByIndex", O::A, [](int* e) { kvqx_hf_getFilterByIndex(e, &g_option, 0); },
         [](int* e) { kvqx_hf_getFilterByIndex(e, &g_option, -1); }},
        {"getFilterUtf8NameByIndex", O::A,
         [](int* e) { kvqx_hf_getFilterUtf8NameByIndex(e, &g_option, 0, g_buffer, 1, &g_u32); },
         [](int* e) { kvqx_hf_getFilterUtf8NameByIndex(e, &g_option, 0, g_buffer, 1, nullptr); }},
        {"getFilterType", O::A, [](int* e) { kvqx_hf_getFilterType(e, &g_filter); },
         [](int* e) { kvqx_hf_getFilterType(e, &g_section); }},
        {"composeSizeFilter", O::A, [](int* e) { kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 2, "", 3, 1, 5); },
         [](int* e) { kvqx_hf_composeSizeFilter(e, "UTF-8", "n", 0, "", 4, 1, 0); }},
        {"extractSizeFilter", O::A,
         [](int* e) {
             // The same address is given for several outputs. That is fine here because only the
             // code is compared, but a test of the extracted values would need a separate variable
             // for each output.
             kvqx_hf_extractSizeFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_out, &g_u16, &g_u32, &g_flag);
         },
         [](int* e) {
             // Differs from the valid call in the last pointer alone, so the refusal can only come
             // from the check of that one argument.
             kvqx_hf_extractSizeFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_out, &g_u16, &g_u32, nullptr);
         }},
        {"composeSpamFilter", O::A, [](int* e) { kvqx_hf_composeSpamFilter(e, "UTF-8", "n", g_spam, nullptr); },
         [](int* e) { kvqx_hf_composeSpamFilter(e, "UTF-8", "n", QxSpamDB_Import, nullptr); }},
        {"composeZul", O::A, [](int* e) { kvqx_hf_composeZul(e, "UTF-8", "n", "p"); },
         [](int* e) { kvqx_hf_composeZul(e, "UTF-8", "n", nullptr); }},
        {"composeZulFromMemory", O::A, [](int* e) { kvqx_hf_composeZulFromMemory(e, "UTF-8", "n", "d", 1); },
         [](int* e) { kvqx_hf_composeZulFromMemory(e, "UTF-8", "n", nullptr, 1); }},
        {"extractSpamFilter", O::A,
         [](int* e) { kvqx_hf_extractSpamFilter(e, &g_filter, &g_out, &g_out, &g_spam, &g_out); },
         [](int* e) { kvqx_hf_extractSpamFilter(e, &g_filter, &g_out, &g_out, nullptr, &g_out); }},
        {"extractZul", O::A, [](int* e) { kvqx_hf_extractZul(e, &g_filter, &g_out, &g_out, &g_out); },
         [](int* e) { kvqx_hf_extractZul(e, &g_option, &g_out, &g_out, &g_out); }},
        {"composeRivazidiFilter", O::A,
         [](int* e) { kvqx_hf_composeRivazidiFilter(e, "UTF-8", "n", 7, 0, 1, 2, "", 3, 4, "", 5, 6, "", 7); },
         [](int* e) { kvqx_hf_composeRivazidiFilter(e, "UTF-8", "n", 0, 0, 1, 0, "", 0, 0, nullptr, 0, 0, "", 0); }},
        {"extractRivazidiFilter", O::A,
         [](int* e) {
             kvqx_hf_extractRivazidiFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, &g_u32, &g_flag, &g_out,
                                           &g_flag, &g_flag, &g_out, &g_flag, &g_flag, &g_out, &g_flag);
         },
         [](int* e) {
             // The thirteen outputs before it are valid and just the last is null, so this fails
             // if the check stops short of the end of this long list.
             kvqx_hf_extractRivazidiFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, &g_u32, &g_flag, &g_out,
                                           &g_flag, &g_flag, &g_out, &g_flag, &g_flag, &g_out, nullptr);
         }},
        {"composeAttachmentFilter", O::A,
         [](int* e) { kvqx_hf_composeAttachmentFilter(e, "UTF-8", "n", 3, 3, nullptr, 0, 9, "", 1); },
         [](int* e) { kvqx_hf_composeAttachmentFilter(e, "UTF-8", "n", 0, 0, nullptr, 1, 0, "", 0); }},
        {"composeAttachmentFilter_ByFileExt", O::A,
         [](int* e) { kvqx_hf_composeAttachmentFilter_ByFileExt(e, "UTF-8", "n", 4, 2, nullptr, 2, nullptr, 1, "", 1); },
         [](int* e) { kvqx_hf_composeAttachmentFilter_ByFileExt(e, "UTF-8", "n", 5, 0, nullptr, 0, nullptr, 0, "", 0); }},
        {"extractAttachmentFilter", O::A,
         [](int* e) {
             kvqx_hf_extractAttachmentFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, &g_ints, &g_int, &g_flag,
                                             &g_out, &g_flag);
         },
         [](int* e) {
             // Here the null pointer is in the middle, with valid ones on both sides. Together
             // with the rows where the last one is null, this covers both positions in a list of
             // outputs.
             kvqx_hf_extractAttachmentFilter(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, nullptr, &g_int, &g_flag,
                                             &g_out, &g_flag);
         }},
        {"extractAttachmentFilter_ByFileExt", O::A,
         [](int* e) {
             kvqx_hf_extractAttachmentFilter_ByFileExt(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, &g_out, &g_u16,
                                                       &g_out, &g_flag, &g_out, &g_flag);
         },
         [](int* e) {
             // Null is the count that goes with the output before it: a target for the data does
             // not make up for a missing target for its number.
             kvqx_hf_extractAttachmentFilter_ByFileExt(e, &g_filter, &g_out, &g_out, &g_u16, &g_u16, &g_out, nullptr,
                                                       &g_out, &g_flag, &g_out, &g_flag);
         }},
        {"composeContentFilter", O::A,
         [](int* e) { kvqx_hf_composeContentFilter(e, "UTF-8", "n", 1, "", 0, " ", &g_expressions, 0, 0, 1, 2); },
         [](int* e) { kvqx_hf_composeContentFilter(e, "UTF-8", "n", 1, "", 0, " ", &g_expressions, 0, 0, 0, 0); }},
        {"extractContentFilter", O::A,
         [](int* e) {
             kvqx_hf_extractContentFilter(e, &g_filter, &g_out, &g_out, &g_u32, &g_out, &g_u32, &g_out,
                                          &g_expressionsOut, &g_u32, &g_u32, &g_u32, &g_flag);
         },
         [](int* e) {
             // Only the target for the expression list is null; all the plain text and number
             // outputs are present.
             kvqx_hf_extractContentFilter(e, &g_filter, &g_out, &g_out, &g_u32, &g_out, &g_u32, &g_out, nullptr,
                                          &g_u32, &g_u32, &g_u32, &g_flag);
         }},
        {"composeDLPFilter", O::A,
         [](int* e) { kvqx_hf_composeDLPFilter(e, "UTF-8", "n", 1, "", 0, nullptr, 0, nullptr, nullptr, 0, 0); },
         [](int* e) { kvqx_hf_composeDLPFilter(e, nullptr, "n", 1, "", 0, nullptr, 0, nullptr, nullptr, 0, 0); }},
        {"parseExpTokens", O::A, [](int* e) { kvqx_hf_parseExpTokens(e, g_nm, &g_out); },
         [](int* e) { kvqx_hf_parseExpTokens(e, g_nm, nullptr); }},
        {"querySynonym", O::A, [](int* e) { kvqx_hf_querySynonym(e, "w", &g_out, "d"); },
         [](int* e) { kvqx_hf_querySynonym(e, "w", &g_out, nullptr); }},
        {"addSynonymToContentFilter", O::A, [](int* e) { kvqx_hf_addSynonymToContentFilter(e, &g_filter, "w", "s"); },
         [](int* e) { kvqx_hf_addSynonymToContentFilter(e, &g_filter, "w", nullptr); }},
        {"querySynonymFromContentFilter", O::A,
         [](int* e) { kvqx_hf_querySynonymFromContentFilter(e, &g_filter, "w", &g_out); },
         [](int* e) { kvqx_hf_querySynonymFromContentFilter(e, nullptr, "w", &g_out); }},
        {"addHeaderField", O::A, [](int* e) { kvqx_hf_addHeaderField(e, &g_headers, "a\tb", ""); },
         [](int* e) { kvqx_hf_addHeaderField(e, &g_headers, "a\tb", nullptr); }},
        {"freeExportedField", O::ReleaseA, [](int* e) { kvqx_hf_freeExportedField(e, allocStr2PairLink()); },
         [](int* e) { kvqx_hf_freeExportedField(e, nullptr); }},
        {"prepareScanSection", O::A, [](int* e) { kvqx_hf_prepareScanSection(e, &g_option, &g_message); },
         [](int* e) { kvqx_hf_prepareScanSection(e, &g_filter, &g_message); }},
        {"prepareScanSection4SaaS", O::A, [](int* e) { kvqx_hf_prepareScanSection4SaaS(e, &g_option, &g_message); },
         [](int* e) { kvqx_hf_prepareScanSection4SaaS(e, &g_option, nullptr); }},
        {"prepareScanSection_V2", O::A,
         [](int* e) { kvqx_hf_prepareScanSection_V2(e, &g_option, QxScanMode_2, &g_message); },
         [](int* e) { kvqx_hf_prepareScanSection_V2(e, &g_option, QxScanMode_2, nullptr); }},
        {"queryDlpMatchedContent", O::A, [](int* e) { kvqx_hf_queryDlpMatchedContent(e, 1, g_buffer); },
         [](int* e) { kvqx_hf_queryDlpMatchedContent(e, 1, nullptr); }},
        {"queryDlpMatchedContent4SaaS", O::A,
         [](int* e) { kvqx_hf_queryDlpMatchedContent4SaaS(e, &g_section, g_buffer); },
         [](int* e) { kvqx_hf_queryDlpMatchedContent4SaaS(e, &g_option, g_buffer); }},
        {"queryDlpMatchedContent_V2", O::A,
         [](int* e) { kvqx_hf_queryDlpMatchedContent_V2(e, &g_section, g_buffer); },
         [](int* e) { kvqx_hf_queryDlpMatchedContent_V2(e, &g_section, nullptr); }},
        {"debugFlag", O::A, nullptr, [](int* e) { kvqx_hf_debugFlag(e, 0, 0, nullptr, nullptr, nullptr); }},
        {"staticInit", O::A, nullptr,
         [](int* e) { kvqx_hf_staticInit(e, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"staticInit4SaaS", O::A, nullptr,
         [](int* e) { kvqx_hf_staticInit4SaaS(e, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"staticInit_V2", O::A, nullptr, [](int* e) { kvqx_hf_staticInit_V2(e, nullptr, nullptr, nullptr, nullptr); }},
        {"staticUpdate4SaaS", O::A, nullptr, [](int* e) { kvqx_hf_staticUpdate4SaaS(e, nullptr, nullptr, 0); }},
        {"staticUpdate_V2", O::A, nullptr, [](int* e) { kvqx_hf_staticUpdate_V2(e, nullptr, nullptr); }},

        {"setOption", O::B, [](int* e) { kvqx_hf_setOption(e, nullptr, "DLP_MaxScanSize", "100", 0); }, nullptr},
        {"freeScanOption", O::Release, [](int* e) { kvqx_hf_freeScanOption(e, NewOption()); },
         [](int* e) { kvqx_hf_freeScanOption(e, &g_filter); }},
        {"freeQxExpVecParm", O::Release,
         [](int* e) { kvqx_hf_freeQxExpVecParm(e, static_cast<tagQxExpVecParm*>(std::calloc(1, 16))); }, nullptr},
        {"allocExportedField", O::B, [](int* e) { kvqx_hf_allocExportedField(e); }, nullptr},
        {"freePrimitiveTypeData", O::Release, [](int* e) { kvqx_hf_freePrimitiveTypeData(e, std::malloc(8)); },
         nullptr},
        {"scanContentF", O::B, [](int* e) { kvqx_hf_scanContentF(e, 1, 2, &g_headers, "p", nullptr); },
         [](int* e) { kvqx_hf_scanContentF(e, 1, 2, nullptr, "p", nullptr); }},
        {"scanContentF4SaaS", O::B, [](int* e) { kvqx_hf_scanContentF4SaaS(e, &g_section, 1, &g_headers, "p", nullptr); },
         [](int* e) { kvqx_hf_scanContentF4SaaS(e, &g_filter, 1, &g_headers, "p", nullptr); }},
        {"scanContentF_V2", O::B, [](int* e) { kvqx_hf_scanContentF_V2(e, &g_section, 1, &g_headers, "p", nullptr); },
         [](int* e) { kvqx_hf_scanContentF_V2(e, &g_section, 1, nullptr, "p", nullptr); }},
        {"scanContentM", O::B, [](int* e) { kvqx_hf_scanContentM(e, 1, 0, &g_headers, "d", 1, nullptr); },
         [](int* e) { kvqx_hf_scanContentM(e, 1, 0, nullptr, "d", 1, nullptr); }},
        {"scanContentM4SaaS", O::B,
         [](int* e) { kvqx_hf_scanContentM4SaaS(e, &g_section, 0, &g_headers, "d", 1, nullptr); },
         [](int* e) { kvqx_hf_scanContentM4SaaS(e, nullptr, 0, &g_headers, "d", 1, nullptr); }},
        {"scanContentM_V2", O::B,
         [](int* e) { kvqx_hf_scanContentM_V2(e, &g_section, 0, &g_headers, "d", 1, nullptr); },
         [](int* e) { kvqx_hf_scanContentM_V2(e, &g_noPayload, 0, &g_headers, "d", 1, nullptr); }},
        {"closeScanSection", O::Release, [](int* e) { kvqx_hf_closeScanSection(e, 1, nullptr, 0, nullptr); },
         nullptr},
        {"closeScanSection4SaaS", O::Release,
         [](int* e) { kvqx_hf_closeScanSection4SaaS(e, Section(), nullptr, 0, nullptr); },
         [](int* e) { kvqx_hf_closeScanSection4SaaS(e, &g_option, nullptr, 0, nullptr); }},
        {"closeScanSection_V2", O::Release,
         [](int* e) { kvqx_hf_closeScanSection_V2(e, Section(), nullptr, 0, nullptr); },
         [](int* e) { kvqx_hf_closeScanSection_V2(e, nullptr, nullptr, 0, nullptr); }},
        {"noMoreItems_V2", O::B, [](int* e) { kvqx_hf_noMoreItems_V2(e, &g_section); },
         [](int* e) { kvqx_hf_noMoreItems_V2(e, &g_filter); }},
        {"queryIfAttachShouldBeScanned", O::B, [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned(e, 1, &g_u64); },
         [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned(e, 1, nullptr); }},
        {"queryIfAttachShouldBeScanned4SaaS", O::B,
         [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned4SaaS(e, &g_section, &g_u64); },
         [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned4SaaS(e, &g_option, &g_u64); }},
        {"queryIfAttachShouldBeScanned_V2", O::B,
         [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned_V2(e, &g_section, &g_u64); },
         [](int* e) { kvqx_hf_queryIfAttachShouldBeScanned_V2(e, &g_section, nullptr); }},
        {"queryEvents", O::B, [](int* e) { kvqx_hf_queryEvents(e, 1, &g_events, &g_u64, nullptr); },
         [](int* e) { kvqx_hf_queryEvents(e, 1, &g_events, nullptr, nullptr); }},
        {"queryEvents4SaaS", O::B, [](int* e) { kvqx_hf_queryEvents4SaaS(e, &g_section, &g_events, &g_u64, nullptr); },
         [](int* e) { kvqx_hf_queryEvents4SaaS(e, &g_section, nullptr, &g_u64, nullptr); }},
        {"queryEvents_V2", O::B, [](int* e) { kvqx_hf_queryEvents_V2(e, &g_section, &g_events, &g_u64, nullptr); },
         [](int* e) { kvqx_hf_queryEvents_V2(e, &g_filter, &g_events, &g_u64, nullptr); }},
        {"queryScanResult", O::B, [](int* e) { kvqx_hf_queryScanResult(e, 1, &g_result, nullptr); },
         [](int* e) { kvqx_hf_queryScanResult(e, 1, nullptr, nullptr); }},
        {"queryScanResult4SaaS", O::B, [](int* e) { kvqx_hf_queryScanResult4SaaS(e, &g_section, &g_result, nullptr); },
         [](int* e) { kvqx_hf_queryScanResult4SaaS(e, nullptr, &g_result, nullptr); }},
        {"queryScanResult_V2", O::B, [](int* e) { kvqx_hf_queryScanResult_V2(e, &g_section, &g_result, nullptr); },
         [](int* e) { kvqx_hf_queryScanResult_V2(e, &g_section, nullptr, nullptr); }},
        {"queryOutcome", O::B, [](int* e) { kvqx_hf_queryOutcome(e, 1, &g_int, 1); },
         [](int* e) { kvqx_hf_queryOutcome(e, 1, &g_int, 0x80000000u); }},
        {"queryOutcome4SaaS", O::B, [](int* e) { kvqx_hf_queryOutcome4SaaS(e, &g_section, &g_int, 1); },
         [](int* e) { kvqx_hf_queryOutcome4SaaS(e, &g_section, nullptr, 1); }},
        {"queryOutcome_V2", O::B, [](int* e) { kvqx_hf_queryOutcome_V2(e, &g_section, &g_int, 1); },
         [](int* e) { kvqx_hf_queryOutcome_V2(e, &g_section, &g_int, 0); }},
        {"queryDfaNodeNumber", O::B, [](int* e) { kvqx_hf_queryDfaNodeNumber(e, 1); }, nullptr},

        {"staticCleanup", O::None, [](int* e) { kvqx_hf_staticCleanup(e); }, nullptr},
        {"staticCleanup4SaaS", O::None, [](int* e) { kvqx_hf_staticCleanup4SaaS(e); }, nullptr},
        {"staticCleanup_V2", O::None, [](int* e) { kvqx_hf_staticCleanup_V2(e); }, nullptr},
        {"loadICU", O::None, [](int* e) { kvqx_hf_loadICU(e, ""); }, nullptr},
        {"loadICU_ex", O::None, [](int* e) { kvqx_hf_loadICU_ex(e, "", ""); }, nullptr},
        // A taken value stores nothing; a refused key shows the code is not looked at.
        {"setCstGlobalInfo4SaaS", O::None,
         [](int* e) { kvqx_hf_setCstGlobalInfo4SaaS(e, &g_option, "defaultcharset", "UTF-8"); },
         [](int* e) { kvqx_hf_setCstGlobalInfo4SaaS(e, &g_filter, "DefaultCharset", "UTF-8"); }},
        {"setCstGlobalInfo_V2", O::None,
         [](int* e) { kvqx_hf_setCstGlobalInfo_V2(e, &g_option, "defaultcharset", "UTF-8"); },
         [](int* e) { kvqx_hf_setCstGlobalInfo_V2(e, &g_option, nullptr, "UTF-8"); }},
        {"reloadZqapi", O::None, [](int* e) { kvqx_hf_reloadZqapi(e, "libnothing-here.so"); },
         [](int* e) { kvqx_hf_reloadZqapi(e, ""); }},
        // Stores nothing on success, whatever the code (options_export).
        {"setZqapiCallback", O::None, nullptr, nullptr},
        // Bit 31 without other part: a failure that the code on entry does not stop.
        {"composeDLPFilter2", O::None,
         [](int* e) { kvqx_hf_composeDLPFilter2(e, "UTF-8", "n", 0x80000000u, "", 0, "t", 0); },
         nullptr},
        {"composeDLPFilter3", O::None,
         [](int* e) { kvqx_hf_composeDLPFilter3(e, "UTF-8", "n", 0x80000000u, "", 0, "t", 0); },
         nullptr},
        {"addDictionaryToDLPFilter", O::None,
         [](int* e) { kvqx_hf_addDictionaryToDLPFilter(e, &g_filter, nullptr, 0, nullptr); },
         [](int* e) { kvqx_hf_addDictionaryToDLPFilter(e, &g_option, nullptr, 0, nullptr); }},
        {"AddXMLPolicyToScanOption", O::None,
         [](int* e) { WithOption([e](tagQxData* o) { kvqx_hf_AddXMLPolicyToScanOption(e, o, "<p/>"); }); },
         [](int* e) { kvqx_hf_AddXMLPolicyToScanOption(e, &g_option, ""); }},
        {"AddFullXMLPolicyToScanOption", O::None,
         [](int* e) { WithOption([e](tagQxData* o) { kvqx_hf_AddFullXMLPolicyToScanOption(e, o, "<p/>"); }); },
         [](int* e) { kvqx_hf_AddFullXMLPolicyToScanOption(e, nullptr, "<p/>"); }},
        {"AddFullXMLPolicyToScanOption4SaaS", O::None,
         [](int* e) { WithOption([e](tagQxData* o) { kvqx_hf_AddFullXMLPolicyToScanOption4SaaS(e, o, "<p/>"); }); },
         [](int* e) { kvqx_hf_AddFullXMLPolicyToScanOption4SaaS(e, &g_option, nullptr); }},
        {"AddFullXMLPolicyToScanOption_V2", O::None,
         [](int* e) { WithOption([e](tagQxData* o) { kvqx_hf_AddFullXMLPolicyToScanOption_V2(e, o, "<p/>"); }); },
         [](int* e) { kvqx_hf_AddFullXMLPolicyToScanOption_V2(e, &g_option, ""); }},
        {"extractTextF", O::None, [](int* e) { kvqx_hf_extractTextF(e, "p", &g_text, 0, &g_u32); }, nullptr},
        {"extractTextM", O::None, [](int* e) { kvqx_hf_extractTextM(e, "n", "d", 1, &g_text, 0, &g_u32); }, nullptr},
        {"extractTextF4SaaS", O::None, [](int* e) { kvqx_hf_extractTextF4SaaS(e, nullptr, "p", &g_text, 0, &g_u32); },
         [](int* e) { kvqx_hf_extractTextF4SaaS(e, &g_option, "p", &g_text, 0, &g_u32); }},
        {"extractTextM4SaaS", O::None,
         [](int* e) { kvqx_hf_extractTextM4SaaS(e, &g_section, "n", "d", 1, &g_text, 0, &g_u32); },
         [](int* e) { kvqx_hf_extractTextM4SaaS(e, &g_noPayload, "n", "d", 1, &g_text, 0, &g_u32); }},
        {"extractTextF_V2", O::None, [](int* e) { kvqx_hf_extractTextF_V2(e, &g_section, "p", &g_text, &g_u32); },
         [](int* e) { kvqx_hf_extractTextF_V2(e, &g_filter, "p", &g_text, &g_u32); }},
        {"extractTextM_V2", O::None,
         [](int* e) { kvqx_hf_extractTextM_V2(e, nullptr, "n", "d", 1, &g_text, &g_u32); },
         [](int* e) { kvqx_hf_extractTextM_V2(e, &g_filter, "n", "d", 1, &g_text, &g_u32); }},
        {"PurgeOutDatedLexerCache", O::ReleaseA, [](int* e) { kvqx_hf_PurgeOutDatedLexerCache(e, "/nowhere", 1); },
         [](int* e) { kvqx_hf_PurgeOutDatedLexerCache(e, "", 1); }},
        {"resetScanSectionResult", O::None, [](int* e) { kvqx_hf_resetScanSectionResult(e, 1); }, nullptr},
        {"resetScanSectionResult4SaaS", O::None, [](int* e) { kvqx_hf_resetScanSectionResult4SaaS(e, &g_section); },
         [](int* e) { kvqx_hf_resetScanSectionResult4SaaS(e, &g_filter); }},
        {"resetScanSectionResult_V2", O::None, [](int* e) { kvqx_hf_resetScanSectionResult_V2(e, &g_section); },
         [](int* e) { kvqx_hf_resetScanSectionResult_V2(e, nullptr); }},
        {"queryPerfCounter", O::None, [](int* e) { kvqx_hf_queryPerfCounter(e, 1); }, nullptr},
        {"queryPerfCounter4SaaS", O::None, [](int* e) { kvqx_hf_queryPerfCounter4SaaS(e, &g_section); },
         [](int* e) { kvqx_hf_queryPerfCounter4SaaS(e, &g_filter); }},
        {"queryPerfCounter_V2", O::None, [](int* e) { kvqx_hf_queryPerfCounter_V2(e, &g_section); },
         [](int* e) { kvqx_hf_queryPerfCounter_V2(e, &g_noPayload); }},
        {"getUrl", O::None, [](int* e) { kvqx_hf_getUrl(e, 1, nullptr, g_buffer); },
         [](int* e) { kvqx_hf_getUrl(e, 1, g_buffer, nullptr); }},
        {"getUrl4SaaS", O::None, [](int* e) { kvqx_hf_getUrl4SaaS(e, &g_section, nullptr, g_buffer); },
         [](int* e) { kvqx_hf_getUrl4SaaS(e, &g_option, nullptr, g_buffer); }},
        {"releaseUrlPool", O::None, [](int* e) { kvqx_hf_releaseUrlPool(e, 1); }, nullptr},
        {"extractUrlFlag", O::None, [](int* e) { kvqx_hf_extractUrlFlag(e, nullptr, 1); }, nullptr},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing row would be printed as the raw bytes of the struct instead of the
// export's name.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Has no state of its own: each row is run once through each of the three tests below.
class ExportOrder : public ::testing::TestWithParam<Case> {};

// There is no expectation to check: the test passes when both calls return without touching the
// null code pointer. It covers every row that has a call, in any order.
TEST_P(ExportOrder, NullCodeWritesNothing)
{
    const Case& c = GetParam();
    // Without a code nothing runs, so a release given a block would leave it.
    if (c.valid && c.order != Order::Release && c.order != Order::ReleaseA)
        c.valid(nullptr);
    // The bad calls of the releases can run here too, because they pass null, an empty path or a
    // static record, so no heap block is left over.
    if (c.bad)
        c.bad(nullptr);
}

// Covers the sticky rule with nothing wrong in the arguments, so the code on entry is the only
// thing that can decide the outcome.
TEST_P(ExportOrder, NegativeCodeAndValidArguments)
{
    const Case& c = GetParam();
    if (!c.valid)
        GTEST_SKIP() << "no valid call without a start-up";
    int code = kEntry;
    c.valid(&code);
    // For order None any other value will do, success or failure, since the export may well fail
    // for reasons of its own. Releases fall in the other branch: they do their work but must not
    // replace the negative code with success.
    if (c.order == Order::None)
        EXPECT_NE(code, kEntry) << "an export without sticky test stores its result";
    else
        EXPECT_EQ(code, kEntry);
}

// Shows which of two problems wins, the negative code on entry or the bad argument, and then that
// the argument really is refused.
TEST_P(ExportOrder, NegativeCodeAndFirstBadArgument)
{
    const Case& c = GetParam();
    if (!c.bad)
        GTEST_SKIP() << "no argument is checked";
    int code = kEntry;
    c.bad(&code);
    // These three orders report the bad argument over the negative code: getFilterNo with a null
    // record turns kEntry into QX_E_INVALID_ARGUMENT. B and Release give way to the entry code:
    // queryEvents without its count target leaves kEntry as it was.
    if (c.order == Order::A || c.order == Order::None || c.order == Order::ReleaseA)
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    else
        EXPECT_EQ(code, kEntry);
    // The same call from success. For B and Release the first half would also pass if the argument
    // were never checked at all; only this half proves that it is.
    code = QX_OK;
    c.bad(&code);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
}

// The row's name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Exports, ExportOrder, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- Specials named in the tables ---------------------------------------------

TEST(ExportSpecials, FreeScanOptionWithoutRecordDoesNothing)
{
    // Null counts as nothing to free, unlike a record with a wrong tag: the table's row passes
    // g_filter and expects QX_E_INVALID_ARGUMENT.
    int code = 0;
    kvqx_hf_freeScanOption(&code, nullptr);
    EXPECT_EQ(code, 0);
}

TEST(ExportSpecials, PerfCounterWithoutSectionLeavesTheCode)
{
    // A null section is an exception to order None: the export returns null and stores nothing,
    // while a section with the wrong tag is refused in the table.
    int code = 0;
    EXPECT_EQ(kvqx_hf_queryPerfCounter4SaaS(&code, nullptr), nullptr);
    EXPECT_EQ(code, 0);
    // Repeated with a negative code to show that the code is left alone and not set back to 0,
    // which the first half alone could not tell.
    code = kEntry;
    EXPECT_EQ(kvqx_hf_queryPerfCounter4SaaS(&code, nullptr), nullptr);
    EXPECT_EQ(code, kEntry);
}

TEST(ExportSpecials, UrlStubsStoreSuccessOverANegativeCode)
{
    // The table only asks that the code changes. Here these four must store exactly QX_OK, so that
    // a host's earlier failure is replaced by success.
    std::vector<std::function<void(int*)>> stubs = {
        [](int* e) { kvqx_hf_getUrl(e, 7, nullptr, g_buffer); },
        [](int* e) { kvqx_hf_getUrl4SaaS(e, &g_section, nullptr, g_buffer); },
        [](int* e) { kvqx_hf_releaseUrlPool(e, 0); },
        [](int* e) { kvqx_hf_extractUrlFlag(e, nullptr, 0); },
    };
    for (auto& stub : stubs) {
        // A fresh code for each call, because the one before has just overwritten it with success.
        int code = kEntry;
        stub(&code);
        EXPECT_EQ(code, QX_OK);
    }
}

TEST(ExportSpecials, UrlStubWithoutOperatorRecord)
{
    int code = 0;
    // The number picks which allocation in AllocSaaSOptor fails: 1 is the record itself, 2 the
    // cell that holds the handle. Even an export that does nothing else with the section has to
    // report the failure.
    SetSaaSOptorAllocFaultForTest(2);  // the cell
    kvqx_hf_getUrl(&code, 7, nullptr, g_buffer);
    // Switched off before the check, since the setting outlives the call and would make later
    // tests fail.
    SetSaaSOptorAllocFaultForTest(0);
    EXPECT_EQ(code, QX_E_OPERATOR_RECORD);
}

TEST(ExportSpecials, DebugFlagTestsTheLogPathBeforeTheStickyCode)
{
    int code = kEntry;
    // The table's row passes 0 for both numbers; here they are 1 and 80, so the missing path is
    // refused with these settings too, and again ahead of the negative code.
    kvqx_hf_debugFlag(&code, 1, 80, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
}

TEST(ExportSpecials, FilterVersion)
{
    // Each row gives the name and code going in, then the version text and code that must come
    // out.
    struct Row {
        const char* name;
        int entry;
        const char* version;
        int code;
    };
    // The rules row by row: a known name is found whatever its letter case; an unknown one gives
    // an empty text and its own error code; a negative code on entry is kept and gives an empty
    // text even for a known name; a null name gives an empty text but no error.
    for (const Row& row : {Row{"spam filter", 0, "7.6.0.9999", 0}, Row{"Content Filter", 0, "7.6.0.9999", 0},
                           Row{"X", 0, "", QX_E_UNKNOWN_FILTER_NAME}, Row{"SPAM FILTER", kEntry, "", kEntry},
                           Row{nullptr, 0, "", 0}}) {
        int code = row.entry;
        EXPECT_STREQ(kvqx_getFilterVersion(row.name, &code), row.version) << (row.name ? row.name : "null");
        EXPECT_EQ(code, row.code);
    }
    // Without a place for the code the answer is an empty text, not a null pointer, so a host can
    // print it either way.
    EXPECT_STREQ(kvqx_getFilterVersion("SIZE FILTER", nullptr), "");
    EXPECT_STREQ(kvqx_getProductName(), "Quendrix");
}

TEST(ExportSpecials, RetiredEntryPointsTouchNothing)
{
    // Any argument at all: they must not read it.
    auto* p = reinterpret_cast<int*>(1);
    // Address 1 is not mapped on the platform, so an entry point that read any argument would
    // crash the test. Those with a return value must also answer null; for the rest, coming back
    // is the whole check.
    void* v = p;
    EXPECT_EQ(kvqx_hf_composeMailTrap(p, v, v, v, v), nullptr);
    kvqx_hf_extractMailTrap(p, v, v, v, v);
    EXPECT_EQ(kvqx_hf_allocLexAnalysis(p, v), nullptr);
    kvqx_hf_initial_LA(p, v, v, 1, 2);
    kvqx_hf_set_LA_ScanFlags(p, v, v, 1, 2);
    kvqx_hf_add_LA_Expression(p, v, v, 1, 2);
    kvqx_hf_add_LA_ExportedField(p, v, v, v, v);
    kvqx_hf_add_LA_AttachField(p, v, v, v, v);
    kvqx_hf_add_LA_Synonyms(p, v, v, v, v);
    kvqx_hf_freeLexAnalysis(p, v, v);
    kvqx_hf_dumpLexAnalysis(p, v, v, 3, v);
}

TEST(ExportSpecials, FreeTextData)
{
    // The file type of 5 serves as a marker. A full release sets it to -1, so finding 5 afterwards
    // shows that the call returned before changing the record.
    tagVecTextData empty{nullptr, 0, 5};
    kvqx_hf_freeTextData(&empty);
    EXPECT_EQ(empty.iFileType, 5);
    // A count of 2 without an array must not be followed into the null pointer, and the count must
    // stay as it was.
    tagVecTextData noArray{nullptr, 2, 5};
    kvqx_hf_freeTextData(&noArray);
    EXPECT_EQ(noArray.uiCount, 2u);
    kvqx_hf_freeTextData(nullptr);

    // The array and its strings come from calloc and strdup, so the release has to use free on
    // them; the record itself lives on the stack and must only be emptied.
    tagVecTextData data{static_cast<tagExtractTextData*>(std::calloc(2, sizeof(tagExtractTextData))), 2, 7};
    for (uint32_t i = 0; i < 2; ++i) {
        data.pTextData[i].pszName = strdup("name");
        data.pTextData[i].pszText = strdup("text");
        data.pTextData[i].uiLength = 4;
    }
    kvqx_hf_freeTextData(&data);  // ASan reports anything left behind
    // The record ends up with no array, a count of 0 and a type of -1. That has the shape of the
    // first case above, so a second release of the same record finds nothing to do.
    EXPECT_EQ(data.pTextData, nullptr);
    EXPECT_EQ(data.uiCount, 0u);
    EXPECT_EQ(data.iFileType, -1);
}

// ---- Releases on a negative code ------------------------------------------------

TEST(ExportReleases, RunWhateverTheCodeAndKeepANegativeOne)
{
    // Each allocation is freed by the call; the leak checker sees any that is not.
    int code = kEntry;
    // One code goes through all the releases. Each must keep what it is given, so a call that
    // stored something else would show up in the single check at the end.
    kvqx_hf_freePrimitiveTypeData(&code, std::malloc(32));
    kvqx_hf_freeExportedField(&code, allocStr2PairLink());
    // Three levels of allocation: the list, its array of entries and the text in the entry. The
    // release must free all three, from the inside out, or the leak checker reports the rest.
    auto* list = static_cast<tagQxExpVecParm*>(std::calloc(1, sizeof(tagQxExpVecParm)));
    list->count = 1;
    list->entries = static_cast<tagQxExpParm*>(std::calloc(1, sizeof(tagQxExpParm)));
    list->entries[0].Expression = strdup("a");
    kvqx_hf_freeQxExpVecParm(&code, list);
    kvqx_hf_closeScanSection4SaaS(&code, Section(), nullptr, 0, nullptr);
    kvqx_hf_closeScanSection_V2(&code, Section(), nullptr, 0, nullptr);
    // This form takes a handle number and not a record, so there is no block to free here; the
    // call only has to leave the code alone.
    kvqx_hf_closeScanSection(&code, 3, nullptr, 0, nullptr);
    EXPECT_EQ(code, kEntry);
}

TEST(ExportReleases, SaaSCloseWithoutOperatorRecordKeepsTheSection)
{
    int code = 0;
    tagQxData* section = Section();
    // Makes the allocation of the operator record itself fail, which happens before the section is
    // closed. The call must then return with the section untouched.
    SetSaaSOptorAllocFaultForTest(1);
    kvqx_hf_closeScanSection4SaaS(&code, section, nullptr, 0, nullptr);
    SetSaaSOptorAllocFaultForTest(0);
    EXPECT_EQ(code, QX_E_OPERATOR_RECORD);
    // Reading the tag is also a check of ownership: had the failed call freed the record, the
    // address sanitizer would report this access.
    EXPECT_EQ(section->mType, 4u);  // still the host's to close
    // The code still holds the failure from the first call. It need not be reset, because a
    // release runs whatever the code, and this call frees the section.
    kvqx_hf_closeScanSection4SaaS(&code, section, nullptr, 0, nullptr);
}

// ---- The boundary -----------------------------------------------------------------

TEST(ExportBoundary, EveryExceptionBecomesACode)
{
    // The kind selects what the test hook throws inside the frame; the code is what the host must
    // get, and the text must appear in the debug line.
    struct Row {
        int kind;
        int code;
        const char* text;
    };
    // The first code is too large for an int when written as hex, hence the cast: 0x81D11307
    // becomes -2117004537, a negative code like the others. The debug line shows the same bits in
    // hex again, as 81d11307.
    for (const Row& row : {Row{1, static_cast<int>(0x81D11307), "error: 81d11307"},
                           Row{2, QX_E_NO_MEMORY, "out of memory"},
                           Row{3, QX_E_NOT_INITIALISED, "unexpected exception: seam"}}) {
        // The boundary writes its line at level 20, so debugging must be on at that level before
        // the call, or the capture would stay empty.
        qxDebugSet(true, 20);
        qxDebugCaptureStart();
        int code = 0;
        qx_SetFrameThrowForTest(row.kind, 1);
        kvqx_hf_setOption(&code, nullptr, "DLP_MaxScanSize", "100", 0);
        // The hook, the capture and the debug level are all put back before the first check. A
        // failing ASSERT leaves the function at once, and anything still switched on would carry
        // over into later tests.
        qx_SetFrameThrowForTest(0, 0);
        std::vector<QxDebugLine> lines = qxDebugCaptureTake();
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
        EXPECT_EQ(code, row.code) << row.kind;
        // Must be an ASSERT: back() on an empty vector is undefined. The checks after it look at
        // the last line, so other lines may come before it.
        ASSERT_FALSE(lines.empty()) << row.kind;
        EXPECT_EQ(lines.back().level, 20);
        EXPECT_NE(lines.back().text.find(row.text), std::string::npos) << lines.back().text;
    }
}

TEST(ExportBoundary, ValueExportsReturnTheirFailureValue)
{
    int code = 0;
    qx_SetFrameThrowForTest(2, 1);
    // This export takes no code pointer, so its return value is the only way to signal the
    // failure: 0 when an exception stops it.
    EXPECT_EQ(kvqx_hf_GetDLPTemplateNumber(1, 2, 3, 4), 0);
    qx_SetFrameThrowForTest(0, 0);
    qx_SetFrameThrowForTest(3, 1);
    // The settings pointer must not be null, or the argument check could answer with
    // QX_E_INVALID_ARGUMENT instead. Just an int lies behind it, so the throw has to come before
    // the settings are read.
    kvqx_hf_staticUpdate(&code, reinterpret_cast<const tagQxSGlobalSettingInfo*>(&g_payload), nullptr, 0);
    qx_SetFrameThrowForTest(0, 0);
    EXPECT_EQ(code, QX_E_NOT_INITIALISED);
}

// ---- Operator record, its resolution and the scan timer ---------------------------

TEST(SaaSOptor, AllocationFailuresLeaveNothing)
{
    // With 1 the record fails and nothing has been allocated yet; with 2 the cell fails and the
    // record already made must be given back, or the leak checker reports it.
    for (int n : {1, 2}) {
        // An address that is not null marks the output, so the check below can tell an untouched
        // pointer from one set to null on failure.
        tagSaaSOptor* optor = reinterpret_cast<tagSaaSOptor*>(&g_payload);
        SetSaaSOptorAllocFaultForTest(n);
        EXPECT_FALSE(AllocSaaSOptor(&optor)) << n;
        SetSaaSOptorAllocFaultForTest(0);
        EXPECT_EQ(optor, reinterpret_cast<tagSaaSOptor*>(&g_payload)) << n;
    }
    tagSaaSOptor* optor = nullptr;
    ASSERT_TRUE(AllocSaaSOptor(&optor));
    // A new record starts with an empty cell and in handle mode, so a caller that has a section
    // must set both the cell and bIsSaaS.
    EXPECT_EQ(*optor->ppHandle, nullptr);
    EXPECT_EQ(optor->bIsSaaS, 0);
    FreeSaaSOptor(optor);
    FreeSaaSOptor(nullptr);
}

TEST(SaaSOptor, ResolutionRule)
{
    HandleTable table;
    // Only compared as an address and never followed, so it need not point to a real state.
    auto* state = reinterpret_cast<CClassifyInfo*>(&g_payload);
    table.m_map[5] = state;
    tagSaaSOptor* optor = nullptr;
    ASSERT_TRUE(AllocSaaSOptor(&optor));

    // With bIsSaaS at 0 the cell holds the address of a handle number that is looked up in the
    // table: 5 gives the state stored above, while 6, which has no entry, gives null. Without a
    // table the answer is null too.
    uint32_t handle = 5;
    *optor->ppHandle = &handle;
    EXPECT_EQ(ResolveSaaSOptor(optor, &table), state);
    handle = 6;
    EXPECT_EQ(ResolveSaaSOptor(optor, &table), nullptr);
    EXPECT_EQ(ResolveSaaSOptor(optor, nullptr), nullptr);

    // With bIsSaaS at 1 the cell holds the address of a section record, and the answer is its
    // payload. No table is needed, which is why null is passed for it.
    tagQxData section{4, &g_int};
    *optor->ppHandle = &section;
    optor->bIsSaaS = 1;
    EXPECT_EQ(ResolveSaaSOptor(optor, nullptr), reinterpret_cast<CClassifyInfo*>(&g_int));
    EXPECT_EQ(ResolveSaaSOptor(nullptr, &table), nullptr);
    // Frees the record and its cell but not what the cell points to: the handle and the section
    // are locals of this test.
    FreeSaaSOptor(optor);
    table.m_map.clear();  // the state is not the table's
}

struct Timers {
    // The first three are running totals for the thread, so tests compare two readings and not the
    // values themselves. The last one tells whether a timer is still going and is compared
    // directly.
    int resets1 = 0, resets2 = 0, clears = 0, running = 0;
};

// Reads the timer counters out of the same engine library that the exports use, so a test can see
// which timer calls a scan makes.
class ScanTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to be set before the first engine call, since that call loads the library
        // from it.
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        Pravix::qx_TimerClear();  // opens the engine
        // RTLD_NOLOAD only returns a handle if the library is already loaded, so the counters read
        // are those of the copy the exports call. If the engine did not open, the result is null
        // and the test stops at the next line.
        handle = dlopen(qxtest_PravixLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        // The cast is not checked by the compiler: the parameter list must match the library's
        // function by hand, and Now must pass the fields in the same order.
        read = reinterpret_cast<void (*)(int*, int*, int*, int*)>(dlsym(handle, "pravixstub_ThreadTimers"));
        ASSERT_NE(read, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, when the handle may be null. Closing
        // it drops the extra reference that dlopen took, before the engine itself is closed.
        if (handle)
            dlclose(handle);
        Pravix::Close();
        Pravix::SetFolder(nullptr);
    }
    Timers Now()
    {
        Timers t;
        read(&t.resets1, &t.resets2, &t.clears, &t.running);
        return t;
    }
    void* handle = nullptr;
    void (*read)(int*, int*, int*, int*) = nullptr;
};

TEST_F(ScanTimer, ResetBeforeAndClearedAfterEveryScan)
{
    // Read first because SetUp has already called the engine, so the totals do not start from zero
    // here.
    Timers before = Now();
    int code = 0;
    // One scan goes by handle and one by section, so both ways in are covered. Whether the scans
    // succeed is not checked: the timer must be reset and cleared either way.
    kvqx_hf_scanContentM(&code, 1, 1, &g_headers, "d", 1, nullptr);
    // Back to 0, because the scan exports are in order B: with a negative code left by the first
    // scan the second would not run, and the counts would rise by 1 instead of 2.
    code = 0;
    kvqx_hf_scanContentF_V2(&code, &g_section, 1, &g_headers, "p", nullptr);
    Timers after = Now();
    EXPECT_EQ(after.resets1 - before.resets1, 2);
    EXPECT_EQ(after.clears - before.clears, 2);
    // Equal numbers of resets and clears would not rule out a reset that came last; no running
    // timer at the end does.
    EXPECT_EQ(after.running, 0);
    code = 0;
    kvqx_hf_queryEvents(&code, 1, &g_events, &g_u64, nullptr);  // not a scan
    EXPECT_EQ(Now().resets1, after.resets1);
}

TEST_F(ScanTimer, WithoutOperatorRecordNoTimerIsTouched)
{
    Timers before = Now();
    int code = 0;
    // The operator record is made before the timer is started, so when it fails neither counter
    // may move. A reset on this path would leave a timer running with no scan to clear it.
    SetSaaSOptorAllocFaultForTest(1);
    kvqx_hf_scanContentF(&code, 1, 1, &g_headers, "p", nullptr);
    SetSaaSOptorAllocFaultForTest(0);
    EXPECT_EQ(code, QX_E_OPERATOR_RECORD);
    Timers after = Now();
    EXPECT_EQ(after.resets1, before.resets1);
    EXPECT_EQ(after.clears, before.clears);
}

TEST(ExportsPlaceholder, NamesTheExportAtLevel20)
{
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    // Starts at 0 so that the error code checked below can only have been stored by the call
    // itself.
    int code = 0;
    // The shared placeholder itself: which exports still use it changes.
    qx_NotYet(&code, "kvqx_hf_placeholderExport");
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    EXPECT_EQ(code, QX_E_NOT_INITIALISED);
    // Exactly one line is expected, and this must be an ASSERT because the next checks read the
    // first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 20);
    EXPECT_NE(lines[0].text.find("kvqx_hf_placeholderExport"), std::string::npos);
}

}  // namespace
