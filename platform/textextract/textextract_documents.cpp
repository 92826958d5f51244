/*
 * Works out a document's type from its bytes and turns the types it can read into UTF-8 text.
 * DetectType tests signatures in a fixed order, opening zip and OLE2 containers to look at member
 * names, and ConvertToText passes the bytes to one converter chosen by type id. A converter
 * returns a Conversion whose messageCode stays 0 on success; with another code the text may be
 * partial. The expat readers gather text through callbacks that share one struct passed as user
 * data, while RTF is read by a class that keeps its own position and group stack. Nothing is kept
 * between calls except the one-time start of libgsf.
 */
#include "platform/textextract/textextract_documents.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <expat.h>
#include <gsf/gsf.h>
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <mutex>
#include <poppler-document.h>
#include <poppler-page.h>

#include "platform/textextract/textextract.h"

namespace txstub {
namespace {

// substr clamps to the length of data, so input shorter than the prefix compares unequal and needs
// no length check.
bool StartsWith(std::string_view data, std::string_view prefix)
{
    return data.substr(0, prefix.size()) == prefix;
}

// The length test has to come first, because substr throws when offset lies past the end of data.
bool At(std::string_view data, size_t offset, std::string_view sig)
{
    return data.size() >= offset + sig.size() && data.substr(offset, sig.size()) == sig;
}

// Changes ASCII letters only, whatever the locale. Other bytes, UTF-8 sequences included, pass
// through, so offsets in the result match those in the input.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool ContainsBytes(std::string_view data, std::string_view what)
{
    return data.find(what) != std::string_view::npos;
}

// Checks the bit patterns of lead and continuation bytes. Text uses the answer to choose between
// UTF-8 and Windows-1252. Empty input counts as valid.
bool IsValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte calls for: 0xE2 shifted right by 4
        // is 14, so two must follow. A continuation byte in lead position matches no pattern and
        // gets SIZE_MAX. That value is tested before i + n is computed, as the sum would wrap.
        const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : SIZE_MAX;
        if (n == SIZE_MAX || i + n >= s.size())
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// Converts the whole input in one call. It returns false for an encoding iconv does not know, and
// for bytes that are invalid or cut short. After a failed conversion out still holds partial
// output and zero padding, so callers have to go by the return value.
bool Iconv(const char* from, std::string_view in, std::string& out)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes per input byte cover the longest UTF-8 sequence, so one call is enough for
    // the code pages and UTF-16 used here. The unused tail is cut off below: dstLeft is what iconv
    // did not fill.
    out.assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size(), dstLeft = out.size();
    char* dst = out.data();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return false;
    out.resize(out.size() - dstLeft);
    return true;
}

// Zip members by name.
std::map<std::string, std::string> ReadZip(std::string_view data, bool& ok)
{
    // The map orders members by name, not by archive position. When a name occurs twice, emplace
    // keeps the first one. With ok false the map still holds the members that were read before the
    // damage.
    std::map<std::string, std::string> members;
    std::vector<std::pair<std::string, std::string>> list;
    ok = ZipMembers(data, list);
    for (auto& [name, bytes] : list)
        members.emplace(std::move(name), std::move(bytes));
    return members;
}

// Character data of the elements of one OOXML part, with what the markup
// says about tabs, breaks and paragraphs.
struct OoxmlText {
    std::string text;
    int depth = 0;
    // True between the start and end tags of textElement. Character data outside it, such as
    // indentation between tags, is dropped.
    bool inText = false;
    const char* textElement;     // "w:t" or "a:t" or "t"
    const char* paragraphElement;  // closes a line
};

// Element names are compared with their prefix, as the parser is created without namespace
// handling. A part that binds the same namespace to another prefix therefore yields no text.
void XMLCALL OoxStart(void* user, const XML_Char* name, const XML_Char**)
{
    auto* t = static_cast<OoxmlText*>(user);
    if (!std::strcmp(name, t->textElement))
        t->inText = true;
    else if (!std::strcmp(name, "w:tab"))
        t->text += '\t';
    else if (!std::strcmp(name, "w:br") || !std::strcmp(name, "w:cr") || !std::strcmp(name, "a:br"))
        t->text += '\n';
}

void XMLCALL OoxEnd(void* user, const XML_Char* name)
{
    auto* t = static_cast<OoxmlText*>(user);
    if (!std::strcmp(name, t->textElement))
        t->inText = false;
    else if (!std::strcmp(name, t->paragraphElement))
        t->text += '\n';
}

void XMLCALL OoxChars(void* user, const XML_Char* s, int len)
{
    auto* t = static_cast<OoxmlText*>(user);
    if (t->inText)
        t->text.append(s, static_cast<size_t>(len));
}

// Parses one part and appends its text to out only if the whole part is well formed, so a damaged
// part leaves out as it was. The element names differ per format: Word passes w:t and w:p, shared
// strings t and si, slides a:t and a:p.
bool OoxmlPart(std::string_view xml, const char* textElement, const char* paragraphElement, std::string& out)
{
    OoxmlText t{{}, 0, false, textElement, paragraphElement};
    // The encoding given here overrides the one named in the part's XML declaration.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return false;
    XML_SetUserData(parser, &t);
    XML_SetElementHandler(parser, OoxStart, OoxEnd);
    XML_SetCharacterDataHandler(parser, OoxChars);
    // The final 1 says that this is all the input, so a document that stops in the middle of an
    // element is reported as an error.
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (ok)
        out += t.text;
    return ok;
}

// Plain XML: every piece of character data, element ends as line ends.
struct XmlText {
    std::string text;
};

// Adds a line end only after text that does not already have one, so closing several nested
// elements in a row gives a single line end: b holding x inside a yields x and one line end, not
// two.
void XMLCALL XmlEnd(void* user, const XML_Char*)
{
    auto* t = static_cast<XmlText*>(user);
    if (!t->text.empty() && t->text.back() != '\n')
        t->text += '\n';
}

// Drops pieces that are nothing but white space, such as indentation. Expat may split one run of
// text into several calls, and each piece is judged by itself.
void XMLCALL XmlChars(void* user, const XML_Char* s, int len)
{
    auto* t = static_cast<XmlText*>(user);
    std::string_view piece(s, static_cast<size_t>(len));
    if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos)
        t->text.append(piece);
}

