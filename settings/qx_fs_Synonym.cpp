/*
 * Builds, extends and queries the synonym entries of content filter records, looks words up in a
 * thesaurus, and splits expressions into keywords. Synonyms come in and go out as TAB-separated
 * text. An entry stores them escaped, both as an array and as one quoted alternation that starts
 * with the word itself. Adding a synonym searches the record's list and then either merges into
 * the entry found or appends a new one. Both ways allocate all new blocks before changing the
 * record, so running out of memory leaves it as it was.
 */
#include "settings/qx_fs_Synonym.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "expr/Thesaurus.h"
#include "expr/TokenParser.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"

namespace {

constexpr uint32_t kContentOptionType = 6;

std::atomic<QxFnSynonymAlloc> g_synonymAlloc{nullptr};

// Blocks made here are later released with std::free, in this code too, so an allocator that is
// set must return memory that std::free accepts.
void* synonymAlloc(size_t size)
{
    // Relaxed order is enough because no other data is published together with the pointer.
    QxFnSynonymAlloc fn = g_synonymAlloc.load(std::memory_order_relaxed);
    return fn ? fn(size) : std::malloc(size);
}

// Zero bytes give an empty string, not NULL, so NULL from here means only that memory ran out.
char* copyBytes(const char* p, size_t n)
{
    char* c = static_cast<char*>(synonymAlloc(n + 1));
    if (c) {
        std::memcpy(c, p, n);
        c[n] = '\0';
    }
    return c;
}

char* copyText(const std::string& s) { return copyBytes(s.data(), s.size()); }

// The non-empty pieces between TABs.
std::vector<std::string> splitTabs(const char* text)
{
    std::vector<std::string> pieces;
    // Empty pieces vanish: a, TAB, TAB, b, TAB gives just a and b. Null text gives no pieces.
    for (const char* p = text; p && *p;) {
        const char* tab = std::strchr(p, '\t');
        const size_t n = tab ? static_cast<size_t>(tab - p) : std::strlen(p);
        if (n > 0)
            pieces.emplace_back(p, n);
        p = tab ? tab + 1 : p + n;
    }
    return pieces;
}

// Without the added backslash a quote inside a synonym would end its quoted term in the
// expression. The text 5" is stored as 5\" for example.
void appendEscaped(std::string& out, const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\\' || p[i] == '"')
            out += '\\';
        out += p[i];
    }
}

std::string escaped(const std::string& s)
{
    std::string e;
    appendEscaped(e, s.data(), s.size());
    return e;
}

// The pieces TAB-joined in a new block, or NULL.
template <class Range, class Text>
char* joinWithTabs(const Range& pieces, Text text)
{
    // An empty range yields a block with an empty string, not NULL. The string may throw
    // std::bad_alloc, which the callers catch.
    std::string joined;
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first)
            joined += '\t';
        joined += text(piece);
        first = false;
    }
    return copyText(joined);
}

// Every slot below count must hold a block or NULL, and items itself must not be NULL when count
// is above zero.
void freeArray(char** items, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        std::free(items[i]);
    std::free(items);
}

// Copies of texts into a new array; NULL (nothing left) when memory runs out.
char** copyArray(const std::vector<std::string>& texts)
{
    // Callers pass at least one text. For none, a request of zero bytes could return NULL and look
    // like a lack of memory.
    char** items = static_cast<char**>(synonymAlloc(texts.size() * sizeof(char*)));
    if (!items)
        return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        items[i] = copyText(texts[i]);
        if (!items[i]) {
            // Only the first i slots are filled; the others are uninitialised and must not be
            // freed.
            freeArray(items, i);
            return nullptr;
        }
    }
    return items;
}

// The content record of a holder, or NULL for any other holder.
tagQxSContentFilter* contentRecord(tagQxSFilterOption* holder)
{
    // Both the holder's type and the kind inside the record must say content before the cast is
    // made. Reading the kind relies on the record starting with its basic info.
    if (!holder || holder->eOptionType != kContentOptionType || !holder->pFilterStruc)
        return nullptr;
    auto* info = static_cast<tagQxSBasicInfo*>(holder->pFilterStruc);
    if (info->eFilterType != QX_FS_KIND_CONTENT)
        return nullptr;
    return static_cast<tagQxSContentFilter*>(holder->pFilterStruc);
}

