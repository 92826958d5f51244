// A prepared scan option with its message state for the rule evaluation
// tests: filters composed through the holder functions, hits placed straight
// into the match lists or found by a real scan, host templates that show
// which one a text came from, and a fixed local time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "expr/QxExpTree.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxLocalClock.h"
#include "engine/QxRegExprMgr.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "rules/qx_ResultEval.h"
#include "int_common/src/QxError.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/host_locks.h"

namespace evaltest {

// The eleven host templates, each with its own marker.
struct Templates {
    std::string content = "C1<%filter_type%|%action%>{%detected%}";
    std::string attachment = "A2<%filter_type%|%action%>{%detected%}";
    std::string standard = "S3<%filter_type%|%action%>{%detected%}";
    std::string size = "Z4<%filter_type%|%action%>{%detected%}";
    std::string reserved = "R5";
    std::string messageSize = "m6(%msg_size%)";
    std::string attachmentSize = "s7(%attach_size%,%attachment%)";
    std::string attachmentCount = "n8(%attach_count%)";
    std::string fileType = "t9(%file_type%,%attachment%)";
    std::string expression = "e10(%expr%@%entity%)";
    std::string compliance = "c11(%entity%,%compliance_ids%)";
    std::string charset;  // empty: no conversion
};

// The settings fields take a writable char*, so this hands out the string's own buffer. The
// pointer holds only while the string lives and is not changed.
inline char* Text(std::string& s)
{
    return s.data();
}

// Publishes a settings copy with the templates.
inline void PublishTemplates(Templates& t)
{
    tagQxSGlobalSettingInfo settings{};
    settings.MaxDeComposeDepth = 5;
    settings.MaxFrontScanSize = 10;
    settings.MaxBackScanSize = 10;
    settings.ExtractFileSizeLimit = 10;
    // An empty charset is passed as a null pointer, not as an empty string.
    settings.NotifyCharset = t.charset.empty() ? nullptr : Text(t.charset);
    settings.NotifyContentFilter = Text(t.content);
    settings.NotifyAttachmentFilter = Text(t.attachment);
    settings.NotifyStandardFilter = Text(t.standard);
    settings.NotifySizeFilter = Text(t.size);
    settings.NotifyReserved88 = Text(t.reserved);
    settings.NotifyMessageSizeDetected = Text(t.messageSize);
    settings.NotifyAttachmentSizeDetected = Text(t.attachmentSize);
    settings.NotifyAttachmentNumDetected = Text(t.attachmentCount);
    settings.NotifyRealFileTypeDetected = Text(t.fileType);
    settings.NotifyExpressionDetected = Text(t.expression);
    settings.NotifyComplianceDetected = Text(t.compliance);
    ASSERT_TRUE(CopyGlobalSettingInfo(&settings));
}

// ---- Events ----

struct Ev {
    std::string name;
    std::string rule;
    uint32_t offset = 0;
    uint32_t length = 0;
    bool operator==(const Ev& o) const
    {
        return name == o.name && rule == o.rule && offset == o.offset && length == o.length;
    }
};

// GoogleTest finds this by its name and argument type, and uses it to show events in failure
// messages.
inline void PrintTo(const Ev& e, std::ostream* os)
{
    *os << "{" << e.name << ", " << e.rule << ", " << e.offset << ", " << e.length << "}";
}

inline std::vector<Ev> EventsOf(const CClassifyInfo* info, uint32_t slot)
{
    std::vector<Ev> out;
    // A missing message state or a slot past the end gives an empty list, so a test sees a plain
    // mismatch and not a crash.
    if (!info || static_cast<int32_t>(slot) >= info->m_iSlotCount)
        return out;
    for (const tagQxSActionInfo& e : info->m_pSlots[slot].vecEvents)
        out.push_back({e.m_strEventName.data, e.m_strEventText.data, e.uiMatchOffset, e.uiMatchLength});
    return out;
}

// The actions of a slot's events.
inline std::vector<uint32_t> EventActionsOf(const CClassifyInfo* info, uint32_t slot)
{
    std::vector<uint32_t> out;
    for (const tagQxSActionInfo& e : info->m_pSlots[slot].vecEvents)
        out.push_back(e.uiAction);
    return out;
}

inline std::string Notification(const CClassifyInfo* info, uint32_t slot)
{
    // Built from the stored length, so a zero byte inside the text does not cut it short.
    return std::string(info->m_pSlots[slot].strNotification.data, info->m_pSlots[slot].strNotification.length);
}

inline std::vector<std::string> EventTexts(const CClassifyInfo* info)
{
    std::vector<std::string> out;
    for (const cString& t : info->m_vecMatchedText)
        out.emplace_back(t.data, t.length);
    return out;
}

// ---- Fixed local time ----

inline struct tm& FixedTime()
{
    // The clock hook is a plain function pointer and cannot carry a value, so the time lives in
    // this one static that SetLocalTime writes and FixedClock reads.
    static struct tm fixed {};
    return fixed;
}

inline bool FixedClock(struct tm* out)
{
    *out = FixedTime();
    return true;
}

// Stands for a clock that cannot tell the time: it returns false and leaves the output untouched.
// A test installs it itself.
inline bool BrokenClock(struct tm*)
{
    return false;
}

// Weekday 0 = Sunday.
inline void SetLocalTime(int weekday, int hour, int minute = 0)
{
    struct tm t {};
    t.tm_year = 124;
    t.tm_mday = 1 + weekday;  // 2024-01-01 was a Monday
    t.tm_wday = weekday;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Each later call replaces the stored time, so a test can move the clock between two
    // evaluations.
    FixedTime() = t;
    qx_SetLocalClock(FixedClock);
}

// The schedule text of one hour of one weekday, as the host writes it.
inline std::string OneHour(int weekday, int hour)
{
    // Ordered as tm_wday counts, so the weekday must be 0 to 6. OneHour(1, 11) gives "MON:11", the
    // hour that holds the 11:30 set by SetUp; hours are not padded.
    static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    return std::string(days[weekday]) + ":" + std::to_string(hour);
}

// ---- Filters ----

struct Expr {
    std::string text;
    uint32_t weight = 1;
    bool caseSensitive = false;
};

// Scan flags: 1 body, 2 Subject, 0x80000000 the fields of otherPart;
// attachmentParts: 1 attachment content, 2 attachment header information.
inline tagQxSFilterOption* ContentFilter(const std::vector<Expr>& exprs, uint32_t scanFlags = 1,
                                         uint32_t threshold = 1, uint32_t nearness = 5, uint32_t occurrence = 1,
                                         const char* otherPart = "", uint32_t attachmentParts = 0,
                                         signed char strip = 0, const char* separator = "")
{
    // The parameters point into the strings of exprs, which must therefore stay alive until the
    // compose call returns. The loop takes each entry by reference for the same reason: a copy
    // would be gone after its turn.
    std::vector<tagQxExpParm> parms;
    for (const Expr& e : exprs)
        parms.push_back({static_cast<int8_t>(e.caseSensitive), 1, 0, e.weight, const_cast<char*>(e.text.c_str())});
    // No expressions are passed as a count of 0 with a null pointer.
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.empty() ? nullptr : parms.data()};
    return qx_fs_ComposeContentFilterOption("utf-8", "content", scanFlags, otherPart, attachmentParts, separator,
                                            &list, nearness, occurrence, threshold, strip);
}