// On a parse error the text gathered so far stays in the result next to the damaged code. Ooxml
// relies on the code to leave such properties out.
Conversion Xml(std::string_view data)
{
    Conversion c;
    XmlText t;
    // With no encoding given, expat goes by the document's own declaration or byte order mark, and
    // hands the callbacks UTF-8 either way.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &t);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, XmlEnd);
    XML_SetCharacterDataHandler(parser, XmlChars);
    if (XML_Parse(parser, data.data(), static_cast<int>(data.size()), 1) != XML_STATUS_OK)
        c.messageCode = kTxMessageDamaged;
    XML_ParserFree(parser);
    c.text = std::move(t.text);
    return c;
}

// Depth-first walk over a node and its following siblings, so text and links come out in document
// order. A null node ends it at once, which covers elements without children and documents without
// a root.
void HtmlWalk(xmlNode* node, std::string& out, std::vector<std::string>& links)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            const char* name = reinterpret_cast<const char*>(node->name);
            // Moving on before the recursion leaves out the whole subtree, so script and style
            // bodies never reach the text.
            if (!strcasecmp(name, "script") || !strcasecmp(name, "style"))
                continue;
            if (!strcasecmp(name, "a")) {
                // xmlGetProp returns a copy the caller must free, or null when the anchor has no
                // href, in which case no link is recorded.
                if (xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"))) {
                    links.emplace_back(reinterpret_cast<const char*>(href));
                    xmlFree(href);
                }
            }
            HtmlWalk(node->children, out, links);
            // The line end follows the element's children: a paragraph with Hi, a br and there
            // becomes two lines, Hi and there. The heading test accepts h1 to h6 and needs the
            // third character to be the terminator, so hr and longer names do not match.
            if (!strcasecmp(name, "p") || !strcasecmp(name, "br") || !strcasecmp(name, "div") || !strcasecmp(name, "title") ||
                !strcasecmp(name, "li") || !strcasecmp(name, "tr") || (name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !name[2]))
                out += '\n';
        } else if (node->type == XML_TEXT_NODE && node->content) {
            out += reinterpret_cast<const char*>(node->content);
        }
    }
}