// The entry of word: 1 found, 0 not there, -1 a NULL entry on the way.
int findEntry(const QxSynonymList& list, const char* word, tagQxSSynonymEntry*& found)
{
    for (int32_t i = 0; i < list.count; ++i) {
        tagQxSSynonymEntry* e = list.entries[i];
        // Only a gap before the match counts, since the search stops at the first hit. found is
        // written only when 1 is returned.
        if (!e)
            return -1;
        if (e->szVecName && std::strcmp(e->szVecName, word) == 0) {
            found = e;
            return 1;
        }
    }
    return 0;
}

const char* const kOperators[] = {".BEF.", ".INF.", ".WILD.", ".REG.", ".OCCUR.", ".NOT.",
                                  ".NEAR.", ".AND.", ".OR.", ".(.", ".)."};

} // namespace

void qx_fs_SetSynonymAllocator(QxFnSynonymAlloc fn)
{
    g_synonymAlloc.store(fn, std::memory_order_relaxed);
}

// Not to be applied twice to the same text: a second pass escapes the backslashes of the first, so
// a" becomes a\" and then a\\\" instead of staying put.
void qx_fs_EscapeQuotes(cString& text)
{
    std::string e;
    appendEscaped(e, text.data, static_cast<size_t>(text.length));
    text = cString(std::move(e));
}

bool qx_fs_IsExpOperator(const cString& token)
{
    // The length is compared first, so the token needs no closing NUL and a part such as .OR does
    // not match. Case counts too: .or. is an ordinary keyword.
    for (const char* op : kOperators)
        if (static_cast<size_t>(token.length) == std::strlen(op) && std::memcmp(token.data, op, token.length) == 0)
            return true;
    return false;
}

