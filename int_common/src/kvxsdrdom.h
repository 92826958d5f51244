// A small XML document model: element nodes with attributes, text and
// children, a writer to indented XML text with a fixed declaration, and a
// reader over expat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvxsdrdom {

class XsdrDomNode {
public:
    // Freeing and copying walk the tree without recursion, so any depth fits
    // the stack.
    XsdrDomNode() = default;
    XsdrDomNode(const XsdrDomNode& other);
    XsdrDomNode(XsdrDomNode&&) noexcept = default;
    XsdrDomNode& operator=(const XsdrDomNode& other);
    XsdrDomNode& operator=(XsdrDomNode&&) noexcept = default;
    ~XsdrDomNode();

    // False, adding nothing, for an empty (or NULL) name or value.
    bool addAttribute(const std::string& name, const std::string& value);
    bool addAttribute(const char* name, const char* value);
    // False for an empty name or text.
    bool addTextChild(const std::string& name, const std::string& text);
    // An empty child of that name; the pointer is good until the next child
    // is appended to this node.
    XsdrDomNode* addChild(const std::string& name);
    XsdrDomNode* addChild(const char* name);

    // First match by exact name; empty or a default node when none.
    std::string getAttribute(const std::string& name) const;
    std::string getChildText(const std::string& name) const;
    XsdrDomNode getChild(const std::string& name) const;
    std::vector<XsdrDomNode> getChildren(const std::string& name) const;
    std::vector<std::string> getChildTexts(const std::string& name) const;

    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XsdrDomNode> children;
};

// An object that can describe itself as an XML tree.
class _KVXsdrSerializable {
public:
    virtual ~_KVXsdrSerializable() = default;
    // Fills the given empty node as the root of the object's tree.
    virtual bool serializeToDOM(XsdrDomNode& node) const = 0;
    virtual bool deserializeFromDOM(XsdrDomNode& node) = 0;
};

// Indentation styles: 1 two spaces a level, 2 four spaces, any other one TAB.

// The five entities; each control byte XML 1.0 forbids, and the
// non-characters U+FFFE and U+FFFF, become U+FFFD.
std::string escapeXml(const std::string& in);
// Each maximal ill-formed UTF-8 subsequence (stray continuation, overlong
// form, surrogate, above U+10FFFF, cut sequence) becomes U+FFFD; well-formed
// text comes back unchanged. For text from mail that goes into XML.
std::string replaceInvalidUtf8(const std::string& in);
// Text from outside that goes into an XML document built around it.
// Escaped: plain text as character data or an attribute value: ill-formed
// UTF-8 and what XML 1.0 forbids become U+FFFD, the five specials entities
// (' as &apos;). Markup: text that is XML itself, nested as it is: only
// ill-formed UTF-8 and what XML 1.0 forbids become U+FFFD.
enum class XmlTextMode { Escaped, Markup };
void appendXmlText(std::string& out, std::string_view in, XmlTextMode mode);
std::string toXmlText(std::string_view in, XmlTextMode mode);
void writeIndent(uint32_t style, std::string& out, uint32_t depth);
// At depth 0 the byte-order mark and the declaration come first. Lines end
// in CR LF; names are written as they are.
void writeXml(const XsdrDomNode& node, uint32_t style, std::string& out, uint32_t depth);
// False, with out unchanged, when the object refuses.
bool serializeToXml(const _KVXsdrSerializable& object, std::string& out, uint32_t style);

// Elements nested deeper than this make a document malformed to the reader.
inline constexpr uint32_t kMaxXmlDepth = 1000;

// The whole text as one complete document. False for an empty text, a
// malformed or incomplete document, or one nested deeper than kMaxXmlDepth;
// root keeps what was built either way.
bool parseXmlText(XsdrDomNode& root, const char* text, uint32_t length);
bool parseXml(XsdrDomNode& root, const std::string& text);
bool deserializeFromXml(_KVXsdrSerializable& object, const std::string& text);

// The reader's expat handlers; userData is the reader's context.
void onStartElement(void* userData, const char* name, const char** attributes);
void onEndElement(void* userData, const char* name);
void onCharacterData(void* userData, const char* data, int length);

} // namespace kvxsdrdom