Conversion Html(std::string_view data, uint32_t jobOptions)
{
    Conversion c;
    // NONET keeps libxml from fetching anything over the network. The other two flags silence its
    // messages, and the parser recovers from broken markup where it can.
    htmlDocPtr doc = htmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) {
        c.messageCode = kTxMessageDamaged;
        return c;
    }
    std::vector<std::string> links;
    HtmlWalk(xmlDocGetRootElement(doc), c.text, links);
    xmlFreeDoc(doc);
    // Links are gathered on every walk but appended only on request, after the body text, each on
    // a line of its own. They were copied into strings, so they outlive the freed tree.
    if (jobOptions & kTxJobExtractLinks)
        for (const std::string& link : links)
            c.text += "\n" + link;
    return c;
}

// The name must start with the prefix skipped here. strtoul stops at the dot, so
// ppt/slides/slide12.xml gives 12, and a name without digits at that place gives 0.
unsigned SlideNumber(const std::string& name)
{
    // ppt/slides/slideN.xml
    return static_cast<unsigned>(std::strtoul(name.c_str() + std::strlen("ppt/slides/slide"), nullptr, 10));
}

// Takes text from the parts it knows by name, so one function serves Word, Excel and PowerPoint
// files. A package with none of these parts converts to empty text without an error.
Conversion Ooxml(std::string_view data, uint32_t jobOptions)
{
    Conversion c;
    bool ok = false;
    auto members = ReadZip(data, ok);
    if (!ok) {
        c.messageCode = kTxMessageDamaged;
        return c;
    }
    bool parsed = true;
    // The compound assignment evaluates its right side even when parsed is already false, so one
    // damaged part does not stop the others from being read. The result is still marked damaged at
    // the end.
    if (auto doc = members.find("word/document.xml"); doc != members.end())
        parsed &= OoxmlPart(doc->second, "w:t", "w:p", c.text);
    if (auto strings = members.find("xl/sharedStrings.xml"); strings != members.end())
        parsed &= OoxmlPart(strings->second, "t", "si", c.text);
    std::vector<std::pair<unsigned, const std::string*>> slides;
    // The prefix has 16 characters and the ending 4, so a size above 20 guarantees something
    // between them. Searching for a slash from index 11, just past ppt/slides/, rules out parts in
    // deeper folders.
    for (const auto& [name, bytes] : members)
        if (name.rfind("ppt/slides/slide", 0) == 0 && name.size() > 20 && name.substr(name.size() - 4) == ".xml" &&
            name.find('/', 11) == std::string::npos)
            slides.emplace_back(SlideNumber(name), &bytes);
    // The map has slide10 before slide2, as it compares names by character, so the slides are put
    // in numeric order. The vector points into members, which must stay unchanged until the loop
    // below is done.
    std::sort(slides.begin(), slides.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& slide : slides)
        parsed &= OoxmlPart(*slide.second, "a:t", "a:p", c.text);
    if (!(jobOptions & kTxJobSkipProperties))
        if (auto core = members.find("docProps/core.xml"); core != members.end()) {
            Conversion props = Xml(core->second);
            // Damaged properties are left out without a message, as the body text does not depend
            // on them.
            if (props.messageCode == 0)
                c.text += props.text;
        }
    if (!parsed)
        c.messageCode = kTxMessageDamaged;
    return c;
}

Conversion Pdf(std::string_view data)
{
    Conversion c;
    // poppler works on this buffer without copying it. Declared before doc, it is destroyed after
    // it.
    std::vector<char> bytes(data.begin(), data.end());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes.data(),
                                                                                 static_cast<int>(bytes.size())));
    if (!doc) {
        // An encrypted document whose user password is not empty does not open.
        c.messageCode = ContainsBytes(data, "/Encrypt") ? kTxMessageEncrypted : kTxMessageDamaged;
        return c;
    }
    // A document can load and still be locked until a password is given, and its pages cannot be
    // read in that state.
    if (doc->is_locked()) {
        c.messageCode = kTxMessageEncrypted;
        return c;
    }
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        poppler::byte_array utf8 = page->text().to_utf8();
        // poppler ends a page with a form feed: each page ends in one line end.
        size_t end = utf8.size();
        // Trims all trailing form feeds and line ends before one line end is added. A page with no
        // text left after this adds nothing, not even an empty line.
        while (end > 0 && (utf8[end - 1] == '\f' || utf8[end - 1] == '\n' || utf8[end - 1] == '\r'))
            --end;
        c.text.append(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(end));
        if (end > 0)
            c.text += '\n';
    }
    return c;
}

