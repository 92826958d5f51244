// The DLP policy engine's interface: the stand-in loaded as the library loads
// it, every entry point reached through the loader.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qx_pravix.h"
#include "support/scratch_dir.h"
#include "support/standins.h"

namespace {

// Prints an address with %p, the form the expected log lines carry after detail@, location@ and
// merged@. snprintf ends the text within the 32 bytes.
std::string Hex(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Storage the scans take their detail records in: under an empty policy the
// stand-in matches nothing and never reads or writes them.
struct OpaqueRecords {
    alignas(std::max_align_t) unsigned char detail[512] = {};
    alignas(std::max_align_t) unsigned char location[512] = {};
    alignas(std::max_align_t) unsigned char merged[512] = {};
    // No record is built here; the bytes only lend their address to the reference, so use it just
    // with scans that match nothing.
    DlpMatchDetail& Detail() { return *reinterpret_cast<DlpMatchDetail*>(detail); }
    DlpPartLocation& Location() { return *reinterpret_cast<DlpPartLocation*>(location); }
    DlpMultipartDetails& Merged() { return *reinterpret_cast<DlpMultipartDetails*>(merged); }
};

class EngineIface : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Closed first, so that the next engine call loads from the folder set below and not from
        // what an earlier test left open.
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        Knob("pravixstub_ClearLog");
    }

    void TearDown() override
    {
        for (const char* knob : {"pravixstub_SetConversionsFail", "pravixstub_SetEngineStartsFail",
                                 "pravixstub_SetFAPolicyExists", "pravixstub_ForceTimeOut"})
            Knob(knob, 0);
        // Limit 0 means no limit, the state in which the timer test expects nothing to run out.
        // These calls go through the loader and so come before Close.
        Pravix::qx_setTimeOutToTimer(1, 0, 0);
        Pravix::qx_setTimeOutToTimer(2, 0, 0);
        Pravix::qx_TimerClear();
        Pravix::Close();
        Pravix::SetFolder(nullptr);
    }

    void Knob(const char* name) { hold.Function<void (*)()>(name)(); }
    void Knob(const char* name, int value) { hold.Function<void (*)(int)>(name)(value); }
    int Count(const char* name) { return hold.Function<int (*)()>(name)(); }

    // The stand-in's log since the last call.
    std::string TakeLog()
    {
        std::string log = qxtest_PravixLog();
        Knob("pravixstub_ClearLog");
        return log;
    }

    // Starts an engine and drops the log line of the start, so a test sees only its own calls. The
    // handle may be null and is the test's to release.
    void* StartEngine(const std::string& policy = "<p/>")
    {
        void* engine = Pravix::InitPolicyEngine(policy, 0);
        TakeLog();
        return engine;
    }

    QxTestHold hold{qxtest_PravixLibrary()};
};

// Every conversion: well-formed XML is taken and recorded; malformed XML and
// the failure knob give -1 and leave the output as it was.
struct ConversionCase {
    const char* name;
    const char* entry;
    std::function<int(const std::string& xml, std::string& out)> convert;
};

// A conversion into a policy record, seen as one into a text.
std::function<int(const std::string&, std::string&)> IntoRecord(int (*convert)(const std::string&,
                                                                             PravixPolicyRecord&))
{
    return [convert](const std::string& xml, std::string& out) {
        // The record starts with the caller's text and is copied back whatever the result, so a
        // failed conversion that changed the record would show up in out.
        PravixPolicyRecord record{out};
        int result = convert(xml, record);
        out = record.serialized;
        return result;
    };
}

