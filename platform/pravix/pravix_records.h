// The detail records the DLP policy engine fills when a template matches:
// templates, the parts they matched in, the entities, dictionaries and file
// attributes found there, and the masking rules of the templates. Strings
// are byte strings as the engine delivers them; every list keeps the
// engine's order. Copying a detail copies the whole tree.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// Where a part was found. Kinds: 0 header field, 1 body, 2 attachment,
// 3 the merged "except" entry of a multipart result.
struct DlpPartLocation {
    std::string strEntityName;
    std::string strFieldName;
    uint32_t uiPartKind = 0;

    friend bool operator<(const DlpPartLocation& a, const DlpPartLocation& b)
    {
        return std::tie(a.strEntityName, a.strFieldName, a.uiPartKind) <
               std::tie(b.strEntityName, b.strFieldName, b.uiPartKind);
    }
    friend bool operator==(const DlpPartLocation&, const DlpPartLocation&) = default;
};

inline constexpr uint32_t kDlpPartHeaderField = 0;
inline constexpr uint32_t kDlpPartBody = 1;
inline constexpr uint32_t kDlpPartAttachment = 2;
inline constexpr uint32_t kDlpPartExcept = 3;

// Bytes within the part's text; sets order by offset, then length.
struct DlpPosition {
    int64_t llOffset = 0;
    int64_t llLength = 0;

    friend auto operator<=>(const DlpPosition&, const DlpPosition&) = default;
};
using DlpPositionSet = std::set<DlpPosition>;

// One occurrence that can be shown masked.
struct DlpSensitiveItem {
    int64_t llOffset = 0;  // within the scanned text
    int64_t llLength = 0;
    std::string strRuleKey;  // key into DlpMatchDetail::mapMaskRules
    std::string strContent;  // the matched text
};
using DlpSensitiveItemMap = std::map<std::string, DlpSensitiveItem>;

struct DlpMaskRule {
    uint16_t usMaskMode = 0;  // 0 mask the edge first, 1 keep before the edge
    uint16_t usEdgeCount = 0;
    uint16_t usKeepCount = 0;
    std::string strMaskSymbol;
    std::string strSecond;  // carried, never read by the masking
};

struct DlpEntityMatch {
    int64_t llId = -1;
    std::string strName;
    int64_t llMatchCount = 0;
    DlpPositionSet setPositions;
    DlpSensitiveItemMap mapSensitiveItems;
    uint8_t ucHasSensitiveItems = 0;
    DlpPartLocation location;
};

struct DlpDictionaryMatch {
    int64_t llId = -1;
    std::string strName;
    int64_t llKeywordCount = 0;
    std::vector<DlpPositionSet> vecKeywordPositions;        // one per keyword
    std::vector<DlpSensitiveItemMap> vecKeywordItems;      // one per keyword
    uint8_t ucHasSensitiveItems = 0;
    DlpPartLocation location;
};

struct DlpFileAttributeMatch {
    int64_t llId = -1;
    std::string strName;       // the file name matched
    uint32_t uiFileType = 0;   // engine numbering
    uint32_t uiFileClass = 0;  // engine numbering
    int64_t llFileSize = 0;
    DlpPartLocation location;
};

// What one template matched in one part.
struct DlpPartMatch {
    int64_t llId = -1;
    std::string strName;
    std::vector<DlpEntityMatch> vecEntities;
    std::vector<DlpDictionaryMatch> vecDictionaries;
    std::vector<DlpFileAttributeMatch> vecFileAttributes;
    std::string strForensicContent;  // the part's forensic window text
    int32_t iForensicPosition = 0;
    int32_t iForensicLength = 0;
};

struct DlpTemplateMatch {
    int64_t llId = -1;  // negative: unset
    std::string strName;
    std::vector<DlpPartMatch> vecParts;
};

struct DlpMatchDetail {
    std::vector<DlpTemplateMatch> vecTemplates;
    DlpPartLocation location;
    uint8_t ucMatchedElements = 0;
    std::map<std::string, DlpMaskRule> mapMaskRules;
};
