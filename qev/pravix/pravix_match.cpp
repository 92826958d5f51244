/*
 * Judges text and file attributes against a policy and reports which templates fire, with hit
 * positions counted in the caller's own bytes and a short window of text around the first hit. A
 * text scan marks the elements its templates need, normalises the text once, searches the
 * normalised copy and maps the hits back; the hit counts then decide the templates. Detail and
 * file-attribute scans also leave a part result, from which the merge judges templates over
 * several parts. The start call publishes the policy under a mutex; the compliance scan takes it
 * from there, while the other scans are handed theirs.
 */
#include "platform/pravix/pravix_match.h"
#include "qev/pravix/pravix_policy.h"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <string_view>

#include "qev/src/qevAmericanNameValidate.h"
#include "qev/src/qevEntityValidation.h"
#include "qev/src/qevUTF8EntityMatch.h"

#define PRAVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The forensic window starts this many bytes before the first finding.
constexpr int64_t kForensicLead = 10;

// Atomic because the setter takes no lock and may run while scans on other threads read it.
std::atomic<bool> g_fillForensic{false};

struct Global {
    std::mutex lock;
    std::shared_ptr<const PravixPolicy> policy;  // null before a start
    // The entity library's process-wide data goes with the module.
    ~Global()
    {
        cleanupEntityValidation();
        freeUTF8EntityMatcher();
    }
};

Global& global()
{
    // Initialisation of a function-local static is thread-safe, so the first scans may race to
    // this call without a guard of their own.
    static Global g;
    return g;
}

}  // namespace

// Made at the first use, after every static of the entity library, so that
// its clean-up runs before theirs at unload.
void PravixUseEntityLibrary()
{
    global();
    startUTF8EntityMatcher();
}