// RTF: a reader of our own, as the engine is loaded apart from the library
// and shares none of its state.
class RtfReader {
public:
    // The reader keeps a view, so the bytes must outlive it.
    explicit RtfReader(std::string_view data) : data_(data) {}

    // Reads the input once, front to back. Plain bytes gather in pending_ and reach text_ through
    // Flush, while control words act at once. Groups left open at the end are accepted, and what
    // was read up to there is the result.
    bool Run(std::string& out)
    {
        std::vector<Group> stack{Group{}};
        while (at_ < data_.size()) {
            const char c = data_[at_++];
            if (c == '{') {
                Flush();
                skipChars_ = 0;
                // A new group starts with a copy of the enclosing settings and loses its own
                // changes at the closing brace. That is how skip covers everything nested in a
                // skipped destination.
                stack.push_back(stack.back());
            } else if (c == '}') {
                Flush();
                // Fallback characters do not reach across a group boundary, so the count is
                // dropped at both braces.
                skipChars_ = 0;
                // The bottom entry belongs to no brace and must stay, as stack.back() is used on
                // every step. A closing brace without a partner ends the reading.
                if (stack.size() <= 1)
                    break;
                stack.pop_back();
            } else if (c == '\\') {
                Control(stack.back());
            } else if (c == '\r' || c == '\n') {
            } else if (!stack.back().skip) {
                Byte(static_cast<unsigned char>(c), stack.back());
            }
        }
        Flush();
        out = std::move(text_);
        return true;
    }

private:
    struct Group {
        bool skip = false;
        int uc = 1;
    };