// A spam filter whose imported holders are the given ones (taken over), as
// an import would leave them.
inline tagQxSFilterOption* SpamFilter(const std::vector<tagQxSFilterOption*>& imported)
{
    // A content holder with one dummy expression serves as the shell. Its inner record is then
    // swapped for a spam record, while the holder and its UUID stay.
    tagQxSFilterOption* holder = ContentFilter({{"placeholder"}});
    // On this path the imported holders have not been touched and still belong to the caller.
    if (!holder)
        return nullptr;
    // Released while the pointer is still at hand, as the holder gets the new record below.
    qx_fs_FreeContentFilterStruc(static_cast<tagQxSContentFilter*>(holder->pFilterStruc));
    // Zeroed, so the fields not set here start as 0 or null.
    auto* record = static_cast<tagQxSSpamFilter*>(std::calloc(1, sizeof(tagQxSSpamFilter)));
    record->fBasicInfo.strSignature = strdup("Qdrx");
    record->fBasicInfo.eFilterType = QX_FS_KIND_SPAM;
    record->fBasicInfo.eUUID = holder->fUUID;
    record->strImportPath = strdup("");
    record->pImportedFilters =
        static_cast<tagQxSFilterOption**>(std::malloc(imported.size() * sizeof(tagQxSFilterOption*)));
    std::copy(imported.begin(), imported.end(), record->pImportedFilters);
    record->iImportedFilterCount = static_cast<int32_t>(imported.size());
    holder->pFilterStruc = record;
    holder->eOptionType = QX_FS_OPTION_SPAM;
    // Called last because it is handed the finished record with its imported list, and the
    // holder's scan fields still date from the dummy content filter.
    FillSpamScanSummary(record, &holder->uiScanFlags, &holder->bNeedWholeMessage, &holder->ullNeedSize,
                        &holder->bNeedAttachContent);
    return holder;
}

inline tagQxData* Wrap(tagQxSFilterOption* holder)
{
    // Points at the holder itself, not at a copy, so the pointer a test keeps is the object the
    // scan option works on.
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    record->mType = 2;
    record->mpData = holder;
    return record;
}

