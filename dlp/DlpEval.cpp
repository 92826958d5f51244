/*
 * Turns the template names the policy engine matched into events and fire decisions for version 2
 * and 3 filters. Each evaluator intersects the matched names with the filter's own list, adds one
 * event if anything is left and then applies the scan condition. The set function runs the version
 * 3 evaluator for one scanned part; the multipart function first has the engine merge the stored
 * part results and then runs it per filter and merged location. Both mark the filter's action as
 * fired on a result of 1, while the evaluators only return their answer.
 */
#include "dlp/DlpEval.h"

#include <set>

#include "dlp/DlpFilterCommon.h"
#include "dlpresult/DlpTemplateList.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ActionInfo.h"
#include "state/ClassifyInfo.h"

namespace {

// 0x81D10008 is above 0x7FFFFFFF, so this code and the two below become negative as int32_t.
constexpr int32_t kResultInvalidArgument = static_cast<int32_t>(0x81D10008u);
constexpr int32_t kResultNoPolicyEngine = static_cast<int32_t>(0x81D11800u);
constexpr int32_t kResultMergeFailed = static_cast<int32_t>(0x81D11306u);

// The record comes as a void pointer so that both filter versions can share this test. The checks
// run left to right, so no pointer is followed before it is known to be non-null.
bool Usable(const CClassifyInfo* info, const void* record)
{
    return info && record && info->pScanSection && info->pScanSection->pScanOption;
}

PravixNameSet OwnTemplates(const char* list)
{
    // In a set, a template listed twice counts once, which keeps its size comparable with the hit
    // count.
    PravixNameSet own;
    ConvertTemplateListToSet(list ? list : "", own);
    return own;
}

// With the scan condition set, only when every distinct template of the
// filter's own list matched.
int Fires(uint32_t scanCondition, size_t hits, const PravixNameSet& own)
{
    // Own A and B with only A matched compares 1 with 2: no fire under the condition, a fire
    // without it. An empty own set would compare 0 with 0, so callers must return earlier when
    // nothing matched.
    return !scanCondition || hits == own.size() ? 1 : 0;
}

}  // namespace

int EvalDLPFilter2(CClassifyInfo* info, const tagQxSDLPFilter2* record, uint32_t index, signed char isBody,
                   const PravixNameSet&, const PravixNameSet& matched)
{
    if (!Usable(info, record))
        return -1;
    const PravixNameSet own = OwnTemplates(record->strTemplatesNeedToScan);
    size_t hits = 0;
    std::string list;
    for (const std::string& name : matched) {
        if (!own.count(name))
            continue;
        ++hits;
        if (!list.empty())
            list += ",";
        list += name;
    }
    if (hits == 0)
        return 0;
    const cString name = info->pScanSection->bHeaderField ? info->m_strEntityName + ":HEADER"
                                                           : dlpscan::ContentEventName(info, isBody != 0);
    // The event is opened before it is added and closed afterwards with the same index and text;
    // keep the three calls in this order.
    dlpscan::BeginEvent(info, name);
    const cString text("Template:" + list);
    info->AddEvent(tagQxSActionInfo(0, index, name, text, 0, 0, nullptr));
    dlpscan::EndEvent(info, index, text);
    return Fires(record->uiScanCondition, hits, own);
}

void MergeDlpDetailIntoEvent(tagQxSActionInfo& event, const DlpMatchDetail& part)
{
    // Only the rules are wanted: no copy of the whole detail.
    event.DlpDetail().mapMaskRules.insert(part.mapMaskRules.begin(), part.mapMaskRules.end());
}

int EvalDLPFilter3(CClassifyInfo* info, const tagQxSDLPFilter3* record, uint32_t index, const PravixNameSet&,
                   const PravixNameSet& matched, const DlpMatchDetail& part, const std::string& forensicText,
                   uint32_t forensicLength, uint32_t forensicPosition, const cString& fieldName)
{
    if (!Usable(info, record))
        return -1;
    const PravixNameSet own = OwnTemplates(record->strTemplatesNeedToScan);
    DlpMatchDetail found;
    found.location = part.location;
    size_t hits = 0;
    // hits counts names from matched, while found takes only this part's entries with a
    // non-negative id. When own and matched both hold A and B but the part has only A, hits is 2
    // and found lists A alone, so the filter still fires under the condition although this part
    // lacks B.
    for (const std::string& name : matched) {
        if (!own.count(name))
            continue;
        ++hits;
        for (const DlpTemplateMatch& t : part.vecTemplates)
            if (t.llId >= 0 && t.strName == name)
                found.vecTemplates.push_back(t);
    }
    // Tests found rather than hits, so a matched name without a usable entry in this part yields
    // no event.
    if (found.vecTemplates.empty())
        return 0;

    // The part the detail is of names the event: at the end of a message, the
    // merged entries are of parts scanned before the current one.
    const uint32_t kind = part.location.uiPartKind;
    cString entity;
    entity.Assign(part.location.strEntityName.data(), static_cast<int32_t>(part.location.strEntityName.size()));
    cString name;
    if (kind == kDlpPartExcept) {
        name = ":EXCEPT";
    } else if (kind == kDlpPartHeaderField) {
        // Entity E with field F gives "E:HEADER:F"; with an empty field name it stays "E:HEADER".
        name = entity + ":HEADER";
        if (fieldName.length > 0) {
            name += ":";
            name += fieldName;
        }
    } else {
        name = dlpscan::ContentEventName(info, entity, kind == kDlpPartBody);
    }
    dlpscan::BeginEvent(info, name);
    tagQxSActionInfo event(0, index, name, "", 0, 0, nullptr);
    // found is moved from here and must not be read afterwards; the return value needs only hits.
    event.DlpDetail() = std::move(found);
    event.m_strForensicText.Assign(forensicText.data(), static_cast<int32_t>(forensicText.size()));
    event.m_uiForensicLength = forensicLength;
    event.m_uiForensicPosition = forensicPosition;
    event.m_uiEventKind = kDlpEventKind;
    event.m_bMatchedElements = part.ucMatchedElements;
    // found took over only the location and the templates, so the masking rules must be brought in
    // before the event is added.
    MergeDlpDetailIntoEvent(event, part);
    info->AddEvent(event);
    dlpscan::EndEvent(info, index, "");
    return Fires(record->uiScanCondition, hits, own);
}