// One row per conversion. Each row hides what its entry point takes or gives beyond the XML, so
// one test body can judge all five.
const ConversionCase kConversions[] = {
    {"Serialized", "ConvertXMLPolicyToSerializedPolicy",
     [](const std::string& xml, std::string& out) {
         return Pravix::ConvertXMLPolicyToSerializedPolicy("<d/>", "<e/>", xml, out);
     }},
    {"Full", "ConvertFullXMLPolicyToSerializedPolicy", IntoRecord(Pravix::ConvertFullXMLPolicyToSerializedPolicy)},
    {"Full4SaaS", "ConvertFullXmlPolicyToPolColl4SaaS", IntoRecord(Pravix::ConvertFullXmlPolicyToPolColl4SaaS)},
    {"Customized4SaaS", "ConvertXmlPolicyToPolColl4SaaS", IntoRecord(Pravix::ConvertXmlPolicyToPolColl4SaaS)},
    {"Predefined4SaaS", "UpdatePredefinedPolColl4SaaS",
     [](const std::string& xml, std::string& out) {
         int result = Pravix::UpdatePredefinedPolColl4SaaS(xml);
         // This call has no output of its own, so a success is shown by handing the XML back, as
         // the other rows do.
         if (result == 0)
             out = xml;
         return result;
     }},
};

// WithParamInterface adds the parameter alone; TestWithParam would bring a second ::testing::Test
// base beside the fixture's.
class Conversions : public EngineIface, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversions, WellFormedPoliciesOnly)
{
    const ConversionCase& c = GetParam();
    struct Xml {
        const char* text;
        int result;
    };
    // Two documents with a single closed root, then four that must fail: an unclosed element, two
    // roots, nothing at all and text without markup.
    const Xml cases[] = {
        {"<policy id=\"1\"><rule/></policy>", 0},
        {"<?xml version=\"1.0\"?>\n<policy/>", 0},
        {"<policy>", -1},
        {"<a/><b/>", -1},
        {"", -1},
        {"plain text", -1},
    };
    for (const Xml& x : cases) {
        std::string out = "untouched";
        EXPECT_EQ(c.convert(x.text, out), x.result) << x.text;
        EXPECT_EQ(out, x.result == 0 ? x.text : "untouched") << x.text;
        std::string log = TakeLog();
        // rfind with position 0 can only match at the very start, so this is a prefix check.
        // "<policy>" given to the Full row must log a line that begins with
        // "ConvertFullXMLPolicyToSerializedPolicy(" and holds " = -1".
        EXPECT_EQ(log.rfind(std::string(c.entry) + "(", 0), 0u) << log;
        EXPECT_NE(log.find(" = " + std::to_string(x.result) + "\n"), std::string::npos) << log;
    }

    // The knob fails even well-formed XML, and turning it off must bring success back: a failure
    // leaves nothing behind.
    Knob("pravixstub_SetConversionsFail", 1);
    std::string out = "untouched";
    EXPECT_EQ(c.convert("<policy/>", out), -1);
    EXPECT_EQ(out, "untouched");
    Knob("pravixstub_SetConversionsFail", 0);
    EXPECT_EQ(c.convert("<policy/>", out), 0);
}

