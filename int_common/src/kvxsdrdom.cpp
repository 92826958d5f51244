/*
 * Builds a tree of XML nodes from text, writes one back as text and cleans strings for use in XML.
 * Reading lets expat call handlers that keep a stack of open elements, add each new element to the
 * one on top and collect its text there. Writing, copying and destroying work through a list on
 * the heap instead of recursion, to spare the call stack in deep trees. Exceptions in handlers
 * become a flag, because they must not cross expat's C code. Serializable objects pass through the
 * same tree in both directions.
 */
#include "int_common/src/kvxsdrdom.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <exception>
#include <new>

namespace kvxsdrdom {

XsdrDomNode::XsdrDomNode(const XsdrDomNode& other)
    : name(other.name), text(other.text), attributes(other.attributes)
{
    std::vector<std::pair<const XsdrDomNode*, XsdrDomNode*>> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        // Reserved first: the pointers to the new children stay good.
        to->children.reserve(from->children.size());
        for (const XsdrDomNode& c : from->children) {
            XsdrDomNode& copy = to->children.emplace_back();
            copy.name = c.name;
            copy.text = c.text;
            copy.attributes = c.attributes;
            pending.emplace_back(&c, &copy);
        }
    }
}

XsdrDomNode& XsdrDomNode::operator=(const XsdrDomNode& other)
{
    // Copies first and then moves the copy in, so a failed copy leaves this node unchanged and
    // assigning a node's own descendant to it works. The line relies on a move assignment; without
    // one it would call itself.
    if (this != &other)
        *this = XsdrDomNode(other);
    return *this;
}

XsdrDomNode::~XsdrDomNode()
{
    if (children.empty())
        return;
    try {
        // Every node leaves here with no children, so no destructor nests.
        std::vector<XsdrDomNode> pending = std::move(children);
        while (!pending.empty()) {
            XsdrDomNode last = std::move(pending.back());
            pending.pop_back();
            // The children join the list before their parent dies, so its destructor takes the
            // early return above.
            for (XsdrDomNode& c : last.children)
                pending.push_back(std::move(c));
            last.children.clear();
        }
    } catch (const std::bad_alloc&) {
        // What is left is freed the nested way.
    }
}

// Refuses an empty name or value, but not a repeated name: both entries stay and getAttribute
// returns the first.
bool XsdrDomNode::addAttribute(const std::string& attrName, const std::string& value)
{
    if (attrName.empty() || value.empty())
        return false;
    attributes.emplace_back(attrName, value);
    return true;
}

bool XsdrDomNode::addAttribute(const char* attrName, const char* value)
{
    if (!attrName || !*attrName || !value || !*value)
        return false;
    attributes.emplace_back(attrName, value);
    return true;
}

bool XsdrDomNode::addTextChild(const std::string& childName, const std::string& childText)
{
    if (childName.empty() || childText.empty())
        return false;
    XsdrDomNode child;
    child.name = childName;
    child.text = childText;
    children.push_back(std::move(child));
    return true;
}

// The pointer goes into the children vector and is good only until another child is added to this
// node. The parser may keep it on its stack because a sibling starts only after this element has
// ended and left the stack.
XsdrDomNode* XsdrDomNode::addChild(const std::string& childName)
{
    children.emplace_back();
    children.back().name = childName;
    return &children.back();
}

XsdrDomNode* XsdrDomNode::addChild(const char* childName)
{
    return addChild(std::string(childName ? childName : ""));
}

std::string XsdrDomNode::getAttribute(const std::string& attrName) const
{
    for (const auto& a : attributes)
        if (a.first == attrName)
            return a.second;
    return {};
}

std::string XsdrDomNode::getChildText(const std::string& childName) const
{
    for (const XsdrDomNode& c : children)
        if (c.name == childName)
            return c.text;
    return {};
}

// Hands out a deep copy of the first match, so changes to it do not reach the tree. A missing
// child gives a node with an empty name.
XsdrDomNode XsdrDomNode::getChild(const std::string& childName) const
{
    for (const XsdrDomNode& c : children)
        if (c.name == childName)
            return c;
    return {};
}

std::vector<XsdrDomNode> XsdrDomNode::getChildren(const std::string& childName) const
{
    std::vector<XsdrDomNode> found;
    for (const XsdrDomNode& c : children)
        if (c.name == childName)
            found.push_back(c);
    return found;
}

