// The DLP engine stand-in's policy format and its scans: the stand-in loaded
// as the library loads it, small policies and texts of our own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qx_pravix.h"
#include "support/scratch_dir.h"
#include "support/standins.h"

namespace {

// Passes the Luhn check: doubling every second digit from the right gives 8 and seven times 2,
// which is 22, and the other eight digits add 8, so the sum 30 divides by 10. With a last digit 2
// the sum is 31 and the card fails.
const char* const kCard = "4111111111111111";

// Card (validator 4), a dictionary of two keywords, and templates over them.
const std::string kPolicy = R"xml(<Policy>
  <Entity id="1099511627783" name="Card" validator="4" search="0" family="utf8"
          expression="(?&lt;![0-9])([0-9]{16})(?![0-9])"/>
  <Entity id="12" name="AsciiCard" validator="4" family="ascii"
          expression="(?&lt;![0-9])([0-9]{16})(?![0-9])"/>
  <Dictionary id="7" name="Secret"><Keyword>confidential</Keyword><Keyword>top secret</Keyword></Dictionary>
  <Template id="1" name="PCI" matchedElements="1"><Use entity="1099511627783" min="1"/></Template>
  <Template id="2" name="DOC"><Use dictionary="7" min="2"/></Template>
  <Template id="3" name="BOTH"><Use entity="1099511627783"/><Use dictionary="7"/></Template>
  <Template id="4" name="EITHER" any="1"><Use entity="12"/><Use dictionary="7"/></Template>
  <Template name="NOID"><Use entity="12"/></Template>
  <Template id="5" name="CROSS" crossPart="1"><Use entity="1099511627783"/><Use dictionary="7"/></Template>
  <Template id="6" name="EXC" except="1"><Use entity="12"/></Template>
  <MaskRule key="1099511627783" mode="0" edge="0" keep="4" symbol="#"/>
</Policy>)xml";

// Besides the loader's copy the fixture holds the library itself, and keeps what must be given
// back: engines started through Start and the part results the scans leave. The detail records are
// locals of the test bodies and so are gone before TearDown runs; members live on past it and have
// to be emptied there.
class PravixPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        // Taken here and not in a member initializer, so that TearDown can let go of it at a
        // chosen moment.
        hold = std::make_unique<QxTestHold>(qxtest_PravixLibrary());
    }

    void TearDown() override
    {
        // Releases go through the loader, so they come first, while the library is still loaded.
        for (void* e : engines)
            Pravix::UninitPolicyEngine(e);
        Knob("pravixstub_SetForensicFill", 0);
        // Drops the global policy a test may have loaded; tests that loaded none pass through here
        // too.
        Pravix::UnInitPravix();
        // Part results hold the stand-in's records: gone before it unloads.
        parts.clear();
        hold.reset();
        Pravix::Close();
        Pravix::SetFolder(nullptr);
    }

    void Knob(const char* name, int value) { hold->Function<void (*)(int)>(name)(value); }

    // Starts an engine that TearDown will release, so tests must not release it themselves. A
    // refused policy gives null, which is not kept.
    void* Start(const std::string& xml = kPolicy)
    {
        void* e = Pravix::InitPolicyEngine(xml, 0);
        if (e)
            engines.push_back(e);
        return e;
    }

    int Convert(const std::string& xml)
    {
        std::string out;
        return Pravix::ConvertXMLPolicyToSerializedPolicy("", "", xml, out);
    }

    // ScanMemory3 of a body part.
    int Scan3(void* engine, const std::string& text, const PravixNameSet& names, PravixNameSet& matched,
              DlpMatchDetail& detail, uint32_t maxForensic = 100, const std::string& entity = "MAIL",
              uint32_t kind = kDlpPartBody)
    {
        DlpPartLocation location{entity, "", kind};
        // Goes in as the room in the buffer and comes back as the number of bytes written.
        forensicLength = maxForensic;
        forensicPosition = 0;
        // Not strict, so case is folded, and the last 100 lets a found value be kept up to 100
        // bytes. The buffer holds 256, so maxForensic has to stay below that for tests that look
        // at the byte after the window.
        return Pravix::ScanMemory3(engine, text.data(), static_cast<uint32_t>(text.size()), names, matched, detail,
                                   &forensicLength, forensic, &forensicPosition, maxForensic, parts, location, false,
                                   1, 1, static_cast<int64_t>(text.size()), "a.txt", 100);
    }

    std::unique_ptr<QxTestHold> hold;
    std::vector<void*> engines;
    DlpPartResultList parts;
    char forensic[256];
    uint32_t forensicLength = 0, forensicPosition = 0;
};