namespace {

struct Hit {
    int64_t offset;  // in the caller's text
    int64_t length;
    std::string content;
    size_t keyword = 0;  // dictionaries: which keyword
};

// What one element found in one text, and the forensic window from its
// first hit.
struct ElementHits {
    std::vector<Hit> hits;
    int64_t first = -1;
    int64_t windowStart = 0;
    std::string window;
};

// Both vectors are sized to the policy's lists even when nothing was found, because Of indexes
// them with a use's index and checks no bounds.
struct Findings {
    std::vector<ElementHits> entities;      // by policy entity index
    std::vector<ElementHits> dictionaries;  // by policy dictionary index
};

// Normalised positions back to the caller's text through the blank runs
// the normaliser collapsed.
class PositionMap {
public:
    explicit PositionMap(const QJatePositionVector* v) : lead_(v ? v->leadingBlanks : 0)
    {
        // The extra count is a running total, so one lookup gives the whole shift at a position. A
        // run of count blanks was cut to one and so adds count - 1. A null vector leaves no runs
        // and no lead, and positions then map to themselves.
        uint64_t extra = 0;
        for (uint64_t i = 0; v && i < v->size; ++i) {
            extra += v->elements[i].count - 1;
            runs_.push_back({v->elements[i].position, extra});
        }
    }
    int64_t Original(uint64_t p) const
    {
        // Runs at positions before p shifted it.
        auto it = std::lower_bound(runs_.begin(), runs_.end(), p,
                                   [](const Run& r, uint64_t at) { return r.position < at; });
        // The run just before the found one holds the total of all dropped bytes so far. With 2
        // leading blanks and one run of 3 blanks at position 1, as in "a   b" after two blanks,
        // Original(1) is 1 + 2 + 0 = 3, the first blank of the run, and Original(2) is 2 + 2 + 2 =
        // 6, the b.
        const uint64_t extra = it == runs_.begin() ? 0 : std::prev(it)->extra;
        return static_cast<int64_t>(p + lead_ + extra);
    }

private:
    struct Run {
        uint64_t position;
        uint64_t extra;  // bytes dropped up to and including this run
    };
    uint64_t lead_;
    std::vector<Run> runs_;
};

// Filled in place by Normalize and never copied, since it owns the malloc'd character info. The
// flag turns true only when both the text and the position map are ready; until then the map may
// be null and AddHit would dereference it.
struct Normalized {
    std::vector<uint8_t> text;
    UTF8CharInfo* info = nullptr;
    uint32_t infoCount = 0;
    std::unique_ptr<PositionMap> map;
    bool ok = false;
    ~Normalized() { std::free(info); }
};

void Normalize(const char* text, uint32_t length, Normalized& n)
{
    PravixUseEntityLibrary();
    // Room for the NUL too: no second allocation and copy of the text.
    n.text.reserve(static_cast<size_t>(length) + 1);
    n.text.assign(text, text + length);
    n.text.push_back(0);
    // The size passed in leaves out the NUL; the call writes the normalised size back through it.
    uint32_t size = length;
    if (normalizeUTF8Text4PatternMatch2(n.text.data(), &size, &n.info, &n.infoCount) != 0)
        return;
    // Cuts the buffer to the normalised text, so the searches don't see the NUL or bytes left over
    // behind it.
    n.text.resize(size);
    // The second normaliser runs on its own copy because it too works in place. Only the blank
    // runs it records are kept; the copy is dropped.
    std::vector<uint8_t> copy(text, text + length);
    QJatePositionVector* runs = create_QJatePositionVector();
    if (!runs)
        return;
    uint64_t size3 = length;
    normalizeUTF8Text4PatternMatch3(copy.data(), &size3, runs);
    n.map = std::make_unique<PositionMap>(runs);
    free_QJatePositionVector(runs);
    n.ok = true;
}

// Takes a half-open range of normalised bytes, where end must be greater than start, and stores
// the hit with the caller's original bytes, including blanks that normalising had dropped from the
// middle of it.
void AddHit(ElementHits& e, const char* text, uint32_t length, const Normalized& n, uint64_t start, uint64_t end,
            size_t keyword)
{
    Hit h;
    h.offset = std::min<int64_t>(n.map->Original(start), length);
    // The last byte is mapped and one added, instead of mapping the exclusive end, which would
    // pull in the dropped blanks when the hit ends on a collapsed run. Both ends are held to the
    // text length, so the copy below stays inside the caller's buffer.
    h.length = std::min<int64_t>(n.map->Original(end - 1) + 1, length) - h.offset;
    h.content.assign(text + h.offset, static_cast<size_t>(h.length));
    h.keyword = keyword;
    // Hits don't come in text order, as a dictionary is searched keyword by keyword, so the
    // smallest offset is tracked here.
    if (e.first < 0 || h.offset < e.first)
        e.first = h.offset;
    e.hits.push_back(std::move(h));
}

// Must run after all hits of the element are in, since it starts from the smallest offset. With a
// first hit at 25, a text of 100 bytes and a maximum of 40, the window covers bytes 15 to 54; in a
// text of 30 bytes it ends with the text and holds 15. A first hit at 4 starts the window at 0.
// The cut is by bytes and may split a multi-byte character.
void SetWindow(ElementHits& e, const char* text, uint32_t length, uint32_t maxForensic)
{
    if (e.first < 0)
        return;
    e.windowStart = std::max<int64_t>(0, e.first - kForensicLead);
    const int64_t size = std::min<int64_t>(maxForensic, static_cast<int64_t>(length) - e.windowStart);
    e.window.assign(text + e.windowStart, static_cast<size_t>(std::max<int64_t>(0, size)));
}

void FindEntity(const PravixEntity& entity, const char* text, uint32_t length, const Normalized& n,
                ElementHits& out)
{
    uint32_t capacity = 64;
    // Allocated with calloc and freed with free because the matchers get the pointer and the
    // capacity by address and may replace the buffer. The pointer has to be read again after the
    // call.
    auto* records = static_cast<EntityRecord*>(std::calloc(capacity, sizeof(EntityRecord)));
    if (!records)
        return;
    int count = 0;
    uint32_t hits = 0;
    const int normLength = static_cast<int>(n.text.size());
    // The entity's own flag chooses the matcher; only the UTF-8 one takes the character info that
    // normalising produced.
    if (entity.utf8)
        matchOneUTF8PatternByStream(n.text.data(), normLength, n.info, n.infoCount, entity.pattern.get(),
                                    entity.def.get(), &hits, &records, &count, &capacity, 0);
    else
        matchOnePatternByStream(reinterpret_cast<const char*>(n.text.data()), static_cast<uint32_t>(normLength),
                                entity.pattern.get(), entity.def.get(), &hits, &records, &count, &capacity, 0);
    for (int i = 0; i < count; ++i)
        AddHit(out, text, length, n, records[i].uiOffset, records[i].uiOffset + records[i].uiLength, 0);
    std::free(records);
}

bool AsciiAlnum(uint8_t b)
{
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Changes ASCII capitals only and leaves other bytes alone. UTF-8 sequences stay intact and the
// length stays the same, so an offset in folded text is also an offset in the normalised text.
uint8_t Fold(uint8_t b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b - 'A' + 'a') : b;
}

// Whole words: an ASCII letter or digit at a keyword's edge may not touch
// another one in the text.
void FindDictionary(const PravixDictionary& dict, const char* text, uint32_t length, const Normalized& n,
                    const std::string& folded, bool strict, ElementHits& out)
{
    // A strict search compares exact case on the normalised text and never reads the folded copy,
    // which the caller leaves empty in that case.
    const std::string_view hay = strict ? std::string_view(reinterpret_cast<const char*>(n.text.data()), n.text.size())
                                        : std::string_view(folded);
    for (size_t k = 0; k < dict.keywords.size(); ++k) {
        // The two keyword lists run in parallel, so k names the same keyword in either and can be
        // stored in the hit.
        const std::string& needle = strict ? dict.keywords[k] : dict.foldedKeywords[k];
        // An empty keyword would be found at every position, and front() on it is undefined.
        if (needle.empty())
            continue;
        // A keyword that begins or ends with another kind of byte, such as punctuation or a
        // multi-byte character, has no word check on that side.
        const bool edgeFront = AsciiAlnum(static_cast<uint8_t>(needle.front()));
        const bool edgeBack = AsciiAlnum(static_cast<uint8_t>(needle.back()));
        size_t at = 0;
        while ((at = hay.find(needle, at)) != std::string_view::npos) {
            const size_t end = at + needle.size();
            const bool front = !edgeFront || at == 0 || !AsciiAlnum(static_cast<uint8_t>(hay[at - 1]));
            const bool back = !edgeBack || end == hay.size() || !AsciiAlnum(static_cast<uint8_t>(hay[end]));
            if (front && back) {
                AddHit(out, text, length, n, at, end, k);
                // Continuing behind the hit keeps hits of one keyword from overlapping; hits of
                // different keywords still may.
                at = end;
            } else {
                // A rejected place moves on by one byte only, so a match that overlaps it isn't
                // lost. For "cat" in "concat cat" the find at 3 is refused because of the n before
                // it, and the one at 7 is taken.
                ++at;
            }
        }
    }
}

// Marks by policy index which elements a scan has to search. An element used by several templates
// is marked once and so searched once.
struct Wanted {
    std::vector<bool> entities;
    std::vector<bool> dictionaries;
    explicit Wanted(const PravixPolicy& p) : entities(p.entities.size()), dictionaries(p.dictionaries.size()) {}
    void Template(const PravixTemplate& t)
    {
        // Both branches are members of the same type, so the conditional yields a reference and
        // the write lands in the member, not in a copy.
        for (const PravixUse& use : t.uses)
            (use.entity ? entities : dictionaries)[use.index] = true;
    }
};

// Returns findings of full size with no hits when the text is null or empty or when normalising
// fails, so callers can go on to Fires without a check.
Findings Find(const PravixPolicy& policy, const char* text, uint32_t length, const Wanted& wanted, bool strict,
              uint32_t maxForensic)
{
    Findings f;
    f.entities.resize(policy.entities.size());
    f.dictionaries.resize(policy.dictionaries.size());
    if (!text || length == 0)
        return f;
    Normalized n;
    Normalize(text, length, n);
    if (!n.ok)
        return f;
    for (size_t i = 0; i < policy.entities.size(); ++i)
        if (wanted.entities[i]) {
            FindEntity(policy.entities[i], text, length, n, f.entities[i]);
            SetWindow(f.entities[i], text, length, maxForensic);
        }
    std::string folded;
    // Folding copies the whole text, so it is done once for all dictionaries and only when a
    // case-blind search of at least one is wanted.
    if (!strict && std::find(wanted.dictionaries.begin(), wanted.dictionaries.end(), true) != wanted.dictionaries.end()) {
        folded.assign(n.text.begin(), n.text.end());
        for (char& c : folded)
            c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
    }
    for (size_t i = 0; i < policy.dictionaries.size(); ++i)
        if (wanted.dictionaries[i]) {
            FindDictionary(policy.dictionaries[i], text, length, n, folded, strict, f.dictionaries[i]);
            SetWindow(f.dictionaries[i], text, length, maxForensic);
        }
    return f;
}

const ElementHits& Of(const Findings& f, const PravixUse& use)
{
    return use.entity ? f.entities[use.index] : f.dictionaries[use.index];
}

// Hit counts of a template's uses summed over the findings of some parts.
bool Fires(const PravixTemplate& t, std::span<const Findings* const> parts)
{
    // Without this test a template that needs all its uses would fire on everything, as zero met
    // out of zero uses counts as complete.
    if (t.uses.empty())
        return false;
    size_t met = 0;
    for (const PravixUse& use : t.uses) {
        uint64_t hits = 0;
        for (const Findings* f : parts)
            hits += Of(*f, use).hits.size();
        // A minimum of 0 still needs one hit. The minimum applies to the sum: a use with minimum 2
        // is met by one hit in each of two parts.
        if (hits >= use.min && hits > 0)
            ++met;
    }
    return t.any ? met > 0 : met == t.uses.size();
}

bool Fires(const PravixTemplate& t, const Findings& f)
{
    // One part: no vector built per template and scan.
    const Findings* one = &f;
    return Fires(t, std::span<const Findings* const>(&one, 1));
}

// The element of the template found first in the part; null when none.
const ElementHits* FirstOf(const PravixTemplate& t, const Findings& f)
{
    const ElementHits* best = nullptr;
    for (const PravixUse& use : t.uses) {
        const ElementHits& e = Of(f, use);
        // On equal offsets the use listed earlier wins. Elements without hits keep a first of -1
        // and are passed over.
        if (e.first >= 0 && (!best || e.first < best->first))
            best = &e;
    }
    return best;
}

// Zero padding to 20 digits makes string order equal number order for offsets from 0 up; unpadded,
// "10" would sort before "9". The largest 64-bit offset has 19 digits and fits.
std::string ItemKey(int64_t offset)
{
    char key[32];
    std::snprintf(key, sizeof key, "%020lld", static_cast<long long>(offset));
    return key;
}

DlpSensitiveItem Item(const Hit& h, const std::string& ruleKey, uint32_t maxMasked)
{
    DlpSensitiveItem item;
    item.llOffset = h.offset;
    item.llLength = h.length;
    item.strRuleKey = ruleKey;
    // Only the content is cut to the maximum; the item's length remains that of the whole hit.
    item.strContent = h.content.substr(0, maxMasked);
    return item;
}

// Builds one template's entry for one part and, as a side effect, adds the mask rules of the
// elements that hit to the detail. Uses without hits are left out, so a template that fires on any
// one use lists just what was found.
DlpPartMatch PartMatch(const PravixPolicy& policy, const PravixTemplate& t, const Findings& f,
                       const DlpPartLocation& location, uint32_t maxMasked, DlpMatchDetail& detail)
{
    DlpPartMatch part;
    part.llId = t.id;
    part.strName = t.name;
    for (const PravixUse& use : t.uses) {
        const ElementHits& e = Of(f, use);
        if (e.hits.empty())
            continue;
        const int64_t id = use.entity ? policy.entities[use.index].id : policy.dictionaries[use.index].id;
        const std::string ruleKey = std::to_string(id);
        // Mask rules are keyed by the element's id in decimal, the same text that goes into each
        // item as its rule key. That lets a reader of the detail get from an item to its rule.
        auto rule = policy.maskRules.find(ruleKey);
        if (rule != policy.maskRules.end())
            detail.mapMaskRules.insert(*rule);
        if (use.entity) {
            DlpEntityMatch m;
            m.llId = id;
            m.strName = policy.entities[use.index].name;
            m.llMatchCount = static_cast<int64_t>(e.hits.size());
            m.location = location;
            for (const Hit& h : e.hits) {
                m.setPositions.insert({h.offset, h.length});
                // Keyed by offset, so of several hits starting at the same byte only the first
                // keeps an item, while the match count covers them all.
                if (t.matchedElements)
                    m.mapSensitiveItems.emplace(ItemKey(h.offset), Item(h, ruleKey, maxMasked));
            }
            m.ucHasSensitiveItems = m.mapSensitiveItems.empty() ? 0 : 1;
            part.vecEntities.push_back(std::move(m));
        } else {
            const PravixDictionary& dict = policy.dictionaries[use.index];
            DlpDictionaryMatch m;
            m.llId = id;
            m.strName = dict.name;
            m.llKeywordCount = static_cast<int64_t>(e.hits.size());
            m.location = location;
            // Sized to the whole keyword list, so an index here is the keyword's index in the
            // policy, and keywords without hits keep an empty place.
            m.vecKeywordPositions.resize(dict.keywords.size());
            m.vecKeywordItems.resize(dict.keywords.size());
            for (const Hit& h : e.hits) {
                m.vecKeywordPositions[h.keyword].insert({h.offset, h.length});
                if (t.matchedElements) {
                    m.vecKeywordItems[h.keyword].emplace(ItemKey(h.offset), Item(h, ruleKey, maxMasked));
                    m.ucHasSensitiveItems = 1;
                }
            }
            part.vecDictionaries.push_back(std::move(m));
        }
    }
    if (const ElementHits* first = FirstOf(t, f)) {
        part.strForensicContent = first->window;
        part.iForensicPosition = static_cast<int32_t>(first->windowStart);
        part.iForensicLength = static_cast<int32_t>(first->window.size());
    }
    if (t.matchedElements)
        detail.ucMatchedElements = 1;
    return part;
}

// Gathers the parts of one template under a single entry. Id and name must both agree; otherwise a
// new entry is appended, which keeps templates in the order they were first added.
void AddTemplatePart(DlpMatchDetail& detail, const PravixTemplate& t, DlpPartMatch part)
{
    for (DlpTemplateMatch& existing : detail.vecTemplates)
        if (existing.llId == t.id && existing.strName == t.name) {
            existing.vecParts.push_back(std::move(part));
            return;
        }
    DlpTemplateMatch added;
    added.llId = t.id;
    added.strName = t.name;
    added.vecParts.push_back(std::move(part));
    detail.vecTemplates.push_back(std::move(added));
}

// Writes the window into the caller's buffer of cap bytes: NUL after it
// when it is shorter, none when it fills the buffer. The fill knob pads every
// window to cap.
uint32_t WriteForensic(char* buffer, uint32_t cap, const ElementHits* window, const char* text, uint32_t length)
{
    if (!buffer || cap == 0)
        return 0;
    std::string bytes;
    if (window)
        bytes = window->window.substr(0, cap);
    if (g_fillForensic.load()) {
        // With filling on and no window, the buffer starts with the head of the text if one is
        // given. The merge passes none and gets padding alone.
        if (!window && text)
            bytes.assign(text, std::min(length, cap));
        // The bytes are at most cap long by now, so this only pads: a window of 30 bytes in a
        // buffer of 100 is followed by 70 F's.
        bytes.resize(cap, 'F');
    } else if (!window) {
        // The buffer stays untouched here, not even a NUL is written; the returned 0 tells the
        // caller there is nothing to read.
        return 0;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (bytes.size() < cap)
        buffer[bytes.size()] = '\0';
    // The NUL is not counted.
    return static_cast<uint32_t>(bytes.size());
}

// A scan's part result: what the part held, for the merge. A file-attribute
// scan leaves the rules that held, by template name, and no findings.
struct PartData {
    std::shared_ptr<const PravixPolicy> policy;
    DlpPartLocation location;
    Findings findings;
    uint32_t maxMasked = 0;
    std::map<std::string, std::vector<DlpFileAttributeMatch>> fileAttributes;
};

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<uint8_t>(a[i])) != Fold(static_cast<uint8_t>(b[i])))
            return false;
    return true;
}

