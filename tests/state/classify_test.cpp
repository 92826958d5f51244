/*
 * Checks the state that collects filter events for one message and hands them out as results.
 * Events go into numbered slots, a slot gets an action and a notification text, formatting fills
 * that text in place, and QueryEvents and QueryScanResult then give out pointers into the slots.
 * Most tests use a two-slot state without a compiled set; those that change scan options build
 * their state over a set of their own. The DLP tests build small detail records, let AddEvent
 * merge them and compare compact descriptions or rendered texts. Option variables must be
 * initialised before each test body and are freed after it, and the ICU converter is shared by the
 * whole process.
 */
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
#include "dlpresult/KVDLPXmlMatchResult.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"
#include "support/settings_snapshot.h"
#include "support/standins.h"

namespace {

using Settings = tagQxSGlobalSettingInfo;

// A state of two slots over a message of 2048 bytes with 3 attachments. The declaration order
// matters, because info takes the address of message while it is being constructed.
class Classify : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override { FreeOptionVariables(); }

    tagQxSGlobalMsgInfo message{2048, 3};
    CClassifyInfo info{&message, 2, nullptr, nullptr};
    scantest::SettingsSnapshot settings;
};

// The fixed 9 is no action that a test gives to a slot, so an action of 1 or 2 read back later
// must have come from the slot and not from the event.
tagQxSActionInfo Event(uint32_t section, const char* name = "e", const char* rule = "r", uint32_t offset = 0,
                       uint32_t length = 0, const char* matched = nullptr)
{
    return tagQxSActionInfo(9, section, name, rule, offset, length, matched);
}

// Uses the stored length and not a terminator, so that converted notifications are compared byte
// for byte.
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
    // The state keeps its own copy of the message record. ClassifyWithSet::State relies on this,
    // since it passes a local record that is gone when it returns.
    EXPECT_NE(info.m_pMsgInfo, &message);
    ASSERT_EQ(info.m_iSlotCount, 2);
    EXPECT_TRUE(info.m_pSlots[0].vecEvents.empty());
    EXPECT_TRUE(info.m_vecMatchedText.empty());
}

// Kinds 0 to 8 each have a text of their own. Reading any other kind falls back to part 4, but
// writing one is dropped.
TEST_F(Classify, MessagePartsZeroToEightAndPartFourForAnyOtherKind)
{
    for (uint32_t k = 0; k < 9; ++k)
        info.SetMessagePart(k, cString(std::to_string(k)));
    // These two writes must not land in part 4, although reads of the same kinds are sent there;
    // the last check still finds "4".
    info.SetMessagePart(9, "nine");
    info.SetMessagePart(0xFFFFFFFFu, "max");
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(Text(info.GetMessagePart(k)), std::to_string(k));
    // Comparing addresses shows that the fallback returns the stored part itself and not an equal
    // copy.
    EXPECT_EQ(&info.GetMessagePart(9), &info.GetMessagePart(4));
    EXPECT_EQ(&info.GetMessagePart(0xFFFFFFFFu), &info.GetMessagePart(4));
    EXPECT_EQ(Text(info.GetMessagePart(9)), "4");
}

TEST_F(Classify, SlotOperationsRefuseIndexesOutsideTheSlots)
{
    // Without slots even index 0 is out of range, so the loop below tries 0 as the first refused
    // index here and 2 for info.
    CClassifyInfo none(&message, 0, nullptr, nullptr);
    for (CClassifyInfo* state : {&info, &none}) {
        const uint32_t count = static_cast<uint32_t>(state->m_iSlotCount);
        // The slot count is the first index past the end. 0xFFFFFFFF would be -1 as a signed
        // number and would slip through a signed "less than count" check.
        for (uint32_t index : {count, 0xFFFFFFFFu}) {
            EXPECT_FALSE(state->AddEvent(Event(index))) << index;
            EXPECT_FALSE(state->SetSectionAction(index, 1)) << index;
            EXPECT_FALSE(state->SetSectionActionText(index, 1, "x")) << index;
            EXPECT_FALSE(state->FormatSectionAction(index, "t")) << index;
        }
    }
    // A refused call must also leave the existing slots as they were, not just return false.
    for (int i = 0; i < info.m_iSlotCount; ++i) {
        EXPECT_EQ(info.m_pSlots[i].uiAction, 0u);
        EXPECT_TRUE(info.m_pSlots[i].vecEvents.empty());
        EXPECT_EQ(info.m_pSlots[i].strNotification.length, 0);
    }
    // The wrapper reports failure for a null state only. With no slots, index 0 is refused by
    // FormatSectionAction, as checked above, yet the wrapper returns true.
    EXPECT_FALSE(FormatSizeSectionAction(nullptr, 0));
    EXPECT_TRUE(FormatSizeSectionAction(&none, 0));
}