INSTANTIATE_TEST_SUITE_P(Each, Conversions, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST_F(EngineIface, ConversionRecordsEveryInputOnOneLine)
{
    std::string out;
    ASSERT_EQ(Pravix::ConvertXMLPolicyToSerializedPolicy("<default/>", "<enum>\n</enum>", "<p a=\"\\\"/>", out), 0);
    // In the log a line break becomes backslash and n and a backslash is doubled, while quotes
    // stay as they are. That keeps one call on one line, which the whole-log comparisons rely on.
    EXPECT_EQ(TakeLog(), "ConvertXMLPolicyToSerializedPolicy(<default/>,<enum>\\n</enum>,<p a=\"\\\\\"/>) = 0\n");
}

// The three starts hand out live handles with the policy they were given;
// releases of anything not live are counted and refused.
TEST_F(EngineIface, PolicyEnginesLiveUntilReleasedOnce)
{
    auto policyOf = hold.Function<bool (*)(const void*, std::string*)>("pravixstub_EnginePolicy");
    PravixPolicyRecord ex{"<ex/>"}, saas{"<saas/>"};
    // A braced list is evaluated left to right, so the starts are numbered engine#1 to engine#3 in
    // this order; the log and the policies array below depend on it.
    std::vector<void*> engines = {Pravix::InitPolicyEngine("<plain/>", 0), Pravix::InitPolicyEngineEx(ex),
                                  Pravix::InitPolicyEngine4SaaS(saas)};
    EXPECT_EQ(TakeLog(), "InitPolicyEngine[0](<plain/>) = engine#1\nInitPolicyEngineEx(<ex/>) = engine#2\n"
                         "InitPolicyEngine4SaaS(<saas/>) = engine#3\n");
    EXPECT_EQ(Count("pravixstub_LiveEngines"), 3);
    const char* policies[] = {"<plain/>", "<ex/>", "<saas/>"};
    for (size_t i = 0; i < engines.size(); ++i) {
        std::string policy;
        ASSERT_TRUE(policyOf(engines[i], &policy));
        EXPECT_EQ(policy, policies[i]);
    }

    // The first release is good, the second finds the handle dead. Null is accepted and not
    // counted, and an address that no start gave out is refused, so the bad releases come to two
    // and the live engines go from three to two.
    EXPECT_EQ(Pravix::UninitPolicyEngine(engines[1]), 0);
    EXPECT_EQ(Pravix::UninitPolicyEngine(engines[1]), -1);
    EXPECT_EQ(Pravix::UninitPolicyEngine(nullptr), 0);
    int foreign = 0;
    EXPECT_EQ(Pravix::UninitPolicyEngine(&foreign), -1);
    EXPECT_EQ(TakeLog(), "UninitPolicyEngine(engine#2) = 0\nUninitPolicyEngine(dead) = -1\n"
                         "UninitPolicyEngine(null) = 0\nUninitPolicyEngine(dead) = -1\n");
    EXPECT_EQ(Count("pravixstub_BadReleases"), 2);
    EXPECT_EQ(Count("pravixstub_LiveEngines"), 2);
    std::string policy;
    EXPECT_FALSE(policyOf(engines[1], &policy));

    Knob("pravixstub_SetEngineStartsFail", 1);
    EXPECT_EQ(Pravix::InitPolicyEngine("<p/>", 0), nullptr);
    EXPECT_EQ(Pravix::InitPolicyEngineEx(ex), nullptr);
    EXPECT_EQ(Pravix::InitPolicyEngine4SaaS(saas), nullptr);
    EXPECT_EQ(Count("pravixstub_LiveEngines"), 2);

    EXPECT_EQ(Pravix::UninitPolicyEngine(engines[0]), 0);
    EXPECT_EQ(Pravix::UninitPolicyEngine(engines[2]), 0);
    EXPECT_EQ(Count("pravixstub_LiveEngines"), 0);
}

TEST_F(EngineIface, ComplianceScanJournalsItsRequestAndLeavesTheAnswerZero)
{
    const uint32_t templates[] = {7, 9};
    const int64_t patterns[] = {100, 200, 300};
    const uint32_t patternMins[] = {1, 2, 3};
    const int64_t dictionaries[] = {-5};
    const uint32_t dictionaryMins[] = {4};
    // Each id array goes with its count, and patterns and dictionaries also with their minimums;
    // the last 1 is the strict flag. The braces of the log line show the same order.
    DlpComplianceInput input{templates, 2, patterns, patternMins, 3, dictionaries, dictionaryMins, 1, 1};
    int templateOut[2] = {}, patternOut[3] = {};
    DlpComplianceOutput output{templateOut, patternOut, nullptr};
    const char text[] = "card 4111\n\x01";
    // sizeof text is 12 with the closing NUL, so 11 bytes go in: nine of "card 4111", the line
    // break and the 0x01, which the log writes as \x01.
    EXPECT_EQ(Pravix::ScanMemory(text, sizeof text - 1, &input, &output), 0);
    EXPECT_EQ(TakeLog(), "ScanMemory(card 4111\\n\\x01,11,{t=[7,9];p=[100,200,300];pmin=[1,2,3];d=[-5];dmin=[4];"
                         "strict=1},{tp-}) = 0\n");
    for (int v : templateOut)
        EXPECT_EQ(v, 0);
    for (int v : patternOut)
        EXPECT_EQ(v, 0);

    EXPECT_EQ(Pravix::ScanMemory(text, 4, nullptr, &output), -1);
    EXPECT_EQ(TakeLog(), "ScanMemory(card,4,(null),{tp-}) = -1\n");
}

TEST_F(EngineIface, ContentScansJournalEveryArgumentAndMatchNothing)
{
    void* engine = StartEngine();
    OpaqueRecords records;
    const PravixNameSet templates = {"PCI", "HIPAA"};
    PravixNameSet matched;
    char forensic[16] = "keep";
    // The list starts with two entries to make the counts in the log tell. ScanMemory3 logs
    // parts=2 and adds one, ScanFA logs 3 and adds one, and the merge logs 4 and adds none.
    DlpPartResultList parts(2);

    // Length 3 of "abcdef" shows that the length bounds the text, not the NUL; the names come out
    // sorted, HIPAA before PCI.
    EXPECT_EQ(Pravix::ScanMemory2(engine, "abcdef", 3, templates, matched, forensic, 15, true), 0);
    EXPECT_EQ(TakeLog(), "ScanMemory2(engine#1,abc,3,{HIPAA;PCI},{},buffer,15,1) = 0\n");

    // In and out: 100 goes in and is logged, and 0 comes back, as nothing was found.
    uint32_t forensicLength = 100, forensicPosition = 0;
    EXPECT_EQ(Pravix::ScanMemory3(engine, "text", 4, templates, matched, records.Detail(), &forensicLength, forensic,
                                  &forensicPosition, 100, parts, records.Location(), false, 1, 13, 2048, "a.doc",
                                  100),
              0);
    EXPECT_EQ(TakeLog(), "ScanMemory3(engine#1,text,4,{HIPAA;PCI},{},detail@" + Hex(records.detail) +
                             ",100,buffer,0,100,parts=2,location@" + Hex(records.location) +
                             ",0,1,13,2048,a.doc,100) = 0\n");
    EXPECT_EQ(forensicLength, 0u);

    EXPECT_EQ(Pravix::ScanFA(engine, templates, records.Detail(), matched, "b.zip", parts, records.Location(), true,
                             3, 37, -1),
              0);
    EXPECT_EQ(TakeLog(), "ScanFA(engine#1,{HIPAA;PCI},detail@" + Hex(records.detail) + ",{},b.zip,parts=3,location@" +
                             Hex(records.location) + ",1,3,37,-1) = 0\n");

    forensicLength = 5;
    EXPECT_TRUE(Pravix::ConstructMultipartScanResult(engine, records.Merged(), matched, parts, templates,
                                                     &forensicLength, forensic, &forensicPosition));
    EXPECT_EQ(TakeLog(), "ConstructMultipartScanResult(engine#1,merged@" + Hex(records.merged) +
                             ",{},parts=4,{HIPAA;PCI},5,buffer,0) = 1\n");

    EXPECT_TRUE(matched.empty());
    EXPECT_STREQ(forensic, "keep");
    // The empty policy matches nothing, yet the part scan and the
    // file-attribute scan each leave their result.
    EXPECT_EQ(parts.size(), 4u);

    // A released handle is refused by every scan.
    ASSERT_EQ(Pravix::UninitPolicyEngine(engine), 0);
    TakeLog();
    EXPECT_EQ(Pravix::ScanMemory2(engine, "x", 1, templates, matched, nullptr, 0, false), -1);
    EXPECT_EQ(Pravix::ScanMemory3(engine, "x", 1, templates, matched, records.Detail(), nullptr, nullptr, nullptr,
                                  0, parts, records.Location(), false, -1, -1, -1, "", 100),
              -1);
    EXPECT_EQ(Pravix::ScanFA(engine, templates, records.Detail(), matched, "", parts, records.Location(), false, 1, 0,
                             0),
              -1);
    EXPECT_FALSE(Pravix::ConstructMultipartScanResult(engine, records.Merged(), matched, parts, templates, nullptr,
                                                      nullptr, nullptr));
    std::string log = TakeLog();
    EXPECT_NE(log.find("ScanMemory2(dead,x,1,{HIPAA;PCI},{},(null),0,0) = -1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(",(null),(null),(null),0,parts=4,"), std::string::npos) << log;
    EXPECT_NE(log.find("ConstructMultipartScanResult(dead,"), std::string::npos) << log;
}

TEST_F(EngineIface, FileAttributePolicyAnswersTheKnob)
{
    const PravixNameSet templates = {"T"};
    EXPECT_FALSE(Pravix::IsExisFAPolicyForTemplates(templates));
    Knob("pravixstub_SetFAPolicyExists", 1);
    EXPECT_TRUE(Pravix::IsExisFAPolicyForTemplates(templates));
    EXPECT_EQ(TakeLog(), "IsExisFAPolicyForTemplates({T}) = 0\nIsExisFAPolicyForTemplates({T}) = 1\n");
}

TEST_F(EngineIface, NamesAndCountsFromTheTables)
{
    struct Name {
        uint32_t code;
        const char* className;
        const char* typeName;
    };
    const Name names[] = {{0, "", ""},
                          {1, "Document", "Plain Text"},
                          {2, "Compound Document", ""},
                          {3, "Archive", ""},
                          {4, "Encrypted Archive", ""},
                          {5, "Protected Document", ""},
                          {6, "Binary", ""},
                          {7, "", ""},
                          {13, "", "Microsoft Word"},
                          {37, "", "ZIP"},
                          {0xFFFFFFFFu, "", ""}};
    // Codes outside a table must give "" and not null, which EXPECT_STREQ tells apart.
    for (const Name& n : names) {
        EXPECT_STREQ(Pravix::getFileClassName(n.code), n.className) << n.code;
        EXPECT_STREQ(Pravix::getFileTypeName(n.code), n.typeName) << n.code;
    }
    EXPECT_EQ(Pravix::GetEntityNumber(1, -2, 3, INTPTR_MAX), 12);
    EXPECT_EQ(Pravix::GetTemplateNumber(0, 0, 0, 0), 5);
    EXPECT_EQ(TakeLog(), "GetEntityNumber(1,-2,3," + std::to_string(INTPTR_MAX) +
                             ") = 12\nGetTemplateNumber(0,0,0,0) = 5\n");
}

TEST_F(EngineIface, TimersRunPerThreadAndAZeroLimitNeverExpires)
{
    // -7 marks the variable as unwritten: while there is no countdown the call answers 0 and must
    // leave it alone.
    int remaining = -7;
    // Nothing runs before a reset.
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 0);

    Pravix::qx_TimerReset(1);
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 0) << "no limit: nothing to count down";
    EXPECT_EQ(remaining, -7);

    ASSERT_EQ(Pravix::qx_setTimeOutToTimer(1, 1000, 2), 0);
    EXPECT_EQ(Pravix::qx_setTimeOutToTimer(3, 5, 0), -1);
    // Started again with the limit in place. Time passes between the calls, so what remains is
    // checked as a range, above 0 and at most 1000, and not as one value.
    Pravix::qx_TimerReset(1);
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(Pravix::qx_isTimeOut(1), 0);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 1);
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, 1000);
    // Timer 2 does not run.
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 2), 0);

    Knob("pravixstub_ForceTimeOut", 1);
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 1);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 1);
    EXPECT_LE(remaining, 0);

    // Another thread has no timer running, whatever this one does.
    int otherTimedOut = -1, otherRunning = -1;
    // Runs while the forced timeout is on, so the 0 must come from this thread having no timer of
    // its own. It only stores its answers; they are read after the join.
    std::thread other([&] {
        otherTimedOut = Pravix::qx_isTimeOut(10);
        otherRunning = Pravix::qx_getRemainedTime(nullptr, 10);
    });
    other.join();
    EXPECT_EQ(otherTimedOut, 0);
    EXPECT_EQ(otherRunning, 0);

    // The knob is still on here: a forced timeout needs a running timer.
    Pravix::qx_TimerClear();
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 0);
    EXPECT_EQ(TakeLog(), "qx_setTimeOutToTimer(1,1000,2) = 0\nqx_setTimeOutToTimer(3,5,0) = -1\n");
}