    void Byte(unsigned char c, const Group&)
    {
        // After a Unicode escape the next characters repeat it for older readers, so they are
        // counted down and dropped here.
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        pending_ += static_cast<char>(c);
    }
    // Bytes in the document's code page become UTF-8.
    void Flush()
    {
        if (pending_.empty())
            return;
        std::string utf8;
        const std::string codePage = "CP" + std::to_string(codePage_);
        // ASCII skips iconv, so it survives a code page iconv does not know. A run with other
        // bytes that cannot be converted becomes a single question mark as a whole.
        if (IsAscii(pending_) || !Iconv(codePage.c_str(), pending_, utf8))
            text_ += IsAscii(pending_) ? pending_ : std::string("?");
        else
            text_ += utf8;
        pending_.clear();
    }
    static bool IsAscii(const std::string& s)
    {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    void Emit(const char* utf8)
    {
        Flush();
        text_ += utf8;
    }
    // Takes the number of a Unicode escape. RTF writes it as a signed 16-bit value, so -10179
    // stands for 0xD83D. Characters above 0xFFFF arrive as two such halves in a row.
    void Unicode(long value)
    {
        uint32_t cp = static_cast<uint32_t>(value < 0 ? value + 65536 : value);
        Flush();
        if (cp >= 0xD800 && cp < 0xDC00) {
            // The first half is held until the second arrives; nothing is written yet.
            high_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp < 0xE000) {
            if (!high_)
                return;
            // For the halves 0xD83D and 0xDE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
            // second half with no first half before it was dropped above.
            cp = 0x10000 + ((high_ - 0xD800) << 10) + (cp - 0xDC00);
        }
        high_ = 0;
        if (cp > 0x10FFFF)
            return;
        // Five zeroed bytes leave a terminator after the longest sequence of four, so the buffer
        // can be appended as a C string. Code point 0 therefore adds nothing.
        char b[5] = {};
        if (cp < 0x80) {
            b[0] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            b[0] = static_cast<char>(0xC0 | (cp >> 6));
            b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            b[0] = static_cast<char>(0xE0 | (cp >> 12));
            b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            b[0] = static_cast<char>(0xF0 | (cp >> 18));
            b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        text_ += b;
    }
    // Destinations whose content is not body text. Page headers, footers and footnotes are among
    // them, so their text is left out, and of a field the instruction goes while its result stays.
    static bool IsSkippedDestination(const std::string& word)
    {
        static const char* const kSkipped[] = {
            "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf",
            "footer", "footerl", "footerr", "footerf", "footnote", "object", "fldinst", "themedata",
            "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable",
            "rsidtbl", "generator", "filetbl", "revtbl", "pgdsctbl", "bkmkstart", "bkmkend", "xe", "tc", "private"};
        for (const char* name : kSkipped)
            if (word == name)
                return true;
        return false;
    }
    // Called with at_ just past the backslash; it consumes one control symbol, or a control word
    // with its number and delimiter. Inside a skipped group the input is still consumed in the
    // same way, but no text comes out.
    void Control(Group& group)
    {
        if (at_ >= data_.size())
            return;
        const char c = data_[at_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++at_;
            if (c == '*') {
                // The star marks a destination that readers may ignore, so the whole group is
                // dropped whether or not its name is in the list.
                group.skip = true;
            } else if (c == '\'') {
                // Two hex digits give one byte in the current code page: e9 is 233, an accented e
                // in code page 1252. It goes through Byte, so it can also serve as a fallback
                // character.
                if (at_ + 2 <= data_.size() && std::isxdigit(static_cast<unsigned char>(data_[at_])) &&
                    std::isxdigit(static_cast<unsigned char>(data_[at_ + 1]))) {
                    const auto value = std::stoi(std::string(data_.substr(at_, 2)), nullptr, 16);
                    at_ += 2;
                    if (!group.skip)
                        Byte(static_cast<unsigned char>(value), group);
                }
            } else if (group.skip) {
            } else if (c == '\\' || c == '{' || c == '}') {
                Byte(static_cast<unsigned char>(c), group);
            } else if (c == '~') {
                Emit("\xC2\xA0");
            } else if (c == '_') {
                Emit("-");
            } else if (c == '\r' || c == '\n') {
                // A backslash right before a line end means the same as a paragraph mark.
                Emit("\n");
            }
            return;
        }
        std::string word;
        while (at_ < data_.size() && std::isalpha(static_cast<unsigned char>(data_[at_])) && word.size() < 32)
            word += data_[at_++];
        bool hasValue = false;
        long value = 0;
        // Remembers where the number would begin, so that a minus sign without digits after it is
        // given back as text.
        const size_t start = at_;
        if (at_ < data_.size() && data_[at_] == '-')
            ++at_;
        // The limit of ten characters, sign included, bounds the value that a long row of digits
        // can build up.
        while (at_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[at_])) && at_ - start < 10) {
            value = value * 10 + (data_[at_++] - '0');
            hasValue = true;
        }
        if (hasValue && data_[start] == '-')
            value = -value;
        if (!hasValue)
            at_ = start;
        // One space after a control word is its delimiter and not text; a second space would be
        // kept.
        if (at_ < data_.size() && data_[at_] == ' ')
            ++at_;
        if (word == "ansicpg" && hasValue && value > 0) {
            // Bytes already gathered belong to the old code page, so they are converted before the
            // switch.
            Flush();
            codePage_ = static_cast<int>(value);
        } else if (word == "uc" && hasValue && value >= 0) {
            group.uc = static_cast<int>(value);
        } else if (IsSkippedDestination(word)) {
            group.skip = true;
        } else if (group.skip) {
        } else if (word == "u" && hasValue) {
            Unicode(value);
            skipChars_ = group.uc;
        } else {
            static const std::pair<const char*, const char*> kText[] = {
                {"par", "\n"}, {"line", "\n"}, {"sect", "\n"}, {"row", "\n"}, {"tab", "\t"}, {"cell", "\t"},
                {"emdash", "\xE2\x80\x94"}, {"endash", "\xE2\x80\x93"}, {"bullet", "\xE2\x80\xA2"},
                {"lquote", "\xE2\x80\x98"}, {"rquote", "\xE2\x80\x99"}, {"ldblquote", "\xE2\x80\x9C"},
                {"rdblquote", "\xE2\x80\x9D"}};
            // Words match in full, so pard is not taken for par. Control words found nowhere in
            // this function are ignored.
            for (const auto& [name, text] : kText)
                if (word == name) {
                    Emit(text);
                    break;
                }
        }
    }