std::vector<std::string> XsdrDomNode::getChildTexts(const std::string& childName) const
{
    std::vector<std::string> found;
    for (const XsdrDomNode& c : children)
        if (c.name == childName)
            found.push_back(c.text);
    return found;
}

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at in[i] and whether it is well formed;
// an ill-formed one is its maximal subpart (a cut sequence counts once).
size_t NextUtf8(std::string_view in, size_t i, bool& wellFormed)
{
    const auto c = static_cast<unsigned char>(in[i]);
    wellFormed = true;
    if (c < 0x80)
        return 1;
    // Continuation bytes after the lead, and the range of the first one.
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        // After 0xE0 a byte under 0xA0 would make an overlong form; after 0xED one over 0x9F would
        // make a surrogate.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        // After 0xF0 a byte under 0x90 would be overlong; after 0xF4 one over 0x8F would pass
        // U+10FFFF.
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        wellFormed = false;
        return 1;
    }
    size_t len = 1;
    while (len <= need && i + len < in.size()) {
        const auto d = static_cast<unsigned char>(in[i + len]);
        if (d < (len == 1 ? lo : 0x80) || d > (len == 1 ? hi : 0xBF))
            break;
        ++len;
    }
    // A text ending in E2 82 needs two continuation bytes and has one: len is 2, not 3, so both
    // bytes are reported as one ill-formed unit. With E0 80 the second byte is out of range, len
    // stays 1 and the 80 is judged by itself next.
    wellFormed = len == need + 1;
    return len;
}

