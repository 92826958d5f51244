// Results built in code for the DLP result tests, and the helpers they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dlpresult/KVDLPXmlMatchResult.h"
#include "platform/qxdebug/qxDebug.h"

namespace dlptest {

using kvdlpxmlresult::_KVDLPXmlMatchResult;

// Our own table of the engine's names: class codes 1-6 and the fixtures'
// type codes; "" for any other code.
inline std::string typeName(uint32_t code)
{
    switch (code) {
    case 1: return "Text";
    case 2: return "PDF";
    default: return "";
    }
}

inline std::string className(uint32_t code)
{
    static const char* const names[] = {"", "Document", "Spreadsheet", "Presentation", "Archive", "Image", "Program"};
    return code < 7 ? names[code] : "";
}

inline _KVDLPXmlMatchResult newResult(const std::string& name)
{
    _KVDLPXmlMatchResult r;
    r.m_strName = name;
    r.m_pfnFileTypeName = typeName;
    r.m_pfnFileClassName = className;
    return r;
}

inline DlpPartLocation location(uint32_t kind)
{
    return DlpPartLocation{"MAILBODY", "", kind};
}

inline DlpEntityMatch entity(const std::string& name, int64_t count, std::vector<DlpPosition> positions,
                             uint32_t kind = kDlpPartBody)
{
    DlpEntityMatch e;
    e.llId = 1;
    e.strName = name;
    e.llMatchCount = count;
    e.setPositions.insert(positions.begin(), positions.end());
    e.location = location(kind);
    return e;
}

inline DlpSensitiveItem item(int64_t offset, int64_t length, const std::string& rule, const std::string& content)
{
    return DlpSensitiveItem{offset, length, rule, content};
}

inline const char kGoldenText[] = "Invoice 1 4111111111111111 and the card 5500000000000004 expires";

// One template, one part: a file attribute, entity CCN at (10,16) and
// (40,16) with both occurrences masked, forensic window (0,100).
inline _KVDLPXmlMatchResult goldenResult()
{
    _KVDLPXmlMatchResult r = newResult("report.txt");
    r.m_uiForensicDataPosition = 0;
    r.m_uiForensicDataLength = 100;
    r.m_strForensicText = kGoldenText;
    r.m_bAllForensicDetail = true;
    r.m_bMatchedElements = true;
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 7;
    t.strName = "PCI";
    DlpPartMatch& p = t.vecParts.emplace_back();
    p.llId = 1;
    p.strName = "body";
    p.strForensicContent = kGoldenText;
    p.iForensicPosition = 0;
    p.iForensicLength = 100;
    DlpFileAttributeMatch fa;
    fa.strName = "report.txt";
    fa.uiFileType = 1;
    fa.uiFileClass = 1;
    fa.llFileSize = 1234;
    fa.location = location(kDlpPartAttachment);
    p.vecFileAttributes.push_back(fa);
    DlpEntityMatch e = entity("CCN", 2, {{10, 16}, {40, 16}});
    e.ucHasSensitiveItems = 1;
    e.mapSensitiveItems["0010"] = item(10, 16, "card", "4111111111111111");
    e.mapSensitiveItems["0040"] = item(40, 16, "card", "5500000000000004");
    p.vecEntities.push_back(e);
    r.m_detail.mapMaskRules["card"] = DlpMaskRule{1, 0, 4, "#", ""};
    return r;
}

// The positions of a match as a python3 list of (offset, length); a
// dictionary's keyword by keyword.
inline std::string pythonPositions(const std::vector<const DlpPositionSet*>& sets)
{
    std::string list = "[";
    for (const DlpPositionSet* set : sets)
        for (const DlpPosition& p : *set)
            list += "(" + std::to_string(p.llOffset) + "," + std::to_string(p.llLength) + "),";
    return list + "]";
}
inline std::string pythonPositions(const DlpEntityMatch& e)
{
    return pythonPositions({&e.setPositions});
}
inline std::string pythonPositions(const DlpDictionaryMatch& d)
{
    std::vector<const DlpPositionSet*> sets;
    for (const DlpPositionSet& k : d.vecKeywordPositions)
        sets.push_back(&k);
    return pythonPositions(sets);
}

// Level-80 lines written while f runs.
template <class F>
std::vector<std::string> detailLines(F&& f)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    f();
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    std::vector<std::string> texts;
    for (const QxDebugLine& l : lines)
        if (l.level == 80)
            texts.push_back(l.text);
    return texts;
}

// The text before the " #<signature>#" every log line ends with.
inline std::string withoutSignature(const std::string& line)
{
    const size_t at = line.rfind(" #<");
    return at == std::string::npos ? line : line.substr(0, at);
}

} // namespace dlptest