TEST_F(EngineIface, StartUpAndLogCallsReachTheEngine)
{
    // The starts answer 1 on success, unlike the stops and the export, which answer 0.
    EXPECT_EQ(Pravix::InitPravix("e", "p", "n", "t", "c", {{"KVDLPPE_STRICT_POLICY_CHECK", "strict"}}), 1);
    EXPECT_EQ(Pravix::InitPravix4SaaS("e", "policy.xml", "n", "t", "c", {}), 1);
    std::string policy;
    EXPECT_EQ(Pravix::ExportDefaultPolicy(policy), 0);
    EXPECT_FALSE(policy.empty());
    EXPECT_EQ(Pravix::UnInitPravix(), 0);
    EXPECT_EQ(Pravix::UnInitPravix4SaaS(), 0);
    Pravix::setPravixLogFunc([](int, const char*) {}, nullptr);
    Pravix::clearPravixLogFunc();
    EXPECT_EQ(TakeLog(), "InitPravix(e,p,n,t,c,{KVDLPPE_STRICT_POLICY_CHECK=strict}) = 1\n"
                         "InitPravix4SaaS(e,policy.xml,n,t,c,{}) = 1\n"
                         "ExportDefaultPolicy() = 0\nUnInitPravix() = 0\nUnInitPravix4SaaS() = 0\n"
                         "setPravixLogFunc(fn,null)\nclearPravixLogFunc()\n");
}