    std::string_view data_;
    size_t at_ = 0;
    std::string text_;
    std::string pending_;
    int codePage_ = 1252;
    int skipChars_ = 0;  // fallback characters after \uN
    // First half of a surrogate pair waiting for its second; 0 when there is none.
    uint32_t high_ = 0;
};

Conversion Rtf(std::string_view data)
{
    Conversion c;
    RtfReader(data).Run(c.text);
    return c;
}

// A byte order mark decides first. Without one, UTF-8 is tried before Windows-1252, because valid
// UTF-8 would mostly decode there too, but into the wrong characters.
Conversion Text(std::string_view data)
{
    Conversion c;
    if (StartsWith(data, "\xFF\xFE") || StartsWith(data, "\xFE\xFF")) {
        // The mark stays in the input, as iconv takes the byte order from it.
        if (!Iconv("UTF-16", data, c.text))
            c.messageCode = kTxMessageDamaged;
    } else if (StartsWith(data, "\xEF\xBB\xBF")) {
        c.text.assign(data.substr(3));
    } else if (IsValidUtf8(data)) {
        // Pure ASCII and empty input end up here and are copied unchanged.
        c.text.assign(data);
    } else if (!Iconv("WINDOWS-1252", data, c.text)) {
        c.messageCode = kTxMessageDamaged;
    }
    return c;
}

bool IsOle2(std::string_view data)
{
    return StartsWith(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

// libgsf registers GObject types and libgobject never unloads: were libgsf
// unloaded with the stand-in, a later load would find the type registry
// pointing into unmapped code. So it stays loaded once used.
void StartGsf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        // NOLOAD opens nothing new; it only adds NODELETE to the library already in memory, whose
        // path dladdr found through one of its functions. The handle is not needed afterwards.
        if (dladdr(reinterpret_cast<void*>(&gsf_init), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        gsf_init();
    });
}

// OLE2 by the streams of its root storage; one libgsf cannot read is
// another OLE2 file.
int32_t Ole2Type(std::string_view data)
{
    StartGsf();
    // FALSE means libgsf does not take over the bytes, so data must stay valid until root is
    // released.
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()),
                                           static_cast<gsf_off_t>(data.size()), FALSE);
    if (!input)
        return kTxTypeOle2Other;
    GError* error = nullptr;
    GsfInfile* root = gsf_infile_msole_new(input, &error);
    if (error)
        g_error_free(error);
    // Gives up our own reference only; root goes on reading from the input.
    g_object_unref(input);
    if (!root)
        return kTxTypeOle2Other;
    bool encryptionInfo = false, encryptedPackage = false, word = false, excel = false;
    for (int i = 0, n = gsf_infile_num_children(root); i < n; ++i) {
        const char* name = gsf_infile_name_by_index(root, i);
        if (!name)
            continue;
        encryptionInfo |= std::strcmp(name, "EncryptionInfo") == 0;
        encryptedPackage |= std::strcmp(name, "EncryptedPackage") == 0;
        word |= std::strcmp(name, "WordDocument") == 0;
        excel |= std::strcmp(name, "Workbook") == 0 || std::strcmp(name, "Book") == 0;
    }
    g_object_unref(root);
    // An encrypted OOXML document is an OLE2 file with these two streams, so both are required. It
    // is typed as OOXML, and ConvertToText reports it as encrypted on seeing the OLE2 signature.
    if (encryptionInfo && encryptedPackage)
        return kTxTypeOoxml;
    if (word)
        return kTxTypeWord;
    if (excel)
        return kTxTypeExcel;
    return kTxTypeOle2Other;
}