TEST_F(Classify, EventsAreCopiedAndTakeTheSlotsAction)
{
    {
        // The inner scope destroys the caller's event before the checks, so the stored events can
        // only pass if they own their texts.
        tagQxSActionInfo event = Event(1, "filter:BODY", "word", 4, 3, "abc");
        ASSERT_TRUE(info.AddEvent(event));
        // Adding the same event twice gives two entries. Merging by name is for DLP events, and
        // this one has not been marked as such.
        ASSERT_TRUE(info.AddEvent(event));
    }
    // The action is set after the events were added and must still reach both of them.
    ASSERT_TRUE(info.SetSectionActionText(1, 2, "note"));
    const auto& events = info.m_pSlots[1].vecEvents;
    ASSERT_EQ(events.size(), 2u);
    for (const tagQxSActionInfo& e : events) {
        // Reads the event through the head struct, so the leading fields of both types must keep
        // the same layout and order.
        const auto* head = reinterpret_cast<const tagQxSActionInfoHead*>(&e);
        EXPECT_EQ(head->uiAction, 2u);
        EXPECT_EQ(head->uiSectionIndex, 1u);
        EXPECT_EQ(head->pszEventName, e.m_strEventName.data);
        EXPECT_STREQ(head->pszEventName, "filter:BODY");
        EXPECT_STREQ(head->pszEventText, "word");
        EXPECT_EQ(head->uiMatchOffset, 4u);
        EXPECT_EQ(head->uiMatchLength, 3u);
        EXPECT_STREQ(head->pszMatchedContent, "[MATCHED CONTENT]abc");
        // The head's pointers have to refer to the strings of this very record; the same holds for
        // the event name above.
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
    // Starts with different texts and section 5, so that the section 0 found below proves the
    // assignment replaced the plain fields as well.
    tagQxSActionInfo c(0, 5, "other", "", 0, 0, nullptr);
    c = a;
    for (const tagQxSActionInfo* e : {&b, &c}) {
        EXPECT_EQ(e->pszEventName, e->m_strEventName.data);
        EXPECT_EQ(e->pszEventText, e->m_strEventText.data);
        EXPECT_EQ(e->pszMatchedContent, e->m_strMatchedContent.data);
        // Sharing the pointer of the source would leave the copy dangling once the source is
        // destroyed.
        EXPECT_NE(e->pszEventName, a.pszEventName);
        EXPECT_EQ(std::string(e->pszEventName), longName);
        EXPECT_STREQ(e->pszMatchedContent, "[MATCHED CONTENT]ab");
        EXPECT_EQ(e->uiSectionIndex, 0u);
    }
    // Self-assignment must neither lose the texts nor leave the pointers on released memory.
    c = c;
    EXPECT_EQ(c.pszEventName, c.m_strEventName.data);
    EXPECT_TRUE(b == a);
    // The two records differ in the name alone, so the name decides their order.
    EXPECT_TRUE(tagQxSActionInfo(0, 0, "a", "", 0, 0, nullptr) < tagQxSActionInfo(0, 0, "b", "", 0, 0, nullptr));
}

// A negated class at the start or end of a ".REG. " rule matches a neighbouring byte that is not
// part of the hit. For "[^a]abc[^a]" on "xabcx" at offset 10 with length 5, the leading byte moves
// the offset to 11 and both bytes leave the length, giving 3 and "abc". Without the marker at the
// very start of the rule nothing is trimmed.
TEST(ActionInfo, RegularExpressionRulesDropTheBytesTheirClassesConsumed)
{
    // Length and content are trimmed separately: "xyz" with a given length of 1 ends with length 0
    // but content "y". The length stops at 0 and does not wrap. Empty or null content turns
    // trimming off altogether, so offset 10 and length 2 stay and the content gets no prefix.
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
        // Each case starts at offset 10, so a wanted offset of 11 means that one leading byte was
        // dropped.
        tagQxSActionInfo e(0, 0, "n", c.rule, 10, c.length, c.matched);
        SCOPED_TRACE(std::string(c.rule) + " / " + (c.matched ? c.matched : "NULL"));
        EXPECT_EQ(e.uiMatchOffset, c.wantOffset);
        EXPECT_EQ(e.uiMatchLength, c.wantLength);
        EXPECT_STREQ(e.pszMatchedContent, c.wantContent);
    }
}

