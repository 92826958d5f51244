// XML DLP policies through the exports: what reaches the policy engine, the
// result codes, and the engines a scan option holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/QxBuildingApi.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/api_host.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

using PolicyCall = void (*)(int*, tagQxData*, const char*);

// One row for each export under test. The tests loop over these rows or take them as parameters,
// and the two flags pick which result a row must give.
struct Form {
    const char* name;
    PolicyCall call;
    bool plain;  // reads the enumeration file
    bool saas;   // refuses a second engine
};

// The four exports share one signature, so a single loop drives them all. The names end up in the
// generated test names and must stay unique and free of punctuation.
const Form kForms[] = {
    {"Plain", kvqx_hf_AddXMLPolicyToScanOption, true, false},
    {"Full", kvqx_hf_AddFullXMLPolicyToScanOption, false, false},
    {"Full4SaaS", kvqx_hf_AddFullXMLPolicyToScanOption4SaaS, false, true},
    {"V2", kvqx_hf_AddFullXMLPolicyToScanOption_V2, false, true},
};

constexpr const char* kPolicy = "<policy name=\"p\"><template id=\"1\"/></policy>";
// The template element is never closed, so the closing policy tag does not match. Loops below tell
// this text from the good one by comparing pointers, so they must use this constant and not a copy
// of its text.
constexpr const char* kMalformed = "<policy><template id=\"1\"></policy>";
// The hexadecimal value is above INT_MAX, hence the cast; as an int the code is negative. Three
// situations give it: a record without payload, an engine that does not start, and a second engine
// refused by a SaaS form.
constexpr int kNoEngine = static_cast<int>(0x81D10002);
constexpr int kNoEnumFile = static_cast<int>(0x81D10011);
constexpr int kRejected = static_cast<int>(0x81D11109);

class XmlPolicy : public QxApiHost {
public:
    // Every test starts with a readable enumeration file and an empty journal, so what a test
    // later finds in the journal comes from its own calls.
    void SetUp() override
    {
        QxApiHost::SetUp();
        // The start-up put a separator after the home folder.
        enumPath = home + "/kvpeEnum.xml";
        qxtest_WriteFile(enumPath, "<enum><entity id=\"1\"/></enum>");
        ClearJournal();
    }

    // The knobs are turned off even when a test has failed, since gtest still runs the tear-down;
    // a knob left on could spoil a later test.
    void TearDown() override
    {
        Knob("pravixstub_SetConversionsFail", 0);
        Knob("pravixstub_SetEngineStartsFail", 0);
        QxApiHost::TearDown();
    }

    // The function is looked up by name, so the compiler cannot check the signature given here
    // against the real one. The same holds for the other lookups.
    void Knob(const char* name, int value) { pravix.Function<void (*)(int)>(name)(value); }
    int Count(const char* name) { return pravix.Function<int (*)()>(name)(); }
    int LiveEngines() { return Count("pravixstub_LiveEngines"); }
    void ClearJournal() { pravix.Function<void (*)()>("pravixstub_ClearLog")(); }
    std::string Journal() { return qxtest_PravixLog(); }
    // Expects the release to leave the code at 0. Tests count the live engines after it to see
    // that the engine went with its option.
    void Free(tagQxData* option)
    {
        int code = 0;
        kvqx_hf_freeScanOption(&code, option);
        EXPECT_EQ(code, 0);
    }

    std::string enumPath;
    QxTestHold pravix{qxtest_PravixLibrary()};
};

// ---- What reaches the engine -------------------------------------------------