// All conditions set in the rule must hold. An empty string or a negative number means the
// condition isn't set, so a rule with none set holds for every file.
bool Holds(const PravixFileAttribute& rule, const std::string& fileName, int fileClass, int fileType,
           int64_t fileSize)
{
    // Without the pathname flag, a * in the glob also matches slashes.
    if (!rule.glob.empty() && fnmatch(rule.glob.c_str(), fileName.c_str(), FNM_CASEFOLD) != 0)
        return false;
    if (!rule.extension.empty()) {
        // The extension is what follows the last dot, so "a.tar.gz" has "gz". A name without a dot
        // fails any rule that asks for an extension.
        const size_t dot = fileName.rfind('.');
        if (dot == std::string::npos || !EqualNoCase(fileName.substr(dot + 1), rule.extension))
            return false;
    }
    if (rule.fileClass >= 0 && rule.fileClass != fileClass)
        return false;
    if (rule.fileType >= 0 && rule.fileType != fileType)
        return false;
    if (rule.minSize >= 0 && fileSize < rule.minSize)
        return false;
    // Both size limits are inclusive.
    return rule.maxSize < 0 || fileSize <= rule.maxSize;
}

// Serves as a type tag besides deleting: PravixMerge recognises a part result by this deleter
// type, which can't be named outside this source. Part data must be handed out with it, or the
// merge will skip it.
struct PartDataDelete {
    void operator()(PartData* p) const { delete p; }
};

}  // namespace

