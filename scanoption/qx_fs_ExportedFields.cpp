/*
 * Gathers the header-field names that filters ask for and turns them into per-filter byte maps.
 * Names flow upwards from entry to list to scan part, then through a collector for each kind of
 * filter, which qx_fs_CollectFilterFields picks by option type. InitializeExportedFieldVect merges
 * the results into two lists, one for keyword and spam filters and one for DLP filters, then has
 * the maps over the first list built. Map bytes go by list position, so that list must be complete
 * before a map is built and must keep its order afterwards. InitializeScanFlag separately sums up
 * the holders' scan needs.
 */
#include "scanoption/qx_fs_ExportedFields.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "expr/qx_fs_Alloc.h"
#include "scanoption/qx_fs_ScanOption.h"

namespace {

// Works in place on the bytes A to Z, so 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'; digits,
// punctuation and the bytes of multi-byte characters stay as they are.
void LowerAscii(char* text)
{
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
}

bool Contains(const std::vector<cString>& names, const char* name)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const cString& n) { return std::strcmp(n.data, name) == 0; });
}

// Appends the names not yet in to.
void Merge(std::vector<cString>& to, const std::vector<cString>& from)
{
    for (const cString& name : from)
        if (!Contains(to, name.data))
            to.push_back(name);
}

// Comes before the static_casts of pFilterStruc: such a cast checks nothing at run time, so the
// kind read from the record must first agree with the holder's option type.
bool HasRecordOfItsType(const tagQxSFilterOption* holder)
{
    return holder && holder->pFilterStruc &&
           qx_fs_GetRecordKind(holder->pFilterStruc) == qx_fs_KindOfOptionType(holder->eOptionType);
}

// The result points into the holder's record and lasts only as long as it does. Null covers a null
// holder, a record of another kind and a type that is not DLP.
tagQxSScanPart* DlpScanPart(tagQxSFilterOption* holder)
{
    if (!HasRecordOfItsType(holder))
        return nullptr;
    switch (holder->eOptionType) {
    case QX_FS_OPTION_DLP:
        return &static_cast<tagQxSDLPFilter*>(holder->pFilterStruc)->fScanPart;
    case QX_FS_OPTION_DLP2:
        return &static_cast<tagQxSDLPFilter2*>(holder->pFilterStruc)->fScanPart;
    case QX_FS_OPTION_DLP3:
        return &static_cast<tagQxSDLPFilter3*>(holder->pFilterStruc)->fScanPart;
    default:
        return nullptr;
    }
}

bool IsKeywordType(uint32_t type)
{
    return type == QX_FS_OPTION_RIVAZIDI || type == QX_FS_OPTION_ATTACHMENT || type == QX_FS_OPTION_CONTENT;
}

bool IsDlpType(uint32_t type)
{
    return type == QX_FS_OPTION_DLP || type == QX_FS_OPTION_DLP2 || type == QX_FS_OPTION_DLP3;
}

// Runs a collection into an emptied out, emptying it again on failure; the
// string and list classes' memory failures count as failures.
template <class Collect>
bool Collecting(std::vector<cString>& out, Collect collect)
{
    bool ok = false;
    // Other exception types are not caught here and pass on to the caller.
    try {
        out.clear();
        ok = collect();
    } catch (const CQxError&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        out.clear();
    return ok;
}

// The names of a standard, attachment or content filter (no names for
// other kinds), appended.
bool CollectKeywordFilter(tagQxSFilterOption* holder, std::vector<cString>& out)
{
    if (!holder)
        return false;
    // Other kinds succeed before their record is looked at, so a size filter among a spam filter's
    // imports adds nothing and does not fail the whole collection.
    if (!IsKeywordType(holder->eOptionType))
        return true;
    if (!HasRecordOfItsType(holder))
        return false;
    // The collectors below empty their output first, so they get a list of their own; given out
    // directly, they would wipe the names already in it.
    std::vector<cString> own;
    bool ok = false;
    switch (holder->eOptionType) {
    case QX_FS_OPTION_RIVAZIDI:
        ok = qx_fs_CollectRivazidiFields(static_cast<tagQxSRivazidiFilter*>(holder->pFilterStruc), own);
        break;
    case QX_FS_OPTION_ATTACHMENT:
        ok = qx_fs_CollectAttachmentFields(static_cast<tagQxSAttachmentFilter*>(holder->pFilterStruc), own);
        break;
    default:
        ok = qx_fs_CollectContentFields(static_cast<tagQxSContentFilter*>(holder->pFilterStruc), own);
        break;
    }
    if (ok)
        out.insert(out.end(), own.begin(), own.end());
    return ok;
}

}  // namespace