// The reader: each element's attributes checked, anything malformed -1, a
// text without our elements an empty policy.
struct ReadCase {
    const char* name;
    const char* xml;
    int result;
};

// Some rows sit on a limit: a template id of 4294967295 is taken and one more is refused, an L of
// 65536 is too big, an eleventh prefix is too many and a prefix of 32 characters too long. The
// Fixture row points into kPolicy, which must therefore be defined above this table and never
// change.
const ReadCase kReads[] = {
    {"NoOwnElements", "<policy name=\"default\" version=\"1\"><x a=\"1\"/></policy>", 0},
    {"Malformed", "<Policy><Entity id=\"1\"", -1},
    {"NotXml", "plain text", -1},
    {"EntityFull", "<p><Entity id=\"-5\" name=\"n\" validator=\"2\" expression=\"([0-9]{5,9})\" search=\"2\" L=\"5\" "
                   "M=\"9\" K=\"3\" B=\"4\" A=\"5\" S=\"3\" charset=\"0123456789\" family=\"ascii\">"
                   "<Prefix>no</Prefix><Suffix>end</Suffix></Entity></p>", 0},
    {"EntityNoGroup", "<p><Entity id=\"1\" expression=\"[0-9]+\"/></p>", -1},
    {"EntityBadExpression", "<p><Entity id=\"1\" expression=\"(([0-9]\"/></p>", -1},
    {"EntityBadId", "<p><Entity id=\"1x\" expression=\"(a)\"/></p>", -1},
    {"EntityNoId", "<p><Entity expression=\"(a)\"/></p>", -1},
    {"EntityLengthTooBig", "<p><Entity id=\"1\" expression=\"(a)\" L=\"65536\"/></p>", -1},
    {"EntityBadFamily", "<p><Entity id=\"1\" expression=\"(a)\" family=\"ebcdic\"/></p>", -1},
    {"KeywordTooLong", "<p><Entity id=\"1\" expression=\"(a)\"><Prefix>0123456789012345678901234567890x</Prefix>"
                       "</Entity></p>", -1},
    {"ElevenPrefixes", "<p><Entity id=\"1\" expression=\"(a)\"><Prefix>a</Prefix><Prefix>a</Prefix><Prefix>a</Prefix>"
                       "<Prefix>a</Prefix><Prefix>a</Prefix><Prefix>a</Prefix><Prefix>a</Prefix><Prefix>a</Prefix>"
                       "<Prefix>a</Prefix><Prefix>a</Prefix><Prefix>a</Prefix></Entity></p>", -1},
    {"Dictionary", "<p><Dictionary id=\"9223372036854775807\" name=\"d\"><Keyword>a b</Keyword></Dictionary></p>", 0},
    {"DictionaryEmptyKeyword", "<p><Dictionary id=\"1\"><Keyword></Keyword></Dictionary></p>", -1},
    {"TemplateUsesLaterElement", "<p><Template id=\"4294967295\" name=\"t\"><Use dictionary=\"3\" min=\"2\"/>"
                                 "</Template><Dictionary id=\"3\"><Keyword>k</Keyword></Dictionary></p>", 0},
    {"TemplateIdTooBig", "<p><Template id=\"4294967296\" name=\"t\"/></p>", -1},
    {"TemplateIdNegative", "<p><Template id=\"-2\" name=\"t\"/></p>", -1},
    {"TemplateUnknownUse", "<p><Template id=\"1\" name=\"t\"><Use entity=\"8\"/></Template></p>", -1},
    {"TemplateUseBoth", "<p><Dictionary id=\"3\"/><Template id=\"1\"><Use entity=\"3\" dictionary=\"3\"/></Template></p>",
     -1},
    {"TemplateBadFlag", "<p><Template id=\"1\" any=\"yes\"/></p>", -1},
    {"NestedTemplate", "<p><Template id=\"1\"><Template id=\"2\"/></Template></p>", -1},
    {"MaskRule", "<p><MaskRule key=\"5\" mode=\"1\" edge=\"2\" keep=\"3\" symbol=\"*\"/></p>", 0},
    {"MaskRuleBadKeep", "<p><MaskRule key=\"5\" keep=\"-1\"/></p>", -1},
    {"Fixture", kPolicy.c_str(), 0},
};

