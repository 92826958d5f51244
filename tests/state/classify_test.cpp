#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "state/ActionInfo.h"
#include "state/ClassifyInfo.h"
#include "state/VersionPlaceholders.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "rules/QxSectionAction.h"
#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Utf8Cvt.h"
#include "options/OptionTable.h"
#include "support/settings_snapshot.h"

namespace {

using Settings = tagQxSGlobalSettingInfo;

class Classify : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override { FreeOptionVariables(); }

    tagQxSGlobalMsgInfo message{2048, 3};
    CClassifyInfo info{&message, 2, nullptr, nullptr};
    scantest::SettingsSnapshot settings;
};

tagQxSActionInfo Event(uint32_t section, const char* name = "e", const char* rule = "r", uint32_t offset = 0,
                       uint32_t length = 0, const char* matched = nullptr)
{
    return tagQxSActionInfo(9, section, name, rule, offset, length, matched);
}

std::string Text(const cString& s)
{
    return std::string(s.data, size_t(s.length));
}

TEST_F(Classify, StartsWithTheDefaultsOfANewMessage)
{
    EXPECT_STREQ(info.m_strEngineVersion.data, "N/A");
    EXPECT_EQ(info.m_iAttachmentSize, -1);
    EXPECT_EQ(info.m_pMsgInfo->MessageSize, 2048u);
    EXPECT_EQ(info.m_pMsgInfo->AttachmentCount, 3u);
    EXPECT_NE(info.m_pMsgInfo, &message);
    ASSERT_EQ(info.m_iSlotCount, 2);
    EXPECT_TRUE(info.m_pSlots[0].vecEvents.empty());
    EXPECT_TRUE(info.m_vecMatchedText.empty());
}

TEST_F(Classify, MessagePartsZeroToEightAndPartFourForAnyOtherKind)
{
    for (uint32_t k = 0; k < 9; ++k)
        info.SetMessagePart(k, cString(std::to_string(k)));
    info.SetMessagePart(9, "nine");
    info.SetMessagePart(0xFFFFFFFFu, "max");
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(Text(info.GetMessagePart(k)), std::to_string(k));
    EXPECT_EQ(&info.GetMessagePart(9), &info.GetMessagePart(4));
    EXPECT_EQ(&info.GetMessagePart(0xFFFFFFFFu), &info.GetMessagePart(4));
    EXPECT_EQ(Text(info.GetMessagePart(9)), "4");
}

TEST_F(Classify, SlotOperationsRefuseIndexesOutsideTheSlots)
{
    CClassifyInfo none(&message, 0, nullptr, nullptr);
    for (CClassifyInfo* state : {&info, &none}) {
        const uint32_t count = static_cast<uint32_t>(state->m_iSlotCount);
        for (uint32_t index : {count, 0xFFFFFFFFu}) {
            EXPECT_FALSE(state->AddEvent(Event(index))) << index;
            EXPECT_FALSE(state->SetSectionAction(index, 1)) << index;
            EXPECT_FALSE(state->SetSectionActionText(index, 1, "x")) << index;
            EXPECT_FALSE(state->FormatSectionAction(index, "t")) << index;
        }
    }
    for (int i = 0; i < info.m_iSlotCount; ++i) {
        EXPECT_EQ(info.m_pSlots[i].uiAction, 0u);
        EXPECT_TRUE(info.m_pSlots[i].vecEvents.empty());
        EXPECT_EQ(info.m_pSlots[i].strNotification.length, 0);
    }
    EXPECT_FALSE(FormatSizeSectionAction(nullptr, 0));
    EXPECT_TRUE(FormatSizeSectionAction(&none, 0));
}

TEST_F(Classify, EventsAreCopiedAndTakeTheSlotsAction)
{
    {
        tagQxSActionInfo event = Event(1, "filter:BODY", "word", 4, 3, "abc");
        ASSERT_TRUE(info.AddEvent(event));
        ASSERT_TRUE(info.AddEvent(event));
    }
    ASSERT_TRUE(info.SetSectionActionText(1, 2, "note"));
    const auto& events = info.m_pSlots[1].vecEvents;
    ASSERT_EQ(events.size(), 2u);
    for (const tagQxSActionInfo& e : events) {
        const auto* head = reinterpret_cast<const tagQxSActionInfoHead*>(&e);
        EXPECT_EQ(head->uiAction, 2u);
        EXPECT_EQ(head->uiSectionIndex, 1u);
        EXPECT_EQ(head->pszEventName, e.m_strEventName.data);
        EXPECT_STREQ(head->pszEventName, "filter:BODY");
        EXPECT_STREQ(head->pszEventText, "word");
        EXPECT_EQ(head->uiMatchOffset, 4u);
        EXPECT_EQ(head->uiMatchLength, 3u);
        EXPECT_STREQ(head->pszMatchedContent, "[MATCHED CONTENT]abc");
        EXPECT_EQ(head->pszMatchedContent, e.m_strMatchedContent.data);
    }
    EXPECT_STREQ(info.m_pSlots[1].strNotification.data, "note");
    EXPECT_TRUE(info.m_pSlots[0].vecEvents.empty());
}