// With szVecName "Content-Type", the sub-names "Name" and "", and bEnableVecName set, out gains
// "content-type" and "content-type/name"; with the flag clear, only the second. A negative count
// acts like 0, because the loop does not run.
bool qx_fs_CollectFieldEntry(tagQxSNameEntry& entry, std::vector<cString>& out)
{
    if (!entry.szVecName || (!entry.items && entry.count > 0))
        return false;
    cString name(entry.szVecName);
    name.MakeLower();
    if (entry.bEnableVecName)
        out.push_back(name);
    for (int32_t i = 0; i < entry.count; ++i) {
        char* sub = entry.items[i];
        // Null and empty sub-names are skipped rather than treated as malformed; an empty one
        // would otherwise be listed as a name ending in a bare slash.
        if (!sub || !*sub)
            continue;
        LowerAscii(sub);
        out.push_back(name + "/" + sub);
    }
    return true;
}

bool qx_fs_CollectFieldList(tagQxSFieldList& list, std::vector<cString>& out)
{
    if (list.count <= 0)
        return true;  // an empty list may have no entry array
    if (!list.entries)
        return false;
    // A malformed entry ends the walk but leaves the names of earlier entries in out; the
    // filter-level collectors drop them through Collecting.
    for (int32_t i = 0; i < list.count; ++i)
        if (!qx_fs_CollectFieldEntry(list.entries[i], out))
            return false;
    return true;
}

bool qx_fs_CollectScanPartFields(tagQxSScanPart& part, std::vector<cString>& out)
{
    // Only the exact value 1 switches a list on. A list that is switched off is not looked at, so
    // a malformed one does not fail the scan part.
    if (part.bScanHeader == 1 && !qx_fs_CollectFieldList(part.f_map_strExportedFields, out))
        return false;
    return part.bScanAttachHeadInfo != 1 || qx_fs_CollectFieldList(part.f_map_strAttachFields, out);
}

bool qx_fs_CollectAttachmentFields(tagQxSAttachmentFilter* record, std::vector<cString>& out)
{
    return Collecting(out, [&] { return record && qx_fs_CollectScanPartFields(record->fLexAnalysis.fScanPart, out); });
}

bool qx_fs_CollectContentFields(tagQxSContentFilter* record, std::vector<cString>& out)
{
    return Collecting(out, [&] { return record && qx_fs_CollectScanPartFields(record->fLexAnalysis.fScanPart, out); });
}

// A name asked for in both the subject and the attachment analysis appears twice here; repeats go
// later, in Merge.
bool qx_fs_CollectRivazidiFields(tagQxSRivazidiFilter* record, std::vector<cString>& out)
{
    return Collecting(out, [&] {
        return record && qx_fs_CollectScanPartFields(record->fSubjectAnalysis.fScanPart, out) &&
               qx_fs_CollectScanPartFields(record->fAttachAnalysis.fScanPart, out);
    });
}

bool qx_fs_CollectDlpFields(tagQxSFilterOption* holder, std::vector<cString>& out)
{
    return Collecting(out, [&] {
        // A holder without a DLP scan part counts as a failure, not as a filter without names.
        tagQxSScanPart* part = DlpScanPart(holder);
        return part && qx_fs_CollectScanPartFields(*part, out);
    });
}

bool qx_fs_CollectSpamFields(tagQxSSpamFilter* record, std::vector<cString>& out)
{
    return Collecting(out, [&] {
        if (!record || (record->iImportedFilterCount > 0 && !record->pImportedFilters))
            return false;
        std::vector<cString> one;
        for (int32_t i = 0; i < record->iImportedFilterCount; ++i) {
            // CollectKeywordFilter appends, so without this the names of earlier imports would
            // pile up in the list and be compared again.
            one.clear();
            if (!CollectKeywordFilter(record->pImportedFilters[i], one))
                return false;
            // Imports giving "subject", "from" and then "from", "to" leave out as "subject",
            // "from", "to".
            Merge(out, one);
        }
        return true;
    });
}

bool qx_fs_CollectFilterFields(tagQxSFilterOption* holder, std::vector<cString>& out)
{
    if (holder && holder->eOptionType == QX_FS_OPTION_SPAM)
        return HasRecordOfItsType(holder) &&
               qx_fs_CollectSpamFields(static_cast<tagQxSSpamFilter*>(holder->pFilterStruc), out);
    if (holder && IsDlpType(holder->eOptionType))
        return qx_fs_CollectDlpFields(holder, out);
    // A null holder also ends up here and fails in CollectKeywordFilter, with out emptied.
    return Collecting(out, [&] { return CollectKeywordFilter(holder, out); });
}