// Returns 0 on success and -1 when the policy text can't be read as a policy; in that case the
// policy already published stays in force. A null path or a file that won't open starts with a
// default-built policy and still returns 0.
int PravixStartGlobal(const char* policyPath, const char* nameListPath, const char* etyvPath,
                      const PravixOptionMap& options)
{
    PravixUseEntityLibrary();
    auto zwnj = options.find("KVDLPPE_IGNORE_ZEROWIDTHNONJOINER");
    setUTF8IgnoreZeroWidthNonJoiner(zwnj != options.end() && zwnj->second == "yes" ? 1 : 0);
    // Missing data only leaves the validators that read it refusing.
    if (etyvPath)
        initializeEntityValidation(etyvPath);
    if (nameListPath)
        initialAmericanNameValidation(nameListPath);
    std::shared_ptr<const PravixPolicy> policy = std::make_shared<const PravixPolicy>();
    if (policyPath) {
        std::ifstream file(policyPath, std::ios::binary);
        if (file) {
            std::stringstream text;
            text << file.rdbuf();
            if (PravixReadPolicy(text.str(), &policy) != 0)
                return -1;
        }
    }
    // The lock is taken only for the swap, after all reading and parsing, so scans fetching the
    // policy don't wait for the file.
    Global& g = global();
    std::lock_guard<std::mutex> guard(g.lock);
    g.policy = std::move(policy);
    return 0;
}

