/*
 * Runs the text of a mail part or header field through the policy engine and then has the filters
 * of one option type evaluated. Each of the three scans passes its text through ScanText and calls
 * the engine once for the whole compiled set, so a single answer serves all its filters. Versions
 * 2 and 3 get their engine and template names from PrepareScan, while the compliance scan hands
 * over id lists and reads back hit arrays in the same order. Options are looked up with the
 * section's own scan option as override.
 */
#include "dlp/DlpScan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "dlp/DlpEval.h"
#include "dlp/DlpFilterCommon.h"
#include "engine/QxCoreAlloc.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/Stopwatch.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"

namespace {

constexpr int kDefaultMaxScanSize = 0x600000;
constexpr int kDefaultMaxMaskedSize = 100;

const char* Shown(const char* text)
{
    return text ? text : "(null)";
}

// The text the engine sees: the caller's, or a blanked copy of it when
// bypass keywords are set.
class ScanText {
public:
    // Without keywords the caller's text is used in place and nothing is copied. Otherwise m_text
    // points into m_copy, so the object has to stay alive, and must not be copied, while the
    // engine reads data().
    ScanText(const char* text, uint32_t length, const QxScanOption* overrides) : m_text(text)
    {
        const char* keywords = GetOptionString("BypassKeywords", "", overrides);
        if (!keywords || !*keywords || length == 0)
            return;
        // The copy takes the full length, not the capped scan length, so that length stays valid
        // for it; blanking never shortens the text.
        m_copy.Assign(text, static_cast<int32_t>(length));
        RemoveBypassKeywords(m_copy, keywords);
        m_text = m_copy.data;
    }
    const char* data() const { return m_text; }

private:
    const char* m_text;
    cString m_copy;
};

uint32_t ScanLength(uint32_t length, const QxScanOption* overrides)
{
    const int limit = GetOptionInt("DLP_MaxScanSize", kDefaultMaxScanSize, overrides);
    // A negative limit becomes 0 before the cast; cast directly it would turn into a huge unsigned
    // number and lift the cap.
    return std::min(length, static_cast<uint32_t>(std::max(limit, 0)));
}

// What version 2 and 3 share before the scan: the section, the template
// names and the engine of the scan option; null when anything is missing.
void* PrepareScan(const CClassifyInfo* info, const QxScanOption* compiled, PravixNameSet& names)
{
    // Callers read pScanSection->pScanOption right after a non-null return, so the section is
    // checked here first.
    if (!info->pScanSection) {
        QX_LOG(QX_LOG_WARNING, "pScanSection is NULL.");
        return nullptr;
    }
    dlpscan::FillTemplateNames(compiled, names);
    if (!info->m_pScanOption) {
        QX_LOG(QX_LOG_WARNING, "pClassifyInfo->m_pScanOption is NULL.");
        return nullptr;
    }
    if (!info->m_pScanOption->PolicyEngine)
        QX_LOG(QX_LOG_WARNING, "PolicyEngine is NULL");
    return info->m_pScanOption->PolicyEngine;
}

}  // namespace

void SplitToCStringSet(const cString& source, std::set<cString, cStringLess>& out, const cString& delimiters)
{
    out.clear();
    const std::string_view text(source.data, static_cast<size_t>(source.length));
    const std::string_view cut(delimiters.data, static_cast<size_t>(delimiters.length));
    size_t from = 0;
    // The bound includes text.size(), so an empty source makes one harmless pass. A last piece
    // sets from to size + 1, which ends the loop.
    while (from <= text.size()) {
        size_t to = text.find_first_of(cut, from);
        if (to == std::string_view::npos)
            to = text.size();
        // Two delimiters in a row, or one at either end, give no piece: ";a;;b;" yields a and b.
        if (to > from) {
            cString piece;
            piece.Assign(text.data() + from, static_cast<int32_t>(to - from));
            out.insert(std::move(piece));
        }
        from = to + 1;
    }
}

void RemoveBypassKeywords(cString& text, const cString& keywords)
{
    if (text.length <= 0)
        return;
    std::set<cString, cStringLess> pieces;
    SplitToCStringSet(keywords, pieces, ";");
    // The view looks at the live buffer, so a later keyword no longer finds what an earlier one
    // blanked. With "a;b" on the lines "ab" and "b", a blanks the first line and b then hits the
    // second.
    const std::string_view view(text.data, static_cast<size_t>(text.length));
    for (const cString& piece : pieces) {
        // The text may hold NUL bytes: searched by length.
        const size_t at = view.find(std::string_view(piece.data, static_cast<size_t>(piece.length)));
        if (at == std::string_view::npos)
            continue;
        // The line feed itself stays, so the line structure survives: with keyword KEY, "x KEY y"
        // keeps "x " and gets five blanks up to the line end. Without a line feed everything to
        // the end of the text is blanked.
        size_t end = view.find('\n', at);
        if (end == std::string_view::npos)
            end = view.size();
        std::memset(text.data + at, ' ', end - at);
    }
}

