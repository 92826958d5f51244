// A scan option of every filter kind, an entity driver that scans and
// evaluates the way the message dispatch does, and the outcome of a message
// as plain values, for the end-to-end tests of scanning and evaluation.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "rules/EventText.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "rules/qx_ResultEval.h"
#include "int_common/src/BitArray.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/rule_eval_support.h"

namespace e2e {

struct Entity {
    bool body = true;
    QxHeaderList headers;
    std::string content;  // may hold NUL bytes
    bool hasContent = true;
    std::string name;  // attachments and members
    int layer = 0;
    uint32_t size = 0;
    uint32_t type = 0xFFFFFFFFu;
};

// Per separator pass: reset the lists, scan the exported header fields with
// their index, an attachment's name as a field without index, the content,
// then evaluate (entity flag 4 for a member of a container).
inline void ScanEntity(CClassifyInfo* info, const Entity& e)
{
    CQxSScanOption* option = info->m_pScanOption;
    QxScanSection* section = info->pScanSection;
    info->m_strEntityName = e.body ? "MAILBODY" : e.name.c_str();
    info->m_uiEntitySize = e.size;
    info->m_uiEntityType = e.type;
    info->m_bNoContent = e.hasContent ? 0 : 1;
    for (int32_t s = 0; s < option->m_iSortedSeparatorCount; ++s) {
        const auto pass = static_cast<uint32_t>(s);
        resetMatchInfoLists(section);
        for (const QxParsedPair& field : e.headers) {
            const int32_t index = option->FindExportedFieldIndex(field.first.data);
            if (index >= 0) {
                ASSERT_EQ(qx_core_ScanSection_scan(section, field.second.data,
                                                   static_cast<uint32_t>(field.second.length), 0, pass, 1, index,
                                                   false),
                          0);
            }
        }
        if (!e.body && !e.name.empty()) {
            ASSERT_EQ(qx_core_ScanSection_scan(section, e.name.data(), static_cast<uint32_t>(e.name.size()), 0, pass,
                                               1, -1, false),
                      0);
        }
        if (e.hasContent) {
            ASSERT_EQ(qx_core_ScanSection_scan(section, e.content.data(), static_cast<uint32_t>(e.content.size()), 0,
                                               pass, 0, -1, false),
                      0);
        }
        ASSERT_EQ(qx_core_ResultEval_evaluate(info, e.body ? 1 : 0, e.headers, pass, e.layer > 0 ? 4 : 0), 0);
    }
}

// ---- Outcome of a message ----

struct EventOut {
    std::string name, rule;
    uint32_t offset, length, action;
    bool operator==(const EventOut& o) const
    {
        return name == o.name && rule == o.rule && offset == o.offset && length == o.length && action == o.action;
    }
};

struct SlotOut {
    uint32_t action = 0;
    std::vector<EventOut> events;
    std::string notification;
    uint32_t matched = 0, rowAction = 0, parts = 0;
    bool operator==(const SlotOut& o) const
    {
        return action == o.action && events == o.events && notification == o.notification &&
               matched == o.matched && rowAction == o.rowAction && parts == o.parts;
    }
};

inline void PrintTo(const EventOut& e, std::ostream* os)
{
    *os << "{" << e.name << ", " << testing::PrintToString(e.rule) << ", " << e.offset << ", " << e.length
        << ", action " << e.action << "}";
}

inline void PrintTo(const SlotOut& s, std::ostream* os)
{
    *os << "{action " << s.action << ", row " << s.matched << "/" << s.rowAction << "/" << s.parts
        << ", notification " << testing::PrintToString(s.notification) << ", events";
    for (const EventOut& e : s.events) {
        *os << " ";
        PrintTo(e, os);
    }
    *os << "}";
}

// The slots after the version placeholders are filled, as the host reads them.
inline std::vector<SlotOut> Outcome(CClassifyInfo* info)
{
    ReplaceVersionPlaceholders(info);
    std::vector<SlotOut> out;
    for (int32_t i = 0; i < info->m_iSlotCount; ++i) {
        const SectionSlot& slot = info->m_pSlots[i];
        SlotOut s;
        s.action = slot.uiAction;
        for (const tagQxSActionInfo& e : slot.vecEvents)
            s.events.push_back({e.m_strEventName.data, e.m_strEventText.data, e.uiMatchOffset, e.uiMatchLength,
                                e.uiAction});
        s.notification.assign(slot.strNotification.data, slot.strNotification.length);
        const QxScanResultRow& row = info->pScanSection->pResultRows[i];
        s.matched = row.uiMatched;
        s.rowAction = row.uiAction;
        s.parts = row.uiPartsFound;
        out.push_back(s);
    }
    return out;
}

// ---- The scan option ----

constexpr uint32_t kWord = 2004;  // "MS Word"

enum Slot : uint32_t { kContent, kStandard, kByType, kException, kSize, kSpam, kDlp, kSlots };

// The default separator sets a start-up would make.
struct Separators {
    Separators()
    {
        defaults = Make(" \t\n\r,.");
        extended = Make(" \t\n\r,.;<>\"");
    }
    ~Separators()
    {
        BitArray_Free(defaults);
        BitArray_Free(extended);
    }
    static BitArray* Make(const std::string& bytes)
    {
        BitArray* set = BitArray_Create(256);
        BitArray_Set(set, 0, 1);
        for (unsigned char c : bytes)
            BitArray_Set(set, c, 1);
        return set;
    }
    BitArray* defaults;
    BitArray* extended;
};

// Content (free .NEAR. money weighing 3, .OCCUR. winner weighing 4, score
// 7), standard (subject, body, attachment name, message size), attachment
// by type and name, attachment in exception mode, size inside Monday 11:00,
// spam with an imported content and size filter, DLP.
class Policy {
public:
    Policy()
    {
        using evaltest::ContentFilter;
        m.Add(ContentFilter({{"free .NEAR. money", 3}, {".OCCUR. winner", 4}}, 1, 7, 3, 2, "", 1));
        m.Add(qx_fs_ComposeRivazidiFilterOption("utf-8", "std", 1, 4, 1000, 0, "invoice", 1, 0, "payment", 1, 0,
                                                "setup", 1));
        // 4029 is a file type whose category is MS Word.
        const int wordType = 4029;
        tagQxSFilterOption* byType =
            qx_fs_ComposeAttachmentFilterOption("utf-8", "type", 3, 1, &wordType, 1, 0, "report", 0);
        const tagQxSTypeEntry& types =
            evaltest::RecordOf<tagQxSAttachmentFilter>(byType)->fDataTypeConfig.vec_uiSubformatId;
        EXPECT_TRUE(types.count == 1 && types.items[0] == kWord);
        m.Add(byType);
        m.Add(qx_fs_ComposeAttachmentFilterOption("utf-8", "except", 0, 3, nullptr, 0, 0, "safe", 0));
        m.Add(qx_fs_ComposeSizeFilterOption("utf-8", "size", 2, "MON:11", 4, 1000, 0));
        m.Add(evaltest::SpamFilter({ContentFilter({{"lottery"}}, 1, 1, 5, 1, "", 1, 1),
                                    qx_fs_ComposeSizeFilterOption("utf-8", "count", 0, "ALLON", 4, 5, 0)}));
        m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "dlp", 0x2, "", 3, nullptr, 0, nullptr, nullptr, 0, 0));
        EXPECT_EQ(m.option->Prepare(), QX_RESULT_OK);
        QxScanOption* set = m.option->m_pQxScanOption;
        if (!set->pDefaultSeparators) {
            set->pDefaultSeparators = separators.defaults;
            set->pExtendedDefaultSeparators = separators.extended;
        }
        // Until the preparation derives them: the subject, scanned by the
        // standard filter.
        if (m.option->m_vecExportedFields.empty())
            m.SetFields({"subject"}, {{}, {1}});
    }

    // A message state of its own over the shared prepared scan option.
    CClassifyInfo* Open(uint32_t messageSize, uint32_t attachmentCount) const
    {
        tagQxSGlobalMsgInfo message{messageSize, attachmentCount};
        QxScanSection* section = createScanSection(m.option->m_pQxScanOption);
        EXPECT_NE(section, nullptr);
        return new CClassifyInfo(&message, m.option->m_vecFilterOption.GetCount(), m.option, section);
    }

    evaltest::Message m;
    Separators separators;
};

