/*
 * Turns the host's templates into finished text on the per-message state. An event kind selects a
 * settings field and its placeholders, the placeholders are filled from message parts, and the
 * result is appended to m_vecMatchedText. The notification step joins that same list when its
 * caller passes no detected text. So message parts have to be set before an event text is built,
 * and event texts built before the notification.
 */
#include "rules/EventText.h"

#include <memory>

#include "state/ClassifyInfo.h"
#include "settings/GlobalVar.h"

namespace {

struct Placeholder {
    const char* name;
    uint32_t part;
};

// The pointer to member names a settings field, not a string, so one static entry works with
// whatever snapshot is current. Only the first count placeholders are read; the {nullptr, 0}
// filler is not.
struct EventTemplate {
    char* tagQxSGlobalSettingInfo::*text;
    Placeholder placeholders[2];
    int count;
};

// The templates of the event kinds and what each of them takes.
const EventTemplate* TemplateOf(uint32_t kind)
{
    static const EventTemplate kExpression{&tagQxSGlobalSettingInfo::NotifyExpressionDetected,
                                           {{"%expr%", 2}, {"%entity%", 4}}, 2};
    static const EventTemplate kFileType{&tagQxSGlobalSettingInfo::NotifyRealFileTypeDetected,
                                         {{"%file_type%", 3}, {"%attachment%", 1}}, 2};
    static const EventTemplate kMessageSize{&tagQxSGlobalSettingInfo::NotifyMessageSizeDetected,
                                            {{"%msg_size%", 5}, {nullptr, 0}}, 1};
    static const EventTemplate kAttachmentSize{&tagQxSGlobalSettingInfo::NotifyAttachmentSizeDetected,
                                               {{"%attach_size%", 6}, {"%attachment%", 1}}, 2};
    static const EventTemplate kAttachmentCount{&tagQxSGlobalSettingInfo::NotifyAttachmentNumDetected,
                                                {{"%attach_count%", 7}, {nullptr, 0}}, 1};
    static const EventTemplate kCompliance{&tagQxSGlobalSettingInfo::NotifyComplianceDetected,
                                           {{"%entity%", 4}, {"%compliance_ids%", 8}}, 2};
    switch (kind) {
    case 2:
        return &kExpression;
    case 3:
        return &kFileType;
    case 5:
        return &kMessageSize;
    case 6:
        return &kAttachmentSize;
    case 7:
        return &kAttachmentCount;
    case 8:
        return &kCompliance;
    default:
        return nullptr;
    }
}

}  // namespace

void BuildEventText(CClassifyInfo* info, uint32_t kind)
{
    if (!info)
        return;
    const EventTemplate* form = TemplateOf(kind);
    if (!form)
        return;
    // The shared pointer has to outlive source, which points into the snapshot, until the text is
    // copied.
    const std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    const char* source = settings ? (*settings).*(form->text) : nullptr;
    if (!source || !*source)
        return;
    cString text(source);
    for (int i = 0; i < form->count; ++i)
        ReplaceAllInString(text, form->placeholders[i].name, info->GetMessagePart(form->placeholders[i].part));
    // Runs after the replacements so that line breaks brought in by message parts are treated too.
    ReplaceLineBreaks(text);
    if (text.length > 0)
        info->m_vecMatchedText.push_back(std::move(text));
}

void BuildNotification(CClassifyInfo* info, const char* notificationTemplate, uint32_t sectionIndex,
                       const char* detected, uint8_t strip)
{
    if (!info)
        return;
    cString found;
    if (detected && *detected) {
        found = detected;
    } else {
        for (const cString& text : info->m_vecMatchedText)
            found += text;
    }
    if (found.length <= 0 || !notificationTemplate)
        return;
    // The sign is tested first because the cast would turn a negative count into a huge upper
    // bound.
    if (info->m_iSlotCount <= 0 || sectionIndex >= static_cast<uint32_t>(info->m_iSlotCount))
        return;
    cString notification(notificationTemplate);
    ReplaceAllInString(notification, "%detected%", found);
    if (strip) {
        info->SetMessagePart(0, "STRIP");
        info->SetSectionActionText(sectionIndex, 2, notification);
    } else {
        info->SetSectionActionText(sectionIndex, 1, notification);
    }
}