int FindDlpFieldIndexInList(const char* name, const tagQxSFieldList* list)
{
    if (!name || !*name || !list || !list->entries)
        return -1;
    const size_t length = std::strlen(name);
    for (int32_t i = 0; i < list->count; ++i) {
        // Only the entry is lowered, so name must already be in lower case: "subject" finds an
        // entry "Subject", but a name of "Subject" finds nothing.
        const char* entry = list->entries[i].szVecName;
        if (!entry || std::strlen(entry) != length)
            continue;
        // Records are shared by every thread: compared lower-cased, never
        // lowered in place.
        size_t k = 0;
        for (; k < length; ++k) {
            char c = entry[k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
            if (c != name[k])
                break;
        }
        if (k == length)
            return i;
    }
    return -1;
}

int FindInt32Index(const uint32_t* values, int count, uint32_t value)
{
    for (int i = 0; values && i < count; ++i)
        if (values[i] == value)
            return i;
    return -1;
}

int FindInt64Index(const int64_t* values, int count, int64_t value)
{
    for (int i = 0; values && i < count; ++i)
        if (values[i] == value)
            return i;
    return -1;
}

void ScanDLPFilter2(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                    signed char isBody, const char* fieldName)
{
    QX_LOG(QX_LOG_TRACE, " fieldName=%s", Shown(fieldName));
    // Unlike version 3, this scan needs text; a null pointer ends it before the engine is called.
    if (!text || !info || !compiled) {
        QX_LOG(QX_LOG_WARNING, "Invalid argument");
        return;
    }
    if (info->m_bScanMode2) {
        QX_LOG(QX_LOG_WARNING, "Not support, skip this filter");
        return;
    }
    // The engine fills matched from the names offered to it, and the evaluation below reads both
    // sets.
    PravixNameSet names, matched;
    void* engine = PrepareScan(info, compiled, names);
    if (!engine)
        return;
    const QxScanOption* overrides = info->pScanSection->pScanOption;
    // Only the engine call is capped; ScanText still gets the full length, so keywords are blanked
    // over the whole text.
    const uint32_t scanLength = ScanLength(length, overrides);
    const ScanText scanned(text, length, overrides);
    const bool strict = GetOptionBool("EnableStrictMatchOnSourceCodeDict", false, overrides);
    Pravix::ScanMemory2(engine, scanned.data(), scanLength, names, matched, info->m_pForensicBuffer,
                        info->ForensicDataLimit(), strict);
    dlpscan::EndForensicBuffer(info);
    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        // The index i counts all filters of the set, not just those of version 2, because
        // MarkFired uses it to address the result row and section action.
        const auto* record = static_cast<const tagQxSDLPFilter2*>(dlpscan::RecordOfType(compiled, i, QX_FS_OPTION_DLP2));
        if (record && dlpscan::TakesPart(record->fScanPart, isBody, fieldName) &&
            EvalDLPFilter2(info, record, i, isBody, names, matched) >= 1)
            dlpscan::MarkFired(info, i, record->uiAction);
    }
}