// Looks at the first 512 bytes only. The first character that is not white space must be an angle
// bracket, so prose that mentions a tag further on is not taken for HTML, while a leading comment
// is allowed.
bool LooksLikeHtml(std::string_view data)
{
    const std::string head = Lower(data.substr(0, 512));
    const size_t start = head.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || head[start] != '<')
        return false;
    return head.find("<html", start) != std::string::npos || head.find("<!doctype html", start) != std::string::npos ||
           head.find("<head", start) != std::string::npos || head.find("<body", start) != std::string::npos;
}

}  // namespace

bool ZipMembers(std::string_view data, std::vector<std::pair<std::string, std::string>>& members)
{
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    bool ok = archive_read_open_memory(a, data.data(), data.size()) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    while (ok) {
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // Anything but a plain success counts as damage, libarchive's warnings included. Members
        // read before that point stay in the vector.
        if (rc != ARCHIVE_OK) {
            ok = false;
            break;
        }
        // Directories and links carry no content here. The next header call skips whatever data
        // was left unread.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        std::string bytes;
        char buffer[16384];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (n < 0) {
            ok = false;
            break;
        }
        const char* name = archive_entry_pathname(entry);
        // Duplicate names are kept as separate entries, and a name libarchive cannot supply
        // becomes an empty one.
        members.emplace_back(name ? name : "", std::move(bytes));
    }
    archive_read_free(a);
    return ok;
}

// The order of the tests matters, as the first match wins and the later tests are broader. Empty
// data matches no signature and comes out as text.
int32_t DetectType(std::string_view data)
{
    if (StartsWith(data, "PK\x03\x04")) {
        bool ok = false;
        auto members = ReadZip(data, ok);
        if (ok && members.count("[Content_Types].xml"))
            return kTxTypeOoxml;
        // A damaged archive lands here too, even if its content types member could be read.
        return kTxTypeZip;
    }
    if (IsOle2(data))
        return Ole2Type(data);
    if (StartsWith(data, "%PDF-"))
        return kTxTypePdf;
    if (StartsWith(data, "{\\rtf"))
        return kTxTypeRtf;
    if (StartsWith(data, "\x1F\x8B"))
        return kTxTypeGzip;
    // Tar has no signature at the start; its mark sits inside the first header block.
    if (At(data, 257, "ustar"))
        return kTxTypeTar;
    // Tested before HTML, so XHTML with an XML declaration is typed as XML.
    if (StartsWith(data, "<?xml"))
        return kTxTypeXml;
    if (LooksLikeHtml(data))
        return kTxTypeHtml;
    // Has to precede the search for zero bytes, since UTF-16 stores each ASCII letter with one.
    if (StartsWith(data, "\xFF\xFE") || StartsWith(data, "\xFE\xFF"))
        return kTxTypeText;
    // Archives and formats without text of their own; the caller's sniffer
    // names them.
    if (StartsWith(data, "7z\xBC\xAF") || StartsWith(data, "BZh") || StartsWith(data, "07070") ||
        StartsWith(data, "\xED\xAB\xEE\xDB") || StartsWith(data, "\xA8\x03PGP") || StartsWith(data, "AC10") ||
        At(data, 128, "DICM"))
        return kTxTypeBinary;
    if (data.find('\0') != std::string_view::npos)
        return kTxTypeBinary;
    return kTxTypeText;
}

// The type id is taken as given, even if DetectType would answer differently for these bytes. The
// job options matter to HTML and OOXML alone.
Conversion ConvertToText(std::string_view data, int32_t typeId, uint32_t jobOptions)
{
    switch (typeId) {
    case kTxTypeText:
        return Text(data);
    case kTxTypeHtml:
        return Html(data, jobOptions);
    case kTxTypeXml:
        return Xml(data);
    case kTxTypePdf:
        return Pdf(data);
    case kTxTypeRtf:
        return Rtf(data);
    case kTxTypeOoxml:
        if (IsOle2(data)) {
            Conversion c;
            c.messageCode = kTxMessageEncrypted;
            return c;
        }
        return Ooxml(data, jobOptions);
    // Types without a converter, such as Word, Excel and zip, end here as damaged.
    default: {
        Conversion c;
        c.messageCode = kTxMessageDamaged;
        return c;
    }
    }
}

}  // namespace txstub