// Without the library every entry point does nothing and answers 0, null,
// false or "".
TEST_F(EngineIface, NotOpenableAnswersNothing)
{
    const std::string empty = qxtest_ScratchDir("engine_iface");
    // With the loaded library closed and an empty folder set, no call below can find an engine to
    // load.
    Pravix::Close();
    Pravix::SetFolder(empty.c_str());
    OpaqueRecords records;
    PravixPolicyRecord record{"kept"};
    PravixNameSet names = {"T"}, matched;
    DlpPartResultList parts;
    std::string text = "kept";
    int remaining = 42;
    uint32_t length = 9, position = 9;
    DlpComplianceInput input{};
    DlpComplianceOutput output{};

    EXPECT_EQ(Pravix::InitPravix("e", "p", "n", "t", "c", {}), 0);
    EXPECT_EQ(Pravix::InitPravix4SaaS("e", "p", "n", "t", "c", {}), 0);
    EXPECT_EQ(Pravix::UnInitPravix(), 0);
    EXPECT_EQ(Pravix::UnInitPravix4SaaS(), 0);
    EXPECT_EQ(Pravix::ExportDefaultPolicy(text), 0);
    EXPECT_EQ(Pravix::qx_setTimeOutToTimer(1, 5, 0), 0);
    Pravix::qx_TimerReset(1);
    Pravix::qx_TimerClear();
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(Pravix::qx_getRemainedTime(&remaining, 10), 0);
    Pravix::setPravixLogFunc(nullptr, nullptr);
    Pravix::clearPravixLogFunc();
    EXPECT_EQ(Pravix::ConvertXMLPolicyToSerializedPolicy("<d/>", "<e/>", "<p/>", text), 0);
    EXPECT_EQ(Pravix::InitPolicyEngine("<p/>", 0), nullptr);
    EXPECT_EQ(Pravix::ConvertFullXMLPolicyToSerializedPolicy("<p/>", record), 0);
    EXPECT_EQ(Pravix::InitPolicyEngineEx(record), nullptr);
    EXPECT_EQ(Pravix::ConvertFullXmlPolicyToPolColl4SaaS("<p/>", record), 0);
    EXPECT_EQ(Pravix::InitPolicyEngine4SaaS(record), nullptr);
    EXPECT_EQ(Pravix::ConvertXmlPolicyToPolColl4SaaS("<p/>", record), 0);
    EXPECT_EQ(Pravix::UpdatePredefinedPolColl4SaaS("<p/>"), 0);
    EXPECT_EQ(Pravix::UninitPolicyEngine(&remaining), 0);
    EXPECT_EQ(Pravix::ScanMemory("x", 1, &input, &output), 0);
    EXPECT_EQ(Pravix::ScanMemory2(&remaining, "x", 1, names, matched, nullptr, 0, false), 0);
    EXPECT_EQ(Pravix::ScanMemory3(&remaining, "x", 1, names, matched, records.Detail(), &length, nullptr, &position,
                                  0, parts, records.Location(), false, 1, 1, 1, "f", 100),
              0);
    EXPECT_EQ(Pravix::ScanFA(&remaining, names, records.Detail(), matched, "f", parts, records.Location(), false, 1, 1,
                             1),
              0);
    EXPECT_FALSE(Pravix::ConstructMultipartScanResult(&remaining, records.Merged(), matched, parts, names, &length,
                                                      nullptr, &position));
    EXPECT_FALSE(Pravix::IsExisFAPolicyForTemplates(names));
    EXPECT_EQ(Pravix::GetEntityNumber(1, 2, 3, 4), 0);
    EXPECT_EQ(Pravix::GetTemplateNumber(1, 2, 3, 4), 0);
    EXPECT_STREQ(Pravix::getFileTypeName(1), "");
    EXPECT_STREQ(Pravix::getFileClassName(1), "");

    EXPECT_FALSE(Pravix::IsOpen());
    // 0 is also what a good conversion answers, so the texts left at "kept" show that nothing was
    // converted.
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(record.serialized, "kept");
    EXPECT_EQ(remaining, 42);
    EXPECT_EQ(length, 9u);
    EXPECT_TRUE(matched.empty());
    EXPECT_EQ(qxtest_PravixLog(), "") << "the stand-in held by the test was not reached";
}