// The record of a holder, typed.
template <class Record>
Record* RecordOf(const tagQxSFilterOption* holder)
{
    // The cast is unchecked: Record must fit the holder's eOptionType.
    return static_cast<Record*>(holder->pFilterStruc);
}

// The phrase node that carries the pattern of a word of a tree: the word's
// leaf or the sequence, wild or occurrence node above it.
inline const QxExpTreeNode* PhraseOf(const QxExpTree* tree, const char* word)
{
    // Only the first word node with exactly this text counts; the comparison minds case, and later
    // nodes with the same word are not looked at.
    for (uint32_t i = 0; i < tree->count; ++i) {
        const QxExpTreeNode* node = &tree->nodes[i];
        if (node->kind != QX_EXP_WORD || !node->text || std::strcmp(node->text, word) != 0)
            continue;
        // First climb: up to the nearest node that has a pattern, or to the root if there is none.
        while (!node->pattern && node->parent != QX_EXP_NONE) {
            const QxExpTreeNode* up = &tree->nodes[node->parent];
            node = up;
        }
        // Second climb: on through sequence, wild and occurrence parents. For a word in a sequence
        // under some other kind of node, the result is the sequence.
        while (node->parent != QX_EXP_NONE) {
            const uint16_t kind = tree->nodes[node->parent].kind;
            if (kind != QX_EXP_SEQUENCE && kind != QX_EXP_WILD && kind != QX_EXP_OCCUR)
                break;
            node = &tree->nodes[node->parent];
        }
        return node;
    }
    return nullptr;
}