TEST(ActionInfo, CopiesPointAtTheirOwnTexts)
{
    const std::string longName(700, 'n');  // beyond the inline buffer
    tagQxSActionInfo a(1, 0, longName.c_str(), "rule", 1, 2, "ab");
    tagQxSActionInfo b(a);
    tagQxSActionInfo c(0, 5, "other", "", 0, 0, nullptr);
    c = a;
    for (const tagQxSActionInfo* e : {&b, &c}) {
        EXPECT_EQ(e->pszEventName, e->m_strEventName.data);
        EXPECT_EQ(e->pszEventText, e->m_strEventText.data);
        EXPECT_EQ(e->pszMatchedContent, e->m_strMatchedContent.data);
        EXPECT_NE(e->pszEventName, a.pszEventName);
        EXPECT_EQ(std::string(e->pszEventName), longName);
        EXPECT_STREQ(e->pszMatchedContent, "[MATCHED CONTENT]ab");
        EXPECT_EQ(e->uiSectionIndex, 0u);
    }
    c = c;
    EXPECT_EQ(c.pszEventName, c.m_strEventName.data);
    EXPECT_TRUE(b == a);
    EXPECT_TRUE(tagQxSActionInfo(0, 0, "a", "", 0, 0, nullptr) < tagQxSActionInfo(0, 0, "b", "", 0, 0, nullptr));
}

TEST(ActionInfo, RegularExpressionRulesDropTheBytesTheirClassesConsumed)
{
    struct Case {
        const char* rule;
        const char* matched;
        uint32_t length;
        uint32_t wantOffset, wantLength;
        const char* wantContent;
    } cases[] = {
        {".REG. [^a]abc[^a]", "xabcx", 5, 11, 3, "[MATCHED CONTENT]abc"},
        {".REG. [^a]abc", "xabcx", 5, 11, 4, "[MATCHED CONTENT]abcx"},
        {".REG. [^a]ab", "xab", 3, 11, 2, "[MATCHED CONTENT]ab"},
        {"abc", "abc", 3, 10, 3, "[MATCHED CONTENT]abc"},
        {".REG. abc", "abc", 3, 10, 3, "[MATCHED CONTENT]abc"},
        {"[^a] .REG. abc", "abc", 3, 10, 3, "[MATCHED CONTENT]abc"},
        {".REG. [^a]", "x", 1, 11, 0, "[MATCHED CONTENT]"},
        {".REG. [^a][^b]", "x", 1, 11, 0, "[MATCHED CONTENT]"},
        {".REG. [^a]b", "xy", 2, 11, 1, "[MATCHED CONTENT]y"},
        {".REG. [^a][^b]", "xy", 2, 11, 0, "[MATCHED CONTENT]"},
        {".REG. [^a][^b]", "x", 0, 11, 0, "[MATCHED CONTENT]"},
        {".REG. [^a][^b]", "xyz", 1, 11, 0, "[MATCHED CONTENT]y"},
        {".REG. [^a][^b]", "", 2, 10, 2, ""},
        {".REG. [^a][^b]", nullptr, 2, 10, 2, ""},
    };
    for (const Case& c : cases) {
        tagQxSActionInfo e(0, 0, "n", c.rule, 10, c.length, c.matched);
        SCOPED_TRACE(std::string(c.rule) + " / " + (c.matched ? c.matched : "NULL"));
        EXPECT_EQ(e.uiMatchOffset, c.wantOffset);
        EXPECT_EQ(e.uiMatchLength, c.wantLength);
        EXPECT_STREQ(e.pszMatchedContent, c.wantContent);
    }
}