void EvalDLPFilter3Set(CClassifyInfo* info, QxScanSection* section, const QxScanOption* compiled,
                       const PravixNameSet& scanOptionNames, const PravixNameSet& matched, DlpMatchDetail& part,
                       uint32_t forensicLength, uint32_t forensicPosition, signed char isBody,
                       const char* fieldName)
{
    if (!info || !section || !compiled)
        return;
    const std::string forensic = dlpscan::ForensicText(info);
    const cString field = fieldName ? cString(fieldName) : cString();
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        // The index is the position in the compiled set, counting records of other types too, and
        // both the event and the fired mark use it.
        const auto* record =
            static_cast<const tagQxSDLPFilter3*>(dlpscan::RecordOfType(compiled, i, QX_FS_OPTION_DLP3));
        if (!record || !dlpscan::TakesPart(record->fScanPart, isBody, fieldName))
            continue;
        if (EvalDLPFilter3(info, record, i, scanOptionNames, matched, part, forensic, forensicLength,
                           forensicPosition, field) >= 1)
            dlpscan::MarkFired(info, i, record->uiAction);
    }
}

int32_t EvalMultipartScanResult(CClassifyInfo* info, const QxScanOption* compiled)
{
    if (!info || !compiled) {
        QX_LOG(QX_LOG_WARNING, "Invalid argument");
        return kResultInvalidArgument;
    }
    if (!info->pScanSection) {
        QX_LOG(QX_LOG_WARNING, "pScanSection is NULL.");
        return kResultInvalidArgument;
    }
    if (!info->m_pScanOption) {
        QX_LOG(QX_LOG_WARNING, "pClassifyInfo->m_pScanOption is NULL.");
        return kResultInvalidArgument;
    }
    void* engine = info->m_pScanOption->PolicyEngine;
    if (!engine) {
        QX_LOG(QX_LOG_WARNING, "PolicyEngine is NULL");
        return kResultNoPolicyEngine;
    }
    PravixNameSet names, matched;
    dlpscan::FillTemplateNames(compiled, names);
    // Goes in as the limit and is passed by address, so the events carry whatever length the merge
    // leaves here.
    uint32_t forensicLength = info->ForensicDataLimit();
    uint32_t forensicPosition = 0;
    DlpMultipartDetails merged;
    const bool ok = Pravix::ConstructMultipartScanResult(engine, merged, matched, info->m_vecMultipartResult, names,
                                                         &forensicLength, info->m_pForensicBuffer,
                                                         &forensicPosition);
    // Runs before the success test so that the buffer is ended after a failed merge as well, and
    // before the forensic text is taken.
    dlpscan::EndForensicBuffer(info);
    if (!ok) {
        info->m_vecMultipartResult.clear();
        return kResultMergeFailed;
    }
    const std::string forensic = dlpscan::ForensicText(info);
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        const auto* record =
            static_cast<const tagQxSDLPFilter3*>(dlpscan::RecordOfType(compiled, i, QX_FS_OPTION_DLP3));
        if (!record)
            continue;
        const tagQxSScanPart& scan = record->fScanPart;
        // One filter can add an event for each merged location, all judged against the same
        // message-wide matched set.
        for (const auto& [location, detail] : merged) {
            const char* field = location.strFieldName.c_str();
            cString fieldName;
            // An attachment or body without a field name needs the filter's matching scan flag.
            // Otherwise the filter must list the field, except that an except part is evaluated
            // for every version 3 filter whatever its flags.
            if (location.strFieldName.empty() && ((location.uiPartKind == kDlpPartAttachment && scan.bScanAttachment) ||
                                                  (location.uiPartKind == kDlpPartBody && scan.bScanBody)))
                fieldName = "";
            else if (dlpscan::ListsField(scan, field) || location.uiPartKind == kDlpPartExcept)
                fieldName = field;
            else
                continue;
            if (EvalDLPFilter3(info, record, i, names, matched, detail, forensic, forensicLength, forensicPosition,
                               fieldName) >= 1)
                dlpscan::MarkFired(info, i, record->uiAction);
        }
    }
    // Left in place, these part results would enter the next merge too.
    info->m_vecMultipartResult.clear();
    return QX_RESULT_OK;
}
