// The DLP file-attribute scan over the DLP stand-in's
// file-attribute rules, read off its journal: what reaches ScanFA, which
// filters are evaluated, and the part result the merge at the end sees.
#include "dlp_scan_support.h"

#include "dlp/DlpFAScan.h"
#include "platform/qxdebug/qxDebug.h"

namespace {

using namespace dlpscantest;

// CSV goes by extension and ENC by class. BIGDOC has two rules and either one is enough: class 1,
// type 13 and at least 1000 bytes, or a name containing "secret" and at most 10 bytes.
const std::string kFaPolicy = R"xml(<Policy>
  <Template id="5" name="CSV"><FileAttribute id="51" name="csv files" extension="csv"/></Template>
  <Template id="6" name="BIGDOC">
    <FileAttribute id="61" class="1" type="13" minSize="1000"/>
    <FileAttribute id="62" glob="*secret*" maxSize="10"/>
  </Template>
  <Template id="8" name="ENC"><FileAttribute id="81" class="4"/></Template>
</Policy>)xml";

class DlpFa : public DlpFixture {
protected:
    void SetUp() override
    {
        DlpFixture::SetUp();
        // The engine made by the base class is released before its pointer is overwritten. The new
        // one goes into the same member, from which a test below restores PolicyEngine.
        Pravix::UninitPolicyEngine(engine);
        engine = Pravix::InitPolicyEngine(kFaPolicy, 0);
        ASSERT_NE(engine, nullptr);
        Call("pravixstub_ClearFAJournal");
    }
    void TearDown() override
    {
        Call("pravixstub_ClearFAJournal");
        // Part results hold the stand-in's records.
        if (m.info)
            m.info->m_vecMultipartResult.clear();
        // The base teardown comes last, because the part results have to be gone before it runs.
        DlpFixture::TearDown();
    }

    // Splits the journal at its newlines: for "a\nb\n" the start moves from 0 to 2 to 4, which is
    // the size, and the loop ends with two lines. It relies on the last line ending in a newline
    // too; an empty journal gives an empty list.
    std::vector<std::string> FaJournal()
    {
        std::string text;
        hold.Function<void (*)(std::string*)>("pravixstub_GetFAJournal")(&text);
        std::vector<std::string> lines;
        for (size_t from = 0; from < text.size();) {
            const size_t end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        return lines;
    }

    // Scans with the fixture's own info and compiled filters. The name is the bare file name; the
    // entity the part belongs to is set beforehand with m.Entity.
    void Scan(const std::string& name, int cls, int type, int64_t size, const QxHeaderList& headers = {})
    {
        ScanDLPFA(Info(), Compiled(), headers, name, cls, type, size);
    }
};

// Four filters name CSV, and each differs from the first in one respect: slot 1 scans bodies, slot
// 2 is a version 2 record and slot 3 strips. Slots 0 and 3 are the ones that get an action.
TEST_F(DlpFa, AttributesReachTheEngineAndOnlyAttachmentFiltersOfVersionThreeAreEvaluated)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "attachments", 0, "", kAttachment, "CSV,BIGDOC", 0));
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "bodies", kBody, "", 0, "CSV", 0));
    m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "version two", 0, "", kAttachment, "CSV", 0));
    tagQxSFilterOption* stripping =
        m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "stripping", 0, "", kAttachment, "CSV", 0));
    evaltest::RecordOf<tagQxSDLPFilter3>(stripping)->uiAction = 1;  // strip
    Open();
    m.Entity("a.zip(list.csv)");
    Scan("list.csv", 1, 1, 4096);
    // One line for four filters: the engine is asked once and its answer is then judged per
    // filter. The fields are name, class, type and size, followed by the location's entity, header
    // field and kind.
    EXPECT_EQ(FaJournal(), (std::vector<std::string>{"list.csv|1|1|4096|a.zip(list.csv)||2"}));
    EXPECT_EQ(Events(0), (std::vector<std::string>{"a.zip(list.csv):CONTENT"}));
    EXPECT_EQ(Action(0), 1u);
    EXPECT_EQ(Row(0), 1u);
    EXPECT_TRUE(Events(1).empty());  // scans bodies only
    EXPECT_EQ(Action(1), 0u);
    EXPECT_TRUE(Events(2).empty());  // not version 3
    EXPECT_EQ(Action(3), 2u);        // strips
    ASSERT_EQ(Info()->m_pSlots[0].vecEvents.size(), 1u);
    const tagQxSActionInfo& e = Info()->m_pSlots[0].vecEvents[0];
    ASSERT_NE(e.m_pDlpDetail, nullptr);
    ASSERT_EQ(e.m_pDlpDetail->vecTemplates.size(), 1u);
    EXPECT_EQ(e.m_pDlpDetail->vecTemplates[0].strName, "CSV");
    const DlpPartMatch& part = e.m_pDlpDetail->vecTemplates[0].vecParts.at(0);
    ASSERT_EQ(part.vecFileAttributes.size(), 1u);
    EXPECT_EQ(part.vecFileAttributes[0].llId, 51);
    // The attribute keeps the bare file name, while its location has the whole path through the
    // archive.
    EXPECT_EQ(part.vecFileAttributes[0].strName, "list.csv");
    EXPECT_EQ(part.vecFileAttributes[0].llFileSize, 4096);
    EXPECT_EQ(part.vecFileAttributes[0].location, (DlpPartLocation{"a.zip(list.csv)", "", kDlpPartAttachment}));
    // The part result stays for the merge at the end of the message.
    EXPECT_EQ(Info()->m_vecMultipartResult.size(), 1u);
}

