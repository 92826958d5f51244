/*
 * Checks the brief and the plain text made from a DLP match result. Results are built in memory,
 * formatted, and compared with golden files, with literal texts or with a selection computed by
 * python3. The plain text lists the file and the template names, then attributes, entities and
 * dictionaries part by part, and last a forensic block with the hits that start inside the
 * result's window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/dlp_fixtures.h"
#include "support/qx_tool.h"

using namespace dlptest;
using kvdlpxmlresult::FormatInt64;
using kvdlpxmlresult::MakeLabel;

namespace {

const std::string kSource = QX_TEST_SOURCE_DIR;

std::string brief(const _KVDLPXmlMatchResult& r)
{
    // The old content shows that the formatter replaces the string. It must also return that same
    // string, which the address comparison checks.
    std::string out = "old";
    EXPECT_EQ(&r.FormatBriefText(out), &out);
    return out;
}

std::string plain(const _KVDLPXmlMatchResult& r)
{
    std::string out = "old";
    EXPECT_EQ(&r.FormatMatchResultText(out), &out);
    return out;
}

TEST(DlpTextHelpers, NumbersAndLabels)
{
    EXPECT_EQ(FormatInt64(0), "0");
    EXPECT_EQ(FormatInt64(-1), "-1");
    // The smallest value has no positive counterpart in 64 bits, so a formatter that simply
    // negates its input would fail here.
    EXPECT_EQ(FormatInt64(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(FormatInt64(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(MakeLabel("File"), "File:");
    EXPECT_EQ(MakeLabel(""), ":");
}

TEST(DlpTextGolden, BriefAndPlainByteEqualToFiles)
{
    const _KVDLPXmlMatchResult r = goldenResult();
    const std::string wantBrief = qxtest_ReadFile(kSource + "/dlp/golden_brief.txt");
    const std::string wantPlain = qxtest_ReadFile(kSource + "/dlp/golden_plain.txt");
    // An empty golden file would make the comparison meaningless, so the test stops here first.
    ASSERT_FALSE(wantBrief.empty());
    ASSERT_FALSE(wantPlain.empty());
    EXPECT_EQ(brief(r), wantBrief);
    const std::string text = plain(r);
    EXPECT_EQ(text, wantPlain);
    // Values follow their label's colon directly, without a blank.
    EXPECT_EQ(text.find(": "), std::string::npos);
    // Every line feed ends a CR LF pair, and the text ends with one.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_EQ(text[at - 1], '\r') << at;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

_KVDLPXmlMatchResult twoTemplates()
{
    _KVDLPXmlMatchResult r = newResult("x");
    DlpTemplateMatch a;
    a.llId = 7;
    a.strName = "A";
    a.vecParts.emplace_back().vecEntities.push_back(entity("EA", 1, {}));
    DlpTemplateMatch b;
    // B gets no id and keeps the default. Its name still appears in the Template line, but its
    // entity EB is not listed.
    b.strName = "B";
    b.vecParts.emplace_back().vecEntities.push_back(entity("EB", 2, {}));
    r.m_detail.vecTemplates = {a, b};
    return r;
}

TEST(DlpTextTemplates, NegativeIdNamedButWithoutSection)
{
    const _KVDLPXmlMatchResult r = twoTemplates();
    EXPECT_EQ(brief(r), "Template:A,B");
    EXPECT_EQ(plain(r), "File:x\r\nTemplate:A,B\r\nEntity:EA\r\nEntityCount:1\r\n");

    // Without any template the label stays, with nothing behind it.
    const _KVDLPXmlMatchResult none = newResult("n");
    EXPECT_EQ(brief(none), "Template:");
    EXPECT_EQ(plain(none), "File:n\r\nTemplate:\r\n");
}

TEST(DlpTextTemplates, ListingPerTemplate)
{
    _KVDLPXmlMatchResult r = newResult("m.zip");
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 1;
    t.strName = "T";
    auto fa = [](const std::string& name, uint32_t type, uint32_t cls, int64_t size, uint32_t kind) {
        DlpFileAttributeMatch m;
        m.strName = name;
        m.uiFileType = type;
        m.uiFileClass = cls;
        m.llFileSize = size;
        m.location = location(kind);
        return m;
    };
    auto dict = [](const std::string& name, int64_t count) {
        DlpDictionaryMatch d;
        d.strName = name;
        d.llKeywordCount = count;
        d.location = location(kDlpPartBody);
        return d;
    };
    DlpPartMatch& p1 = t.vecParts.emplace_back();
    // The except entry is left out. The other two are listed by name, but type, class and size
    // come from m.zip alone: type 77 gives an empty FileType, class 4 gives Archive, and the size
    // is 900, not 5.
    p1.vecFileAttributes = {fa("skip.doc", 1, 1, 1, kDlpPartExcept), fa("m.zip", 77, 4, 900, kDlpPartAttachment),
                            fa("b.pdf", 2, 1, 5, kDlpPartAttachment)};
    p1.vecEntities = {entity("X", 3, {})};
    p1.vecDictionaries = {dict("D", 2)};
    DlpPartMatch& p2 = t.vecParts.emplace_back();
    // m.zip was listed by the first part, so this part adds no attribute lines, although its type,
    // class and size differ.
    p2.vecFileAttributes = {fa("m.zip", 1, 1, 1, kDlpPartAttachment)};
    // X was listed by the first part; the except entry is listed in text.
    p2.vecEntities = {entity("X", 9, {}), entity("Y", 4, {}), entity("Z", 5, {}, kDlpPartExcept)};
    // D is known from the first part; its count of 8 is neither listed nor added to the 2.
    p2.vecDictionaries = {dict("D", 8)};
    DlpTemplateMatch& t2 = r.m_detail.vecTemplates.emplace_back();
    t2.llId = 2;
    t2.strName = "U";
    // Repeats are dropped within one template only, so X is listed again here with its own count
    // of 6.
    t2.vecParts.emplace_back().vecEntities = {entity("X", 6, {})};

    EXPECT_EQ(plain(r), "File:m.zip\r\n"
                        "Template:T,U\r\n"
                        "FileAttribute:m.zip,b.pdf\r\n"
                        "FileType:\r\n"
                        "FileClass:Archive\r\n"
                        "FileSize:900\r\n"
                        "Entity:X\r\n"
                        "EntityCount:3\r\n"
                        "Dictionary:D\r\n"
                        "KeywordCount:2\r\n"
                        "Entity:Y,Z\r\n"
                        "EntityCount:4,5\r\n"
                        "Entity:X\r\n"
                        "EntityCount:6\r\n");
}

// The result's window [100,150): 100 and 149 are in it, 95 and 150 are not.
_KVDLPXmlMatchResult windowResult()
{
    _KVDLPXmlMatchResult r = newResult("w");
    r.m_uiForensicDataPosition = 100;
    r.m_uiForensicDataLength = 50;
    r.m_strForensicText = "the window";
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 1;
    t.strName = "W";
    DlpPartMatch& p1 = t.vecParts.emplace_back();
    // A hit counts by its start: {95, 10} reaches into the window but begins before it and is left
    // out. {149, 60} gives offset 49 and its length is cut to 50, the window's length. Out has no
    // hit in the window, so it is missing from the forensic block but not from the entity list.
    p1.vecEntities = {entity("E", 4, {{95, 10}, {100, 8}, {149, 60}, {150, 1}}), entity("Out", 1, {{99, 1}})};
    DlpDictionaryMatch d;
    d.strName = "K";
    d.llKeywordCount = 2;
    // One inner list per keyword. The block joins them: 120 and 101 become the offsets 20 and 1,
    // in stored order and not sorted.
    d.vecKeywordPositions = {{{120, 4}, {151, 2}}, {{0, 3}, {101, 5}}};
    d.location = location(kDlpPartBody);
    p1.vecDictionaries = {d};
    DlpPartMatch& p2 = t.vecParts.emplace_back();
    // Offset 40 with length 30 runs past the window's end at 50. The length is limited by the
    // window's size, not by the room left, so 30 stays.
    p2.vecEntities = {entity("F", 1, {{140, 30}})};
    return r;
}

TEST(DlpTextForensic, WindowOfTheResult)
{
    EXPECT_EQ(plain(windowResult()), "File:w\r\n"
                                     "Template:W\r\n"
                                     "Entity:E,Out\r\n"
                                     "EntityCount:4,1\r\n"
                                     "Dictionary:K\r\n"
                                     "KeywordCount:2\r\n"
                                     "Entity:F\r\n"
                                     "EntityCount:1\r\n"
                                     "ForensicDataPosition:100\r\n"
                                     "ForensicDataLength:50\r\n"
                                     "ForensicData:the window\r\n"
                                     "ForensicEntity:E\r\n"
                                     "PositionOffset:0,49\r\n"
                                     "Length:8,50\r\n"
                                     "ForensicDictionary:K\r\n"
                                     "PositionOffset:20,1\r\n"
                                     "Length:4,5\r\n"
                                     "ForensicEntity:F\r\n"
                                     "PositionOffset:40\r\n"
                                     "Length:30\r\n");
}

TEST(DlpTextForensic, BlockNeedsLengthTextTemplateAndEntry)
{
    // The plain text of the window result without its forensic block, which is what each change
    // below must leave.
    const std::string head = "File:w\r\nTemplate:W\r\nEntity:E,Out\r\nEntityCount:4,1\r\nDictionary:K\r\n"
                             "KeywordCount:2\r\nEntity:F\r\nEntityCount:1\r\n";
    const struct {
        const char* name;
        void (*change)(_KVDLPXmlMatchResult&);
    } cases[] = {
        {"length 0", [](_KVDLPXmlMatchResult& r) { r.m_uiForensicDataLength = 0; }},
        {"no text", [](_KVDLPXmlMatchResult& r) { r.m_strForensicText.clear(); }},
        {"nothing in the window", [](_KVDLPXmlMatchResult& r) { r.m_uiForensicDataPosition = 1000; }},
    };
    for (const auto& c : cases) {
        _KVDLPXmlMatchResult r = windowResult();
        c.change(r);
        EXPECT_EQ(plain(r), head) << c.name;
    }

    _KVDLPXmlMatchResult unset = windowResult();
    // The template's id also governs the listing: with -1 only its name is left, and both entity
    // lines and forensic block disappear.
    unset.m_detail.vecTemplates[0].llId = -1;
    EXPECT_EQ(plain(unset), "File:w\r\nTemplate:W\r\n");
}

// python3 selects from the fixture's positions with the unsigned test; the
// plain text's PositionOffset and Length lines hold the same.
TEST(DlpTextOutsideCheck, SelectionMatchesPython)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const _KVDLPXmlMatchResult r = windowResult();
    // The modulo 2**64 in the script repeats the unsigned subtraction: a hit at 95 gives -5, which
    // wraps to a huge number and fails the test against 50. Groups without a selected hit print
    // nothing.
    std::ostringstream script;
    script << "pos, length = " << r.m_uiForensicDataPosition << ", " << r.m_uiForensicDataLength << "\n"
           << "groups = [";
    for (const DlpPartMatch& p : r.m_detail.vecTemplates[0].vecParts) {
        for (const DlpEntityMatch& e : p.vecEntities)
            script << pythonPositions(e) << ",";
        for (const DlpDictionaryMatch& d : p.vecDictionaries)
            script << pythonPositions(d) << ",";
    }
    script << "]\n"
              "for g in groups:\n"
              "  s = [(o - pos, min(l, length)) for o, l in g if (o - pos) % 2**64 < length]\n"
              "  if s:\n"
              "    print('PositionOffset:' + ','.join(str(o) for o, _ in s))\n"
              "    print('Length:' + ','.join(str(l) for _, l in s))\n";
    int rc = -1;
    const std::string want = qxtest_Run("python3 -c " + qxtest_Quote(script.str()), &rc);
    ASSERT_EQ(rc, 0);

    std::string got;
    // Splitting at the line feed leaves the CR on each line. It is cut off below, as python prints
    // a bare line feed.
    std::istringstream lines(plain(r));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("PositionOffset:", 0) == 0 || line.rfind("Length:", 0) == 0)
            got += line.substr(0, line.size() - 1) + "\n";  // without the CR
    EXPECT_EQ(got, want);
    // Two empty texts would be equal as well, so the selection must have found something.
    EXPECT_FALSE(got.empty());
}

} // namespace