TEST_F(Classify, SectionActionsWriteTheIndexAndFillThePlaceholders)
{
    // Part 0 supplies the value of %action%, so it has to be set before the text is formatted.
    info.SetMessagePart(0, "NOT MODIFY");
    // %filter_type% appears twice to show that every occurrence is replaced, not just the first.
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
        // Formatting overwrites the placeholders in the slot's text, so each round has to set the
        // text again.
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
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before iconv is started on it.
    std::ofstream(in, std::ios::binary) << text;
    // popen succeeds as soon as the shell starts, even if the shell finds no iconv. That case
    // shows only in the exit status, which pclose returns below.
    FILE* pipe = popen(("iconv -f UTF-8 -t " + std::string(charset) + " '" + in + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    out->clear();
    char buf[256];
    // Appends by byte count, so the output is kept exactly whatever bytes the charset uses.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out->append(buf, n);
    std::remove(in.c_str());
    return pclose(pipe) == 0;
}

TEST_F(Classify, NotificationsAreConvertedIntoTheNotificationCharset)
{
    // The converter is loaded once per process, so a test that ran earlier may have loaded it
    // already; both results are fine.
    const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
    ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    // The placeholder's value is Japanese as well, so the wanted bytes cover both the fixed text
    // and the text filled in.
    const std::string text = "かなカナ漢字 %action%";
    info.SetMessagePart(0, "ひらがな");
    for (const char* charset : {"SHIFT_JIS", "ISO-2022-JP"}) {
        SCOPED_TRACE(charset);
        std::string want;
        std::string utf8 = "かなカナ漢字 ひらがな";
        // The expected bytes come from iconv, which is independent of the ICU converter under
        // test. If it cannot run there is nothing to compare with, and the test is skipped.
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
    // ICU stays unloaded after this test, so any test that needs a conversion has to load it
    // itself, as the previous one does.
    CUtf8Converter::UnloadIcu();
    settings.Set(&Settings::NotifyCharset, "Shift_JIS");
    info.SetSectionActionText(0, 1, "かな");
    // Formatting still succeeds when the conversion fails. The notification becomes empty instead
    // of keeping UTF-8 bytes under the wrong charset.
    ASSERT_TRUE(info.FormatSectionAction(0, "t"));
    EXPECT_EQ(info.m_pSlots[0].strNotification.length, 0);
}

// The attachment size starts at -1, which has the bits 0xFFFFFFFF, so that value cannot be used
// for a real size and the limit is one less. Plain truncation would turn 4 GiB + 10 into 10, a
// size that looks valid.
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
        // The attachment size is a signed field, so it is cast back to compare large values by
        // their bits.
        EXPECT_EQ(static_cast<uint32_t>(info.m_iAttachmentSize), c.want) << c.size;
        EXPECT_NE(info.m_iAttachmentSize, -1) << c.size;
    }
}

TEST_F(Classify, NamesAreCopiedOut)
{
    info.m_strEntityName = "a.zip(b.doc)";
    info.m_strFileName = "b.doc";
    cString out("old");
    // The getter overwrites the caller's string and returns a reference to that same object, which
    // allows the chained use below.
    EXPECT_EQ(&info.GetFileName(out), &out);
    EXPECT_STREQ(out.data, "b.doc");
    EXPECT_STREQ(info.GetEntityName(out).data, "a.zip(b.doc)");
}

TEST_F(Classify, PartResultsOfTheEngineLiveAsLongAsTheState)
{
    int released = 0;
    {
        CClassifyInfo state(&message, 1, nullptr, nullptr);
        EXPECT_TRUE(state.GetMultipartScanResults().empty());
        // Each entry is a shared pointer to the counter, with a deleter that adds one to it
        // instead of freeing anything. The counter thus tells how many entries have been released.
        for (int i = 0; i < 3; ++i)
            state.GetMultipartScanResults().push_back({std::shared_ptr<void>(&released, [](void* p) {
                ++*static_cast<int*>(p);
            })});
        EXPECT_EQ(&state.GetMultipartScanResults(), &state.m_vecMultipartResult);
        EXPECT_EQ(state.m_vecMultipartResult.size(), 3u);
        // The vector may have moved its entries while growing, and that must not release any of
        // them.
        EXPECT_EQ(released, 0);
    }
    // Leaving the scope destroys the state and with it its three entries, each released exactly
    // once.
    EXPECT_EQ(released, 3);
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
        // The states are locals of the test bodies, so they are gone before the set beneath them
        // is freed here.
        qx_core_ScanOption_free(set);
        FreeOptionVariables();
    }
    std::unique_ptr<CClassifyInfo> State(uint32_t slots)
    {
        // A local record is enough, because the constructor copies it.
        tagQxSGlobalMsgInfo message{1, 0};
        return std::unique_ptr<CClassifyInfo>(new CClassifyInfo(&message, slots, nullptr, createScanSection(set)));
    }
    QxScanOption* set = nullptr;
};

// The buffer's capacity is the option's value at creation. The limit reported later is the smaller
// of that capacity and the current option: 10240 on a capacity of 100 gives 100, and 150 on a
// capacity of 200 gives 150.
TEST_F(ClassifyWithSet, TheForensicBufferNeverGrowsAfterCreation)
{
    auto byDefault = State(1);
    EXPECT_EQ(byDefault->m_uiForensicCapacity, 100u);
    EXPECT_EQ(std::string(byDefault->m_pForensicBuffer, 8), std::string(8, '\0'));
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "10240", set));
    EXPECT_EQ(byDefault->ForensicDataLimit(), 100u);

    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxForensicDataSize", "200", set));
    // Only a new state can pick up the larger value; the first one keeps its buffer of 100.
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
        // A node with fewer than ten pairs ends at its first null key. The bound is tested first,
        // because a full node has no null key to stop at.
        for (int i = 0; i < 10 && chain->key[i]; ++i)
            out.emplace_back(chain->key[i], chain->value[i]);
    }
    return out;
}