// A negative class, type or size, a null argument and a missing policy engine each end the scan
// before the engine is called. The proof is twofold: the journal stays empty and the log gives the
// reason.
TEST_F(DlpFa, UnknownAttributesAndMissingObjectsStopBeforeTheEngine)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "attachments", 0, "", kAttachment, "CSV", 0));
    Open();
    qxDebugCaptureStart();
    // The refusals are read from the debug output, so it has to be switched on before the first
    // scan.
    qxDebugSet(true, 40);
    struct Case {
        int cls, type;
        int64_t size;
    } refused[] = {{1, 1, -1}, {-1, 1, 1}, {1, -1, 1}};
    for (const Case& c : refused)
        Scan("list.csv", c.cls, c.type, c.size);
    ScanDLPFA(nullptr, Compiled(), {}, "list.csv", 1, 1, 1);
    ScanDLPFA(Info(), nullptr, {}, "list.csv", 1, 1, 1);
    m.option->PolicyEngine = nullptr;
    Scan("list.csv", 1, 1, 1);
    // The engine has to be back in place for the last scan of this test, which is expected to
    // reach it.
    m.option->PolicyEngine = engine;
    std::string log;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        log += line.text + "\n";
    qxDebugSet(false, 0);
    qxDebugCaptureStop();
    EXPECT_TRUE(FaJournal().empty());
    EXPECT_TRUE(Events(0).empty());
    size_t refusals = 0;
    // Counts the occurrences by searching again one character past each hit. The three refused
    // cases write this text; the null arguments and the missing engine have messages of their own
    // and do not add to the count.
    for (size_t at = log.find("invalid class / type / size"); at != std::string::npos;
         at = log.find("invalid class / type / size", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u) << log;
    EXPECT_NE(log.find("Invalid argument"), std::string::npos) << log;
    EXPECT_NE(log.find("PolicyEngine is NULL"), std::string::npos) << log;
    // Class, type and size 0 are attributes like any other.
    Scan("list.csv", 0, 0, 0);
    // No m.Entity call was made in this test, so the location has the name MAILBODY.
    EXPECT_EQ(FaJournal(), (std::vector<std::string>{"list.csv|0|0|0|MAILBODY||2"}));
}

TEST_F(DlpFa, AHeaderFieldCountsOnlyWhenNoDlpFilterScansBodiesOrAttachments)
{
    // The field is one of the scan option's DLP header fields.
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "attachments", kOther, "X-Dlp", kAttachment, "CSV", 0));
    Open();
    m.Entity("list.csv");
    // "x-dlp" matches the filter's "X-Dlp" although the case differs. "subject" comes first in the
    // list but is no DLP field, so it is passed over.
    const QxHeaderList headers = {{"subject", "s"}, {"x-dlp", "v"}};
    // The part is treated as a header field in one row alone: compliance scanning on and both scan
    // flags off. The location then carries "x-dlp", the event ends in HEADER and bHeaderField
    // becomes 1. Changing any one of the three conditions gives an ordinary attachment again.
    struct Case {
        const char* name;
        bool compliance, scansBody, scansAttachment;
        const char* journal;
        const char* event;
        uint8_t flagAfter;
    } cases[] = {
        {"compliance off", false, false, false, "list.csv|1|1|10|list.csv||2", "list.csv:CONTENT", 0},
        {"a field", true, false, false, "list.csv|1|1|10|list.csv|x-dlp|0", "list.csv:HEADER", 1},
        {"bodies scanned", true, true, false, "list.csv|1|1|10|list.csv||2", "list.csv:CONTENT", 0},
        {"attachments scanned", true, false, true, "list.csv|1|1|10|list.csv||2", "list.csv:CONTENT", 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", c.compliance ? "yes" : "no"));
        // The two flags are set by hand for each row, whatever the filter above asks for, so one
        // filter can serve the whole table.
        Info()->m_bDlpScansBody = c.scansBody;
        Info()->m_bDlpScansAttachment = c.scansAttachment;
        Info()->pScanSection->bHeaderField = 0;
        Call("pravixstub_ClearFAJournal");
        // The rows share one info. Without resetting the flag, the journal and the slot, a row
        // would also see the results of the rows before it.
        Info()->m_pSlots[0].Reset();
        Scan("list.csv", 1, 1, 10, headers);
        EXPECT_EQ(FaJournal(), (std::vector<std::string>{c.journal})) << c.name;
        EXPECT_EQ(Events(0), (std::vector<std::string>{c.event})) << c.name;
        EXPECT_EQ(Info()->pScanSection->bHeaderField, c.flagAfter) << c.name;
    }
}