TEST_F(Classify, SectionActionsWriteTheIndexAndFillThePlaceholders)
{
    info.SetMessagePart(0, "NOT MODIFY");
    info.SetSectionActionText(1, 1, "%filter_type%: %action% (%filter_type%)");
    EXPECT_TRUE(FormatRivazidiSectionAction(&info, 1));
    EXPECT_STREQ(info.m_pSlots[1].strIndex.data, "1");
    EXPECT_STREQ(info.m_pSlots[1].strNotification.data,
                 "General Content Filter: NOT MODIFY (General Content Filter)");
    struct Case {
        bool (*format)(CClassifyInfo*, uint32_t);
        const char* type;
    } cases[] = {{FormatSizeSectionAction, "Message Size Filter"},
                 {FormatDlpSectionAction, "DLP Compliance Filter"}};
    for (const Case& c : cases) {
        info.SetSectionActionText(0, 1, "%filter_type%");
        EXPECT_TRUE(c.format(&info, 0));
        EXPECT_STREQ(info.m_pSlots[0].strNotification.data, c.type);
        EXPECT_STREQ(info.m_pSlots[0].strIndex.data, "0");
    }
}

// The bytes iconv makes of text; false when iconv cannot run.
bool Iconv(const std::string& text, const char* charset, std::string* out)
{
    const char* tmp = std::getenv("QX_TEST_TMP");
    std::string dir = tmp ? tmp : "/tmp";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string in = dir + "/classify_iconv_" + charset + ".txt";
    std::ofstream(in, std::ios::binary) << text;
    FILE* pipe = popen(("iconv -f UTF-8 -t " + std::string(charset) + " '" + in + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    out->clear();
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out->append(buf, n);
    std::remove(in.c_str());
    return pclose(pipe) == 0;
}

TEST_F(Classify, NotificationsAreConvertedIntoTheNotificationCharset)
{
    const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
    ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    const std::string text = "かなカナ漢字 %action%";
    info.SetMessagePart(0, "ひらがな");
    for (const char* charset : {"SHIFT_JIS", "ISO-2022-JP"}) {
        SCOPED_TRACE(charset);
        std::string want;
        std::string utf8 = "かなカナ漢字 ひらがな";
        if (!Iconv(utf8, charset, &want))
            GTEST_SKIP() << "iconv is not installed";
        settings.Set(&Settings::NotifyCharset, charset);
        info.SetSectionActionText(0, 1, text.c_str());
        ASSERT_TRUE(info.FormatSectionAction(0, "t"));
        EXPECT_EQ(Text(info.m_pSlots[0].strNotification), want);
    }
    // No charset: the text stays as it is.
    settings.Set(&Settings::NotifyCharset, nullptr);
    info.SetSectionActionText(0, 1, text.c_str());
    ASSERT_TRUE(info.FormatSectionAction(0, "t"));
    EXPECT_EQ(Text(info.m_pSlots[0].strNotification), "かなカナ漢字 ひらがな");
}

TEST_F(Classify, AConversionThatCannotBeMadeEmptiesTheNotification)
{
    CUtf8Converter::UnloadIcu();
    settings.Set(&Settings::NotifyCharset, "Shift_JIS");
    info.SetSectionActionText(0, 1, "かな");
    ASSERT_TRUE(info.FormatSectionAction(0, "t"));
    EXPECT_EQ(info.m_pSlots[0].strNotification.length, 0);
}

TEST_F(Classify, SizesOf4GiBOrMoreSaturateBelowUnknown)
{
    struct Case {
        uint64_t size;
        uint32_t want;
    } cases[] = {
        {0, 0},
        {10, 10},
        {0xFFFFFFFEull, 0xFFFFFFFEu},
        {0xFFFFFFFFull, 0xFFFFFFFEu},
        {(4ull << 30) + 10, 0xFFFFFFFEu},
        {UINT64_MAX, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) {
        info.SetEntitySize(c.size);
        info.SetAttachmentSize(c.size);
        EXPECT_EQ(info.m_uiEntitySize, c.want) << c.size;
        EXPECT_EQ(static_cast<uint32_t>(info.m_iAttachmentSize), c.want) << c.size;
        EXPECT_NE(info.m_iAttachmentSize, -1) << c.size;
    }
}

TEST_F(Classify, NamesAreCopiedOut)
{
    info.m_strEntityName = "a.zip(b.doc)";
    info.m_strFileName = "b.doc";
    cString out("old");
    EXPECT_EQ(&info.GetFileName(out), &out);
    EXPECT_STREQ(out.data, "b.doc");
    EXPECT_STREQ(info.GetEntityName(out).data, "a.zip(b.doc)");
}

// A state over a compiled set of its own, so that its overrides count.
class ClassifyWithSet : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        set = qx_core_ScanOption_alloc();
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override
    {
        qx_core_ScanOption_free(set);
        FreeOptionVariables();
    }
    std::unique_ptr<CClassifyInfo> State(uint32_t slots)
    {
        tagQxSGlobalMsgInfo message{1, 0};
        return std::unique_ptr<CClassifyInfo>(new CClassifyInfo(&message, slots, nullptr, createScanSection(set)));
    }
    QxScanOption* set = nullptr;
};

TEST_F(ClassifyWithSet, TheForensicBufferNeverGrowsAfterCreation)
{
    auto byDefault = State(1);
    EXPECT_EQ(byDefault->m_uiForensicCapacity, 100u);
    EXPECT_EQ(std::string(byDefault->m_pForensicBuffer, 8), std::string(8, '\0'));
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "10240", set));
    EXPECT_EQ(byDefault->ForensicDataLimit(), 100u);

    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "200", set));
    auto larger = State(1);
    EXPECT_EQ(larger->m_uiForensicCapacity, 200u);
    EXPECT_EQ(larger->ForensicDataLimit(), 200u);
    larger->m_pForensicBuffer[200] = 'x';  // the extra byte is there (ASan)
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "150", set));
    EXPECT_EQ(larger->ForensicDataLimit(), 150u);
}