// A plain function has nowhere to keep a count, so it is global and the test sets it to zero
// first.
int g_loadFailures = 0;
void CountLoadFailure(int, const char* text)
{
    // Adds 1 for the loader's message on a failed load and 0 for others, so the count hangs on
    // that wording.
    g_loadFailures += std::string(text).find("cannot load the DLP engine") != std::string::npos;
}

// Every scan asks for the timers: an engine that is not there is looked for
// once, not on every call, until it is closed or given another folder.
TEST_F(EngineIface, AMissingEngineIsLookedForOnceUntilClosedOrMoved)
{
    const std::string empty = qxtest_ScratchDir("engine_iface");
    g_loadFailures = 0;
    Pravix::SetLogFunction(CountLoadFailure);
    Pravix::Close();
    Pravix::SetFolder(empty.c_str());
    // Five calls make one attempt. Closing forgets the failure, so the next call tries again and
    // the count is 2; the move to the real folder then loads without a Close and adds none.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(g_loadFailures, 1);
    Pravix::Close();
    EXPECT_EQ(Pravix::qx_isTimeOut(10), 0);
    EXPECT_EQ(g_loadFailures, 2);
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    Pravix::qx_TimerClear();
    EXPECT_TRUE(Pravix::IsOpen());
    EXPECT_EQ(g_loadFailures, 2);
    Pravix::SetLogFunction(nullptr);
}

}  // namespace