void PravixStopGlobal()
{
    Global& g = global();
    std::lock_guard<std::mutex> guard(g.lock);
    // Drops only the shared reference held here. A scan that has taken its own, or a part result
    // that stores one, keeps the policy alive.
    g.policy.reset();
    cleanupEntityValidation();
}

void PravixScanCompliance(const char* text, uint32_t length, const DlpComplianceInput& input,
                          DlpComplianceOutput& output)
{
    std::shared_ptr<const PravixPolicy> policy;
    {
        Global& g = global();
        std::lock_guard<std::mutex> guard(g.lock);
        // Copying the pointer under the lock and scanning outside it lets scans run side by side,
        // and the policy can't vanish under them.
        policy = g.policy;
    }
    // Before a start or after a stop the output is left as the caller passed it.
    if (!policy)
        return;
    // A null id array counts as empty whatever its count says.
    const uint32_t templates = input.templateIds ? input.templateCount : 0;
    const uint32_t patterns = input.patternIds ? input.patternCount : 0;
    const uint32_t dictionaries = input.dictionaryIds ? input.dictionaryCount : 0;
    Wanted wanted(*policy);
    for (uint32_t j = 0; j < templates; ++j)
        for (const PravixTemplate& t : policy->templates)
            if (t.id == static_cast<int64_t>(input.templateIds[j]))
                wanted.Template(t);
    for (uint32_t j = 0; j < patterns; ++j)
        for (size_t i = 0; i < policy->entities.size(); ++i)
            wanted.entities[i] = wanted.entities[i] || policy->entities[i].id == input.patternIds[j];
    for (uint32_t j = 0; j < dictionaries; ++j)
        for (size_t i = 0; i < policy->dictionaries.size(); ++i)
            wanted.dictionaries[i] = wanted.dictionaries[i] || policy->dictionaries[i].id == input.dictionaryIds[j];
    // A maximum of 0 leaves the windows empty, as this result has no place for them.
    const Findings f = Find(*policy, text, length, wanted, input.strict != 0, 0);
    // Flags are only ever set to 1 and ids unknown to the policy write nothing, so the caller has
    // to clear the arrays beforehand. Cross-part templates are judged here too, on this text
    // alone.
    for (uint32_t j = 0; output.templateMatched && j < templates; ++j)
        for (const PravixTemplate& t : policy->templates)
            if (t.id == static_cast<int64_t>(input.templateIds[j]) && Fires(t, f))
                output.templateMatched[j] = 1;
    for (uint32_t j = 0; output.patternHits && j < patterns; ++j)
        for (size_t i = 0; i < policy->entities.size(); ++i)
            if (policy->entities[i].id == input.patternIds[j]) {
                output.patternHits[j] = static_cast<int>(f.entities[i].hits.size());
                break;
            }
    for (uint32_t j = 0; output.dictionaryHits && j < dictionaries; ++j)
        for (size_t i = 0; i < policy->dictionaries.size(); ++i)
            if (policy->dictionaries[i].id == input.dictionaryIds[j]) {
                output.dictionaryHits[j] = static_cast<int>(f.dictionaries[i].hits.size());
                break;
            }
}