// The word car with the synonyms auto and van gives the expression ("car"|"auto"|"van"), a length
// of 20 and a count of 2. The count leaves out the word itself. The entry is written only on
// success, and its old pointers are overwritten without being freed, so it must be an empty one.
bool qx_fs_BuildSynonymEntry(tagQxSSynonymEntry* entry, const char* word, const char* synonyms)
{
    if (!entry || !word)
        return false;
    try {
        const std::vector<std::string> pieces = splitTabs(synonyms);
        if (pieces.empty())
            return false;
        std::vector<std::string> escapedPieces;
        std::string expression = "(\"";
        appendEscaped(expression, word, std::strlen(word));
        for (const std::string& p : pieces) {
            escapedPieces.push_back(escaped(p));
            expression += "\"|\"" + escapedPieces.back();
        }
        expression += "\")";

        // The name is kept unescaped, unlike its copy in the expression, because findEntry
        // compares it with the caller's raw word.
        char* wordCopy = copyBytes(word, std::strlen(word));
        char* exprCopy = copyText(expression);
        char** items = copyArray(escapedPieces);
        // All three are tested together, so some may exist when another failed. std::free accepts
        // NULL, but freeArray reads through its pointer and needs the check.
        if (!wordCopy || !exprCopy || !items) {
            std::free(wordCopy);
            std::free(exprCopy);
            if (items)
                freeArray(items, escapedPieces.size());
            return false;
        }
        entry->szVecName = wordCopy;
        entry->bEnableVecName = 1;
        entry->items = items;
        entry->count = static_cast<int32_t>(escapedPieces.size());
        entry->szSynonymExpression = exprCopy;
        entry->uiSynonymExpressionLength = static_cast<uint32_t>(expression.size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Appends only the synonyms that the entry does not hold yet and extends its expression to match.
// On false the entry is unchanged.
bool qx_fs_MergeSynonyms(tagQxSSynonymEntry* entry, const char* synonyms)
{
    if (!entry)
        return false;
    try {
        const std::vector<std::string> pieces = splitTabs(synonyms);
        if (pieces.empty())
            return false;
        // Stored synonyms are escaped: compare like with like.
        std::vector<std::string> fresh;
        for (const std::string& p : pieces) {
            std::string e = escaped(p);
            bool stored = false;
            for (int32_t i = 0; i < entry->count && entry->items && !stored; ++i)
                stored = entry->items[i] && e == entry->items[i];
            if (!stored)
                fresh.push_back(std::move(e));
        }
        // Everything was stored already: that is a success, and the entry keeps its blocks.
        if (fresh.empty())
            return true;

        std::string expression;
        const char* old = entry->szSynonymExpression;
        const size_t oldLength = old ? std::strlen(old) : 0;
        // The closing parenthesis is cut off and the new terms follow: ("car"|"auto") with van
        // becomes ("car"|"auto"|"van").
        if (oldLength > 0 && old[oldLength - 1] == ')') {
            expression.assign(old, oldLength - 1);
            expression += "|\"";
        } else {
            // No usable alternation: make the whole one anew.
            expression = "(\"";
            if (entry->szVecName)
                appendEscaped(expression, entry->szVecName, std::strlen(entry->szVecName));
            // The stored items are escaped already and go in as they are; only the word above
            // needs escaping.
            for (int32_t i = 0; i < entry->count && entry->items; ++i)
                expression += std::string("\"|\"") + (entry->items[i] ? entry->items[i] : "");
            expression += "\"|\"";
        }
        // The first new term takes no separator, since both branches above end with its opening
        // quote.
        for (size_t i = 0; i < fresh.size(); ++i)
            expression += (i ? "\"|\"" : "") + fresh[i];
        expression += "\")";

        // A count without an array, or one below zero, is treated as no old synonyms, so the copy
        // below never reads from NULL.
        const size_t oldCount = entry->count > 0 && entry->items ? static_cast<size_t>(entry->count) : 0;
        char** added = copyArray(fresh);
        char* exprCopy = copyText(expression);
        char** items = static_cast<char**>(synonymAlloc((oldCount + fresh.size()) * sizeof(char*)));
        if (!added || !exprCopy || !items) {
            if (added)
                freeArray(added, fresh.size());
            std::free(exprCopy);
            std::free(items);
            return false;
        }
        if (oldCount)
            std::memcpy(items, entry->items, oldCount * sizeof(char*));
        std::memcpy(items + oldCount, added, fresh.size() * sizeof(char*));
        // The strings now belong to items, so only the carrier array goes. The same holds for the
        // old array on the next line; freeArray would destroy strings still in use.
        std::free(added);
        std::free(entry->items);
        std::free(entry->szSynonymExpression);
        entry->items = items;
        entry->count = static_cast<int32_t>(oldCount + fresh.size());
        entry->szSynonymExpression = exprCopy;
        entry->uiSynonymExpressionLength = static_cast<uint32_t>(expression.size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool qx_fs_AddSynonymToContentFilterOption(tagQxSFilterOption* holder, const char* word, const char* synonyms)
{
    if (!word || !*word || !synonyms || !*synonyms)
        return false;
    tagQxSContentFilter* record = contentRecord(holder);
    if (!record)
        return false;
    QxSynonymList& list = record->fLexAnalysis.f_map_wtrSynonyms;
    // findEntry reads entries for any positive count, so a list without its array has to be
    // refused first.
    if (list.count > 0 && !list.entries)
        return false;

    tagQxSSynonymEntry* found = nullptr;
    const int where = findEntry(list, word, found);
    // A list with a gap before the word is left alone, because the word might still follow and
    // would then be entered twice.
    if (where < 0)
        return false;
    if (where > 0)
        return qx_fs_MergeSynonyms(found, synonyms);

    auto* entry = static_cast<tagQxSSynonymEntry*>(synonymAlloc(sizeof(tagQxSSynonymEntry)));
    if (!entry)
        return false;
    // The allocator need not clear its memory, and qx_fs_BuildSynonymEntry sets only the fields it
    // fills.
    std::memset(entry, 0, sizeof *entry);
    if (!qx_fs_BuildSynonymEntry(entry, word, synonyms)) {
        // A failed build has already freed its own copies, so only the block itself is left.
        std::free(entry);
        return false;
    }
    const size_t count = list.count > 0 ? static_cast<size_t>(list.count) : 0;
    // The array has no spare room: each new word allocates one with a single slot more and moves
    // the entry pointers over.
    auto** entries = static_cast<tagQxSSynonymEntry**>(synonymAlloc((count + 1) * sizeof(tagQxSSynonymEntry*)));
    if (!entries) {
        freeArray(entry->items, static_cast<size_t>(entry->count));
        std::free(entry->szVecName);
        std::free(entry->szSynonymExpression);  // the rest of a built entry
        std::free(entry);
        return false;
    }
    if (count)
        std::memcpy(entries, list.entries, count * sizeof(tagQxSSynonymEntry*));
    entries[count] = entry;
    // Only the old pointer array is freed; the entries it listed live on in the new one.
    std::free(list.entries);
    list.entries = entries;
    list.count = static_cast<int32_t>(count + 1);
    return true;
}

int qx_fs_QuerySynonymFromContentFilterOption(tagQxSFilterOption* holder, const char* word, char** out)
{
    if (!word || !*word || !out)
        return 0;
    tagQxSContentFilter* record = contentRecord(holder);
    if (!record)
        return 0;
    const QxSynonymList& list = record->fLexAnalysis.f_map_wtrSynonyms;
    // Up to this point out keeps the caller's value; after it, every failure leaves NULL there.
    if (list.count <= 0 || !list.entries)
        return 0;
    *out = nullptr;
    tagQxSSynonymEntry* found = nullptr;
    if (findEntry(list, word, found) <= 0 || found->count <= 0 || !found->items)
        return 0;
    try {
        // A null item becomes an empty piece, so the text has as many pieces as the count
        // returned. The synonyms come out in their stored, escaped form.
        std::vector<const char*> items(found->items, found->items + found->count);
        *out = joinWithTabs(items, [](const char* s) { return s ? s : ""; });
    } catch (const std::bad_alloc&) {
        *out = nullptr;
    }
    return *out ? found->count : 0;
}

int qx_fs_QuerySynonym(const char* word, char** out, const char* dictionaryFolder)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!word || !dictionaryFolder)
        return 0;
    try {
        // The thesaurus is opened anew for each call and closed on return, so nothing is kept
        // between lookups.
        Thesaurus thesaurus(dictionaryFolder, "US-ASCII");
        std::vector<cString> words;
        thesaurus.GetSynonyms(word, words);
        if (words.empty())
            return 0;
        *out = joinWithTabs(words, [](const cString& s) { return std::string(s.data, s.length); });
        // The words are joined without escaping. The text can go straight to
        // qx_fs_AddSynonymToContentFilterOption, which escapes them itself.
        return *out ? static_cast<int>(words.size()) : 0;
    } catch (const CQxError& err) {
        // The error stops here: it is logged and the caller sees 0 with out at NULL. A lack of
        // memory ends the same way but without a log line.
        QX_LOG_QXERROR(err);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int qx_fs_ParseExpTokens(char* expression, char** out)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (!expression)
        return 0;
    try {
        TokenParser parser(expression, static_cast<uint32_t>(std::strlen(expression)), cString(""), 0, 1);
        cString token;
        // The first token is fetched here and used by the loop below before the next is asked for,
        // hence the do-while.
        if (!parser.GetFirstToken(token))
            return 0;
        std::vector<std::string> keywords;
        do {
            // Only keywords are kept, in order and with repeats: the tokens cat, .AND. and dog
            // give cat, TAB, dog and the result 2.
            if (token.length > 0 && !qx_fs_IsExpOperator(token))
                keywords.emplace_back(token.data, token.length);
        } while (parser.GetNextToken(token));
        *out = joinWithTabs(keywords, [](const std::string& s) -> const std::string& { return s; });
        // With operators only, the result is 0 but out holds an empty string that the caller still
        // has to free.
        return *out ? static_cast<int>(keywords.size()) : 0;
    } catch (const CQxError& err) {
        QX_LOG_QXERROR(err);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