// The node count is the number of fired filters divided by ten and rounded up: 10 need one node,
// 11 need two and 21 need three. With none fired the chain is null.
TEST_F(ClassifyWithSet, TheScanResultHoldsTenFiredFiltersANode)
{
    struct Case {
        uint32_t fired;
        int nodes;
    } cases[] = {{0, 0}, {1, 1}, {10, 1}, {11, 2}, {21, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fired);
        // The largest case fires 21 filters on even slots, the last of them slot 40, so 45 slots
        // are enough.
        auto state = State(45);
        // Every other slot fires, so the unfired ones must be left out.
        for (uint32_t i = 0; i < c.fired; ++i) {
            ASSERT_TRUE(state->SetSectionActionText(2 * i, 1, "v %filter_version%%CRLF%"));
            ASSERT_TRUE(state->FormatSectionAction(2 * i, "t"));
        }
        // The pointer starts with a value that is neither null nor usable, so the case without
        // fired filters passes only if the query really writes null.
        const tagQxSPairLink* chain = reinterpret_cast<const tagQxSPairLink*>(1);
        ASSERT_TRUE(state->QueryScanResult(&chain));
        int nodes = 0;
        const auto entries = Entries(chain, &nodes);
        EXPECT_EQ(nodes, c.nodes);
        ASSERT_EQ(entries.size(), c.fired);
        for (uint32_t i = 0; i < c.fired; ++i) {
            // The key is the slot's index and not the position in the chain, so the third entry
            // has the key "4".
            EXPECT_EQ(entries[i].first, std::to_string(2 * i));
            EXPECT_EQ(entries[i].second, std::string("v ") + QX_FILTER_VERSION + "\n");
        }
        if (c.fired) {
            // The chain borrows the slot's strings and does not copy them, so it is valid only
            // while the slots stay unchanged.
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
    // With no events the query succeeds and sets the count to 0 but leaves the events pointer
    // alone. Callers must look at the count before they use the pointer.
    const tagQxSActionInfo** events = reinterpret_cast<const tagQxSActionInfo**>(1);
    uint64_t count = 7;
    ASSERT_TRUE(info.QueryEvents(&events, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(events, reinterpret_cast<const tagQxSActionInfo**>(1));

    // The slot 1 event is added first and yet has to come out last, which separates slot order
    // from the order of adding.
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 1, "late", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "first", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "second", "r", 0, 0, nullptr)));
    ASSERT_TRUE(info.SetSectionAction(0, 1));
    // The second round shows that a query builds its list afresh; appending to the old one would
    // give 6.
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


// DLP detail records by name only: what the merge moves around.
DlpPartMatch Part(const char* name, std::vector<std::string> entities, std::vector<std::string> dictionaries = {},
                  std::vector<std::string> attributes = {})
{
    DlpPartMatch part;
    part.strName = name;
    for (const std::string& e : entities)
        part.vecEntities.emplace_back().strName = e;
    for (const std::string& d : dictionaries)
        part.vecDictionaries.emplace_back().strName = d;
    for (const std::string& f : attributes)
        part.vecFileAttributes.emplace_back().strName = f;
    return part;
}

// Every template in these tests has id 1, so templates that merge or stay apart do so by name and
// not by id.
DlpTemplateMatch Template(const char* name, std::vector<DlpPartMatch> parts, int64_t id = 1)
{
    DlpTemplateMatch tpl;
    tpl.llId = id;
    tpl.strName = name;
    tpl.vecParts = std::move(parts);
    return tpl;
}

tagQxSActionInfo DlpEvent(uint32_t slot, const char* name, std::vector<DlpTemplateMatch> templates,
                          const char* forensic = "", uint32_t position = 0, uint32_t length = 0)
{
    tagQxSActionInfo e(0, slot, name, "dlp", 0, 0, nullptr);
    e.m_uiEventKind = kDlpEventKind;
    // DlpDetail() creates the detail on demand. Calling it only for a non-empty list leaves the
    // pointer null in an event without templates.
    if (!templates.empty())
        e.DlpDetail().vecTemplates = std::move(templates);
    e.m_strForensicText = forensic;
    e.m_uiForensicPosition = position;
    e.m_uiForensicLength = length;
    return e;
}

// "T{part:entities/dictionaries/attributes;...} ..."; "" without detail.
std::string Describe(const tagQxSActionInfo& e)
{
    std::string out;
    if (!e.m_pDlpDetail)
        return out;
    // Generic, because entities, dictionaries and file attributes are different types that share
    // only strName here.
    const auto names = [](const auto& list) {
        std::string s;
        for (const auto& item : list)
            s += (s.empty() ? "" : ",") + item.strName;
        return s;
    };
    for (const DlpTemplateMatch& tpl : e.m_pDlpDetail->vecTemplates) {
        out += (out.empty() ? "" : " ") + tpl.strName + "{";
        for (size_t i = 0; i < tpl.vecParts.size(); ++i) {
            const DlpPartMatch& p = tpl.vecParts[i];
            out += (i ? ";" : "") + p.strName + ":" + names(p.vecEntities) + "/" + names(p.vecDictionaries) + "/" +
                   names(p.vecFileAttributes);
        }
        out += "}";
    }
    return out;
}

TEST(ActionInfo, CopiesTakeTheWholeDlpDetailAndMovesHandItOver)
{
    tagQxSActionInfo a = DlpEvent(0, "d", {Template("A", {Part("p", {"e1"})})});
    a.DlpDetail().mapMaskRules["r"].strMaskSymbol = "*";
    tagQxSActionInfo b(a);
    tagQxSActionInfo c(0, 1, "other", "", 0, 0, nullptr);
    c = a;
    for (tagQxSActionInfo* copy : {&b, &c}) {
        ASSERT_NE(copy->m_pDlpDetail, nullptr);
        EXPECT_NE(copy->m_pDlpDetail.get(), a.m_pDlpDetail.get());
        EXPECT_EQ(Describe(*copy), "A{p:e1//}");
        EXPECT_EQ(copy->m_pDlpDetail->mapMaskRules.at("r").strMaskSymbol, "*");
        // Changing one copy must show neither in the source nor in the other copy, which is
        // described in the next round.
        copy->DlpDetail().vecTemplates[0].strName = "changed";
    }
    EXPECT_EQ(Describe(a), "A{p:e1//}");
    c = tagQxSActionInfo(0, 0, "plain", "", 0, 0, nullptr);
    EXPECT_EQ(c.m_pDlpDetail, nullptr);  // an empty detail is copied too

    const DlpMatchDetail* held = a.m_pDlpDetail.get();
    // A move passes on the detail pointer itself, whereas a copy allocates a new detail.
    // Afterwards the text pointers of both records must still refer to their own strings.
    tagQxSActionInfo moved(std::move(a));
    EXPECT_EQ(moved.m_pDlpDetail.get(), held);
    EXPECT_EQ(moved.pszEventName, moved.m_strEventName.data);
    EXPECT_EQ(a.pszEventName, a.m_strEventName.data);
}

// Templates of the same name are merged, and then each existing part takes the matches of every
// new part: p and q both gain e3 and e4 from r and s. A template with a new name is appended once,
// and a second one of that name in the same event is dropped. If the stored event has no
// templates, the whole new list is copied, duplicates included.
TEST_F(Classify, DlpEventsOfOneNameMergeTheirMatches)
{
    using T = std::vector<DlpTemplateMatch>;
    struct Case {
        const char* label;
        T existing, added;
        const char* want;
    } cases[] = {
        {"every_existing_part_takes_every_new_part",
         {Template("A", {Part("p", {"e1"}), Part("q", {"e2"})})},
         {Template("A", {Part("r", {"e3"}), Part("s", {"e4"})})},
         "A{p:e1,e3,e4//;q:e2,e3,e4//}"},
        {"dictionaries_and_attributes_follow",
         {Template("A", {Part("p", {}, {"d1"}, {"f1"})})},
         {Template("A", {Part("r", {"e1"}, {"d2"}, {"f2"})})},
         "A{p:e1/d1,d2/f1,f2}"},
        {"templates_are_united_by_name",
         {Template("A", {Part("p", {"e1"})}), Template("B", {Part("q", {"e2"})})},
         {Template("C", {Part("r", {"e3"})}), Template("B", {Part("s", {"e4"})})},
         "A{p:e1//} B{q:e2,e4//} C{r:e3//}"},
        {"a_new_name_is_taken_once",
         {Template("A", {Part("p", {"e1"})})},
         {Template("B", {Part("q", {"e2"})}), Template("B", {Part("r", {"e3"})})},
         "A{p:e1//} B{q:e2//}"},
        {"no_templates_take_a_copy_of_all",
         {},
         {Template("B", {Part("q", {"e2"})}), Template("B", {Part("r", {"e3"})})},
         "B{q:e2//} B{r:e3//}"},
        {"nothing_new_changes_nothing", {Template("A", {Part("p", {"e1"})})}, {}, "A{p:e1//}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CClassifyInfo state(&message, 2, nullptr, nullptr);
        tagQxSActionInfo first = DlpEvent(1, "dlp:BODY", c.existing, "old window", 3, 10);
        // Touching the map creates the entry, and the detail too where the case has no templates.
        // The stored event's rules survive the merge, and those of the added event are not taken
        // over.
        first.DlpDetail().mapMaskRules["kept"];
        ASSERT_TRUE(state.AddEvent(first));
        // The action is set before the second add, so the merged event must keep it.
        ASSERT_TRUE(state.SetSectionAction(1, 2));
        tagQxSActionInfo second = DlpEvent(1, "dlp:BODY", c.added);
        second.DlpDetail().mapMaskRules["new"];
        second.m_strEventText = "other text";
        const std::string before = Describe(second);
        ASSERT_TRUE(state.AddEvent(second));
        EXPECT_EQ(Describe(second), before);  // the caller's record stays as it was

        const auto& events = state.m_pSlots[1].vecEvents;
        ASSERT_EQ(events.size(), 1u);
        const tagQxSActionInfo& merged = events[0];
        EXPECT_EQ(Describe(merged), c.want);
        // An empty forensic text keeps the first window.
        EXPECT_STREQ(merged.m_strForensicText.data, "old window");
        EXPECT_EQ(merged.m_uiForensicPosition, 3u);
        EXPECT_EQ(merged.m_uiForensicLength, 10u);
        EXPECT_EQ(merged.uiAction, 2u);
        // The merged event keeps the text of the first one; "other text" is dropped.
        EXPECT_STREQ(merged.pszEventText, "dlp");
        ASSERT_NE(merged.m_pDlpDetail, nullptr);
        EXPECT_EQ(merged.m_pDlpDetail->mapMaskRules.count("kept"), 1u);
        EXPECT_EQ(merged.m_pDlpDetail->mapMaskRules.count("new"), 0u);
    }
}

// Text, position and length of the forensic window are replaced together, so the position always
// belongs to the text that is stored.
TEST_F(Classify, ANewForensicTextReplacesTheWindow)
{
    ASSERT_TRUE(info.AddEvent(DlpEvent(0, "d", {Template("A", {Part("p", {"e1"})})}, "old", 3, 10)));
    ASSERT_TRUE(info.AddEvent(DlpEvent(0, "d", {Template("A", {Part("q", {"e2"})})}, "new", 40, 5)));
    const tagQxSActionInfo& merged = info.m_pSlots[0].vecEvents.at(0);
    EXPECT_STREQ(merged.m_strForensicText.data, "new");
    EXPECT_EQ(merged.m_uiForensicPosition, 40u);
    EXPECT_EQ(merged.m_uiForensicLength, 5u);
}

// Plain events are just appended. A DLP event first sorts its slot, keeping equal names in order,
// then merges with a DLP event of its name or goes to the end. Here b, a, b becomes a, b, b before
// c is appended, and aa then follows c unsorted.
TEST_F(Classify, ADlpEventSortsItsSlotByNameKeepingTheOrderOfEqualNames)
{
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "b", "first b", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "a", "a", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 0, "b", "second b", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(tagQxSActionInfo(0, 1, "z", "other slot", 0, 0, nullptr)));
    ASSERT_TRUE(info.AddEvent(DlpEvent(0, "c", {Template("A", {Part("p", {"e1"})})})));
    ASSERT_TRUE(info.AddEvent(DlpEvent(0, "aa", {})));
    std::vector<std::string> texts;
    for (const tagQxSActionInfo& e : info.m_pSlots[0].vecEvents)
        texts.emplace_back(e.pszEventText);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "first b", "second b", "dlp", "dlp"}));
    EXPECT_STREQ(info.m_pSlots[0].vecEvents[3].pszEventName, "c");
    EXPECT_STREQ(info.m_pSlots[0].vecEvents[4].pszEventName, "aa");  // appended, the next add sorts it
    // Kept events still point at their own texts after the moves.
    for (const tagQxSActionInfo& e : info.m_pSlots[0].vecEvents)
        EXPECT_EQ(e.pszEventText, e.m_strEventText.data);

    // The slot's own event handed back in merges a copy of itself.
    ASSERT_TRUE(info.AddEvent(info.m_pSlots[0].vecEvents[3]));
    // This add sorts aa to index 1 and so moves c from 3 to 4. The argument referred to index 3 of
    // that same vector, so it had to be copied before the sort; afterwards that place holds the
    // second b.
    ASSERT_EQ(info.m_pSlots[0].vecEvents.size(), 5u);
    EXPECT_STREQ(info.m_pSlots[0].vecEvents[1].pszEventName, "aa");
    EXPECT_EQ(Describe(info.m_pSlots[0].vecEvents[4]), "A{p:e1,e1//}");
}