class Reads : public PravixPolicy, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, ConversionsAndStartsAgree)
{
    const ReadCase& c = GetParam();
    // The reader must judge a text alike whichever way it comes in: by the plain conversion, by
    // the full one, or straight into a start, which shows a refusal as null.
    EXPECT_EQ(Convert(c.xml), c.result);
    PravixPolicyRecord record;
    EXPECT_EQ(Pravix::ConvertFullXMLPolicyToSerializedPolicy(c.xml, record), c.result);
    EXPECT_EQ(Start(c.xml) != nullptr, c.result == 0);
}

INSTANTIATE_TEST_SUITE_P(pravix_policy, Reads, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Templates judged per text: minimum counts, all required or any, whole
// words, ASCII case folded unless strict, values confirmed by the validator.
struct NamesCase {
    const char* name;
    std::string text;
    bool strict;
    PravixNameSet matched;
};

// DOC wants two keyword matches, so one keyword gives only EITHER. A card satisfies PCI, EITHER
// and NOID but not BOTH, which needs a keyword as well. In TwoKeywordsFolded the tabs and blanks
// between two words count as the single blank of the keyword; in CardInLongerNumber the 9 in front
// breaks the expression's rule of no digit on either side.
const NamesCase kNames[] = {
    {"CardOnly", std::string("pay ") + kCard + " now", false, {"EITHER", "NOID", "PCI"}},
    {"CardFailsLuhn", "pay 4111111111111112 now", false, {}},
    {"CardInLongerNumber", std::string("pay 9") + kCard + " now", false, {}},
    {"OneKeyword", "this is Confidential", false, {"EITHER"}},
    {"TwoKeywordsFolded", "CONFIDENTIAL and top\t\t  SECRET", false, {"DOC", "EITHER"}},
    {"StrictKeepsCase", "CONFIDENTIAL and top  SECRET", true, {}},
    {"StrictExact", "confidential, top secret", true, {"DOC", "EITHER"}},
    {"NotWholeWord", "confidentiality xtop secret", false, {}},
    {"Both", std::string("confidential: ") + kCard, false, {"BOTH", "EITHER", "NOID", "PCI"}},
    {"Empty", "", false, {}},
};

class Names : public PravixPolicy, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(Names, ScanMemory2AnswersMatchedTemplates)
{
    const NamesCase& c = GetParam();
    void* engine = Start();
    ASSERT_NE(engine, nullptr);
    // CROSS only fires in the merge; EXC fires per part as any other.
    const PravixNameSet names = {"PCI", "DOC", "BOTH", "EITHER", "NOID", "CROSS", "UNKNOWN"};
    PravixNameSet matched;
    // A scan that finds nothing still answers 0; UNKNOWN, which the policy lacks, is passed over
    // and is no error.
    EXPECT_EQ(Pravix::ScanMemory2(engine, c.text.data(), static_cast<uint32_t>(c.text.size()), names, matched,
                                  forensic, 100, c.strict),
              0);
    EXPECT_EQ(matched, c.matched);
}

INSTANTIATE_TEST_SUITE_P(pravix_policy, Names, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

TEST_F(PravixPolicy, ScanMemory3FillsTheDetail)
{
    void* engine = Start();
    ASSERT_NE(engine, nullptr);
    // Blank runs before both findings: positions are the caller's bytes.
    const std::string text = std::string("Dear  sir,\n\n  the card   is ") + kCard + ", it is TOP   Secret; confidential.";
    // Offsets in the text as given: the card starts at 28. Counted with each run of blanks taken
    // as one it would be 22, so a position from a squeezed text would fail here.
    const int64_t card = static_cast<int64_t>(text.find(kCard));
    const int64_t top = static_cast<int64_t>(text.find("TOP"));
    const int64_t conf = static_cast<int64_t>(text.find("confidential"));
    PravixNameSet matched;
    DlpMatchDetail detail;
    ASSERT_EQ(Scan3(engine, text, {"PCI", "DOC"}, matched, detail), 0);
    EXPECT_EQ(matched, (PravixNameSet{"DOC", "PCI"}));
    ASSERT_EQ(detail.vecTemplates.size(), 2u);
    // Set because PCI carries matchedElements; NOID alone leaves it at 0 in a later test.
    EXPECT_EQ(detail.ucMatchedElements, 1);

    const DlpTemplateMatch& pci = detail.vecTemplates[0];
    EXPECT_EQ(pci.llId, 1);
    EXPECT_EQ(pci.strName, "PCI");
    ASSERT_EQ(pci.vecParts.size(), 1u);
    ASSERT_EQ(pci.vecParts[0].vecEntities.size(), 1u);
    const DlpEntityMatch& e = pci.vecParts[0].vecEntities[0];
    // The id is 2 to the power 40 plus 7. Cut to 32 bits it would be 7, the id of the dictionary.
    EXPECT_EQ(e.llId, 1099511627783);
    EXPECT_EQ(e.strName, "Card");
    EXPECT_EQ(e.llMatchCount, 1);
    EXPECT_EQ(e.setPositions, (DlpPositionSet{{card, 16}}));
    EXPECT_EQ(e.location, (DlpPartLocation{"MAIL", "", kDlpPartBody}));
    ASSERT_EQ(e.mapSensitiveItems.size(), 1u);
    const DlpSensitiveItem& item = e.mapSensitiveItems.begin()->second;
    EXPECT_EQ(item.llOffset, card);
    EXPECT_EQ(item.llLength, 16);
    EXPECT_EQ(item.strContent, kCard);
    // The entity's id in decimal, the same text the MaskRule has as its key, so an item leads to
    // its mask rule through mapMaskRules.
    EXPECT_EQ(item.strRuleKey, "1099511627783");
    EXPECT_EQ(e.ucHasSensitiveItems, 1);
    ASSERT_EQ(detail.mapMaskRules.count("1099511627783"), 1u);
    const DlpMaskRule& rule = detail.mapMaskRules.at("1099511627783");
    EXPECT_EQ(rule.usMaskMode, 0);
    EXPECT_EQ(rule.usKeepCount, 4);
    EXPECT_EQ(rule.strMaskSymbol, "#");
    EXPECT_EQ(pci.vecParts[0].iForensicPosition, card - 10);
    EXPECT_EQ(pci.vecParts[0].strForensicContent, text.substr(static_cast<size_t>(card - 10), 100));

    // Without matched elements: positions per keyword, no items.
    const DlpTemplateMatch& doc = detail.vecTemplates[1];
    ASSERT_EQ(doc.vecParts.size(), 1u);
    ASSERT_EQ(doc.vecParts[0].vecDictionaries.size(), 1u);
    const DlpDictionaryMatch& d = doc.vecParts[0].vecDictionaries[0];
    EXPECT_EQ(d.llId, 7);
    EXPECT_EQ(d.llKeywordCount, 2);
    // One set per keyword in the dictionary's order, not the text's: confidential at 66 comes
    // before TOP at 52. The length is that of the bytes matched, 12 with the three blanks, not the
    // 10 of the keyword.
    EXPECT_EQ(d.vecKeywordPositions,
              (std::vector<DlpPositionSet>{{{conf, 12}}, {{top, static_cast<int64_t>(std::strlen("TOP   Secret"))}}}));
    EXPECT_EQ(d.ucHasSensitiveItems, 0);

    // The window of the first finding of every matched template.
    const std::string window = text.substr(static_cast<size_t>(card - 10), 100);
    EXPECT_EQ(forensicPosition, static_cast<uint32_t>(card - 10));
    // The text ends before the maximum is reached: 79 bytes less 18 leave 61.
    EXPECT_EQ(forensicLength, window.size());
    EXPECT_EQ(std::string(forensic, forensicLength), window);
    EXPECT_EQ(parts.size(), 1u);
}

TEST_F(PravixPolicy, SensitiveItemsAreCutToTheMaskedSize)
{
    void* engine = Start();
    const std::string text = std::string("card ") + kCard;
    PravixNameSet matched;
    DlpMatchDetail detail;
    DlpPartLocation location{"MAIL", "", kDlpPartBody};
    uint32_t length = 100, position = 0;
    // The final 6 caps the content kept for an item. Only the copy is cut: the length still tells
    // the 16 bytes found, so a caller can find the whole value in the text.
    ASSERT_EQ(Pravix::ScanMemory3(engine, text.data(), static_cast<uint32_t>(text.size()), {"PCI"}, matched, detail,
                                  &length, forensic, &position, 100, parts, location, false, 1, 1, 0, "", 6),
              0);
    ASSERT_EQ(detail.vecTemplates.size(), 1u);
    const DlpSensitiveItem& item = detail.vecTemplates[0].vecParts[0].vecEntities[0].mapSensitiveItems.begin()->second;
    EXPECT_EQ(item.strContent, "411111");
    EXPECT_EQ(item.llLength, 16);
}

TEST_F(PravixPolicy, IdMinusOneAndNothingFound)
{
    void* engine = Start();
    PravixNameSet matched;
    DlpMatchDetail detail;
    ASSERT_EQ(Scan3(engine, std::string("x ") + kCard, {"NOID"}, matched, detail), 0);
    ASSERT_EQ(detail.vecTemplates.size(), 1u);
    EXPECT_EQ(detail.vecTemplates[0].llId, -1);
    EXPECT_EQ(detail.ucMatchedElements, 0);

    // Nothing found: no window, the buffer untouched, a part result still left.
    DlpMatchDetail none;
    std::strcpy(forensic, "keep");
    ASSERT_EQ(Scan3(engine, "nothing here", {"PCI"}, matched, none), 0);
    EXPECT_TRUE(none.vecTemplates.empty());
    EXPECT_EQ(forensicLength, 0u);
    EXPECT_STREQ(forensic, "keep");
    EXPECT_EQ(parts.size(), 2u);
}

// The forensic window: 10 bytes before the first finding (or from the start),
// at most the maximum, a NUL after it only when it is shorter.
struct WindowCase {
    const char* name;
    size_t lead;    // bytes before the card
    size_t trail;   // bytes after it
    uint32_t max;
    size_t start;   // expected window start
    size_t length;  // expected window length
};

// FarIntoText: 40 + 1 puts the card at 41 and the window at 31; the text is 98 bytes long, so 67
// remain. NearStart has the card at 4, with fewer than ten bytes before it, and starts at 0.
// JustFits lowers the maximum to those same 67, which leaves no room for a NUL, and MaxCuts goes
// below it.
const WindowCase kWindows[] = {
    {"FarIntoText", 40, 40, 100, 31, 67},
    {"NearStart", 3, 5, 100, 0, 26},
    {"TenBefore", 9, 0, 100, 0, 27},
    {"JustFits", 40, 40, 67, 31, 67},
    {"MaxCuts", 40, 40, 20, 31, 20},
    {"MaxOne", 40, 0, 1, 31, 1},
};

class Windows : public PravixPolicy, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, ScanMemory3AndScanMemory2)
{
    const WindowCase& c = GetParam();
    void* engine = Start();
    const std::string text = std::string(c.lead, 'a') + " " + kCard + " " + std::string(c.trail, 'b');
    const size_t card = text.find(kCard);
    // size_t cannot go below zero, so a card nearer than ten bytes to the start is caught before
    // the subtraction.
    const size_t start = card >= 10 ? card - 10 : 0;
    ASSERT_EQ(start, c.start);
    const std::string expected = text.substr(start, c.length);
    for (int form = 2; form <= 3; ++form) {
        SCOPED_TRACE(form);
        std::memset(forensic, '@', sizeof forensic);
        PravixNameSet matched;
        DlpMatchDetail detail;
        if (form == 3) {
            ASSERT_EQ(Scan3(engine, text, {"PCI"}, matched, detail, c.max), 0);
            EXPECT_EQ(forensicLength, c.length);
            EXPECT_EQ(forensicPosition, c.start);
        } else {
            ASSERT_EQ(Pravix::ScanMemory2(engine, text.data(), static_cast<uint32_t>(text.size()), {"PCI"}, matched,
                                          forensic, c.max, false),
                      0);
        }
        EXPECT_EQ(std::string(forensic, c.length), expected);
        // A window shorter than the maximum has a NUL after it. One that fills the maximum has
        // none, and the byte beyond must still be the '@' put there before the scan.
        EXPECT_EQ(forensic[c.length], c.length < c.max ? '\0' : '@');
    }
}

INSTANTIATE_TEST_SUITE_P(pravix_policy, Windows, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(PravixPolicy, FillKnobAlwaysFillsWithoutNul)
{
    void* engine = Start();
    Knob("pravixstub_SetForensicFill", 1);
    for (const std::string& text : {std::string("short ") + kCard, std::string("no finding")}) {
        SCOPED_TRACE(text);
        std::memset(forensic, '@', sizeof forensic);
        PravixNameSet matched;
        DlpMatchDetail detail;
        ASSERT_EQ(Scan3(engine, text, {"PCI"}, matched, detail, 64), 0);
        // The whole maximum is reported even though the texts have only 22 and 10 bytes and the
        // second holds no card. A reader of the buffer must go by the length, as there is no NUL
        // to stop at.
        EXPECT_EQ(forensicLength, 64u);
        EXPECT_EQ(std::memchr(forensic, 0, 64), nullptr);
        EXPECT_EQ(forensic[64], '@');
        EXPECT_EQ(std::string(forensic, std::min<size_t>(text.size(), 64)), text.substr(0, 64));
        std::memset(forensic, '@', sizeof forensic);
        ASSERT_EQ(Pravix::ScanMemory2(engine, text.data(), static_cast<uint32_t>(text.size()), {"PCI"}, matched,
                                      forensic, 64, false),
                  0);
        EXPECT_EQ(std::memchr(forensic, 0, 64), nullptr);
        EXPECT_EQ(forensic[64], '@');
    }
}

TEST_F(PravixPolicy, MergeByLocation)
{
    void* engine = Start();
    const PravixNameSet names = {"PCI", "CROSS", "EXC", "DOC"};
    PravixNameSet matched;
    DlpMatchDetail body, attachment;
    ASSERT_EQ(Scan3(engine, std::string("body ") + kCard, names, matched, body, 100, "MAIL", kDlpPartBody), 0);
    // The same set is handed to both scans. The attachment alone satisfies nothing, so the names
    // still there after it show that a scan adds to the set and does not clear it.
    ASSERT_EQ(Scan3(engine, "top secret plans", names, matched, attachment, 100, "a.doc", kDlpPartAttachment), 0);
    // CROSS needs both parts: not in either part's answer.
    EXPECT_EQ(matched, (PravixNameSet{"EXC", "PCI"}));
    ASSERT_EQ(parts.size(), 2u);

    DlpMultipartDetails merged;
    PravixNameSet mergedNames;
    uint32_t length = 100, position = 7;
    std::memset(forensic, '@', sizeof forensic);
    // CROSS takes its card from the body and its keyword from the attachment, so it matches only
    // here. DOC has one keyword of the two it needs and stays out.
    ASSERT_TRUE(Pravix::ConstructMultipartScanResult(engine, merged, mergedNames, parts, names, &length, forensic,
                                                     &position));
    EXPECT_EQ(mergedNames, (PravixNameSet{"CROSS", "EXC", "PCI"}));
    const DlpPartLocation bodyAt{"MAIL", "", kDlpPartBody}, attachmentAt{"a.doc", "", kDlpPartAttachment},
        exceptAt{"", "", kDlpPartExcept};
    ASSERT_EQ(merged.size(), 3u);
    // The keys are asserted before merged is indexed, since indexing a map adds a missing key.
    ASSERT_EQ(merged.count(bodyAt), 1u);
    ASSERT_EQ(merged.count(attachmentAt), 1u);
    ASSERT_EQ(merged.count(exceptAt), 1u);
    std::vector<std::string> bodyTemplates, attachmentTemplates;
    for (const DlpTemplateMatch& t : merged[bodyAt].vecTemplates)
        bodyTemplates.push_back(t.strName);
    for (const DlpTemplateMatch& t : merged[attachmentAt].vecTemplates)
        attachmentTemplates.push_back(t.strName);
    // Each part lists the templates it has a finding for: CROSS under both, PCI only with the
    // card.
    EXPECT_EQ(bodyTemplates, (std::vector<std::string>{"PCI", "CROSS"}));
    EXPECT_EQ(attachmentTemplates, (std::vector<std::string>{"CROSS"}));
    EXPECT_EQ(merged[bodyAt].location, bodyAt);
    ASSERT_EQ(merged[exceptAt].vecTemplates.size(), 1u);
    EXPECT_EQ(merged[exceptAt].vecTemplates[0].strName, "EXC");
    // EXC was found in the body, yet its record is filed under a place with no name and its entity
    // is marked with the except kind.
    EXPECT_EQ(merged[exceptAt].vecTemplates[0].vecParts[0].vecEntities[0].location.uiPartKind, kDlpPartExcept);
    // The window of the first part that entered.
    EXPECT_EQ(position, 0u);
    // The card is at 5, nearer than ten bytes, so the window starts at 0, replacing the 7 set
    // above; its 21 bytes are fewer than 100 and a NUL follows.
    EXPECT_EQ(std::string(forensic, length), std::string("body ") + kCard);
    EXPECT_EQ(forensic[length], '\0');

    // An empty list merges nothing and succeeds.
    parts.clear();
    DlpMultipartDetails none;
    PravixNameSet noNames;
    length = 100;
    EXPECT_TRUE(Pravix::ConstructMultipartScanResult(engine, none, noNames, parts, names, &length, forensic,
                                                     &position));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(noNames.empty());
    EXPECT_EQ(length, 0u);
}

TEST_F(PravixPolicy, ComplianceScanAnswersFromTheGlobalPolicy)
{
    const std::string dir = qxtest_ScratchDir("pravix_policy");
    const std::string path = dir + "/kvpe.pol";
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // InitPravix reads it.
    std::ofstream(path) << kPolicy;
    const std::string text = std::string("confidential ") + kCard + " and " + "4012888888881881";
    const uint32_t templateIds[] = {3, 2, 99};
    const int64_t patternIds[] = {12, 1099511627783, 5};
    const uint32_t patternMins[] = {1, 1, 1};
    const int64_t dictionaryIds[] = {7};
    const uint32_t dictionaryMins[] = {1};
    const DlpComplianceInput input{templateIds, 3, patternIds, patternMins, 3, dictionaryIds, dictionaryMins, 1, 0};
    int templateOut[3] = {}, patternOut[3] = {}, dictionaryOut[1] = {};
    DlpComplianceOutput output{templateOut, patternOut, dictionaryOut};

    // Nothing before the start.
    EXPECT_EQ(Pravix::ScanMemory(text.data(), static_cast<uint32_t>(text.size()), &input, &output), 0);
    EXPECT_EQ(templateOut[0] + patternOut[0] + patternOut[1] + dictionaryOut[0], 0);

    ASSERT_EQ(Pravix::InitPravix("e", path.c_str(), (dir + "/none").c_str(), (dir + "/etyv").c_str(), "c", {}), 1);
    EXPECT_EQ(Pravix::ScanMemory(text.data(), static_cast<uint32_t>(text.size()), &input, &output), 0);
    // Answers stand in the order of the ids asked for. Template 3 has its card and keyword; 2 is
    // one keyword short; 99 is not in the policy and gives 0, not an error.
    EXPECT_EQ((std::vector<int>(templateOut, templateOut + 3)), (std::vector<int>{1, 0, 0}));
    // Patterns answer with counts: both entities find the two cards, and id 5 is no entity.
    EXPECT_EQ((std::vector<int>(patternOut, patternOut + 3)), (std::vector<int>{2, 2, 0}));
    EXPECT_EQ(dictionaryOut[0], 1);

    // Empty lists come as null arrays.
    const DlpComplianceInput onlyPatterns{nullptr, 0, patternIds, patternMins, 1, nullptr, nullptr, 0, 0};
    int one[1] = {};
    DlpComplianceOutput onlyOut{nullptr, one, nullptr};
    EXPECT_EQ(Pravix::ScanMemory(text.data(), static_cast<uint32_t>(text.size()), &onlyPatterns, &onlyOut), 0);
    EXPECT_EQ(one[0], 2);

    // A policy file that is not one fails the start.
    Pravix::UnInitPravix();
    // Opening the stream empties the file first, so nothing of the good policy is left behind the
    // broken one.
    std::ofstream(path) << "<Policy><Entity";
    EXPECT_EQ(Pravix::InitPravix("e", path.c_str(), "n", "t", "c", {}), 0);
}

}  // namespace