const char* EntityOf(unsigned char c)
{
    switch (c) {
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

// Callers fill this by position, so the order of the fields matters.
struct XmlPass {
    bool entities;  // the five specials as entities
    bool forbidden;  // control bytes XML 1.0 forbids, U+FFFE and U+FFFF
    bool utf8;       // ill-formed UTF-8
};

// The one walk behind every form of text that goes into XML.
void AppendPass(std::string& out, std::string_view in, XmlPass pass)
{
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            const char* entity = pass.entities ? EntityOf(c) : nullptr;
            if (entity)
                out += entity;
            // No XML 1.0 document may hold these, not even as references.
            else if (pass.forbidden && c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // U+FFFE and U+FFFF are no XML characters either.
        if (pass.forbidden && c == 0xEF && i + 2 < n && static_cast<unsigned char>(in[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(in[i + 2]) & 0xFE) == 0xBE) {
            // EF BF BE and EF BF BF differ in the lowest bit, which the mask drops. Both are
            // well-formed UTF-8, so NextUtf8 would let them through.
            out += kReplacement;
            i += 3;
            continue;
        }
        if (!pass.utf8) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        bool wellFormed = false;
        const size_t len = NextUtf8(in, i, wellFormed);
        if (wellFormed)
            out.append(in, i, len);
        else
            out += kReplacement;
        i += len;
    }
}

std::string Pass(std::string_view in, XmlPass pass)
{
    std::string out;
    out.reserve(in.size());
    AppendPass(out, in, pass);
    return out;
}

}  // namespace

// Ill-formed UTF-8 passes through unchanged; replaceInvalidUtf8 handles that and leaves the rest
// alone.
std::string escapeXml(const std::string& in)
{
    return Pass(in, {true, true, false});
}

std::string replaceInvalidUtf8(const std::string& in)
{
    return Pass(in, {false, false, true});
}

void appendXmlText(std::string& out, std::string_view in, XmlTextMode mode)
{
    AppendPass(out, in, {mode == XmlTextMode::Escaped, true, true});
}

std::string toXmlText(std::string_view in, XmlTextMode mode)
{
    std::string out;
    out.reserve(in.size());
    appendXmlText(out, in, mode);
    return out;
}

void writeIndent(uint32_t style, std::string& out, uint32_t depth)
{
    // Depth 3 gives 6 spaces in style 1, 12 in style 2 and 3 tabs in any other. The widening comes
    // before the product, so it cannot wrap in 32 bits.
    if (style == 1)
        out.append(2 * static_cast<size_t>(depth), ' ');
    else if (style == 2)
        out.append(4 * static_cast<size_t>(depth), ' ');
    else
        out.append(depth, '\t');
}

namespace {

void writeStartTag(const XsdrDomNode& node, uint32_t style, std::string& out, uint32_t depth)
{
    // Only depth 0 writes the byte order mark and the declaration, so a start at a greater depth
    // yields a fragment to embed.
    if (depth == 0)
        out += "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    else
        writeIndent(style, out, depth);
    out += '<';
    out += node.name;
    for (const auto& a : node.attributes) {
        out += ' ';
        out += a.first;
        out += "=\"";
        out += escapeXml(a.second);
        out += '"';
    }
    // writeEndTag repeats this test; the two must agree or tags would not match.
    if (node.text.empty() && node.children.empty()) {
        out += "/>\r\n";
        return;
    }
    out += node.children.empty() ? ">" : ">\r\n";
    out += escapeXml(node.text);
}

void writeEndTag(const XsdrDomNode& node, uint32_t style, std::string& out, uint32_t depth)
{
    if (node.text.empty() && node.children.empty())
        return;
    // A node without children has its end tag on the line of its text, so no indent goes before
    // it.
    if (!node.children.empty() && depth != 0)
        writeIndent(style, out, depth);
    out += "</";
    out += node.name;
    out += ">\r\n";
}

} // namespace

void writeXml(const XsdrDomNode& node, uint32_t style, std::string& out, uint32_t depth)
{
    // A node and the index of its next child to write, innermost last.
    std::vector<std::pair<const XsdrDomNode*, size_t>> open{{&node, 0}};
    writeStartTag(node, style, out, depth);
    while (!open.empty()) {
        auto& [current, next] = open.back();
        const uint32_t level = depth + static_cast<uint32_t>(open.size()) - 1;
        if (next == current->children.size()) {
            writeEndTag(*current, style, out, level);
            open.pop_back();
            continue;
        }
        // The index moves on before emplace_back, which may move the stack and leave current and
        // next dangling. child refers to the tree and stays good.
        const XsdrDomNode& child = current->children[next++];
        writeStartTag(child, style, out, level + 1);
        open.emplace_back(&child, 0);
    }
}

bool serializeToXml(const _KVXsdrSerializable& object, std::string& out, uint32_t style)
{
    // out is appended to, and only after the object has filled the tree, so a refusal leaves it as
    // it was.
    XsdrDomNode root;
    if (!object.serializeToDOM(root))
        return false;
    writeXml(root, style, out, 0);
    return true;
}

namespace {

struct ReadContext {
    XML_Parser parser = nullptr;
    XsdrDomNode* root = nullptr;
    std::vector<XsdrDomNode*> stack;
    bool failed = false;  // a handler could not store what it was given
};

// Nothing may unwind through expat's frames: a failure stops the parse.
template <class F>
void guarded(ReadContext* ctx, F&& f)
{
    if (ctx->failed)
        return;
    try {
        f();
    } catch (const std::exception&) {
        ctx->failed = true;
        XML_StopParser(ctx->parser, XML_FALSE);
    }
}

bool isLeadingBlank(char c)
{
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

} // namespace

void onStartElement(void* userData, const char* elementName, const char** attrs)
{
    auto* ctx = static_cast<ReadContext*>(userData);
    guarded(ctx, [&] {
        if (ctx->stack.size() >= kMaxXmlDepth) {
            ctx->failed = true;
            XML_StopParser(ctx->parser, XML_FALSE);
            return;
        }
        XsdrDomNode* node;
        if (ctx->stack.empty()) {
            node = ctx->root;
            node->name = elementName;
        } else {
            node = ctx->stack.back()->addChild(elementName);
        }
        // attrs alternates names and values up to a null. Attributes with an empty value are
        // refused by addAttribute and so vanish.
        for (const char** a = attrs; a && a[0]; a += 2)
            node->addAttribute(a[0], a[1]);
        ctx->stack.push_back(node);
    });
}

void onEndElement(void* userData, const char* /*name*/)
{
    auto* ctx = static_cast<ReadContext*>(userData);
    if (!ctx->failed && !ctx->stack.empty())
        ctx->stack.pop_back();
}

void onCharacterData(void* userData, const char* data, int length)
{
    auto* ctx = static_cast<ReadContext*>(userData);
    guarded(ctx, [&] {
        // expat may deliver one run of text in several calls. Leading blanks are cut only while
        // the text is empty: "  hi " gives "hi ", and a later " there" is appended whole. Pieces
        // made of blanks alone are dropped, which keeps the indentation between elements out of
        // the text. Text on both sides of a child ends up in one string.
        int skip = 0;
        while (skip < length && isLeadingBlank(data[skip]))
            ++skip;
        if (skip == length || ctx->stack.empty())
            return;
        std::string& text = ctx->stack.back()->text;
        if (text.empty())
            text.assign(data + skip, static_cast<size_t>(length - skip));
        else
            text.append(data, static_cast<size_t>(length));
    });
}

// Adds to root without clearing it, so pass a fresh node; after a false result it may be partly
// filled.
bool parseXmlText(XsdrDomNode& root, const char* text, uint32_t length)
{
    if (!text || length == 0)
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return false;
    ReadContext ctx;
    ctx.parser = parser;
    ctx.root = &root;
    XML_SetUserData(parser, &ctx);
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser, onCharacterData);

    // XML_Parse counts in int: a longer text goes in pieces, the last final.
    constexpr uint32_t kPiece = 1u << 30;
    bool ok = true;
    for (uint32_t done = 0; ok && done < length;) {
        // A text of 3000000000 bytes goes as two pieces of 1073741824 and a last one of 852516352.
        const uint32_t n = length - done > kPiece ? kPiece : length - done;
        const bool last = done + n == length;
        ok = XML_Parse(parser, text + done, static_cast<int>(n), last ? 1 : 0) == XML_STATUS_OK;
        done += n;
    }
    XML_ParserFree(parser);
    return ok && !ctx.failed && ctx.stack.empty();
}

bool parseXml(XsdrDomNode& root, const std::string& text)
{
    // A longer size would be cut by the cast and only a part parsed.
    if (text.size() > UINT32_MAX)
        return false;
    return parseXmlText(root, text.data(), static_cast<uint32_t>(text.size()));
}

bool deserializeFromXml(_KVXsdrSerializable& object, const std::string& text)
{
    XsdrDomNode root;
    if (!parseXml(root, text))
        return false;
    return object.deserializeFromDOM(root);
}

} // namespace kvxsdrdom