// Adds the names of firing templates to the caller's set. Cross-part templates are neither
// searched nor judged, as this scan leaves no part result that could be merged.
void PravixScanNames(const PravixPolicy& policy, const char* text, uint32_t length,
                     const PravixNameSet& templateNames, PravixNameSet& matchedNames, char* forensic,
                     uint32_t maxForensic, bool strict)
{
    Wanted wanted(policy);
    for (const PravixTemplate& t : policy.templates)
        if (!t.crossPart && templateNames.count(t.name))
            wanted.Template(t);
    const Findings f = Find(policy, text, length, wanted, strict, maxForensic);
    const ElementHits* first = nullptr;
    for (const PravixTemplate& t : policy.templates)
        if (!t.crossPart && templateNames.count(t.name) && Fires(t, f)) {
            matchedNames.insert(t.name);
            const ElementHits* e = FirstOf(t, f);
            // The window comes from the earliest hit among all firing templates; elements of
            // templates that didn't fire don't count.
            if (e && (!first || e->first < first->first))
                first = e;
        }
    // Called without a match as well, because the fill setting writes the buffer even then.
    WriteForensic(forensic, maxForensic, first, text, length);
}

void PravixScanDetail(const std::shared_ptr<const PravixPolicy>& policy, const char* text, uint32_t length,
                      const PravixNameSet& templateNames, PravixNameSet& matchedNames, DlpMatchDetail& detail,
                      uint32_t* forensicLength, char* forensic, uint32_t* forensicPosition, uint32_t maxForensic,
                      DlpPartResultList& partResults, const DlpPartLocation& location, uint32_t maxMasked)
{
    Wanted wanted(*policy);
    // Cross-part templates are searched as well, though not judged below: their findings go into
    // the part result for PravixMerge to add up.
    for (const PravixTemplate& t : policy->templates)
        if (templateNames.count(t.name))
            wanted.Template(t);
    std::unique_ptr<PartData, PartDataDelete> part(new PartData);
    part->policy = policy;
    part->location = location;
    part->maxMasked = maxMasked;
    part->findings = Find(*policy, text, length, wanted, false, maxForensic);
    const Findings& f = part->findings;
    const ElementHits* first = nullptr;
    for (const PravixTemplate& t : policy->templates) {
        if (t.crossPart || !templateNames.count(t.name) || !Fires(t, f))
            continue;
        matchedNames.insert(t.name);
        AddTemplatePart(detail, t, PartMatch(*policy, t, f, location, maxMasked, detail));
        const ElementHits* e = FirstOf(t, f);
        if (e && (!first || e->first < first->first))
            first = e;
    }
    const uint32_t written = WriteForensic(forensic, maxForensic, first, text, length);
    if (forensicLength)
        *forensicLength = written;
    // Without a hit the position is not written and keeps the caller's value.
    if (forensicPosition && first)
        *forensicPosition = static_cast<uint32_t>(first->windowStart);
    // Ownership moves to the shared pointer but the object stays where it is. The part result is
    // left even when nothing fired, since its hits may complete a cross-part template.
    partResults.push_back(DlpPartResult{std::shared_ptr<void>(part.release(), PartDataDelete())});
}