// A compiled set whose overrides steer the DLP event texts.
class DlpEventText : public ClassifyWithSet {
protected:
    void SetOption(const char* name, const char* value)
    {
        ASSERT_TRUE(SetScanOptionOverride(nullptr, name, value, set)) << name << "=" << value;
    }
    // A result of one template with an entity and a file attribute inside
    // its part's window.
    static tagQxSActionInfo Event()
    {
        DlpPartMatch part = Part("p", {"Card"});
        part.vecEntities[0].setPositions.insert({12, 4});
        part.strForensicContent = "the card 1234 here";
        part.iForensicPosition = 5;
        // The numbers fit the texts: the part's window starts at 5 and its content has 18
        // characters. "card 1234" begins 4 characters into it and has 9, hence the event's
        // position 9 and length 9 below.
        part.iForensicLength = 18;
        DlpFileAttributeMatch& fa = part.vecFileAttributes.emplace_back();
        fa.llId = 3;
        fa.strName = "a.doc";
        fa.uiFileType = 13;
        fa.uiFileClass = 1;
        tagQxSActionInfo e = DlpEvent(0, "policy:a.doc", {Template("Cards", {part})}, "card 1234", 9, 9);
        e.m_bMatchedElements = 0;
        return e;
    }
    // Builds the wanted text straight from the event's fields through the result class, past the
    // choice of form that FormatDlpEventText makes. The event must have a detail, which is copied,
    // so the event itself stays unchanged.
    static std::string Render(const tagQxSActionInfo& e, bool allDetail, int form)
    {
        kvdlpxmlresult::_KVDLPXmlMatchResult r;
        r.m_strName = e.pszEventName;
        r.m_detail = *e.m_pDlpDetail;
        r.m_strForensicText = e.m_strForensicText.data;
        r.m_uiForensicDataPosition = e.m_uiForensicPosition;
        r.m_uiForensicDataLength = e.m_uiForensicLength;
        r.m_bAllForensicDetail = allDetail;
        r.m_pfnFileTypeName = [](uint32_t code) { return std::string(Pravix::getFileTypeName(code)); };
        r.m_pfnFileClassName = [](uint32_t code) { return std::string(Pravix::getFileClassName(code)); };
        std::string out;
        if (form == kXml)
            kvxsdrdom::serializeToXml(r, out, 0);
        else if (form == kPlain)
            r.FormatMatchResultText(out);
        else
            r.FormatBriefText(out);
        return out;
    }
    void SetUp() override
    {
        ClassifyWithSet::SetUp();
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
    }
    void TearDown() override
    {
        Pravix::Close();
        Pravix::SetFolder(nullptr);
        // The base part was set up first, so it is taken down last.
        ClassifyWithSet::TearDown();
    }
    static constexpr int kBrief = 0, kPlain = 1, kXml = 2;
};