// Calls the engine's ScanFA directly, with no filters or scan option involved, to pin down the
// rules that the other tests depend on.
TEST_F(DlpFa, RulesCompareNameExtensionClassTypeAndSize)
{
    const PravixNameSet all = {"CSV", "BIGDOC", "ENC"};
    // Only the last extension counts, so "list.csv.txt" and the bare name "csv" do not match. Both
    // size bounds are inclusive: 1000 bytes match BIGDOC and 999 do not, 10 bytes match the glob
    // rule and 11 do not. A file can match several templates, as "enc.csv" with class 4 does.
    struct Case {
        const char* name;
        int cls, type;
        int64_t size;
        PravixNameSet matched;
    } cases[] = {
        {"list.csv", 1, 1, 5, {"CSV"}},
        {"dir\\LIST.CSV", 3, 0, 0, {"CSV"}},  // extension in any case
        {"list.csv.txt", 1, 1, 5, {}},
        {"csv", 1, 1, 5, {}},
        {"report.doc", 1, 13, 1000, {"BIGDOC"}},  // the lower size bound is inclusive
        {"report.doc", 1, 13, 999, {}},
        {"report.doc", 2, 13, 5000, {}},
        {"a\\Top-SECRET.txt", 1, 1, 10, {"BIGDOC"}},  // the glob crosses folders, any case
        {"a\\top-secret.txt", 1, 1, 11, {}},
        {"enc.zip", 4, 0, 0, {"ENC"}},
        {"enc.csv", 4, 0, 0, {"CSV", "ENC"}},
    };
    for (const Case& c : cases) {
        PravixNameSet matched;
        DlpMatchDetail detail;
        DlpPartResultList parts;
        DlpPartLocation location{"E", "", kDlpPartAttachment};
        EXPECT_EQ(Pravix::ScanFA(engine, all, detail, matched, c.name, parts, location, false, c.cls, c.type, c.size),
                  0);
        EXPECT_EQ(matched, c.matched) << c.name << " " << c.cls << "/" << c.type << " " << c.size;
        EXPECT_EQ(detail.vecTemplates.size(), c.matched.size()) << c.name;
        // A part result is added for a file that matches nothing as well.
        EXPECT_EQ(parts.size(), 1u);
    }
    // Only the templates asked for are judged, and only they make a policy
    // exist.
    PravixNameSet matched;
    DlpMatchDetail detail;
    DlpPartResultList parts;
    DlpPartLocation location{"E", "", kDlpPartAttachment};
    // With class 4 "list.csv" would match CSV as well as ENC, but CSV was not asked for.
    Pravix::ScanFA(engine, {"ENC"}, detail, matched, "list.csv", parts, location, false, 4, 0, 0);
    EXPECT_EQ(matched, (PravixNameSet{"ENC"}));
    EXPECT_TRUE(Pravix::IsExisFAPolicyForTemplates({"CSV"}));
    EXPECT_TRUE(Pravix::IsExisFAPolicyForTemplates({"PCI", "ENC"}));
    // PCI has no file-attribute rule in this policy. Together with ENC it still counts, since one
    // template with such a rule is enough.
    EXPECT_FALSE(Pravix::IsExisFAPolicyForTemplates({"PCI"}));
    EXPECT_FALSE(Pravix::IsExisFAPolicyForTemplates({}));
    // Rules are part of the policy format: a bad number refuses the policy.
    EXPECT_EQ(Pravix::InitPolicyEngine("<P><Template name=\"X\"><FileAttribute id=\"1\" class=\"-3\"/></Template></P>", 0),
              nullptr);
    EXPECT_EQ(Pravix::InitPolicyEngine("<P><Template name=\"X\"><FileAttribute id=\"x\"/></Template></P>", 0),
              nullptr);
}

TEST_F(DlpFa, AMatchedAttributeEntersTheMergeAtTheEndOfTheMessage)
{
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "attachments", 0, "", kAttachment, "ENC", 0));
    Open();
    m.Entity("a.zip(enc.zip)");
    Scan("enc.zip", 4, 0, 0);
    m.Entity("a.zip(plain.zip)");
    Scan("plain.zip", 1, 0, 0);
    // ENC needs class 4, so "plain.zip" with class 1 does not match, yet its part result is stored
    // beside the other.
    ASSERT_EQ(Info()->m_vecMultipartResult.size(), 2u);
    // The scan has already put its own event in the slot. Dropping it ensures that the event
    // checked below comes from the merge.
    Info()->m_pSlots[0].Reset();
    EXPECT_EQ(EvalMultipartScanResult(Info(), Compiled()), QX_RESULT_OK);
    EXPECT_EQ(Events(0), (std::vector<std::string>{"a.zip(enc.zip):CONTENT"}));
    EXPECT_TRUE(Info()->m_vecMultipartResult.empty());
}

}  // namespace