bool PravixHasFileAttributeRules(const PravixPolicy& policy, const PravixNameSet& templateNames)
{
    for (const PravixTemplate& t : policy.templates)
        if (!t.fileAttributes.empty() && templateNames.count(t.name))
            return true;
    return false;
}

void PravixScanFileAttributes(const std::shared_ptr<const PravixPolicy>& policy, const PravixNameSet& templateNames,
                              DlpMatchDetail& detail, PravixNameSet& matchedNames, const std::string& fileName,
                              DlpPartResultList& partResults, const DlpPartLocation& location, int fileClass,
                              int fileType, int64_t fileSize)
{
    std::unique_ptr<PartData, PartDataDelete> part(new PartData);
    part->policy = policy;
    part->location = location;
    // The findings stay empty but need their full size, because the merge indexes them for this
    // part just as for a text part.
    part->findings.entities.resize(policy->entities.size());
    part->findings.dictionaries.resize(policy->dictionaries.size());
    for (const PravixTemplate& t : policy->templates) {
        if (t.fileAttributes.empty() || !templateNames.count(t.name))
            continue;
        std::vector<DlpFileAttributeMatch> held;
        // One rule that holds is enough for the template, and each one that holds gets its own
        // entry. The template's text uses play no role here.
        for (const PravixFileAttribute& rule : t.fileAttributes) {
            if (!Holds(rule, fileName, fileClass, fileType, fileSize))
                continue;
            DlpFileAttributeMatch m;
            m.llId = rule.id;
            m.strName = fileName;
            m.uiFileType = static_cast<uint32_t>(fileType);
            m.uiFileClass = static_cast<uint32_t>(fileClass);
            m.llFileSize = fileSize;
            m.location = location;
            held.push_back(std::move(m));
        }
        if (held.empty())
            continue;
        matchedNames.insert(t.name);
        DlpPartMatch match;
        match.llId = t.id;
        match.strName = t.name;
        match.vecFileAttributes = held;
        AddTemplatePart(detail, t, std::move(match));
        // Kept by template name so that PravixMerge can report the rules again without the file's
        // data.
        part->fileAttributes[t.name] = std::move(held);
    }
    partResults.push_back(DlpPartResult{std::shared_ptr<void>(part.release(), PartDataDelete())});
}