// Holders taken over by the scan option, its preparation, the message
// state over a fresh scan section.
class Message {
public:
    Message() : option(new CQxSScanOption("opt", "utf-8")) {}
    ~Message()
    {
        // The message state was built over the scan option, so it goes first.
        delete info;
        delete option;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    tagQxSFilterOption* Add(tagQxSFilterOption* holder)
    {
        EXPECT_NE(holder, nullptr);
        EXPECT_TRUE(option->AddFilter(Wrap(holder)));
        // The position here is the filter number that Tree and SetFields use, so it follows the
        // order of the Add calls.
        holders.push_back(holder);
        return holder;
    }

    // Prepares the scan option and opens the message state.
    void Open(uint32_t messageSize = 0, uint32_t attachmentCount = 0)
    {
        // Filters are added before this call. If the preparation fails, the assertion returns from
        // here and no message state is opened.
        ASSERT_EQ(option->Prepare(), QX_RESULT_OK);
        OpenAgain(messageSize, attachmentCount);
    }

    // A new message over the same prepared scan option.
    void OpenAgain(uint32_t messageSize = 0, uint32_t attachmentCount = 0)
    {
        // On the first message info is null and the delete does nothing, so Open can share this
        // path.
        delete info;
        tagQxSGlobalMsgInfo message{messageSize, attachmentCount};
        QxScanSection* section = createScanSection(option->m_pQxScanOption);
        ASSERT_NE(section, nullptr);
        info = new CClassifyInfo(&message, option->m_vecFilterOption.GetCount(), option, section);
        ASSERT_NE(info, nullptr);
        // A default entity, so that a test names one only when it needs another. Such a call comes
        // after opening, which sets this one again.
        Entity("MAILBODY");
    }

    // Exported fields and per-filter field maps, in place of what the
    // preparation derived.
    void SetFields(const std::vector<std::string>& fields, const std::vector<std::vector<uint8_t>>& maps)
    {
        // To be called after Open, whose preparation would otherwise come later than these values.
        option->m_vecExportedFields.clear();
        for (const std::string& f : fields)
            option->m_vecExportedFields.emplace_back(f.c_str());
        for (size_t i = 0; i < holders.size(); ++i) {
            // Each holder loses its old map first, so one with an empty or missing entry ends with
            // none. With three holders and maps {{1, 0}, {}}, the first gets two bytes and the
            // other two get null and length 0.
            std::free(holders[i]->m_vec_bScanHeaderField);
            holders[i]->m_vec_bScanHeaderField = nullptr;
            holders[i]->m_uiScanHeaderFieldLength = 0;
            if (i < maps.size() && !maps[i].empty()) {
                // Allocated with malloc because maps are released with free, as above on a further
                // call.
                auto* map = static_cast<uint8_t*>(std::malloc(maps[i].size()));
                std::memcpy(map, maps[i].data(), maps[i].size());
                holders[i]->m_vec_bScanHeaderField = map;
                holders[i]->m_uiScanHeaderFieldLength = static_cast<uint32_t>(maps[i].size());
            }
        }
    }

    void Entity(const char* name, uint32_t size = 0, uint32_t type = 0xFFFFFFFFu)
    {
        // The three values are set together: a call with just a name puts the size back to 0 and
        // the type back to 0xFFFFFFFF.
        info->m_strEntityName = name;
        info->m_uiEntitySize = size;
        info->m_uiEntityType = type;
    }

    // Usable only once a message is open, as info is null before that.
    QxScanSection* Section() const { return info->pScanSection; }

    const QxExpTree* Tree(size_t filter, int slot = 0, uint32_t index = 0) const
    {
        const QxExpTreeSet* set = TreeSetOf(holders[filter]);
        // Null for a holder without a tree set, an empty slot or an index past the end. The filter
        // and slot numbers themselves are not checked.
        return set && set->slots[slot] && index < set->slots[slot]->count ? set->slots[slot]->trees[index] : nullptr;
    }

    uint32_t IdOf(const QxExpTree* tree, const char* word) const
    {
        const QxExpTreeNode* node = PhraseOf(tree, word);
        // This check does not stop the test; for an unknown word it records a failure and the
        // function returns 0.
        EXPECT_NE(node, nullptr) << word;
        return node ? qx_core_RegExprMgr_getPatternId(&option->m_pQxScanOption->regExprMgr, node) : 0;
    }

    // Puts a hit in front of a list, as the scan would.
    void Hit(bool header, uint32_t id, uint32_t offset, uint32_t length, uint32_t word = 0, uint32_t boundary = 3,
             int32_t headerIndex = -1, int32_t bufLen = 100, const char* text = nullptr)
    {
        QxScanSection* s = Section();
        // The id indexes the list array directly, so it is checked before the access.
        ASSERT_LT(id, s->uiListCount);
        MatchInfoList& list = (header ? s->pHeaderLists : s->pContentLists)[id];
        auto* hit = static_cast<MatchInfo*>(std::calloc(1, sizeof(MatchInfo)));
        // Content hits get -1 whatever headerIndex was passed.
        hit->iHeaderIndex = header ? headerIndex : -1;
        hit->nWordIndex = word;
        hit->nOffset = offset;
        hit->nLength = length;
        // The hit gets its own copy of the text, so the caller's string may go away.
        hit->pMatchedText = text ? strdup(text) : nullptr;
        hit->nBufLen = bufLen;
        hit->uiBoundary = boundary;
        // Hits placed later come first: after offsets 10 and 20 the list reads 20, 10. Place them
        // backwards to get them in rising order.
        hit->next = list.first;
        list.first = hit;
        ++list.count;
    }

    // A content hit of a word for each distinct pattern id that its phrase
    // has in the slot-0 trees of the filters.
    void HitEvery(const char* word, uint32_t offset, uint32_t length)
    {
        // Filters that share a pattern share its id and so its match list, and a second hit there
        // would count double. Ids 5, 5 and 7 give two hits, one in list 5 and one in list 7.
        std::vector<uint32_t> ids;
        for (size_t f = 0; f < holders.size(); ++f) {
            const QxExpTree* tree = Tree(f);
            // Asked before IdOf, which would record a test failure for a filter that lacks the
            // word.
            if (!tree || !PhraseOf(tree, word))
                continue;
            const uint32_t id = IdOf(tree, word);
            bool seen = false;
            for (uint32_t known : ids)
                seen = seen || known == id;
            if (!seen) {
                ids.push_back(id);
                Hit(false, id, offset, length);
            }
        }
    }

    CQxSScanOption* option;
    CClassifyInfo* info = nullptr;
    // Plain references for the tests; the destructor does not free them.
    std::vector<tagQxSFilterOption*> holders;

private:
    static const QxExpTreeSet* TreeSetOf(const tagQxSFilterOption* holder)
    {
        // The option type decides which record the holder carries. Other kinds, spam among them,
        // have no tree set here, so Tree gives null for them.
        switch (holder->eOptionType) {
        case QX_FS_OPTION_CONTENT: return RecordOf<tagQxSContentFilter>(holder)->pExpTreeSet;
        case QX_FS_OPTION_ATTACHMENT: return RecordOf<tagQxSAttachmentFilter>(holder)->pExpTreeSet;
        case QX_FS_OPTION_RIVAZIDI: return RecordOf<tagQxSRivazidiFilter>(holder)->pExpTreeSet;
        default: return nullptr;
        }
    }
};

// Options, host locks, templates and the clock of every rule test.
class RuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        qxtest_InstallHostLocks();
        PublishTemplates(templates);
        // Monday 11:30, the time a test starts with unless it sets another.
        SetLocalTime(1, 11, 30);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: clock, templates, options.
        qx_SetLocalClock(nullptr);
        FreeGlobalSettingInfo();
        FreeOptionVariables();
    }

    Templates templates;
};

}  // namespace evaltest
