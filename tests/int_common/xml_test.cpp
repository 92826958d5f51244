/*
 * Tests the small XML tree kvxsdrdom::XsdrDomNode on its way out to text and back. Trees are built
 * by hand, written, compared byte for byte and parsed again. Further tests cover escaping, invalid
 * UTF-8, refused documents and trees so deep that recursion would exhaust the stack. A last test
 * passes written files to xmllint, xmlwf and Python's minidom, so that the writer is not judged by
 * its own reader alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

#include "int_common/src/kvxsdrdom.h"
#include "support/qx_tool.h"

using kvxsdrdom::XsdrDomNode;

namespace {

// The byte order mark EF BB BF, the declaration and a CRLF. writeXml puts this in front when the
// depth passed is 0. At depth 1, as in NodeForms, the element is written without it.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The example tree: Event a=1 with File "x<y" and an empty Empty.
XsdrDomNode exampleTree()
{
    XsdrDomNode root;
    root.name = "Event";
    root.addAttribute("a", "1");
    root.addTextChild("File", "x<y");
    root.addChild("Empty");
    return root;
}

TEST(XmlWrite, ExampleGoldenBytes)
{
    // Text already in the string must survive, because the writer appends.
    std::string out = "keep:";
    kvxsdrdom::writeXml(exampleTree(), 0, out, 0);
    EXPECT_EQ(out, "keep:" + kHead +
                       "<Event a=\"1\">\r\n"
                       "\t<File>x&lt;y</File>\r\n"
                       "\t<Empty/>\r\n"
                       "</Event>\r\n");
}

TEST(XmlWrite, Escaping)
{
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // escapeXml replaces the five markup characters, the control characters other than tab, line
    // feed and carriage return, and the encoded forms of U+FFFE and U+FFFF. It does not check
    // UTF-8 otherwise, so a lone FF or a cut-off EF BF passes through. Escaping twice is not
    // harmless: "&amp;" becomes "&amp;amp;".
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain text \xC3\xA4", "plain text \xC3\xA4"},
        {"\"'&<>", "&quot;&apos;&amp;&lt;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"\x01\x08\x0B\x0C\x0E\x1F", r + r + r + r + r + r},
        {"\x7F\x80\xFF", "\x7F\x80\xFF"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBF", r + r + r + "\xEF\xBF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvxsdrdom::escapeXml(c.in), c.want);
}

// Text from outside placed into XML: escaped plain text, or nested markup in
// which only what no XML 1.0 document may hold is replaced.
TEST(XmlWrite, OutsideTextForms)
{
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    using M = kvxsdrdom::XmlTextMode;
    // Unlike escapeXml, this also repairs broken UTF-8 in both modes. The overlong C0 AF gives one
    // replacement for each byte, as does the surrogate ED A0 80 with three, but the cut-off start
    // E2 82 of a valid sequence gives a single one. The '<' after E2 82 is not swallowed: it is
    // still escaped or kept according to the mode.
    const struct {
        std::string in, escaped, markup;
    } cases[] = {
        {"a&b\"<c>'.txt", "a&amp;b&quot;&lt;c&gt;&apos;.txt", "a&b\"<c>'.txt"},
        {"</File>", "&lt;/File&gt;", "</File>"},
        {"<p a=\"1\">x &amp; y</p>", "&lt;p a=&quot;1&quot;&gt;x &amp;amp; y&lt;/p&gt;", "<p a=\"1\">x &amp; y</p>"},
        {"x\x01y\tz\r\n", "x" + r + "y\tz\r\n", "x" + r + "y\tz\r\n"},
        {std::string("a\0b", 3), "a" + r + "b", "a" + r + "b"},
        {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF<", "a" + r + "&lt;", "a" + r + "<"},
        {"\xC0\xAF", r + r, r + r},
        {"\xED\xA0\x80", r + r + r, r + r + r},
        {"\xE2\x82", r, r},
        {"\xE2\x82<", r + "&lt;", r + "<"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", r + r + r, r + r + r},
        {"\x7F\xC2\x80", "\x7F\xC2\x80", "\x7F\xC2\x80"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvxsdrdom::toXmlText(c.in, M::Escaped), c.escaped) << c.in;
        EXPECT_EQ(kvxsdrdom::toXmlText(c.in, M::Markup), c.markup) << c.in;
        // Escaped text is what the two older passes give one after the other.
        EXPECT_EQ(kvxsdrdom::toXmlText(c.in, M::Escaped), kvxsdrdom::escapeXml(kvxsdrdom::replaceInvalidUtf8(c.in)))
            << c.in;
    }
    std::string out = "head:";
    kvxsdrdom::appendXmlText(out, "<", M::Escaped);
    EXPECT_EQ(out, "head:&lt;");
}

TEST(XmlWrite, IndentStyles)
{
    // Style 1 indents by two blanks a level and style 2 by four. Other values, such as 0 and 7,
    // use a tab.
    const struct {
        uint32_t style, depth;
        std::string want;
    } cases[] = {
        {1, 3, "      "}, {2, 3, std::string(12, ' ')}, {0, 3, "\t\t\t"},
        {7, 2, "\t\t"},     {1, 0, ""},                   {0, 0, ""},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        kvxsdrdom::writeIndent(c.style, out, c.depth);
        EXPECT_EQ(out, "x" + c.want) << "style " << c.style << " depth " << c.depth;
    }
}

TEST(XmlWrite, NodeForms)
{
    XsdrDomNode n;
    n.name = "a\"&'";  // names are never escaped
    n.addAttribute("v", "\"'&");
    std::string out;
    // Without text or children the element closes itself with "/>". Attribute values are escaped
    // even though names are not.
    kvxsdrdom::writeXml(n, 0, out, 1);
    EXPECT_EQ(out, "\t<a\"&' v=\"&quot;&apos;&amp;\"/>\r\n");

    // Text with children: the text follows the open tag's line break unindented.
    XsdrDomNode p;
    p.name = "p";
    p.text = "t";
    p.addChild("c");
    out.clear();
    kvxsdrdom::writeXml(p, 1, out, 1);
    // The child is one level deeper than its parent, so it gets four blanks where the parent has
    // two. The text between them gets none.
    EXPECT_EQ(out, "  <p>\r\nt    <c/>\r\n  </p>\r\n");
}

TEST(XmlBuild, RefusesEmptyAndQueries)
{
    // Empty and null names or values are refused with false, and the node stays as it was. The
    // pointer and std::string forms must behave alike.
    XsdrDomNode n;
    EXPECT_FALSE(n.addAttribute("", "v"));
    EXPECT_FALSE(n.addAttribute(std::string("k"), std::string()));
    EXPECT_FALSE(n.addAttribute(nullptr, "v"));
    EXPECT_FALSE(n.addAttribute("k", nullptr));
    EXPECT_FALSE(n.addTextChild("", "t"));
    EXPECT_FALSE(n.addTextChild("c", ""));
    EXPECT_TRUE(n.attributes.empty());
    EXPECT_TRUE(n.children.empty());

    EXPECT_TRUE(n.addAttribute("k", "1"));
    EXPECT_TRUE(n.addAttribute("k", "2"));  // names need not be unique
    EXPECT_TRUE(n.addTextChild("c", "one"));
    // addChild returns the new child, so calls can be chained to build downwards. This child lands
    // between the two named "c".
    n.addChild("d")->addTextChild("e", "deep");
    EXPECT_TRUE(n.addTextChild("c", "two"));
    // Lookup by name takes the first match and respects letter case. A miss gives an empty string
    // or an empty node, so chained lookups need no null checks.
    EXPECT_EQ(n.getAttribute("k"), "1");
    EXPECT_EQ(n.getAttribute("K"), "");
    EXPECT_EQ(n.getChildText("c"), "one");
    EXPECT_EQ(n.getChildText("x"), "");
    EXPECT_EQ(n.getChild("d").getChildText("e"), "deep");
    EXPECT_EQ(n.getChild("x").name, "");
    EXPECT_EQ(n.getChildren("c").size(), 2u);
    EXPECT_EQ(n.getChildTexts("c"), (std::vector<std::string>{"one", "two"}));
    XsdrDomNode copy = n;  // a deep copy
    // Index 1 is "d". Changing its child in the copy must leave the original's text alone, which a
    // copy sharing its children would fail.
    copy.children[1].children[0].text = "changed";
    EXPECT_EQ(n.getChild("d").getChildText("e"), "deep");
}

// A test object whose answer is fixed at construction. When it is to refuse, serializeToDOM
// returns before it touches the node.
class Serializable : public kvxsdrdom::_KVXsdrSerializable {
public:
    explicit Serializable(bool ok) : ok_(ok) {}
    bool serializeToDOM(XsdrDomNode& node) const override
    {
        if (!ok_)
            return false;
        node.name = "R";
        node.addTextChild("v", "1");
        return true;
    }
    bool deserializeFromDOM(XsdrDomNode& node) override
    {
        seen = node.getChildText("v");
        return ok_;
    }
    // Stays empty unless deserializeFromDOM has run, which tells a parse failure from an object
    // that refused.
    std::string seen;

private:
    bool ok_;
};

TEST(XmlSerialize, PassesOnTheObjectsAnswer)
{
    std::string out = "before";
    EXPECT_FALSE(kvxsdrdom::serializeToXml(Serializable(false), out, 0));
    // On refusal not even the head may be written, so the earlier content is unchanged.
    EXPECT_EQ(out, "before");
    out.clear();
    EXPECT_TRUE(kvxsdrdom::serializeToXml(Serializable(true), out, 0));
    EXPECT_EQ(out, kHead + "<R>\r\n\t<v>1</v>\r\n</R>\r\n");

    Serializable yes(true), no(false);
    // Reads the text produced just above, so the writer and the reader are tested against each
    // other.
    EXPECT_TRUE(kvxsdrdom::deserializeFromXml(yes, out));
    EXPECT_EQ(yes.seen, "1");
    EXPECT_FALSE(kvxsdrdom::deserializeFromXml(no, out));
    Serializable untouched(true);
    // The root is never closed. Parsing fails before the object is asked, although a value for "v"
    // had already been seen.
    EXPECT_FALSE(kvxsdrdom::deserializeFromXml(untouched, "<R><v>1</v>"));
    EXPECT_EQ(untouched.seen, "");
}

TEST(XmlRead, Results)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"<a/>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<a>t</a>\r\n", true},
        {"   \r\n\t", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<a/>junk", false},
        {"<a><b></a>", false},
        {"<a><b/>", false},
        {"<a/><b/>", false},
        {"<a>&undefined;</a>", false},
    };
    for (const auto& c : cases) {
        XsdrDomNode root;
        EXPECT_EQ(kvxsdrdom::parseXml(root, c.text), c.ok) << c.text;
    }
    XsdrDomNode root;
    // A null pointer is refused whatever the length says, and a length of 0 is refused even when
    // the text is good.
    EXPECT_FALSE(kvxsdrdom::parseXmlText(root, nullptr, 5));
    EXPECT_FALSE(kvxsdrdom::parseXmlText(root, "<a/>", 0));
    EXPECT_FALSE(kvxsdrdom::parseXml(root, ""));
}

TEST(XmlRead, PartialTreeStaysInRoot)
{
    XsdrDomNode root;
    // Neither "d" nor "r" is closed, so the call fails, yet what was read up to there remains. A
    // caller must go by the result and not by whether the root is filled.
    EXPECT_FALSE(kvxsdrdom::parseXml(root, "<r x=\"1\"><c>t</c><d>"));
    EXPECT_EQ(root.name, "r");
    EXPECT_EQ(root.getAttribute("x"), "1");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.getChildText("c"), "t");
    EXPECT_EQ(root.children[1].name, "d");
}

TEST(XmlRead, CharacterData)
{
    // The parser delivers text in pieces, and a piece made of blanks alone is dropped. "a &amp; b"
    // arrives as "a ", "&" and " b", so its blanks survive, whereas the line feed in "a\nb" is a
    // piece of its own and is lost. The same rule keeps the writer's indentation from coming back
    // as text.
    const struct {
        const char* text;
        std::string want;
    } cases[] = {
        {"<a>a &amp; b</a>", "a & b"},            // three pieces, inner blanks kept
        {"<a>a\nb</a>", "ab"},                      // a blank-only piece is dropped mid-text
        {"<a>\r\n\t  lead</a>", "lead"},
        {"<a>x<b/>y</a>", "xy"},                    // text after a child joins the parent's
        {"<a>\n  <b/>\n</a>", ""},
        {"<a>&lt;&#x41;&gt;</a>", "<A>"},
        {"<a><![CDATA[<raw>]]></a>", "<raw>"},
    };
    for (const auto& c : cases) {
        XsdrDomNode root;
        ASSERT_TRUE(kvxsdrdom::parseXml(root, c.text)) << c.text;
        EXPECT_EQ(root.text, c.want) << c.text;
    }
}

TEST(XmlRead, RoundTripOfWrittenTree)
{
    XsdrDomNode root = exampleTree();
    XsdrDomNode* deep = root.addChild("L1")->addChild("L2");
    deep->addAttribute("q", "say \"hi\" & 'bye'");
    deep->addAttribute("e", "x");
    deep->addTextChild("L3", "a < b > c");
    std::string xml;
    // Written with four-blank indentation, which must leave no trace in the texts read back.
    kvxsdrdom::writeXml(root, 2, xml, 0);

    XsdrDomNode back;
    ASSERT_TRUE(kvxsdrdom::parseXml(back, xml));
    EXPECT_EQ(back.name, "Event");
    EXPECT_EQ(back.getChildText("File"), "x<y");
    ASSERT_EQ(back.children.size(), 3u);
    const XsdrDomNode l2 = back.getChild("L1").getChild("L2");
    ASSERT_EQ(l2.attributes.size(), 2u);
    // Attributes keep their order, and quotes and ampersands come back unescaped.
    EXPECT_EQ(l2.attributes[0], (std::pair<std::string, std::string>{"q", "say \"hi\" & 'bye'"}));
    EXPECT_EQ(l2.attributes[1].first, "e");
    EXPECT_EQ(l2.getChildText("L3"), "a < b > c");
    EXPECT_TRUE(back.getChild("Empty").children.empty());
    // Empty attribute values are skipped on the way in.
    XsdrDomNode e;
    // An attribute with an empty value leaves no entry at all, so after reading it cannot be told
    // from a missing one.
    ASSERT_TRUE(kvxsdrdom::parseXml(e, "<a k=\"\" j=\"1\"/>"));
    ASSERT_EQ(e.attributes.size(), 1u);
    EXPECT_EQ(e.attributes[0].first, "j");
}

// The depth counts the root: nested(2) gives "<n><n>t</n></n>".
std::string nested(size_t depth)
{
    std::string xml;
    for (size_t i = 0; i < depth; ++i)
        xml += "<n>";
    xml += "t";
    for (size_t i = 0; i < depth; ++i)
        xml += "</n>";
    return xml;
}

TEST(XmlRead, RefusesDocumentsNestedTooDeep)
{
    // The limit itself is still accepted and one more level is refused. The third depth shows that
    // a huge document ends in the same clean refusal.
    const struct {
        size_t depth;
        bool ok;
    } cases[] = {{kvxsdrdom::kMaxXmlDepth, true}, {kvxsdrdom::kMaxXmlDepth + 1, false}, {100000, false}};
    for (const auto& c : cases) {
        XsdrDomNode root;
        EXPECT_EQ(kvxsdrdom::parseXml(root, nested(c.depth)), c.ok) << c.depth;
        // Starts at 1 for the root. A refused document leaves a tree of exactly kMaxXmlDepth
        // levels, which proves that the reader stopped adding nodes at the limit and did not build
        // everything first.
        size_t levels = 1;
        for (const XsdrDomNode* n = &root; !n->children.empty(); n = &n->children[0])
            ++levels;
        EXPECT_EQ(levels, c.ok ? c.depth : size_t{kvxsdrdom::kMaxXmlDepth}) << c.depth;
    }
}

// Runs f on a thread with a small stack, so that one frame a tree level
// would overflow it.
void onSmallStack(void (*f)())
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // With 128 KiB, a tree of 100000 levels leaves little more than one byte a level, so any
    // recursion over it is bound to fail.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    // pthread_create passes a single void pointer, so the function travels through it and is cast
    // back on the other side. The lambda captures nothing and therefore converts to a plain
    // function pointer.
    ASSERT_EQ(pthread_create(
                  &thread, &attr, [](void* arg) -> void* { reinterpret_cast<void (*)()>(arg)(); return nullptr; },
                  reinterpret_cast<void*>(f)),
              0);
    pthread_attr_destroy(&attr);
    // Waiting here keeps the checks made on the thread within the running test.
    pthread_join(thread, nullptr);
}

// Builds a single line of nested children in a loop, with text in the deepest one. The root counts
// as the first level, so the loop starts at 1.
std::unique_ptr<XsdrDomNode> chain(size_t depth)
{
    auto root = std::make_unique<XsdrDomNode>();
    root->name = "n";
    XsdrDomNode* n = root.get();
    for (size_t i = 1; i < depth; ++i)
        n = n->addChild("n");
    n->text = "t";
    return root;
}

TEST(XmlBuild, DeepTreeIsCopiedAndFreedWithoutRecursion)
{
    onSmallStack([] {
        constexpr size_t kDepth = 100000;
        std::unique_ptr<XsdrDomNode> root = chain(kDepth);
        // Covers copying, freeing and assigning in turn. The original is freed before the copy is
        // walked, so a copy that still referred to it would be caught. The assigned tree is freed
        // when the function ends, still on the small stack.
        auto copy = std::make_unique<XsdrDomNode>(*root);
        root.reset();
        size_t levels = 1;
        const XsdrDomNode* c = copy.get();
        for (; !c->children.empty(); c = &c->children[0])
            ++levels;
        EXPECT_EQ(levels, kDepth);
        EXPECT_EQ(c->text, "t");
        XsdrDomNode assigned;
        assigned = *copy;
        copy.reset();
        EXPECT_EQ(assigned.children.size(), 1u);
    });
}

// The indentation makes the text grow with the square of the depth, which
// keeps this tree smaller.
TEST(XmlWrite, DeepTreeIsWrittenWithoutRecursion)
{
    onSmallStack([] {
        // At this depth the indentation alone comes to about 25 million tabs. The stack still
        // leaves just 26 bytes a level, too few for one call each.
        constexpr size_t kDepth = 5000;
        std::unique_ptr<XsdrDomNode> root = chain(kDepth);
        std::string xml;
        kvxsdrdom::writeXml(*root, 0, xml, 0);
        std::string want = kHead;
        for (size_t d = 0; d + 1 < kDepth; ++d)
            want += std::string(d, '\t') + "<n>\r\n";
        want += std::string(kDepth - 1, '\t') + "<n>t</n>\r\n";
        // The value is lowered after the comparison, so the body sees 4998 down to 1. The deepest
        // element closes on its own line above, and the root's end tag without indentation follows
        // below.
        for (size_t d = kDepth - 1; d-- > 1;)
            want += std::string(d, '\t') + "</n>\r\n";
        want += "</n>\r\n";
        // Compares inside EXPECT_TRUE because EXPECT_EQ would print both huge strings on a
        // mismatch.
        EXPECT_TRUE(xml == want);
        XsdrDomNode back;
        EXPECT_FALSE(kvxsdrdom::parseXml(back, xml));  // deeper than the reader takes
    });
}

// What the outside checkers should see: "depth|name|k=hex|...|#texthex".
std::string hexOf(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // Going through unsigned char keeps bytes such as E2 positive, so the shift gives a valid
    // index. Hex also keeps '|' and line breaks in a value from being taken for the format's own.
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Repeats on the expected side what the writer does to control characters: U+FFFD for those XML
// does not allow, with tab, line feed and carriage return kept.
std::string withoutForbidden(const std::string& s)
{
    std::string r;
    for (unsigned char c : s)
        r += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? std::string("\xEF\xBF\xBD")
                                                               : std::string(1, static_cast<char>(c));
    return r;
}

// Lists a node before its children. The example tree gives "0|Event|a=31|#", "1|File|#783c79" and
// "1|Empty|#". Recursion is fine here, as the trees compared are a few levels deep.
void expectedLines(const XsdrDomNode& n, int depth, std::string& out)
{
    out += std::to_string(depth) + "|" + n.name;
    for (const auto& a : n.attributes)
        out += "|" + a.first + "=" + hexOf(withoutForbidden(a.second));
    out += "|#" + hexOf(withoutForbidden(n.text)) + "\n";
    for (const XsdrDomNode& c : n.children)
        expectedLines(c, depth + 1, out);
}

TEST(XmlOutsideCheck, ToolsAcceptWrittenFiles)
{
    const char* tools[] = {"xmllint", "xmlwf", "xxd", "python3"};
    for (const char* t : tools)
        if (!qxtest_HaveTool(t))
            GTEST_SKIP() << t << " is not installed";

    XsdrDomNode root = exampleTree();
    XsdrDomNode* l1 = root.addChild("Level1");
    // The zero byte is added as a single character, because inside the literal it would end the
    // string.
    l1->addAttribute("ctl", std::string("bell\x07 nul") + '\0' + "end");
    l1->addAttribute("b", "2");
    l1->text = "mixed";
    XsdrDomNode* l2 = l1->addChild("Level2");
    l2->addTextChild("Level3", std::string("esc\x1B vt\x0B ff\x0C \xE2\x82\xAC"));
    l2->addTextChild("Level3", "second & \"quoted\"");

    const XsdrDomNode example = exampleTree();
    // The larger tree is written in all three styles, and the lines expected from it are the same
    // each time, since indentation must not change the content.
    const struct {
        const XsdrDomNode* tree;
        uint32_t style;
    } files[] = {{&example, 0}, {&root, 0}, {&root, 1}, {&root, 2}};
    const std::string dir = qxtest_ScratchDir("xml-outside");
    const std::string script = std::string(QX_TEST_SOURCE_DIR) + "/int_common/xml/minidom_dump.py";
    int number = 0;
    for (const auto& file : files) {
        std::string want;
        expectedLines(*file.tree, 0, want);
        std::string xml;
        kvxsdrdom::writeXml(*file.tree, file.style, xml, 0);
        const std::string path = dir + "/file" + std::to_string(number++) + ".xml";
        std::ofstream(path, std::ios::binary) << xml;
        const std::string q = qxtest_Quote(path);
        int rc = -1;
        // Error output is merged in, so an empty result means that the tool had no complaint. The
        // exit status is checked separately.
        EXPECT_EQ(qxtest_Run("xmllint --noout " + q + " 2>&1", &rc), "") << path;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(qxtest_Run("xmlwf " + q + " 2>&1", &rc), "") << path;
        EXPECT_EQ(rc, 0);
        // Looks at the raw first three bytes, since the XML tools accept a file with or without
        // the byte order mark.
        EXPECT_EQ(qxtest_Run("head -c3 " + q + " | xxd -p"), "efbbbf\n");
        EXPECT_EQ(qxtest_Run("python3 " + qxtest_Quote(script) + " " + q + " 2>&1", &rc), want)
            << path;
        EXPECT_EQ(rc, 0);
    }
}

} // namespace
