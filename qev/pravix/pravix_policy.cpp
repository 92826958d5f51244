/*
 * Reads a policy from XML with expat into a PravixPolicy that its users share as read-only.
 * Expat's callbacks hand each element to one Reader, whose in and keyword states decide where an
 * element may stand and what its text belongs to. The first bad element marks the read as failed
 * and stops the parser. Uses are kept as ids during the parse and turned into indexes once it is
 * over, so the caller gets a complete policy or none.
 */
#include "qev/pravix/pravix_policy.h"

#include <expat.h>
#include <pcre.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/pravix/pravix_match.h"
#include "qev/src/qevUTF8EntityMatch.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// The first-character test refuses what strtoll would accept, such as leading spaces or a plus
// sign. Twenty characters are enough for the longest value, -9223372036854775808.
bool ParseI64(const std::string& text, int64_t* out)
{
    if (text.empty() || text.size() > 20 || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
        return false;
    // strtoll sets errno only on overflow, so an old value must be cleared first. A lone "-"
    // converts nothing and leaves end on the sign, which the *end test then refuses.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end)
        return false;
    *out = value;
    return true;
}

// A leading digit is required because strtoull accepts a sign and would turn "-1" into the largest
// 64-bit value.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out)
{
    if (text.empty() || text.size() > 20 || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > max)
        return false;
    *out = value;
    return true;
}

// An attribute that may be absent (the default stays); false when present
// and not a number of the range.
template <class T>
bool Unsigned(const Attributes& a, const char* name, T* out)
{
    auto it = a.find(name);
    if (it == a.end())
        return true;
    uint64_t value = 0;
    // The cast of -1 gives the largest value of an unsigned T, so for a 16-bit field "65535"
    // passes and "65536" fails.
    if (!ParseUnsigned(it->second, static_cast<uint64_t>(static_cast<T>(-1)), &value))
        return false;
    *out = static_cast<T>(value);
    return true;
}

bool Flag(const Attributes& a, const char* name, bool* out)
{
    auto it = a.find(name);
    if (it == a.end())
        return true;
    if (it->second != "0" && it->second != "1")
        return false;
    *out = it->second == "1";
    return true;
}

std::string Text(const Attributes& a, const char* name)
{
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// Copies into a fixed field with room for the NUL; false when too long.
bool Fixed(char* field, size_t size, const std::string& value)
{
    // The longest value that fits is size - 1 bytes. An embedded NUL is refused because readers of
    // the C string would see a shorter value than the one given.
    if (value.size() >= size || std::memchr(value.data(), 0, value.size()))
        return false;
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}

// Compiles the expression only to count its capture groups and frees the result; the pattern that
// is kept comes from qevCompilePattern. An expression that does not compile gives false as well.
bool HasGroupOne(const std::string& expression, bool utf8)
{
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(expression.c_str(), utf8 ? PCRE_UTF8 : 0, &error, &offset, nullptr);
    if (!code)
        return false;
    int groups = 0;
    const bool ok = pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) == 0 && groups >= 1;
    pcre_free(code);
    return ok;
}

// A Use as read, before its id is looked up. The template is held by index because the templates
// vector may move its elements as it grows.
struct PendingUse {
    size_t templateIndex;
    bool entity;
    int64_t id;
    uint32_t min;
};

// While in names an open element, the back() of the matching policy vector is that element, since
// no second one can open before it closes. The keyword and attribute handlers rely on this to find
// their owner.
struct Reader {
    PravixPolicy policy;
    std::vector<PendingUse> uses;
    enum class In { None, Entity, Dictionary, Template } in = In::None;
    // Keyword elements inside an entity or dictionary collect their text.
    enum class Keyword { None, Prefix, Suffix, Word } keyword = Keyword::None;
    std::string keywordText;
    bool failed = false;
    XML_Parser parser = nullptr;

    // Expat may still deliver an end tag after the stop, so the flag is what End goes by from then
    // on.
    void Fail()
    {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

    void Start(const std::string& name, const Attributes& a)
    {
        // A keyword element may hold text only; any child element fails the policy.
        if (keyword != Keyword::None)
            return Fail();
        // None of these four may stand inside an open entity, dictionary or template. MaskRule is
        // complete at its start tag and leaves in alone, so End has nothing to do for it.
        if (name == "Entity" || name == "Dictionary" || name == "Template" || name == "MaskRule") {
            if (in != In::None)
                return Fail();
        }
        if (name == "Entity")
            StartEntity(a);
        else if (name == "Dictionary")
            StartDictionary(a);
        else if (name == "Template")
            StartTemplate(a);
        else if (name == "MaskRule")
            MaskRule(a);
        else if (name == "Use" && in == In::Template)
            Use(a);
        else if (name == "FileAttribute" && in == In::Template)
            FileAttribute(a);
        else if (in == In::Entity && (name == "Prefix" || name == "Suffix"))
            keyword = name == "Prefix" ? Keyword::Prefix : Keyword::Suffix;
        else if (in == In::Dictionary && name == "Keyword")
            keyword = Keyword::Word;
        keywordText.clear();
    }

    void End(const std::string& name)
    {
        // Without this test, the late end tag of a child refused inside a Prefix would be taken
        // for the end of the Prefix.
        if (failed)
            return;
        // The name needs no check: keyword elements have no children, so this end tag is the
        // keyword's own.
        if (keyword != Keyword::None) {
            EndKeyword();
            keyword = Keyword::None;
            return;
        }
        if ((name == "Entity" && in == In::Entity) || (name == "Dictionary" && in == In::Dictionary) ||
            (name == "Template" && in == In::Template)) {
            if (in == In::Entity)
                EndEntity();
            in = In::None;
        }
    }

    void StartEntity(const Attributes& a)
    {
        PravixEntity e;
        e.def = std::make_unique<QevEntityDefinition>();
        QevEntityDefinition& d = *e.def;
        // Absent numeric attributes keep this zero, and the keyword counts start from it.
        std::memset(&d, 0, sizeof d);
        const std::string family = Text(a, "family");
        if (!ParseI64(Text(a, "id"), &e.id) || (family != "" && family != "utf8" && family != "ascii"))
            return Fail();
        // A missing or empty family means UTF-8.
        e.utf8 = family != "ascii";
        e.name = Text(a, "name");
        // A negative id wraps, so -1 is stored as 18446744073709551615 here while e.id keeps the
        // sign.
        d.ullEntityId = static_cast<uint64_t>(e.id);
        if (!Fixed(d.szExpression, sizeof d.szExpression, Text(a, "expression")) ||
            !Fixed(d.szCharSet, sizeof d.szCharSet, Text(a, "charset")) ||
            !Unsigned(a, "validator", &d.uiValidatorId) || !Unsigned(a, "search", &d.uiSearchType) ||
            !Unsigned(a, "L", &d.usMinLength) || !Unsigned(a, "M", &d.usMaxLength) ||
            !Unsigned(a, "K", &d.usRunLength) || !Unsigned(a, "B", &d.usReachBefore) ||
            !Unsigned(a, "A", &d.usReachAfter) || !Unsigned(a, "S", &d.usStep))
            return Fail();
        // "\d+" is refused and "(\d+)" passes. A missing expression fails here too, as an empty
        // one has no group.
        if (!HasGroupOne(d.szExpression, e.utf8))
            return Fail();
        e.pattern.reset(qevCompilePattern(d.szExpression, e.utf8));
        if (!e.pattern)
            return Fail();
        // The entity is stored only once everything has been checked. Its Prefix and Suffix
        // children are added later through back().
        policy.entities.push_back(std::move(e));
        in = In::Entity;
    }

    // Runs at the closing tag because the keywords must all be in the definition before it is
    // prepared for matching.
    void EndEntity()
    {
        QevEntityDefinition* d = policy.entities.back().def.get();
        buildEntityCharTables(d, 1);
        normalizeEntityKeywords(d, 1);
        initEntityAnchorFlags(d, 1);
    }

    void EndKeyword()
    {
        if (keyword == Keyword::Word) {
            if (keywordText.empty())
                return Fail();
            PravixDictionary& dict = policy.dictionaries.back();
            std::string word = keywordText;
            uint64_t size = word.size();
            // Works in place: size goes in as the byte count and comes back as the length to keep.
            normalizeUTF8Text4PatternMatch3(reinterpret_cast<uint8_t*>(word.data()), &size, nullptr);
            word.resize(size);
            std::string folded = word;
            // Only ASCII letters are folded. The bytes of a multi-byte UTF-8 character lie above
            // 0x7F and stay as they are, so "ÉTAT" becomes "État".
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            // Both lists grow together, so an index names the same keyword in each. A word that
            // normalises to nothing is still added to both.
            dict.keywords.push_back(std::move(word));
            dict.foldedKeywords.push_back(std::move(folded));
            return;
        }
        QevEntityDefinition& d = *policy.entities.back().def;
        const bool prefix = keyword == Keyword::Prefix;
        int32_t& count = prefix ? d.iPrefixCount : d.iSuffixCount;
        char(*slots)[QEV_KEYWORD_SIZE] = prefix ? d.szPrefixKeywords : d.szSuffixKeywords;
        // The count is tested before slots[count] is used, so a keyword past the limit fails the
        // policy without being written. The count rises only after the text is stored.
        if (keywordText.empty() || count >= QEV_MAX_PREFIX_KEYWORDS ||
            !Fixed(slots[count], QEV_KEYWORD_SIZE, keywordText))
            return Fail();
        ++count;
    }

    void StartDictionary(const Attributes& a)
    {
        PravixDictionary dict;
        if (!ParseI64(Text(a, "id"), &dict.id))
            return Fail();
        dict.name = Text(a, "name");
        policy.dictionaries.push_back(std::move(dict));
        in = In::Dictionary;
    }

    // A missing, empty or "-1" id gives -1. Any other id must be an unsigned 32-bit number, so
    // "-2" fails.
    void StartTemplate(const Attributes& a)
    {
        PravixTemplate t;
        const std::string id = Text(a, "id");
        uint64_t value = 0;
        if (id.empty() || id == "-1")
            t.id = -1;
        else if (ParseUnsigned(id, UINT32_MAX, &value))
            t.id = static_cast<int64_t>(value);
        else
            return Fail();
        t.name = Text(a, "name");
        if (!Flag(a, "any", &t.any) || !Flag(a, "matchedElements", &t.matchedElements) ||
            !Flag(a, "crossPart", &t.crossPart) || !Flag(a, "except", &t.except))
            return Fail();
        policy.templates.push_back(std::move(t));
        in = In::Template;
    }

    void Use(const Attributes& a)
    {
        const bool entity = a.count("entity") != 0;
        // Exactly one of the two attributes must be present: with both or neither, the two sides
        // are equal and the policy fails.
        if (entity == (a.count("dictionary") != 0))
            return Fail();
        // Start passes a Use on only inside a template, so there is at least one and the last is
        // the open one. The count defaults to 1.
        PendingUse use{policy.templates.size() - 1, entity, 0, 1};
        if (!ParseI64(Text(a, entity ? "entity" : "dictionary"), &use.id) || !Unsigned(a, "min", &use.min))
            return Fail();
        uses.push_back(use);
    }

    // An absent attribute stays -1; false when present and not a number of
    // the range.
    static bool Bound(const Attributes& a, const char* name, int64_t max, int64_t* out)
    {
        auto it = a.find(name);
        if (it == a.end())
            return true;
        uint64_t value = 0;
        // The -1 for "not given" cannot be written out in the policy, because ParseUnsigned
        // refuses a sign.
        if (!ParseUnsigned(it->second, static_cast<uint64_t>(max), &value))
            return false;
        *out = static_cast<int64_t>(value);
        return true;
    }

    void FileAttribute(const Attributes& a)
    {
        PravixFileAttribute rule;
        // Class and type take the full unsigned 32-bit range but are held in 64 bits, which leaves
        // -1 free to mean any.
        if (!ParseI64(Text(a, "id"), &rule.id) || !Bound(a, "class", UINT32_MAX, &rule.fileClass) ||
            !Bound(a, "type", UINT32_MAX, &rule.fileType) || !Bound(a, "minSize", INT64_MAX, &rule.minSize) ||
            !Bound(a, "maxSize", INT64_MAX, &rule.maxSize))
            return Fail();
        rule.name = Text(a, "name");
        rule.glob = Text(a, "glob");
        rule.extension = Text(a, "extension");
        policy.templates.back().fileAttributes.push_back(std::move(rule));
    }

    void MaskRule(const Attributes& a)
    {
        DlpMaskRule rule;
        int64_t key = 0;
        if (!ParseI64(Text(a, "key"), &key) || !Unsigned(a, "mode", &rule.usMaskMode) ||
            !Unsigned(a, "edge", &rule.usEdgeCount) || !Unsigned(a, "keep", &rule.usKeepCount))
            return Fail();
        rule.strMaskSymbol = Text(a, "symbol");
        // Converting the number back to text gives one spelling per id, so "007" is stored under
        // "7". A later rule with the same key replaces the earlier one.
        policy.maskRules[std::to_string(key)] = rule;
    }

    // Uses name elements by id; an element may come after its template.
    bool ResolveUses()
    {
        // Must run after the whole document is read, when the vectors no longer grow and an index
        // stays right. Entities and dictionaries are searched apart, so both may use id 5. If an
        // id occurs twice within one kind, the first element in the document is taken. An unknown
        // id fails the whole policy.
        for (const PendingUse& use : uses) {
            PravixUse resolved{use.entity, 0, use.min};
            bool found = false;
            const size_t n = use.entity ? policy.entities.size() : policy.dictionaries.size();
            for (size_t i = 0; i < n && !found; ++i) {
                const int64_t id = use.entity ? policy.entities[i].id : policy.dictionaries[i].id;
                if (id == use.id) {
                    resolved.index = i;
                    found = true;
                }
            }
            if (!found)
                return false;
            policy.templates[use.templateIndex].uses.push_back(resolved);
        }
        return true;
    }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* reader = static_cast<Reader*>(data);
    Attributes a;
    // Expat passes names and values in turn, ended by a null, such as "id", "5", null.
    for (int i = 0; attributes[i]; i += 2)
        a[attributes[i]] = attributes[i + 1];
    reader->Start(name, a);
}

void XMLCALL OnEnd(void* data, const XML_Char* name)
{
    static_cast<Reader*>(data)->End(name);
}

// Expat may deliver one text in several pieces, and without a closing NUL, so each piece is
// appended by its length. Text outside a keyword element is dropped.
void XMLCALL OnText(void* data, const XML_Char* text, int length)
{
    auto* reader = static_cast<Reader*>(data);
    if (reader->keyword != Reader::Keyword::None)
        reader->keywordText.append(text, static_cast<size_t>(length));
}

}  // namespace

// Returns 0, or -1 with *out left untouched. A null out makes this a check of the policy alone.
int PravixReadPolicy(const std::string& xml, std::shared_ptr<const PravixPolicy>* out)
{
    // XML_Parse takes its length as an int.
    if (xml.size() > INT_MAX)
        return -1;
    // The character tables of anchor searches need the byte classes.
    PravixUseEntityLibrary();
    // The encoding given here overrides one declared in the document.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return -1;
    auto reader = std::make_unique<Reader>();
    // Fail stops the parser through this pointer, so it must be set before parsing starts.
    reader->parser = parser;
    XML_SetUserData(parser, reader.get());
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    // The final 1 marks this as the last piece of input, so an element left open is a parse error.
    const bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed || reader->failed || !reader->ResolveUses())
        return -1;
    if (out)
        *out = std::make_shared<const PravixPolicy>(std::move(reader->policy));
    return 0;
}
