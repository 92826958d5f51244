/*
 * Matches a file's attributes, meaning its name, class, type and size, against the policy engine's
 * templates and lets the version 3 filters that scan attachments decide on the result. It first
 * settles whether the attributes count as a header field's or an attachment's, because that
 * location goes to the engine and later names the events. The section's header flag is shared
 * state that this choice both writes and reads. Time is measured only once all the checks have
 * passed.
 */
#include "dlp/DlpFAScan.h"

#include <utility>

#include "dlp/DlpEval.h"
#include "dlp/DlpFilterCommon.h"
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

void ScanDLPFA(CClassifyInfo* info, QxScanOption* compiled, const QxHeaderList& headers, const std::string& fileName,
               int fileClass, int fileType, int64_t fileSize)
{
    if (!info || !compiled) {
        QX_LOG(QX_LOG_WARNING, "Invalid argument");
        return;
    }
    // -1 in any one of the three stops the scan; 0 is let through.
    if (fileClass == -1 || fileType == -1 || fileSize == -1) {
        QX_LOG(QX_LOG_WARNING, "invalid class / type / size");
        return;
    }
    QxScanSection* section = info->pScanSection;
    if (!section) {
        QX_LOG(QX_LOG_WARNING, "pScanSection is NULL.");
        return;
    }
    PravixNameSet names, matched;
    dlpscan::FillTemplateNames(compiled, names);
    CQxSScanOption* scanOption = info->m_pScanOption;
    if (!scanOption) {
        QX_LOG(QX_LOG_WARNING, "pClassifyInfo->m_pScanOption is NULL.");
        return;
    }
    void* engine = scanOption->PolicyEngine;
    if (!engine) {
        QX_LOG(QX_LOG_WARNING, "PolicyEngine is NULL");
        return;
    }

    CStopwatch watch;
    watch.Start();
    DlpMatchDetail detail;

    // Empty unless a listed field is scanned.
    std::string fieldName;
    if (GetOptionBool("DLP_EnableComplianceScan", false, compiled)) {
        // There is no break, so the last listed header wins: with F and G both listed, in that
        // order, fieldName ends as G.
        for (const QxParsedPair& field : headers) {
            if (scanOption->FindDlpFieldIndex(field.first.data) < 0)
                continue;
            QX_LOG(QX_LOG_OUTPUT, "Scan field=%s", field.first.data);
            section->bHeaderField = 1;
            fieldName.assign(field.first.data, static_cast<size_t>(field.first.length));
        }
        // Some DLP filter scans bodies or attachments: the attributes are the
        // attachment's, not a header field's.
        if (info->m_bDlpScansBody || info->m_bDlpScansAttachment) {
            section->bHeaderField = 0;
            fieldName.clear();
        }
    }

    DlpPartLocation location;
    location.strEntityName.assign(info->m_strEntityName.data, static_cast<size_t>(info->m_strEntityName.length));
    // With the compliance option off, the flag is still as the caller left it and fieldName is
    // empty.
    if (section->bHeaderField) {
        location.uiPartKind = kDlpPartHeaderField;
        location.strFieldName = std::move(fieldName);
    } else {
        location.uiPartKind = kDlpPartAttachment;
    }

    Pravix::ScanFA(engine, names, detail, matched, fileName, info->m_vecMultipartResult, location,
                   info->m_bScanMode2 != 0, fileClass, fileType, fileSize);
    // Moved only after the engine call has used it. EvalDLPFilter3 reads the part kind and entity
    // from the detail, so this must come before the loop.
    detail.location = std::move(location);

    for (uint32_t i = 0; i < compiled->uiFilterCount; ++i) {
        const auto* record =
            static_cast<const tagQxSDLPFilter3*>(dlpscan::RecordOfType(compiled, i, QX_FS_OPTION_DLP3));
        if (!record || !record->fScanPart.bScanAttachment)
            continue;
        // No forensic data is passed, and the field name is empty, so a header field's event is
        // named with ":HEADER" and no field suffix.
        if (EvalDLPFilter3(info, record, i, names, matched, detail, std::string(), 0, 0, cString()) >= 1)
            dlpscan::MarkFired(info, i, record->uiAction);
    }

    watch.Stop();
    const double seconds = watch.GetElapsedSeconds();
    // Added to rather than assigned, so the section keeps a running total over several files.
    section->dPerformance[2] += seconds;
    QX_LOG(QX_LOG_DETAIL, "ScanDLPFA Elapsed %f (seconds)", seconds);
}