void ScanDLPFilter3(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                    signed char isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize)
{
    QX_LOG(QX_LOG_TRACE, " fieldName=%s", Shown(fieldName));
    if (!info || !compiled) {
        QX_LOG(QX_LOG_WARNING, "Invalid argument");
        return;
    }
    // Text may be null here, for scans that go by class, type, size and name alone; it then counts
    // as length 0.
    PravixNameSet names, matched;
    void* engine = PrepareScan(info, compiled, names);
    if (!engine)
        return;
    const QxScanOption* overrides = info->pScanSection->pScanOption;
    const uint32_t scanLength = text ? ScanLength(length, overrides) : 0;
    DlpMatchDetail detail;
    const uint32_t maxForensic = info->ForensicDataLimit();
    // Goes in as the buffer limit and is passed by address together with the position, so the
    // engine can report which window of the text it stored.
    uint32_t forensicLength = maxForensic;
    uint32_t forensicPosition = 0;
    const int maxMasked = GetOptionInt("DLP_MaxMaskedContentSize", kDefaultMaxMaskedSize, overrides);
    QX_LOG(QX_LOG_DETAIL, "filename is %s", info->m_strFileName.data);
    const ScanText scanned(text, text ? length : 0, overrides);

    DlpPartLocation location;
    location.strEntityName.assign(info->m_strEntityName.data, static_cast<size_t>(info->m_strEntityName.length));
    if (fieldName)
        location.strFieldName = fieldName;
    // A field name wins over isBody, so a header field is never labelled as a body or attachment.
    location.uiPartKind = fieldName ? kDlpPartHeaderField : isBody ? kDlpPartBody : kDlpPartAttachment;
    // A class of -1 marks a scan without file data, and the name is withheld along with it.
    const std::string fileName =
        fileClass == -1 ? std::string()
                        : std::string(info->m_strFileName.data, static_cast<size_t>(info->m_strFileName.length));
    Pravix::ScanMemory3(engine, scanned.data(), scanLength, names, matched, detail, &forensicLength,
                        info->m_pForensicBuffer, &forensicPosition, maxForensic, info->m_vecMultipartResult, location,
                        info->m_bScanMode2 != 0, fileClass, fileType, fileSize, fileName,
                        static_cast<uint32_t>(std::max(maxMasked, 0)));
    dlpscan::EndForensicBuffer(info);
    // Moved only after the engine call, which still takes location as an argument.
    detail.location = std::move(location);
    // In scan mode 2 the filters are not evaluated here; the engine was given m_vecMultipartResult
    // and the mode for that case.
    if (!info->m_bScanMode2)
        EvalDLPFilter3Set(info, info->pScanSection, compiled, names, matched, detail, forensicLength,
                          forensicPosition, isBody, fieldName);
}

// Collects the ids that the engine hit and this filter also names, writes them into one event, and
// decides from templates and patterns whether the filter matched. The event can therefore exist
// although the result is 0. Output arrays are read with the index of the matching input id, so
// both must come from the same scan.
int formatDLPMatchInfo(CClassifyInfo* info, const tagQxSDLPFilter* record, uint32_t index, signed char isBody,
                       const DlpComplianceInput* input, const DlpComplianceOutput* output)
{
    if (!info || !record || !info->pScanSection || !info->pScanSection->pScanOption || !input || !output)
        return -1;
    const QxScanOption* overrides = info->pScanSection->pScanOption;
    std::string templates, patterns, dictionaries;
    char number[64];
    int matchedTemplates = 0;
    for (uint32_t j = 0; output->templateMatched && input->templateIds && j < input->templateCount; ++j) {
        const uint32_t id = input->templateIds[j];
        if (output->templateMatched[j] != 1 || FindInt32Index(record->pDlpIds, record->iDlpIdCount, id) < 0)
            continue;
        std::snprintf(number, sizeof number, "%s%" PRIu32, templates.empty() ? "" : ",", id);
        templates += number;
        ++matchedTemplates;
    }
    // When true, entries below the filter's minimum are written too, though they still do not
    // count as reached. With 3 hits on id 7 and a minimum of 5, the text gets "7(3)" and reached
    // stays the same.
    const bool writeAll = GetOptionBool("DLP_PatternMatchInfoAll", true, overrides);
    // One list of ids with hit counts against the filter's ids and minimums;
    // the number of entries that reached their minimum.
    auto listText = [&](const int64_t* ids, const int* hits, uint32_t count, const int64_t* own,
                        const uint32_t* minimums, int ownCount, std::string& out) {
        int reached = 0;
        for (uint32_t j = 0; ids && hits && j < count; ++j) {
            if (hits[j] <= 0)
                continue;
            const int k = FindInt64Index(own, ownCount, ids[j]);
            if (k < 0)
                continue;
            // Both sides are widened to 64 bits, so a minimum above the int range is not taken for
            // a negative number. Without minimums, one hit is enough.
            const bool enough = !minimums || static_cast<int64_t>(hits[j]) >= static_cast<int64_t>(minimums[k]);
            reached += enough;
            if (!writeAll && !enough)
                continue;
            std::snprintf(number, sizeof number, "%s%" PRId64 "(%d)", out.empty() ? "" : ",", ids[j], hits[j]);
            out += number;
        }
        return reached;
    };
    const int matchedPatterns =
        listText(input->patternIds, output->patternHits, input->patternCount, record->pTemplateIds,
                 record->pTemplateCounts, record->iTemplateCount, patterns);
    // The return value is dropped on purpose of the rule: dictionaries appear in the event but add
    // nothing to the match counts.
    listText(input->dictionaryIds, output->dictionaryHits, input->dictionaryCount, record->pDictionaryIds,
             record->pDictionaryCounts, record->iDictionaryCount, dictionaries);
    // With nothing to report there is no event, and the filter does not match whatever its flag
    // says.
    if (templates.empty() && patterns.empty() && dictionaries.empty())
        return 0;

    const cString name = info->pScanSection->bHeaderField ? info->m_strEntityName + ":HEADER"
                                                           : dlpscan::ContentEventName(info, isBody != 0);
    // The order is fixed: BeginEvent clears the matched texts and sets the name, the event is
    // added, and EndEvent stores its text afterwards.
    dlpscan::BeginEvent(info, name);
    std::string text;
    if (!templates.empty())
        text = "Template:" + templates;
    if (!patterns.empty())
        text += (text.empty() ? "Pattern:" : "; Pattern:") + patterns;
    if (!dictionaries.empty())
        text += (text.empty() ? "Dictionary:" : "; Dictionary:") + dictionaries;
    const cString eventText(text);
    info->AddEvent(tagQxSActionInfo(0, index, name, eventText, 0, 0, nullptr));
    dlpscan::EndEvent(info, index, eventText);

    // With uiFlag set, every template and pattern the filter names must be reached; otherwise one
    // is enough. A filter with two templates of which one matched gives 0 with the flag and 1
    // without it.
    if (record->uiFlag)
        return matchedTemplates == record->iDlpIdCount && matchedPatterns == record->iTemplateCount ? 1 : 0;
    return matchedTemplates > 0 || matchedPatterns > 0 ? 1 : 0;
}

