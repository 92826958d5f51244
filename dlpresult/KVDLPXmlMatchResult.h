// A DLP event's match result and its renderings: the XML form, the one-line
// brief text and the detailed plain text, with the masking of sensitive
// content the XML form shows. The renderings read only the result.
#pragma once

#include <cstdint>
#include <string>

#include "int_common/src/kvxsdrdom.h"
#include "platform/pravix/pravix_records.h"

namespace kvdlpxmlresult {

// "%lld".
std::string FormatInt64(int64_t value);
// The word followed by ":".
std::string MakeLabel(const std::string& word);
// Byte length of the UTF-8 character that starts with leadByte: 0 for NUL,
// -1 for a continuation byte; F8-FF count as 4, C0 and C1 as 2.
int GetUtf8CharLength(char leadByte);

// The engine's name of a file type or class code; "" when it has none.
using DlpCodeNameFunction = std::string (*)(uint32_t code);

// "SensitiveInfo" elements written per result at most.
inline constexpr uint32_t kMaxDeliveredSensitiveItems = 1000;

class _KVDLPXmlMatchResult : public kvxsdrdom::_KVXsdrSerializable {
public:
    _KVDLPXmlMatchResult() = default;

    // Root "Event"; always true.
    bool serializeToDOM(kvxsdrdom::XsdrDomNode& root) const override;
    // Nothing is read back.
    bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& root) override;

    // Both replace out and return it. Lines end in CR LF.
    std::string& FormatBriefText(std::string& out) const;
    std::string& FormatMatchResultText(std::string& out) const;

    // Masks sensitive by UTF-8 characters: mode 0 masks edgeCount
    // characters, keeps keepCount and masks the rest; mode 1 the same from
    // the end. The text ends at a NUL and loses a cut last character;
    // outOriginal gets what is left. 0, or -1 with both outputs untouched.
    // second is not read.
    static int maskingSensiCont(uint16_t maskMode, uint16_t edgeCount, uint16_t keepCount,
                                const std::string& maskSymbol, const std::string& second,
                                const std::string& sensitive, std::string& outOriginal, std::string& outMasked);

    std::string m_strName;
    DlpMatchDetail m_detail;
    uint32_t m_uiForensicDataLength = 0;
    uint32_t m_uiForensicDataPosition = 0;
    std::string m_strForensicText;
    bool m_bAllForensicDetail = false;
    bool m_bMatchedElements = false;
    // File type and class names; null gives "".
    DlpCodeNameFunction m_pfnFileTypeName = nullptr;
    DlpCodeNameFunction m_pfnFileClassName = nullptr;
};

} // namespace kvdlpxmlresult