// For exported fields "subject", "from", "to" and a filter that exports just "from", the map is 0,
// 1, 0 and its length 3.
bool qx_fs_BuildExportedFieldFlags(tagQxSFilterOption* holder, const std::vector<cString>& exportedFields)
{
    if (!holder)
        return false;
    // The old map goes before anything can fail, so a failed rebuild leaves null and length 0
    // rather than a map over an outdated list.
    std::free(holder->m_vec_bScanHeaderField);
    holder->m_vec_bScanHeaderField = nullptr;
    holder->m_uiScanHeaderFieldLength = 0;
    if (exportedFields.empty())
        return true;
    switch (holder->eOptionType) {
    case QX_FS_OPTION_SIZE:
    case QX_FS_OPTION_DLP:
    case QX_FS_OPTION_DLP2:
    case QX_FS_OPTION_DLP3:
        return true;
    case QX_FS_OPTION_SPAM: {
        if (!HasRecordOfItsType(holder))
            return false;
        const auto* spam = static_cast<const tagQxSSpamFilter*>(holder->pFilterStruc);
        if (spam->iImportedFilterCount <= 0)
            return true;
        if (!spam->pImportedFilters)
            return false;
        // Each import gets its map over the same full list, so positions mean the same in all of
        // them. A failure stops here, and imports already done keep their new maps.
        for (int32_t i = 0; i < spam->iImportedFilterCount; ++i)
            if (!qx_fs_BuildExportedFieldFlags(spam->pImportedFilters[i], exportedFields))
                return false;
        return true;
    }
    case QX_FS_OPTION_RIVAZIDI:
    case QX_FS_OPTION_ATTACHMENT:
    case QX_FS_OPTION_CONTENT:
        break;
    default:
        return false;
    }
    std::vector<cString> own;
    if (!qx_fs_CollectFilterFields(holder, own))
        return false;
    if (own.empty())
        return true;
    auto* map = static_cast<uint8_t*>(qx_fs_Calloc(exportedFields.size(), 1));
    if (!map)
        return false;
    for (size_t i = 0; i < exportedFields.size(); ++i)
        map[i] = Contains(own, exportedFields[i].data) ? 1 : 0;
    // Pointer and length are set together, after the map is filled; the holder then owns the map,
    // which the next rebuild frees.
    holder->m_vec_bScanHeaderField = map;
    holder->m_uiScanHeaderFieldLength = static_cast<uint32_t>(exportedFields.size());
    return true;
}

bool CQxSScanOption::InitializeExportedFieldVect()
{
    QX_LOG(QX_LOG_TRACE, "InitializeExportedFieldVect");
    bool ok = true;
    try {
        m_vecExportedFields.clear();
        m_vecDlpFields.clear();
        m_bExportsContentTypeName = 0;
        std::vector<cString> names;
        for (uint32_t f = 0; ok && f < m_vecFilterOption.GetCount(); ++f) {
            tagQxSFilterOption* holder = m_vecFilterOption.GetAt(f);
            if (!holder) {
                ok = false;
                break;
            }
            const bool keyword = holder->eOptionType == QX_FS_OPTION_SPAM || IsKeywordType(holder->eOptionType);
            const bool dlp = IsDlpType(holder->eOptionType);
            if (!keyword && !dlp)
                continue;
            // Empties names before filling it, which is why one vector can serve all filters.
            ok = qx_fs_CollectFilterFields(holder, names);
            if (ok)
                Merge(keyword ? m_vecExportedFields : m_vecDlpFields, names);
        }
    } catch (const CQxError&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        m_vecExportedFields.clear();
        m_vecDlpFields.clear();
        return false;
    }
    m_bExportsContentTypeName = Contains(m_vecExportedFields, "content-type/name") ? 1 : 0;
    // Has to follow the loop: a map built earlier would be too short for names that later filters
    // add.
    return InitializeFilterFieldFlags();
}

bool CQxSScanOption::InitializeFilterFieldFlags()
{
    // A filter left without a map would silently skip its header rules, so
    // a failure here fails the preparation.
    for (uint32_t f = 0; f < m_vecFilterOption.GetCount(); ++f)
        if (!qx_fs_BuildExportedFieldFlags(m_vecFilterOption.GetAt(f), m_vecExportedFields))
            return false;
    return true;
}

// Flags are or-ed and the largest need size wins: holders with flags 0x1 and 0x4 and sizes 4096
// and 1024 give 0x5 and 4096. The fields reset here can therefore be summed up again on a repeated
// Prepare.
bool CQxSScanOption::InitializeScanFlag()
{
    m_uiScanFlags = 0;
    m_bNeedWholeMessage = 0;
    m_ullNeedSize = 0;
    m_bNeedAttachContent = 0;
    for (uint32_t f = 0; f < m_vecFilterOption.GetCount(); ++f) {
        tagQxSFilterOption* holder = m_vecFilterOption.GetAt(f);
        if (!holder)
            return false;
        m_uiScanFlags |= holder->uiScanFlags;
        if (holder->bNeedWholeMessage)
            m_bNeedWholeMessage = 1;
        m_ullNeedSize = std::max(m_ullNeedSize, holder->ullNeedSize);
        if (holder->bNeedAttachContent)
            m_bNeedAttachContent = 1;
        // A DLP holder whose record does not match its type yields null and sets no DLP flag,
        // without failing this step.
        if (const tagQxSScanPart* part = IsDlpType(holder->eOptionType) ? DlpScanPart(holder) : nullptr) {
            if (part->bScanBody)
                m_bDlpScansBody = 1;
            if (part->bScanAttachment)
                m_bDlpScansAttachment = 1;
        }
    }
    return true;
}
