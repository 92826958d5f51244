// The text of a DLP event, rendered from its match detail at each query.
#include <strings.h>

#include <string>
#include <utility>

#include "dlpresult/KVDLPXmlMatchResult.h"
#include "engine/QxScanOption.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "state/ActionInfo.h"

namespace {

std::string FileTypeName(uint32_t code)
{
    return Pravix::getFileTypeName(code);
}

std::string FileClassName(uint32_t code)
{
    return Pravix::getFileClassName(code);
}

// Lends the event's detail to the result for one rendering, so that it is
// not copied; it goes back however the rendering ends.
class LentDetail {
public:
    // The event and the target are held by reference, so both must outlive this object.
    LentDetail(tagQxSActionInfo& event, DlpMatchDetail& to) : m_event(event), m_to(to)
    {
        if (m_event.m_pDlpDetail)
            std::swap(*m_event.m_pDlpDetail, m_to);
    }
    // A second swap undoes the first, provided that m_pDlpDetail has not been changed in between.
    ~LentDetail()
    {
        if (m_event.m_pDlpDetail)
            std::swap(*m_event.m_pDlpDetail, m_to);
    }
    // A copy would swap once more on destruction and leave the detail in the result.
    LentDetail(const LentDetail&) = delete;
    LentDetail& operator=(const LentDetail&) = delete;

private:
    tagQxSActionInfo& m_event;
    DlpMatchDetail& m_to;
};

}  // namespace

tagQxSActionInfo& FormatDlpEventText(tagQxSActionInfo& event, const QxScanOption* overrides, bool fullXml)
{
    // Other kinds keep the text they came with.
    if (event.m_uiEventKind != kDlpEventKind)
        return event;
    kvdlpxmlresult::_KVDLPXmlMatchResult result;
    // Passing the length keeps any zero byte within the text.
    result.m_strName.assign(event.m_strEventName.data, size_t(event.m_strEventName.length));
    result.m_strForensicText.assign(event.m_strForensicText.data, size_t(event.m_strForensicText.length));
    result.m_uiForensicDataPosition = event.m_uiForensicPosition;
    result.m_uiForensicDataLength = event.m_uiForensicLength;
    result.m_bMatchedElements = event.m_bMatchedElements != 0;
    result.m_bAllForensicDetail = fullXml || GetOptionBool("DLP_EnableAllForensicDetail", false, overrides);
    result.m_pfnFileTypeName = FileTypeName;
    result.m_pfnFileClassName = FileClassName;

    // Picks one of three forms. With fullXml it is XML. Otherwise DLP_EnableDetailScanResult off
    // gives the brief text; on, it gives detailed text for the format "plain_text" in any letter
    // case and XML for any other value.
    bool xml = fullXml;
    bool detailed = fullXml;
    if (!fullXml && GetOptionBool("DLP_EnableDetailScanResult", false, overrides)) {
        detailed = true;
        xml = strcasecmp(GetOptionString("DLP_ScanResultFormat", "plain_text", overrides), "plain_text") != 0;
    }
    std::string text;
    {
        // Declared after result, so the detail goes back while result still exists, and before the
        // event's own texts are updated below.
        const LentDetail lent(event, result.m_detail);
        if (xml)
            kvxsdrdom::serializeToXml(result, text, 0);
        else if (detailed)
            result.FormatMatchResultText(text);
        else
            result.FormatBriefText(text);
    }
    event.m_strEventText = cString(std::move(text));
    event.pointAtOwnTexts();
    return event;
}