// Full XML mode overrides every option and turns on all forensic detail. Otherwise the detailed
// option decides first: "no" gives the brief form whatever the format says. With "yes", plain_text
// in any letter case gives plain text, and anything else gives XML, even an empty value or one
// with a trailing space.
TEST_F(DlpEventText, TheFormIsChosenByModeAndOptions)
{
    struct Case {
        bool fullXml;
        const char* detailed;  // null: not set
        const char* format;
        const char* allDetail;
        int form;
        bool wantAllDetail;
    } cases[] = {
        {true, nullptr, nullptr, nullptr, kXml, true},
        {true, "yes", "plain_text", "no", kXml, true},
        {false, nullptr, nullptr, nullptr, kBrief, false},
        {false, "no", "xml", "yes", kBrief, true},
        {false, "no", "PLAIN_TEXT", nullptr, kBrief, false},
        {false, "yes", nullptr, nullptr, kPlain, false},
        {false, "yes", "plain_text", nullptr, kPlain, false},
        {false, "yes", "PLAIN_TEXT", nullptr, kPlain, false},
        {false, "yes", "Plain_Text", "yes", kPlain, true},
        {false, "yes", "xml", nullptr, kXml, false},
        {false, "yes", "xml", "yes", kXml, true},
        {false, "yes", "", nullptr, kXml, false},
        {false, "yes", "plain_text ", nullptr, kXml, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fullXml << " " << (c.detailed ? c.detailed : "-") << " "
                                        << (c.format ? c.format : "-") << " " << (c.allDetail ? c.allDetail : "-"));
        // All cases share one set, so a null entry is written as an explicit value; otherwise the
        // override of the previous case would still apply.
        SetOption("DLP_EnableDetailScanResult", c.detailed ? c.detailed : "no");
        SetOption("DLP_ScanResultFormat", c.format ? c.format : "plain_text");
        SetOption("DLP_EnableAllForensicDetail", c.allDetail ? c.allDetail : "no");
        tagQxSActionInfo e = Event();
        const std::string want = Render(e, c.wantAllDetail, c.form);
        EXPECT_EQ(&FormatDlpEventText(e, set, c.fullXml), &e);
        EXPECT_EQ(std::string(e.pszEventText), want);
        EXPECT_EQ(e.pszEventText, e.m_strEventText.data);
        EXPECT_EQ(Describe(e), "Cards{p:Card//a.doc}");  // the detail is back in place
    }
    // The forms differ, so the table tells them apart.
    const tagQxSActionInfo e = Event();
    EXPECT_EQ(Render(e, false, kBrief), "Template:Cards");
    EXPECT_NE(Render(e, false, kPlain), Render(e, false, kXml));
    EXPECT_NE(Render(e, false, kXml), Render(e, true, kXml));
    // The engine's names of the attribute's type and class reach the text.
    EXPECT_NE(Render(e, true, kXml).find("Microsoft Word"), std::string::npos);
    EXPECT_NE(Render(e, true, kXml).find("Document"), std::string::npos);
}

