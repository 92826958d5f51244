/*
 * Fills event templates and notification texts for a CClassifyInfo and checks the exact result. A
 * test puts templates into the global settings and parts into the message, then BuildEventText
 * adds the finished texts to m_vecMatchedText. BuildNotification joins that list when it gets no
 * detected text of its own and writes a slot, and ReplaceVersionPlaceholders works on the texts
 * already in the slots.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "rules/EventText.h"
#include "options/OptionTable.h"
#include "support/settings_snapshot.h"

namespace {

using Settings = tagQxSGlobalSettingInfo;

class EventText : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override { FreeOptionVariables(); }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const cString& t : info.m_vecMatchedText)
            out.emplace_back(t.data, size_t(t.length));
        return out;
    }

    tagQxSGlobalMsgInfo message{1000, 2};
    // Three slots: indexes 0 to 2 can be written, 3 is the first one past the end.
    CClassifyInfo info{&message, 3, nullptr, nullptr};
    scantest::SettingsSnapshot settings;
};

TEST_F(EventText, EachKindFillsItsTemplateFromTheMessageParts)
{
    settings.Set(&Settings::NotifyExpressionDetected, "Rule %expr% %entity%%CRLF%");
    settings.Set(&Settings::NotifyRealFileTypeDetected, "%attachment% is %file_type%");
    settings.Set(&Settings::NotifyMessageSizeDetected, "size %msg_size%%CRLF%%CRLF%");
    settings.Set(&Settings::NotifyAttachmentSizeDetected, "%attachment%: %attach_size%");
    settings.Set(&Settings::NotifyAttachmentNumDetected, "%attach_count% attachments");
    settings.Set(&Settings::NotifyComplianceDetected, "%entity% %compliance_ids%");
    settings.Set(&Settings::NotifyContentFilter, "not an event template");
    // Indexed by part number, and all different so that a wrong part shows in the text: 2 fills
    // %expr%, 4 %entity%, 1 %attachment%, and part 0 appears in none of the results.
    const char* parts[] = {"act", "a.zip", "x", "ZIP", "y", "5 KB", "3 KB", "4", "17"};
    for (uint32_t k = 0; k < 9; ++k)
        info.SetMessagePart(k, parts[k]);
    // Ten kinds are tried but only six texts are expected, so the other four must leave the list
    // alone.
    for (uint32_t kind : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 0u, 1u, 9u})
        BuildEventText(&info, kind);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Rule x y\n", "a.zip is ZIP", "size 5 KB\n\n", "a.zip: 3 KB",
                                                 "4 attachments", "y 17"}));
}

TEST_F(EventText, AnEmptyOrMissingTemplateAddsNothing)
{
    BuildEventText(&info, 2);
    settings.Set(&Settings::NotifyExpressionDetected, "");
    BuildEventText(&info, 2);
    settings.Set(&Settings::NotifyExpressionDetected, nullptr);
    BuildEventText(&info, 2);
    FreeGlobalSettingInfo();
    BuildEventText(&info, 2);
    BuildEventText(nullptr, 2);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(EventText, ANameHoldingItsOwnPlaceholderGoesInOnce)
{
    // The inserted name is not searched again for the same placeholder. Otherwise a%entity%b would
    // grow on every round.
    settings.Set(&Settings::NotifyExpressionDetected, "%entity%!");
    info.SetMessagePart(4, "a%entity%b");
    BuildEventText(&info, 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a%entity%b!"}));
}

TEST_F(EventText, LaterPassesRunOverNamesThatEarlierOnesInserted)
{
    settings.Set(&Settings::NotifyExpressionDetected, "%expr% in %entity%");
    // %expr% is filled before %entity%: the template first becomes "%entity% in %entity%", and the
    // next pass replaces both.
    info.SetMessagePart(2, "%entity%");
    info.SetMessagePart(4, "m:BODY");
    BuildEventText(&info, 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"m:BODY in m:BODY"}));
}

TEST_F(EventText, NotificationsTakeTheDetectedTextOrTheEventTexts)
{
    BuildNotification(&info, "found %detected% and %detected%", 1, "it", 0);
    EXPECT_EQ(info.m_pSlots[1].uiAction, 1u);
    EXPECT_STREQ(info.m_pSlots[1].strNotification.data, "found it and it");

    // An empty detected text makes the builder join the event texts, with nothing between them.
    // The final argument 1 selects action 2 and puts STRIP into part 0.
    info.m_vecMatchedText.push_back("one;");
    info.m_vecMatchedText.push_back("two");
    BuildNotification(&info, "[%detected%]", 2, "", 1);
    EXPECT_EQ(info.m_pSlots[2].uiAction, 2u);
    EXPECT_STREQ(info.m_pSlots[2].strNotification.data, "[one;two]");
    EXPECT_STREQ(info.GetMessagePart(0).data, "STRIP");
}

TEST_F(EventText, NotificationsWithoutTextTemplateOrSlotChangeNothing)
{
    info.SetSectionActionText(0, 7, "kept");
    BuildNotification(&info, "%detected%", 0, nullptr, 0);  // no event texts either
    BuildNotification(&info, nullptr, 0, "x", 0);
    BuildNotification(&info, "%detected%", 3, "x", 1);
    // As a signed index this is -1, which a check against the upper bound alone would let through.
    BuildNotification(&info, "%detected%", 0xFFFFFFFFu, "x", 1);
    EXPECT_EQ(info.m_pSlots[0].uiAction, 7u);
    EXPECT_STREQ(info.m_pSlots[0].strNotification.data, "kept");
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(info.m_pSlots[i].uiAction, 0u);
    EXPECT_EQ(info.GetMessagePart(0).length, 0);
}

TEST_F(EventText, VersionPlaceholdersOnlyInSlotsThatFired)
{
    const char* text = "%filter_version% %scan_engine_version%%CRLF%%filter_version%";
    info.SetSectionActionText(0, 1, text);
    // Action 0 marks a slot that did not fire, so its placeholders stay as they are.
    info.SetSectionActionText(1, 0, text);
    info.m_strEngineVersion = "engine 9";
    ReplaceVersionPlaceholders(&info);
    EXPECT_STREQ(info.m_pSlots[0].strNotification.data, "7.6.0.9999 engine 9\n7.6.0.9999");
    EXPECT_STREQ(info.m_pSlots[1].strNotification.data, text);

    CClassifyInfo none(&message, 0, nullptr, nullptr);
    ReplaceVersionPlaceholders(&none);
    ReplaceVersionPlaceholders(nullptr);
}

TEST_F(EventText, ANewEngineVersionStaysNotAvailableUntilSet)
{
    info.SetSectionActionText(0, 2, "%scan_engine_version%");
    ReplaceVersionPlaceholders(&info);
    EXPECT_STREQ(info.m_pSlots[0].strNotification.data, "N/A");
}

}  // namespace
