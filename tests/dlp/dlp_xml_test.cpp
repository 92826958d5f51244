/*
 * Builds match results in memory, turns them into a DOM tree or into XML text, and compares
 * elements, attributes and log lines with fixed expectations. Small fixture functions each set up
 * one situation, such as excluded parts, a position window, an item cap or broken UTF-8. A test
 * takes the fixture's tree and walks down from Event to File and from there to the templates and
 * matched elements. The last test reuses these fixtures with the golden one, writes each as a file
 * and lets outside tools read it, so a change to a fixture can also alter the totals expected
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/dlp_fixtures.h"
#include "int_common/src/kvxsdrdom.h"
#include "support/qx_tool.h"

using kvxsdrdom::XsdrDomNode;
using namespace dlptest;

namespace {

const std::string kSource = QX_TEST_SOURCE_DIR;
// The three UTF-8 bytes of U+FFFD, the character that stands in for bytes that cannot be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";

// The check is an EXPECT because ASSERT macros can only be used in functions that return void.
// After a failure the caller still gets whatever text was written, so its own comparison fails
// too.
std::string render(const _KVDLPXmlMatchResult& r)
{
    std::string xml;
    EXPECT_TRUE(kvxsdrdom::serializeToXml(r, xml, 0));
    return xml;
}

// Returns the root by value. Tests keep it in a local variable, since the nodes they look at
// afterwards are references into it and must not outlive it.
XsdrDomNode tree(const _KVDLPXmlMatchResult& r)
{
    XsdrDomNode root;
    EXPECT_TRUE(r.serializeToDOM(root));
    return root;
}

// Lists direct children only, in document order, so comparing the list checks which elements
// exist, how many there are and how they are ordered.
std::vector<std::string> childNames(const XsdrDomNode& n)
{
    std::vector<std::string> names;
    for (const XsdrDomNode& c : n.children)
        names.push_back(c.name);
    return names;
}

// Walks the whole subtree and counts the start node as well, which makes a result of 0 proof that
// the element is nowhere in the document.
size_t countElements(const XsdrDomNode& n, const std::string& name)
{
    size_t count = n.name == name ? 1 : 0;
    for (const XsdrDomNode& c : n.children)
        count += countElements(c, name);
    return count;
}

std::string writeScratch(const std::string& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir + "/" + name;
    qxtest_WriteFile(path, bytes);
    return path;
}

TEST(DlpXmlGolden, RendersByteEqualToFile)
{
    const _KVDLPXmlMatchResult r = goldenResult();
    const std::string want = qxtest_ReadFile(kSource + "/dlp/golden_result.xml");
    // An empty text here means there is nothing to compare with, so the test stops before the byte
    // checks.
    ASSERT_FALSE(want.empty());
    // The golden file must itself begin with the UTF-8 byte order mark. An editor that drops the
    // mark is then reported here, and not as a puzzling difference over the whole text.
    ASSERT_EQ(want.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(render(r), want);

    // A copy renders the same: the detail is held by value.
    _KVDLPXmlMatchResult copy = r;
    EXPECT_EQ(render(copy), want);
}

// A result with nothing set still gives a complete document: byte order mark, declaration, and an
// Event holding a self-closed File, with CRLF line ends and tab indents.
TEST(DlpXmlGolden, EmptyResult)
{
    _KVDLPXmlMatchResult r;
    EXPECT_EQ(render(r), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Event>\r\n\t<File/>\r\n</Event>\r\n");
    XsdrDomNode node;
    // Reading from a node without name or children also reports success; only the return value is
    // checked.
    EXPECT_TRUE(r.deserializeFromDOM(node));
}

// Template id -1, entity A in two parts, part-kind-3 matches, an empty type
// name.
_KVDLPXmlMatchResult inclusionResult()
{
    _KVDLPXmlMatchResult r = newResult("a.doc");
    // This template keeps its default id, so neither it nor its entity "Hidden" may appear in the
    // output.
    DlpTemplateMatch unset;
    unset.strName = "Unset";
    unset.vecParts.emplace_back().vecEntities.push_back(entity("Hidden", 9, {{1, 1}}));
    r.m_detail.vecTemplates.push_back(unset);

    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 3;
    t.strName = "T";
    DlpPartMatch& p1 = t.vecParts.emplace_back();
    DlpFileAttributeMatch fa;
    fa.strName = "a.doc";
    // File type 999 has no name and therefore gives no attribute at all, while file class 2 is
    // written as "Spreadsheet".
    fa.uiFileType = 999;  // no name
    fa.uiFileClass = 2;
    // A negative size is not treated as missing: the test expects the attribute FileSize="-1".
    fa.llFileSize = -1;
    fa.location = location(kDlpPartAttachment);
    DlpFileAttributeMatch faExcept = fa;
    faExcept.strName = "except.doc";
    faExcept.location = location(kDlpPartExcept);
    // The excluded attribute stands before the wanted one, so code that took just the first entry,
    // or stopped at it, would be caught. Entities and dictionaries below are ordered the same way.
    p1.vecFileAttributes = {faExcept, fa};
    p1.vecEntities = {entity("X", 4, {{0, 1}}, kDlpPartExcept), entity("A", 2, {{5, 3}})};
    DlpDictionaryMatch dExcept;
    dExcept.strName = "D3";
    dExcept.location = location(kDlpPartExcept);
    DlpDictionaryMatch d;
    d.strName = "D";
    d.llKeywordCount = 5;
    d.location = location(kDlpPartBody);
    p1.vecDictionaries = {dExcept, d};

    DlpPartMatch& p2 = t.vecParts.emplace_back();
    // "A" was already listed for the first part with count 2, so this one with count 8 is dropped.
    // "B" is new and is written after the first part's dictionary, because parts are handled one
    // after the other.
    p2.vecEntities = {entity("A", 8, {{7, 3}}), entity("B", 1, {{9, 2}})};
    // The same attribute and dictionary as in the first part, so neither gives a second element.
    p2.vecFileAttributes = {fa};
    p2.vecDictionaries = {d};
    return r;
}

TEST(DlpXmlTemplates, InclusionRules)
{
    const XsdrDomNode root = tree(inclusionResult());
    ASSERT_EQ(root.name, "Event");
    ASSERT_EQ(root.children.size(), 1u);
    const XsdrDomNode& file = root.children[0];
    EXPECT_EQ(file.getAttribute("Name"), "a.doc");
    // The single name proves that the template with the unset id was left out. As an ASSERT it
    // also protects the indexing of children that follows.
    ASSERT_EQ(childNames(file), (std::vector<std::string>{"Template"}));
    const XsdrDomNode& t = file.children[0];
    EXPECT_EQ(t.getAttribute("Name"), "T");
    // Per part: attributes, entities, dictionaries; each name once per template.
    EXPECT_EQ(childNames(t), (std::vector<std::string>{"FileAttribute", "Entity", "Dictionary", "Entity"}));
    const XsdrDomNode& fa = t.children[0];
    // Attributes are compared as a list of pairs, so their order counts as well as their values.
    EXPECT_EQ(fa.attributes, (std::vector<std::pair<std::string, std::string>>{
                                 {"Name", "a.doc"}, {"FileClass", "Spreadsheet"}, {"FileSize", "-1"}}));
    // Count 2 comes from the first part; the second part's 8 is neither added to it nor put in its
    // place.
    EXPECT_EQ(t.children[1].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"Name", "A"}, {"Count", "2"}}));
    EXPECT_EQ(t.children[2].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"Name", "D"}, {"KeywordCount", "5"}}));
    EXPECT_EQ(t.children[3].getAttribute("Name"), "B");
    // No forensic content anywhere: no ForensicData.
    EXPECT_EQ(countElements(root, "ForensicData"), 0u);
}

// Window [100,150): 100 and 149 are inside, 95 (wraps) and 150 are not.
_KVDLPXmlMatchResult windowResult()
{
    _KVDLPXmlMatchResult r = newResult("w.txt");
    r.m_bAllForensicDetail = true;
    r.m_uiForensicDataPosition = 100;
    r.m_uiForensicDataLength = 50;
    r.m_strForensicText = "window";
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    // Id 0 counts as set: the template is written, unlike one with id -1.
    t.llId = 0;
    t.strName = "W";
    DlpPartMatch& p = t.vecParts.emplace_back();
    p.strForensicContent = "window";
    p.iForensicPosition = 100;
    p.iForensicLength = 50;
    // Only the start of a match decides. The one at 95 reaches to 105, yet 95 - 100 is a huge
    // number in unsigned arithmetic and falls outside the length of 50. The one at 149 runs far
    // past the end but starts inside, so it stays.
    p.vecEntities = {entity("E", 4, {{95, 10}, {100, 8}, {149, 60}, {150, 1}}), entity("None", 1, {{99, 1}})};
    DlpDictionaryMatch d;
    d.strName = "K";
    d.llKeywordCount = 2;
    // One position list per keyword. 120 and 101 lie in the window; 151 is past its end and 0
    // wraps around.
    d.vecKeywordPositions = {{{120, 4}, {151, 2}}, {{0, 3}, {101, 5}}};
    d.location = location(kDlpPartBody);
    p.vecDictionaries = {d};
    return r;
}

TEST(DlpXmlForensic, UnsignedWindowPerPart)
{
    const XsdrDomNode root = tree(windowResult());
    const XsdrDomNode& t = root.children[0].children[0];
    // Both entities are listed under the template, "None" included; the window only limits what
    // goes into ForensicData.
    ASSERT_EQ(childNames(t), (std::vector<std::string>{"Entity", "Entity", "Dictionary", "ForensicData"}));
    const XsdrDomNode& fd = t.children[3];
    EXPECT_EQ(fd.attributes,
              (std::vector<std::pair<std::string, std::string>>{{"PositionOffset", "100"}, {"Length", "50"}}));
    // "None" has nothing in the window and gets no element.
    ASSERT_EQ(childNames(fd), (std::vector<std::string>{"ForensicDataContent", "ForensicEntity", "ForensicDictionary"}));
    EXPECT_EQ(fd.children[0].text, "window");
    const XsdrDomNode& fe = fd.children[1];
    EXPECT_EQ(fe.getAttribute("Name"), "E");
    // Two of the four positions of "E" are left, at 100 and 149.
    ASSERT_EQ(fe.children.size(), 2u);
    // Offsets are counted from the start of the window: 100 - 100 = 0, and 149 - 100 = 49 for the
    // next one.
    EXPECT_EQ(fe.children[0].getAttribute("PositionOffset"), "0");
    EXPECT_EQ(fe.children[0].getAttribute("Length"), "8");
    EXPECT_EQ(fe.children[1].getAttribute("PositionOffset"), "49");
    // The length stays 60 although only one position of the window is left from there; matches are
    // not clipped.
    EXPECT_EQ(fe.children[1].getAttribute("Length"), "60");
    const XsdrDomNode& fk = fd.children[2];
    ASSERT_EQ(fk.children.size(), 2u);
    EXPECT_EQ(fk.children[0].name, "KeywordDetails");
    // 120 - 100 = 20 comes from the first keyword and 101 - 100 = 1 from the second. The details
    // follow keyword order and are not sorted by offset.
    EXPECT_EQ(fk.children[0].getAttribute("PositionOffset"), "20");
    EXPECT_EQ(fk.children[1].getAttribute("PositionOffset"), "1");
}

// Parts at 50 and 20 and a later one at 20 again: the first at 20 is taken,
// from any template, and written last under File.
TEST(DlpXmlForensic, SmallestPositionWithoutAllDetail)
{
    _KVDLPXmlMatchResult r = newResult("m");
    r.m_bMatchedElements = true;
    // Each call adds one template with a single part. The name uses the size after the insertion,
    // so the templates are called T1 to T4 in order of the calls.
    auto addPart = [&](int64_t id, int32_t position, const std::string& content) {
        DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
        t.llId = id;
        t.strName = "T" + std::to_string(r.m_detail.vecTemplates.size());
        DlpPartMatch& p = t.vecParts.emplace_back();
        p.iForensicPosition = position;
        p.iForensicLength = 7;
        p.strForensicContent = content;
    };
    addPart(1, 50, "fifty");
    // This template is not written because of its id, yet its part still competes for the smallest
    // position and wins.
    addPart(-1, 20, "twenty first");
    addPart(2, 20, "twenty later");
    // Position 5 would be the smallest, but a part without content is no candidate.
    addPart(3, 5, "");
    const XsdrDomNode root = tree(r);
    const XsdrDomNode& file = root.children[0];
    // The three templates are those with ids 1, 2 and 3. MatchedElements is present even though no
    // part has sensitive items, and ForensicData comes after it.
    EXPECT_EQ(childNames(file),
              (std::vector<std::string>{"Template", "Template", "Template", "MatchedElements", "ForensicData"}));
    const XsdrDomNode& fd = file.children.back();
    EXPECT_EQ(fd.getChildText("ForensicDataContent"), "twenty first");
    EXPECT_EQ(fd.attributes,
              (std::vector<std::pair<std::string, std::string>>{{"PositionOffset", "20"}, {"Length", "7"}}));
    // The templates hold no ForensicData of their own.
    EXPECT_EQ(countElements(root, "ForensicData"), 1u);
}

// A dictionary of two keywords of 300 items sharing one key (599 merged) and
// an entity of 601 items: 1200 extracted, 1000 written.
_KVDLPXmlMatchResult capResult()
{
    _KVDLPXmlMatchResult r = newResult("cap");
    r.m_bMatchedElements = true;
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 1;
    t.strName = "Cap";
    DlpPartMatch& p = t.vecParts.emplace_back();
    DlpDictionaryMatch d;
    d.strName = "Words";
    d.ucHasSensitiveItems = 1;
    // One map per keyword. The first gets keys k0000 to k0299 and the second k0299 to k0598, which
    // makes 600 items but 599 different keys.
    d.vecKeywordItems.resize(2);
    for (int i = 0; i < 300; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%04d", i);
        // The first argument becomes the item's position. Starting the second keyword at 1000
        // shows later which map an item came from.
        d.vecKeywordItems[0][key] = item(i, 4, "", "word");
        std::snprintf(key, sizeof key, "k%04d", i + 299);  // k0299 in both
        d.vecKeywordItems[1][key] = item(i + 1000, 4, "", "other");
    }
    p.vecDictionaries.push_back(d);
    DlpEntityMatch e = entity("Num", 601, {});
    // Without this flag the entity's items would be left out, as the "Off" entity in the masking
    // test shows.
    e.ucHasSensitiveItems = 1;
    for (int i = 0; i < 601; ++i)
        e.mapSensitiveItems["e" + std::to_string(10000 + i)] = item(5000 + i, 2, "", "42");
    p.vecEntities.push_back(e);
    return r;
}

TEST(DlpXmlMatched, CapOfThousandItems)
{
    const _KVDLPXmlMatchResult r = capResult();
    XsdrDomNode root;
    // Collects the log lines written while the lambda runs. The tree is filled in the same run, so
    // the log and the elements describe one serialization.
    const std::vector<std::string> lines = detailLines([&] { EXPECT_TRUE(r.serializeToDOM(root)); });
    ASSERT_EQ(lines.size(), 1u);
    // 1200 extracted items are the 599 merged dictionary items plus 601 entity items. The shared
    // key is merged before the count is taken.
    EXPECT_EQ(withoutSignature(lines[0]),
              "Total delivery of 1000 mask items, Extracted 1200 Ori Items, with max 1000 items can be delivery");
    // Index 0 under File is the template, so the matched elements come second.
    const XsdrDomNode& matched = root.children[0].children[1];
    ASSERT_EQ(matched.name, "MatchedElements");
    // Dictionary items before entity items; the entity element stays after
    // the cap, with fewer children.
    ASSERT_EQ(childNames(matched), (std::vector<std::string>{"Dictionary", "Entity"}));
    // The dictionary fits completely, which leaves 1000 - 599 = 401 places for the entity.
    EXPECT_EQ(matched.children[0].children.size(), 599u);
    EXPECT_EQ(matched.children[1].children.size(), 401u);
    // The shared key keeps the first keyword's item.
    EXPECT_EQ(matched.children[0].children[299].getAttribute("OriginalPositionOffset"), "299");
    // Key k0300 was stored by the second keyword at i = 1, hence position 1001. Its item at 1000
    // had the shared key k0299 and was dropped.
    EXPECT_EQ(matched.children[0].children[300].getAttribute("OriginalPositionOffset"), "1001");
    EXPECT_EQ(countElements(root, "SensitiveInfo"), 1000u);

    // The tree checks above have already run, so a machine without the tool loses only the count
    // made from the written file.
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    const std::string path = writeScratch(qxtest_ScratchDir("dlp-cap"), "cap.xml", render(r));
    std::string count = qxtest_Run("xmllint --xpath 'count(//SensitiveInfo)' " + qxtest_Quote(path) + " 2>&1");
    // The tool may end its output with a newline, which would make the text differ from the plain
    // number.
    if (!count.empty() && count.back() == '\n')
        count.pop_back();
    EXPECT_EQ(count, "1000");
}

TEST(DlpXmlMatched, MaskingFailureAndMissingRule)
{
    _KVDLPXmlMatchResult r = newResult("f");
    r.m_bMatchedElements = true;
    // 0x80 is a UTF-8 continuation byte and cannot be a character by itself, so masking with this
    // rule fails.
    r.m_detail.mapMaskRules["bad symbol"] = DlpMaskRule{0, 0, 2, "\x80", ""};
    r.m_detail.mapMaskRules["good"] = DlpMaskRule{0, 1, 1, "#", ""};
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 1;
    DlpPartMatch& p = t.vecParts.emplace_back();
    DlpDictionaryMatch d;
    d.strName = "D";
    d.ucHasSensitiveItems = 1;
    d.vecKeywordItems = {{{"a", item(1, 3, "bad symbol", "abc")}}};
    p.vecDictionaries.push_back(d);
    DlpEntityMatch e = entity("E", 3, {});
    e.ucHasSensitiveItems = 1;
    // Here the rule is fine but the content cannot be measured, because 0xA9 has no lead byte
    // before it.
    e.mapSensitiveItems["1"] = item(10, 2, "good", "\xA9x");  // starts with a continuation byte
    // No rule has this name. The item is written without its content, and no log line is expected
    // for it.
    e.mapSensitiveItems["2"] = item(20, 3, "no such rule", "xyz");
    e.mapSensitiveItems["3"] = item(30, 3, "good", "xyz");
    p.vecEntities.push_back(e);
    DlpEntityMatch flagOff = entity("Off", 1, {});
    // The item is there but ucHasSensitiveItems is not set, so it is neither written nor counted:
    // the log speaks of 4 items, one from the dictionary and three from "E".
    flagOff.mapSensitiveItems["1"] = item(0, 1, "good", "q");
    p.vecEntities.push_back(flagOff);

    XsdrDomNode root;
    std::vector<std::string> lines = detailLines([&] { r.serializeToDOM(root); });
    for (std::string& l : lines)
        l = withoutSignature(l);
    // Each failure logs its cause and then the kind of match, "kw" or "ent". Items whose masking
    // failed still count as delivered in the total.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "The mask symbol is not a legal character",
                         "kw maskingSensiCont occur error",
                         "Error occur when calculate the character length of original sensitive content",
                         "ent maskingSensiCont occur error",
                         "Total delivery of 4 mask items, Extracted 4 Ori Items, with max 1000 items can be delivery",
                     }));
    const XsdrDomNode& matched = root.children[0].children[1];
    ASSERT_EQ(childNames(matched), (std::vector<std::string>{"Dictionary", "Entity"}));
    using Attrs = std::vector<std::pair<std::string, std::string>>;
    // After a failed masking the position and length remain, but both content attributes are
    // missing, so unmasked text does not reach the output.
    EXPECT_EQ(matched.children[0].children[0].attributes,
              (Attrs{{"OriginalPositionOffset", "1"}, {"OriginalLength", "3"}}));
    const XsdrDomNode& ent = matched.children[1];
    ASSERT_EQ(ent.children.size(), 3u);
    EXPECT_EQ(ent.children[0].attributes, (Attrs{{"OriginalPositionOffset", "10"}, {"OriginalLength", "2"}}));
    EXPECT_EQ(ent.children[1].attributes, (Attrs{{"OriginalPositionOffset", "20"}, {"OriginalLength", "3"}}));
    // Only the item that was masked carries content: "xyz" becomes "#y#" under the rule "good".
    EXPECT_EQ(ent.children[2].attributes, (Attrs{{"OriginalPositionOffset", "30"},
                                                 {"OriginalLength", "3"},
                                                 {"OriginalContent", "xyz"},
                                                 {"MaskedContent", "#y#"}}));
}

TEST(DlpXmlUtf8, ReplacesInvalidSequences)
{
    const std::string r = kReplacement;
    // A sequence cut short gives one replacement for all its bytes, as with E2 82. When the second
    // byte can never follow the lead byte, as in E0 80 AF, each byte is replaced separately. Some
    // literals are split because C++ would otherwise read the next letter as part of the hex
    // escape.
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x01", "\x01"},  // control bytes are the writer's business
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC3", r},
        {"\xC3" "A", r + "A"},
        {"\xC0\xAF", r + r},          // overlong
        {"\xE0\x80\xAF", r + r + r},  // overlong
        {"\xED\xA0\x80", r + r + r},  // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82", r},  // cut: one replacement for the whole
        {"\xF0\x9F\x98" "x", r + "x"},
        {"\x80\xBF", r + r},
        {"\xF5\xF8", r + r},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvxsdrdom::replaceInvalidUtf8(c.in), c.want) << c.in;
}

// Forensic text, entity name and sensitive content from the mail hold bytes
// that have no place in XML.
_KVDLPXmlMatchResult dirtyResult()
{
    // Mixes two kinds of trouble. FF, the lone C3 and C0 AF are not valid UTF-8, while 01 and EF
    // BF BF (U+FFFF) are valid UTF-8 but not allowed in XML 1.0.
    const std::string dirty = std::string("x\x01y\xFFz\xC3") + "-" + "\xC0\xAF" + "\xEF\xBF\xBF" + "end\xC3";
    _KVDLPXmlMatchResult r = newResult("mail " + dirty);
    r.m_bAllForensicDetail = true;
    r.m_bMatchedElements = true;
    r.m_detail.mapMaskRules["r"] = DlpMaskRule{1, 0, 30, "*", ""};
    DlpTemplateMatch& t = r.m_detail.vecTemplates.emplace_back();
    t.llId = 1;
    t.strName = "T " + dirty;
    DlpPartMatch& p = t.vecParts.emplace_back();
    p.strForensicContent = dirty;
    p.iForensicLength = 40;
    // Position 1 lies in the part's window and gives the one detail that the last test counts for
    // this fixture.
    DlpEntityMatch e = entity("Ent " + dirty, 1, {{1, 2}});
    e.ucHasSensitiveItems = 1;
    e.mapSensitiveItems["1"] = item(1, 2, "r", dirty);
    p.vecEntities.push_back(e);
    return r;
}

TEST(DlpXmlUtf8, DirtyValuesGiveWellFormedXml)
{
    const XsdrDomNode root = tree(dirtyResult());
    const std::string r = kReplacement;
    // FF and each lone C3 become one replacement and C0 AF becomes two. The bytes 01 and U+FFFF
    // are still in the tree, since the replacement pass deals only with invalid UTF-8.
    const std::string clean = "x\x01y" + r + "z" + r + "-" + r + r + "\xEF\xBF\xBF" + "end" + r;
    const XsdrDomNode& t = root.children[0].children[0];
    EXPECT_EQ(t.getAttribute("Name"), "T " + clean);
    EXPECT_EQ(t.children[0].getAttribute("Name"), "Ent " + clean);
    EXPECT_EQ(t.children[1].getChildText("ForensicDataContent"), clean);
    // The masking cut the trailing lone lead byte before the pass.
    const XsdrDomNode& info = root.children[0].children[1].children[0].children[0];
    // The expected text is the clean one without its last replacement character, which stood for
    // the final C3.
    EXPECT_EQ(info.getAttribute("OriginalContent"), clean.substr(0, clean.size() - r.size()));
}

// xmllint and python3 read every rendered fixture; python3 picks the window
// details from the fixture's positions itself.
TEST(DlpXmlOutsideCheck, ToolsAcceptEveryFixture)
{
    // Both tools are needed for each fixture, so the whole test is skipped if one is absent.
    for (const char* tool : {"xmllint", "python3"})
        if (!qxtest_HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    const std::string dir = qxtest_ScratchDir("dlp-xml-outside");
    const std::string dump = kSource + "/int_common/xml/minidom_dump.py";
    const _KVDLPXmlMatchResult fixtures[] = {goldenResult(), inclusionResult(), windowResult(), capResult(),
                                             dirtyResult()};
    int number = 0;
    size_t details = 0;
    for (const _KVDLPXmlMatchResult& r : fixtures) {
        const std::string path = writeScratch(dir, "r" + std::to_string(number++) + ".xml", render(r));
        // Starts at a failing value, so an exit code that is never filled in does not look like
        // success.
        int rc = -1;
        // With --noout the tool prints nothing for a well-formed document. Error output is merged
        // in, so a complaint shows up in the failed comparison.
        EXPECT_EQ(qxtest_Run("xmllint --noout " + qxtest_Quote(path) + " 2>&1", &rc), "") << path;
        EXPECT_EQ(rc, 0);

        // What python3 finds in the document ...
        const std::string found = qxtest_Run(
            "python3 " + qxtest_Quote(dump) + " " + qxtest_Quote(path) +
                " | python3 -c 'import sys\n"
                "for l in sys.stdin:\n"
                "  f = l.rstrip(\"\\n\").split(\"|\")\n"
                "  if f[1] in (\"EntityDetails\", \"KeywordDetails\"):\n"
                "    a = dict(x.split(\"=\") for x in f[2:-1])\n"
                "    print(f[1], bytes.fromhex(a[\"PositionOffset\"]).decode(), bytes.fromhex(a[\"Length\"]).decode())'",
            &rc);
        EXPECT_EQ(rc, 0);
        // ... and what it selects from the fixture.
        std::ostringstream script;
        // Builds a Python list with one tuple per part: position, length, and the matches with
        // their kinds. Python accepts the trailing commas left by the loops.
        script << "parts = [";
        for (const DlpTemplateMatch& t : r.m_detail.vecTemplates) {
            // Templates with a negative id and parts without content have no details in the
            // document, so the script must leave them out too.
            if (t.llId < 0)
                continue;
            for (const DlpPartMatch& p : t.vecParts) {
                if (p.strForensicContent.empty())
                    continue;
                // Entities go before dictionaries, as in the document. The two outputs are
                // compared as text, so a different order would fail.
                script << "(" << p.iForensicPosition << "," << p.iForensicLength << ",[";
                for (const DlpEntityMatch& e : p.vecEntities)
                    script << "('EntityDetails'," << pythonPositions(e) << "),";
                for (const DlpDictionaryMatch& d : p.vecDictionaries)
                    script << "('KeywordDetails'," << pythonPositions(d) << "),";
                script << "]),";
            }
        }
        // Python's % gives a non-negative result here, which imitates unsigned 64-bit subtraction:
        // for 95 and a window at 100, -5 becomes 2**64 - 5 and is not below 50.
        script << "]\n"
                  "for pos, length, matches in parts:\n"
                  "  for kind, ps in matches:\n"
                  "    for o, l in ps:\n"
                  "      if (o - pos) % 2**64 < length:\n"
                  "        print(kind, o - pos, l)\n";
        const std::string selected = qxtest_Run("python3 -c " + qxtest_Quote(script.str()), &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(found, selected) << path;
        // Adds up the details found, one per line. Without the total, two empty outputs for every
        // fixture would pass as equal.
        details += static_cast<size_t>(std::count(found.begin(), found.end(), '\n'));
    }
    // The window fixture's 4 are two entity positions and two keyword positions.
    EXPECT_EQ(details, 2u + 4u + 1u);  // golden, window, dirty
}

} // namespace