TEST_F(DlpEventText, OtherEventsAndEmptyDetailsKeepOrRenderTheirText)
{
    SetOption("DLP_EnableDetailScanResult", "yes");
    tagQxSActionInfo keyword(0, 0, "k", "rule text", 0, 0, nullptr);
    // Full XML is asked for, yet an event of another kind keeps its rule text.
    FormatDlpEventText(keyword, set, true);
    EXPECT_STREQ(keyword.pszEventText, "rule text");
    tagQxSActionInfo empty = DlpEvent(0, "d", {});
    // The override above belongs to the set, so it has no effect when no set is passed.
    FormatDlpEventText(empty, nullptr, false);
    EXPECT_STREQ(empty.pszEventText, "Template:");  // the global options: brief
    // Rendering an event without detail must not create one as a side effect.
    EXPECT_EQ(empty.m_pDlpDetail, nullptr);
}

TEST_F(DlpEventText, EveryQueryRendersTheDlpEventsAnew)
{
    auto state = State(2);
    ASSERT_TRUE(state->AddEvent(Event()));
    ASSERT_TRUE(state->AddEvent(tagQxSActionInfo(1, 1, "k", "rule text", 0, 0, nullptr)));
    const tagQxSActionInfo** events = nullptr;
    uint64_t count = 0;
    ASSERT_TRUE(state->QueryEvents(&events, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(events[0]->pszEventText, "Template:Cards");
    EXPECT_STREQ(events[1]->pszEventText, "rule text");

    SetOption("DLP_EnableDetailScanResult", "yes");
    // The same name merges into the stored event, so the count stays at 2. The text rendered by
    // the first query is now out of date, and the next query has to replace it.
    ASSERT_TRUE(state->AddEvent(DlpEvent(0, "policy:a.doc", {Template("More", {Part("q", {"x"})})})));
    ASSERT_TRUE(state->QueryEvents(&events, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(events[0]->pszEventText), Render(state->m_pSlots[0].vecEvents[0], false, kPlain));
    EXPECT_NE(std::string(events[0]->pszEventText).find("Template:Cards,More"), std::string::npos);

    // Scan mode 2 renders full XML whatever the options say.
    state->m_bScanMode2 = 1;
    ASSERT_TRUE(state->QueryEvents(&events, &count));
    EXPECT_EQ(std::string(events[0]->pszEventText), Render(state->m_pSlots[0].vecEvents[0], true, kXml));
    EXPECT_STREQ(events[1]->pszEventText, "rule text");
}

TEST_F(DlpEventText, XmlEventTextsAreWellFormed)
{
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    SetOption("DLP_EnableDetailScanResult", "yes");
    SetOption("DLP_ScanResultFormat", "xml");
    auto state = State(1);
    tagQxSActionInfo e = Event();
    // Text that XML must escape, and bytes that are not UTF-8.
    e.m_strEventName = "<a & \"b\">";
    DlpPartMatch& part = e.DlpDetail().vecTemplates[0].vecParts[0];
    part.strForensicContent = "x < y & \xff\xfe z";
    DlpSensitiveItem& item = part.vecEntities[0].mapSensitiveItems["k"];
    item.strContent = "12<34";
    item.strRuleKey = "mask";
    part.vecEntities[0].ucHasSensitiveItems = 1;
    e.DlpDetail().mapMaskRules["mask"].strMaskSymbol = "*";
    e.m_bMatchedElements = 1;
    // Only the name string was changed above, not the pointer to it. AddEvent stores a copy whose
    // pointers refer to its own strings, so the new name is the one rendered.
    ASSERT_TRUE(state->AddEvent(e));
    const std::string dir = qxtest_ScratchDir("classify_xml");
    // Both modes give XML here: 0 through the format option and 1 by overriding the options.
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        state->m_bScanMode2 = mode;
        const tagQxSActionInfo** events = nullptr;
        uint64_t count = 0;
        ASSERT_TRUE(state->QueryEvents(&events, &count));
        ASSERT_EQ(count, 1u);
        const std::string path = dir + "/event.xml";
        qxtest_WriteFile(path, events[0]->pszEventText);
        int rc = -1;
        // With --noout xmllint prints nothing for well-formed input. Its errors are folded into
        // the output, so a failure shows the parser's message in the test log.
        EXPECT_EQ(qxtest_Run("xmllint --noout " + qxtest_Quote(path) + " 2>&1", &rc), "");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(std::string(events[0]->pszEventText).find("SensitiveInfo"), std::string::npos);
    }
}

}  // namespace