void PravixMerge(const std::shared_ptr<const PravixPolicy>& policy, DlpMultipartDetails& merged,
                 PravixNameSet& matchedNames, const DlpPartResultList& partResults,
                 const PravixNameSet& templateNames, uint32_t* forensicLength, char* forensic,
                 uint32_t* forensicPosition)
{
    // Only the part results this policy's scans left.
    std::vector<const PartData*> parts;
    // The deleter lookup gives null for results made elsewhere, and the cast below is valid only
    // after it succeeds.
    for (const DlpPartResult& r : partResults)
        if (r.engineData && std::get_deleter<PartDataDelete>(r.engineData)) {
            const auto* p = static_cast<const PartData*>(r.engineData.get());
            // Compared by pointer, not by content: findings are indexed by the policy they were
            // made with, and another policy's indices would point to wrong elements.
            if (p->policy == policy)
                parts.push_back(p);
        }
    std::vector<const Findings*> all;
    for (const PartData* p : parts)
        all.push_back(&p->findings);
    const DlpPartLocation exceptLocation{"", "", kDlpPartExcept};
    const ElementHits* window = nullptr;
    for (const PravixTemplate& t : policy->templates) {
        if (!templateNames.count(t.name))
            continue;
        bool fired = false;
        // Judged over all parts once, not again for each part.
        const bool firesAcross = t.crossPart && Fires(t, all);
        for (const PartData* p : parts) {
            auto byAttributes = p->fileAttributes.find(t.name);
            const bool attributes = byAttributes != p->fileAttributes.end();
            // A part enters by its file attributes or by its text. For a cross-part template with
            // minimum 3 and parts holding 2, 0 and 1 hits, the sum of 3 fires and the first and
            // third parts enter; the second has nothing to show. Other templates must fire within
            // the part alone.
            const bool enters =
                attributes || (t.crossPart ? firesAcross && FirstOf(t, p->findings) : Fires(t, p->findings));
            if (!enters)
                continue;
            fired = true;
            // Templates marked except are gathered under one fixed location instead of the part's
            // own, so their parts share a single detail entry.
            const DlpPartLocation& at = t.except ? exceptLocation : p->location;
            DlpMatchDetail& detail = merged[at];
            detail.location = at;
            DlpPartMatch match = PartMatch(*policy, t, p->findings, at, p->maxMasked, detail);
            if (attributes)
                match.vecFileAttributes = byAttributes->second;
            AddTemplatePart(detail, t, std::move(match));
            // Takes the first window in template and part order. Offsets of different parts count
            // from different texts, so the smallest one would mean nothing. A part that entered by
            // attributes alone gives none, and the search goes on.
            if (!window)
                window = FirstOf(t, p->findings);
        }
        if (fired)
            matchedNames.insert(t.name);
    }
    // The length works both ways: on entry the buffer's size, on return the bytes written. A null
    // pointer counts as size 0, and nothing is written.
    const uint32_t cap = forensicLength ? *forensicLength : 0;
    const uint32_t written = WriteForensic(forensic, cap, window, nullptr, 0);
    if (forensicLength)
        *forensicLength = written;
    if (forensicPosition && window)
        *forensicPosition = static_cast<uint32_t>(window->windowStart);
}

// For tests: nonzero makes every scan and merge with a forensic buffer fill
// it to the maximum given, without a NUL; 0 writes windows as found.
PRAVIX_EXPORT void pravixstub_SetForensicFill(int on)
{
    g_fillForensic.store(on != 0);
}