TEST_F(XmlPolicy, EnumerationLongerThanOnePieceReachesTheEngineWhole)
{
    if (!qxtest_HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum is not installed";
    // The loop runs past 8993 characters, the cut brings the text back to exactly that, and the 7
    // characters of the closing tag make 9000. With pieces of 4095 bytes that takes three reads:
    // 4095, 4095 and 810. The cut may fall inside an element, which does not matter because only
    // the bytes are compared.
    std::string text = "<enum>";
    for (int i = 0; text.size() < 8993; ++i)
        text += "<e id=\"" + std::to_string(i) + "\"/>\n";
    text.resize(8993);
    text += "</enum>";
    ASSERT_EQ(text.size(), 9000u);
    qxtest_WriteFile(enumPath, text);

    tagQxData* option = NewOption();
    int code = QX_E_NO_MEMORY;  // acted on, and left on success
    kvqx_hf_AddXMLPolicyToScanOption(&code, option, kPolicy);
    EXPECT_EQ(code, QX_E_NO_MEMORY);

    std::string defaultPolicy, received;
    // Fetches both texts of the last conversion into strings owned by the test.
    pravix.Function<void (*)(std::string*, std::string*)>("pravixstub_LastConversionTexts")(&defaultPolicy,
                                                                                             &received);
    const std::string copy = home + "/received.xml";
    qxtest_WriteFile(copy, received);
    // Reading from standard input keeps the paths out of the output. Each line is then 32 digits,
    // two spaces, a dash and a newline, 36 characters, so the two halves can be compared directly.
    const std::string sums = qxtest_Run("md5sum < " + qxtest_Quote(enumPath) + "; md5sum < " + qxtest_Quote(copy));
    ASSERT_EQ(sums.size(), 2 * 36u) << sums;
    EXPECT_EQ(sums.substr(0, 36), sums.substr(36));
    // The default policy of the plain start-up goes with it.
    EXPECT_EQ(defaultPolicy, "<policy name=\"default\" version=\"1\"/>");
    EXPECT_EQ(LiveEngines(), 1);
    Free(option);
    EXPECT_EQ(LiveEngines(), 0);
}

TEST_F(XmlPolicy, EachPieceGivesItsTextUpToItsFirstNul)
{
    // Two pieces: bytes 0 to 4094 and bytes 4095 to 4999.
    std::string bytes(5000, 'a');
    bytes[10] = '\0';  // cuts the first piece of 4095 bytes
    // Marks the first byte of the second piece, so a piece of another length would show in the
    // result.
    bytes[4095] = 'b';
    qxtest_WriteFile(enumPath, bytes);
    tagQxData* option = NewOption();
    int code = 0;
    kvqx_hf_AddXMLPolicyToScanOption(&code, option, kPolicy);
    EXPECT_EQ(code, 0);
    std::string defaultPolicy, received;
    pravix.Function<void (*)(std::string*, std::string*)>("pravixstub_LastConversionTexts")(&defaultPolicy,
                                                                                             &received);
    // 10 bytes survive from the first piece and all 905 from the second, 915 in total. The NUL
    // ends its own piece but not the reading.
    EXPECT_EQ(received, bytes.substr(0, 10) + bytes.substr(4095));
    Free(option);
}

TEST_F(XmlPolicy, PolicyThatXmllintRejectsIsRefusedByEveryForm)
{
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    const std::string file = home + "/policy.xml";
    // The verdict comes from xmllint and not from the test's own idea of the texts; the check on
    // the pointer only confirms that the tool sees one good and one bad policy.
    for (const char* policy : {kMalformed, kPolicy}) {
        qxtest_WriteFile(file, policy);
        int status = 0;
        qxtest_Run("xmllint --noout " + qxtest_Quote(file) + " 2>/dev/null", &status);
        const bool rejected = status != 0;
        EXPECT_EQ(rejected, policy == kMalformed) << policy;
        for (const Form& form : kForms) {
            // A new option for each form, because the SaaS forms would refuse an option that
            // already holds an engine.
            tagQxData* option = NewOption();
            int code = 0;
            form.call(&code, option, policy);
            EXPECT_EQ(code, rejected ? kRejected : 0) << form.name << " " << policy;
            EXPECT_EQ(LiveEngines(), rejected ? 0 : 1) << form.name;
            Free(option);
        }
    }
    EXPECT_EQ(LiveEngines(), 0);
}

// ---- The codes -----------------------------------------------------------------

int g_payload = 0;
// Kind 1 with no payload gets past the argument check and fails for want of an engine, while kind
// 2 below is an invalid argument even with a payload. Both records are globals, so nothing has to
// free them.
tagQxData g_noPayload{1, nullptr};
tagQxData g_filter{2, &g_payload};  // refused before its payload is read

struct CodeCase {
    const char* name;
    // Prepares the call (knobs, files) and gives the record to hand over.
    std::function<tagQxData*(XmlPolicy&, tagQxData* option)> arrange;
    const char* policy;
    // The first code is for the form that reads the enumeration file, the second for the three
    // others. They differ only where that file cannot be read.
    int plainCode, otherCode;
    bool engineFails;  // the failure is the engine's: its journal holds the calls
    const char* line;   // the level-20 line of a failure, or null
};

std::vector<CodeCase> CodeCases()
{
    auto given = [](XmlPolicy&, tagQxData* option) { return option; };
    // The name is captured by value because the inner function runs long after this one has
    // returned. The tear-down turns the knob off again.
    auto knob = [](const char* name) {
        return [name](XmlPolicy& t, tagQxData* option) {
            t.Knob(name, 1);
            return option;
        };
    };
    return {
        {"Accepted", given, kPolicy, 0, 0, true, nullptr},
        {"NullOption", [](XmlPolicy&, tagQxData*) -> tagQxData* { return nullptr; }, kPolicy,
         QX_E_INVALID_ARGUMENT, QX_E_INVALID_ARGUMENT, false, "Parameter is invalid"},
        {"NullPolicy", given, nullptr, QX_E_INVALID_ARGUMENT, QX_E_INVALID_ARGUMENT, false, "Parameter is invalid"},
        {"EmptyPolicy", given, "", QX_E_INVALID_ARGUMENT, QX_E_INVALID_ARGUMENT, false, "Parameter is invalid"},
        {"NoPayload", [](XmlPolicy&, tagQxData*) { return &g_noPayload; }, kPolicy, kNoEngine, kNoEngine, false,
         "pScanOption->mpData is NULL"},
        {"FilterRecord", [](XmlPolicy&, tagQxData*) { return &g_filter; }, kPolicy, QX_E_INVALID_ARGUMENT,
         QX_E_INVALID_ARGUMENT, false, "Parameter is invalid"},
        {"HomeWithoutSeparator",
         [](XmlPolicy& t, tagQxData* option) {
             // The name is appended to the folder's own: "<home>kvpeEnum.xml".
             int code = 0;
             // Setting the folder without its final separator makes the plain form look for a file
             // that does not exist, though the real one is still in place. The other forms do not
             // read it and succeed.
             kvqx_hf_setOption(&code, nullptr, "HomePath", t.home.c_str(), 0);
             EXPECT_EQ(code, 0);
             return option;
         },
         kPolicy, kNoEnumFile, 0, false, "Failed to read policyEnum file: "},
        {"EnumerationIsAFolder",
         [](XmlPolicy& t, tagQxData* option) {
             // The file has to go first, since a folder cannot be created over it.
             std::filesystem::remove(t.enumPath);
             std::filesystem::create_directory(t.enumPath);
             return option;
         },
         kPolicy, kNoEnumFile, 0, false, "Failed to read policyEnum file: "},
        {"ConversionFails", knob("pravixstub_SetConversionsFail"), kPolicy, kRejected, kRejected, true, nullptr},
        {"EngineStartFails", knob("pravixstub_SetEngineStartsFail"), kPolicy, kNoEngine, kNoEngine, true,
         "InitPolicyEngine() failed!, kvqx_hf_AddXMLPolicyToScanOption() can not continue."},
    };
}

// Ten cases by four forms give 40 tests.
class XmlPolicyCodes : public XmlPolicy, public ::testing::WithParamInterface<std::tuple<CodeCase, Form>> {};

TEST_P(XmlPolicyCodes, CodeLineAndEngines)
{
    const auto& [c, form] = GetParam();
    // The option is kept apart from the record handed over, which may be null or a global; only
    // the option is freed at the end.
    tagQxData* option = NewOption();
    tagQxData* record = c.arrange(*this, option);
    // Cleared after the preparation, so the journal holds nothing but the calls of the form under
    // test.
    ClearJournal();
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    // A negative code on entry does not stop the call; success leaves it.
    int code = QX_E_NO_MEMORY;
    form.call(&code, record, c.policy);
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    const int expected = form.plain ? c.plainCode : c.otherCode;
    EXPECT_EQ(code, expected == 0 ? QX_E_NO_MEMORY : expected);
    // The engine is called when the add succeeds or when the failure is its own. With the
    // separator missing, the plain form must leave the journal empty, while the full form must
    // fill it.
    EXPECT_EQ(!Journal().empty(), expected == 0 || c.engineFails) << Journal();
    EXPECT_EQ(LiveEngines(), expected == 0 ? 1 : 0);
    // A case may carry a line although this form succeeds, as with the unreadable enumeration
    // file, so the line is looked for only after a failure.
    if (c.line && expected != 0) {
        bool found = false;
        for (const QxDebugLine& line : lines)
            found = found || (line.level == 20 && line.text.find(c.line) != std::string::npos);
        EXPECT_TRUE(found) << c.line;
    }
    Free(option);
    EXPECT_EQ(LiveEngines(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, XmlPolicyCodes, ::testing::Combine(::testing::ValuesIn(CodeCases()),
                                                                   ::testing::ValuesIn(kForms)),
                         [](const ::testing::TestParamInfo<std::tuple<CodeCase, Form>>& info) {
                             // Gives names such as NullOption_Plain.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST_F(XmlPolicy, NullCodeDoesNothing)
{
    tagQxData* option = NewOption();
    for (const Form& form : kForms)
        form.call(nullptr, option, kPolicy);
    // An empty journal shows that no form got as far as the engine.
    EXPECT_EQ(Journal(), "");
    Free(option);
}

// ---- The engines a scan option holds ---------------------------------------------

TEST_F(XmlPolicy, LaterPlainAddsReleaseTheEngineTheyReplace)
{
    // Covers the two forms that replace a held engine. One live engine after two adds means the
    // first was released at the replacement and not only when the option is freed.
    for (const Form& form : kForms) {
        if (form.saas)
            continue;
        tagQxData* option = NewOption();
        int code = 0;
        form.call(&code, option, kPolicy);
        form.call(&code, option, "<policy name=\"second\"/>");
        EXPECT_EQ(code, 0) << form.name;
        EXPECT_EQ(LiveEngines(), 1) << form.name;
        // A failed add keeps the held engine.
        form.call(&code, option, kMalformed);
        EXPECT_EQ(code, kRejected) << form.name;
        EXPECT_EQ(LiveEngines(), 1) << form.name;
        Free(option);
        EXPECT_EQ(LiveEngines(), 0) << form.name;
    }
    EXPECT_EQ(Count("pravixstub_BadReleases"), 0);
}

TEST_F(XmlPolicy, SaaSFormRefusesASecondEngineAndKeepsTheFirst)
{
    for (const Form& form : kForms) {
        if (!form.saas)
            continue;
        tagQxData* option = NewOption();
        int code = 0;
        form.call(&code, option, kPolicy);
        EXPECT_EQ(code, 0) << form.name;
        // Cleared after the first add, so the empty journal below proves that the refusal comes
        // before any conversion.
        ClearJournal();
        form.call(&code, option, "<policy name=\"second\"/>");
        EXPECT_EQ(code, kNoEngine) << form.name;
        EXPECT_EQ(Journal(), "") << form.name;
        EXPECT_EQ(LiveEngines(), 1) << form.name;
        // An engine of the full form counts too.
        Free(option);
        option = NewOption();
        // The code still holds the refusal from above and success would not overwrite it, so
        // without this reset the check below could pass on the old value.
        code = 0;
        kvqx_hf_AddFullXMLPolicyToScanOption(&code, option, kPolicy);
        form.call(&code, option, kPolicy);
        EXPECT_EQ(code, kNoEngine) << form.name;
        EXPECT_EQ(LiveEngines(), 1) << form.name;
        Free(option);
        EXPECT_EQ(LiveEngines(), 0) << form.name;
    }
}

// ---- The two functions no host reaches ----------------------------------------------

TEST_F(XmlPolicy, CustomizedPolicyIsConvertedAndDropped)
{
    tagQxData* option = NewOption();
    for (const char* policy : {kPolicy, kMalformed}) {
        ClearJournal();
        int code = QX_E_NO_MEMORY;
        kvqx_hf_addCustomizedXmlPolicyToScanOption4SaaS(&code, option, policy);
        EXPECT_EQ(code, QX_E_NO_MEMORY) << policy;  // a failure only writes a line
        const std::string result = policy == kMalformed ? ") = -1\n" : ") = 0\n";
        // A search from the end limited to position 0 matches only at the start, so the journal
        // must begin with this call.
        EXPECT_EQ(Journal().rfind("ConvertXmlPolicyToPolColl4SaaS(", 0), 0u) << Journal();
        EXPECT_NE(Journal().find(result), std::string::npos) << Journal();
        EXPECT_EQ(LiveEngines(), 0);
    }
    // Neither kind nor payload of the record is looked at.
    int code = 0;
    kvqx_hf_addCustomizedXmlPolicyToScanOption4SaaS(&code, &g_noPayload, kPolicy);
    EXPECT_EQ(code, 0);
    using Call = std::pair<tagQxData*, const char*>;
    for (auto [record, policy] : {Call{nullptr, kPolicy}, Call{option, ""}, Call{option, nullptr}}) {
        // Reset for each row, or the code of the row before would satisfy the check.
        code = 0;
        kvqx_hf_addCustomizedXmlPolicyToScanOption4SaaS(&code, record, policy);
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    }
    Free(option);
}

TEST_F(XmlPolicy, PredefinedPolicyUpdate)
{
    struct Row {
        const char* policy;
        int code;
    };
    // The accepted policy expects the entry value back, because success leaves the code alone.
    for (const Row& row : {Row{kPolicy, QX_E_NO_MEMORY}, Row{kMalformed, kRejected}, Row{"", QX_E_INVALID_ARGUMENT},
                           Row{nullptr, QX_E_INVALID_ARGUMENT}}) {
        int code = QX_E_NO_MEMORY;
        kvqx_hf_addPredefinedXmlPolicy4SaaS(&code, row.policy);
        EXPECT_EQ(code, row.code) << (row.policy ? row.policy : "(null)");
    }
    // Nothing to compare here: the call only has to return.
    kvqx_hf_addPredefinedXmlPolicy4SaaS(nullptr, kPolicy);
}

}  // namespace