void _DLP_Compliance_Scan_And_Eval(const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                                   signed char isBody, const char* fieldName)
{
    if (!info || !text || !compiled)
        return;
    if (info->m_bScanMode2) {
        QX_LOG(QX_LOG_WARNING, "Not support, skip this filter");
        return;
    }
    // The section may be null here, but formatDLPMatchInfo then returns -1 and no filter is
    // marked.
    const QxScanOption* overrides = info->pScanSection ? info->pScanSection->pScanOption : nullptr;
    DlpComplianceInput input{};
    input.templateIds = reinterpret_cast<const uint32_t*>(compiled->piComplianceIds);
    input.templateCount = compiled->uiComplianceIdCount;
    input.patternIds = compiled->pllTemplateIds;
    input.patternMinCounts = compiled->puiTemplateCounts;
    input.patternCount = compiled->uiTemplateCount;
    input.dictionaryIds = compiled->pllDictionaryIds;
    input.dictionaryMinCounts = compiled->puiDictionaryCounts;
    input.dictionaryCount = compiled->uiDictionaryCount;
    input.strict = GetOptionBool("EnableStrictMatchOnSourceCodeDict", false, overrides) ? 1 : 0;

    // A count of 0 gives a null array without counting as a failure; only a failed allocation
    // clears ok. The zeros make an entry the engine leaves alone read as no hit.
    auto zeroed = [](uint32_t count, bool& ok) -> int* {
        if (count == 0)
            return nullptr;
        int* block = static_cast<int*>(qx_core_Calloc(count, sizeof(int)));
        ok = ok && block;
        return block;
    };
    bool ok = true;
    DlpComplianceOutput output{zeroed(input.templateCount, ok), zeroed(input.patternCount, ok),
                               zeroed(input.dictionaryCount, ok)};
    if (ok) {
        CStopwatch watch;
        watch.Start();
        {
            const ScanText scanned(text, length, overrides);
            // The whole length goes in; DLP_MaxScanSize does not apply to this scan.
            Pravix::ScanMemory(scanned.data(), length, &input, &output);
        }
        watch.Stop();
        // Added up, so the slot holds the engine time of all compliance scans made on this
        // section.
        if (info->pScanSection)
            info->pScanSection->dPerformance[2] += watch.GetElapsedSeconds();
        for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
            const auto* record =
                static_cast<const tagQxSDLPFilter*>(dlpscan::RecordOfType(compiled, i, QX_FS_OPTION_DLP));
            // Only a result of 1 marks the filter; -1 for missing arguments is treated like no
            // match.
            if (record && dlpscan::TakesPart(record->fScanPart, isBody, fieldName) &&
                formatDLPMatchInfo(info, record, i, isBody, &input, &output) >= 1)
                dlpscan::MarkFired(info, i, record->uiAction);
        }
    }
    // Outside the ok branch, so arrays that were allocated before another one failed are released
    // too; free accepts the null ones.
    std::free(output.templateMatched);
    std::free(output.patternHits);
    std::free(output.dictionaryHits);
}