// Every pointer of the chain, flattened: (key, value) in node order, and the
// number of nodes.
std::vector<std::pair<std::string, std::string>> Entries(const tagQxSPairLink* chain, int* nodes)
{
    std::vector<std::pair<std::string, std::string>> out;
    *nodes = 0;
    for (; chain; chain = chain->next) {
        ++*nodes;
        for (int i = 0; i < 10 && chain->key[i]; ++i)
            out.emplace_back(chain->key[i], chain->value[i]);
    }
    return out;
}

TEST_F(ClassifyWithSet, TheScanResultHoldsTenFiredFiltersANode)
{
    struct Case {
        uint32_t fired;
        int nodes;
    } cases[] = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {21, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fired);
        auto state = State(45);
        // Every other slot fires, so the unfired ones must be left out.
        for (uint32_t i = 0; i < c.fired; ++i) {
            ASSERT_TRUE(state->SetSectionActionText(2 * i, 1, "v %filter_version%%CRLF%"));
            ASSERT_TRUE(state->FormatSectionAction(2 * i, "t"));
        }
        const tagQxSPairLink* chain = reinterpret_cast<const tagQxSPairLink*>(1);
        ASSERT_TRUE(state->QueryScanResult(&chain));
        int nodes = 0;
        const auto entries = Entries(chain, &nodes);
        EXPECT_EQ(nodes, c.nodes);
        ASSERT_EQ(entries.size(), c.fired);
        for (uint32_t i = 0; i < c.fired; ++i) {
            EXPECT_EQ(entries[i].first, std::to_string(2 * i));
            EXPECT_EQ(entries[i].second, std::string("v ") + QX_FILTER_VERSION + "\n");
        }
        if (c.fired) {
            EXPECT_EQ(chain->key[0], state->m_pSlots[0].strIndex.data);
            EXPECT_EQ(chain->value[0], state->m_pSlots[0].strNotification.data);
        }
        // A second query rebuilds the chain; the old one is freed (ASan).
        ASSERT_TRUE(state->QueryScanResult(&chain));
        EXPECT_EQ(Entries(chain, &nodes).size(), c.fired);
    }
    auto none = State(0);
    const tagQxSPairLink* chain = reinterpret_cast<const tagQxSPairLink*>(1);
    ASSERT_TRUE(none->QueryScanResult(&chain));
    EXPECT_EQ(chain, nullptr);
    EXPECT_FALSE(none->QueryScanResult(nullptr));
}

TEST_F(Classify, EventsOfEverySlotAreHandedOutInSlotOrder)
{
    const tagQxSActionInfo** events = reinterpret_cast<const tagQxSActionInfo**>(1);
    uint64_t count = 7;
    ASSERT_TRUE(info.QueryEvents(&events, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(events, reinterpret_cast<const tagQxSActionInfo**>(1));

    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 1, "late", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "first", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "second", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.SetSectionAction(0, 1));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(info.QueryEvents(&events, &count));
        ASSERT_EQ(count, 3u);
        EXPECT_STREQ(events[0]->pszEventName, "first");
        EXPECT_STREQ(events[1]->pszEventName, "second");
        EXPECT_STREQ(events[2]->pszEventName, "late");
        EXPECT_EQ(events[0]->uiAction, 1u);
        EXPECT_EQ(events[2]->uiAction, 0u);  // a filter that did not fire
    }
    EXPECT_FALSE(info.QueryEvents(nullptr, &count));
    EXPECT_FALSE(info.QueryEvents(&events, nullptr));
}

}  // namespace