struct MessageCase {
    const char* name;
    uint32_t size;
    uint32_t attachments;
    std::vector<Entity> entities;
};

inline std::vector<MessageCase> Messages()
{
    using namespace std::string_literals;
    Entity body;
    body.headers = {{"subject", "invoice 42"}, {"from", "a@example.com"}};
    body.content = "free money for the winner, winner";

    Entity withPayment = body;
    withPayment.content = "please send the payment today";
    Entity report;
    report.body = false;
    report.name = "report.doc";
    report.content = "you won the lottery";
    report.size = 300;
    report.type = kWord;
    Entity member;
    member.body = false;
    member.name = "setup.exe";
    member.content = "binary";
    member.layer = 1;
    member.size = 6;

    Entity headersOnly;
    headersOnly.headers = {{"subject", "invoice"}};
    headersOnly.hasContent = false;

    Entity nothing;
    nothing.headers = {{"subject", "hi"}};
    nothing.content = "hello world";

    Entity nul;
    nul.headers = {{"subject", "hi"}};
    nul.content = "free\0money winner winner"s;

    return {{"body", 2000, 0, {body}},
            {"attachments", 2000, 2, {withPayment, report, member}},
            {"headers only", 2000, 0, {headersOnly}},
            {"nothing", 500, 0, {nothing}},
            {"nul", 500, 0, {nul}}};
}

// One message through the policy: its outcome.
inline std::vector<SlotOut> Run(const Policy& policy, const MessageCase& message)
{
    CClassifyInfo* info = policy.Open(message.size, message.attachments);
    std::vector<SlotOut> out;
    if (!info)
        return out;
    for (const Entity& e : message.entities)
        ScanEntity(info, e);
    out = Outcome(info);
    delete info;
    return out;
}

}  // namespace e2e
