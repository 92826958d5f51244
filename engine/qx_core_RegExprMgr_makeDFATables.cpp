/*
 * Turns a manager's pattern records into two scanning automata, one over all records without
 * regard to case and one over the case-sensitive records, each left in its caller-supplied lexer.
 * Each pass feeds its rule texts to an NFA and to a digest; when a cache folder is set, the digest
 * names the files from which the tables are loaded or to which fresh ones are written. The
 * case-insensitive pass must run first, because the other numbers its patterns after the first
 * lexer's highId. The ids of both passes then index one array of merged flags.
 */
#include "engine/qx_core_RegExprMgr_makeDFATables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

#include "expr/QxTextBuf.h"
#include "expr/qx_Pattern.h"
#include "int_common/src/Md5.h"
#include "int_common/src/qxLog.h"
#include "kvaslex/DFA_Machine.h"
#include "kvaslex/DFA_TableFile.h"
#include "kvaslex/NFA_Machine.h"
#include "options/OptionTable.h"

namespace {

// What differs between the two passes: texts, names and the rewrite.
struct Pass {
    bool caseSensitive;
    const char* suffix;  // of file and lock names
    int (*rewrite)(QxTextBuf*, const char*);
};

const Pass kInsensitive{false, "cis", qx_Pattern_CaseInsensitive};
const Pass kSensitive{true, "cs", qx_Pattern_CaseSensitive};

// The prefix is joined to the format at compile time, so the pass has to be chosen by a branch and
// format must itself be a string literal.
#define QX_PASS_LOG(pass, level, format, ...)                                 \
    do {                                                                      \
        if ((pass).caseSensitive)                                             \
            QX_LOG(level, "  [Case sensitive] " format __VA_OPT__(, ) __VA_ARGS__);    \
        else                                                                  \
            QX_LOG(level, "  [Case in-sensitive] " format __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// The work of one build: rewrite buffer, digest of the added texts.
struct Work {
    QxTextBuf text{};
    Md5Context digest{};
    bool ready = false;
    Work() { ready = QxTextBuf_New(&text) != nullptr; }
    ~Work() { QxTextBuf_Free(&text); }
};

// Adds one record's pattern, rewritten for the pass; the rule number, or 0.
uint32_t AddPattern(const Pass& pass, NFA_Machine& nfa, Work& work, const QxPatternRecord& record)
{
    const char* stored = record.node->pattern;
    QxTextBuf_Clear(&work.text);
    QX_PASS_LOG(pass, QX_LOG_DETAIL, "Expression (%s)", stored);
    const char* text = work.text.data;
    if (pass.rewrite(&work.text, stored) < 0) {
        QX_LOG(QX_LOG_WARNING, "Expression ( %s ) is not in UTF-8 format. Bypass it as a multi-btye string.", stored);
        text = stored;
    } else {
        text = work.text.data;
    }
    uint32_t rule = nfa.addPattern(text, 1);
    // Each text with its length first, so that no two lists of texts share
    // a digest.
    const uint32_t n = uint32_t(std::strlen(text));
    // Lowest byte first on every machine: a text of 300 bytes is preceded by 44, 1, 0, 0. The
    // digest covers the text the NFA was given, also when that is the stored one.
    const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    Md5Update(&work.digest, length, 4);
    Md5Update(&work.digest, reinterpret_cast<const uint8_t*>(text), n);
    QX_LOG(QX_LOG_DETAIL, "    ==> Pattern ID: %d -- nfa.addPattern(%s)", int(rule), text);
    return rule;
}

std::string DigestText(Md5Context& ctx)
{
    uint8_t digest[16];
    Md5Final(&ctx, digest);
    std::string h;
    char hex[4];
    for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%x", b);
        h += hex;
    }
    return h;
}

// Both passes share the option, so the second is measured against the node count the first may
// have stored. Nothing changes unless the machine reports exceeding that count.
void ApplyUpdateRule(const Pass& pass, const DFA_Machine& dfa, _QxDFAScanOption* option)
{
    if (!dfa.exceedsNodeCount(option->m_iDFAnodeNum))
        return;
    DfaBuildResult result = dfa.getBuildResult();
    if (option->m_DfaBuildStatus == result.status && option->m_iDFAnodeNum == result.nodeCount)
        return;
    option->m_DfaBuildStatus = result.status;
    option->m_iDFAnodeNum = result.nodeCount;
    QX_PASS_LOG(pass, QX_LOG_DETAIL, "DfaScanOption was update m_iDFAnodeNum %d m_DfaBuildStatus %d",
                int(result.nodeCount), int(result.status));
}

// Builds the automaton into the lexer; false on failure (status recorded).
bool Build(const Pass& pass, DFA_Machine& dfa, QxLexer* lexer, _QxDFAScanOption* option)
{
    int32_t built = dfa.build();
    ApplyUpdateRule(pass, dfa, option);
    if (!built)
        return false;
    // The lexer may still hold tables from an earlier build; they are released only once the new
    // automaton exists, just before compress fills the structure again.
    DFA_FreeTables(&lexer->tables);
    if (dfa.compress(&lexer->tables) <= 0) {
        option->m_DfaBuildStatus = QX_DFA_COMPRESS_FAILED;
        return false;
    }
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Loads a table file and its accept records; only a sound pair made for
// this machine is taken.
bool Load(const std::string& table, const std::string& accepts, const NFA_Machine& nfa, QxLexer* lexer)
{
    // Read into a local first: the lexer keeps its old tables until both files have been accepted.
    DfaTables tables{};
    if (!DFA_ReadTableFile(table.c_str(), &tables))
        return false;
    qx_core_Lexer_clearAcceptRecords(lexer);
    if (tables.ruleCount != nfa.ruleCount() || !qx_core_Lexer_readAcceptFile(lexer, accepts.c_str(), tables)) {
        DFA_FreeTables(&tables);
        return false;
    }
    DFA_FreeTables(&lexer->tables);
    // A plain structure copy hands the tables over to the lexer, so the local must not be freed on
    // this path.
    lexer->tables = tables;
    return true;
}

// The cache procedure of one pass; false when the pass fails.
bool RunCached(const Pass& pass, const std::string& folder, const std::string& digest, DFA_Machine& dfa,
               const NFA_Machine& nfa, QxLexer* lexer, _QxDFAScanOption* option)
{
    const std::string base = folder + "/DFA_" + digest + "_" + pass.suffix;
    const std::string table = base + ".bin", meta = base + ".meta", accepts = base + ".acc";
    const std::string lockName = std::string("QDRX_DFA_LOCK_") + pass.suffix + "_" + digest;

    QX_PASS_LOG(pass, QX_LOG_DETAIL, "LockDFACacheName (%s)", lockName.c_str());
    void* lock = nullptr;
    // Taken before the look for the table file and held until writing ends, so that users of the
    // same digest and pass do not read half-written files.
    DFA_LockCache(lockName.c_str(), &lock);
    // Not run by a destructor: each return below is preceded by its own call, and a new return
    // needs one too.
    auto unlock = [&] {
        QX_PASS_LOG(pass, QX_LOG_DETAIL, "UnLockDFACacheName (%s)", lockName.c_str());
        DFA_UnlockCache(lock);
    };

    if (FileExists(table)) {
        QX_PASS_LOG(pass, QX_LOG_DETAIL, "Use pre-created DFA table = <%s>...", table.c_str());
        bool loaded = Load(table, accepts, nfa, lexer);
        if (loaded)
            DFA_WriteMetaFile(meta.c_str());
        else
            QX_PASS_LOG(pass, QX_LOG_DETAIL, "DFA table deserialization FAILED ... reconstruct DFA table again");
        unlock();
        option->m_DfaBuildStatus = QX_DFA_FROM_CACHE;
        if (loaded)
            return true;
    }

    QX_PASS_LOG(pass, QX_LOG_DETAIL, "DFA table not exist or invalid, build <%s> at runtime ...", table.c_str());
    if (!Build(pass, dfa, lexer, option)) {
        unlock();
        return false;
    }
    // The companion goes first: a table file is used only with it.
    if (qx_core_Lexer_writeAcceptFile(lexer, accepts.c_str()) && DFA_WriteTableFile(table.c_str(), &lexer->tables))
        DFA_WriteMetaFile(meta.c_str());
    else
        QX_PASS_LOG(pass, QX_LOG_WARNING, "DFA table serialization FAILED ...");
    // A failed write does not fail the pass, since the lexer already holds the built tables.
    unlock();
    return true;
}

// Finishes the pass's machine and fills the lexer, from the cache or built.
bool Complete(const Pass& pass, NFA_Machine& nfa, QxLexer* lexer, const char* cacheFolder, Work& work,
              _QxDFAScanOption* option)
{
    std::string digest;
    if (cacheFolder) {
        digest = DigestText(work.digest);
        QX_PASS_LOG(pass, QX_LOG_DETAIL, "MD5 hash of current RegExp policy = <%s>", digest.c_str());
    }
    nfa.finish();
    if (!nfa.classesFit())
        return false;
    std::unique_ptr<DFA_Machine> dfa(new (std::nothrow) DFA_Machine(&nfa, qx_core_Lexer_acceptCallback, lexer));
    if (!dfa)
        return false;
    // The machine was given this lexer as its accept callback's context, so records of an earlier
    // run must be gone before it builds.
    qx_core_Lexer_clearAcceptRecords(lexer);
    if (!cacheFolder)
        return Build(pass, *dfa, lexer, option);
    return RunCached(pass, cacheFolder, digest, *dfa, nfa, lexer, option);
}

bool CaseInsensitivePass(QxRegExprMgr* mgr, QxLexer* lexer, int* neighbour, const char* cacheFolder, Work& work,
                         _QxDFAScanOption* option)
{
    NFA_Machine nfa(1, 0);
    if (!nfa.isValid())
        return false;
    Md5Init(&work.digest);
    QxPatternRecord** view = mgr->views;
    uint32_t current = 0;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        QxPatternRecord* r = view[i];
        if (i > 0)
            neighbour[i] = compareKeyword(view[i - 1], r);
        // Only -2 from compareKeyword opens a new rule; with another result the record shares the
        // rule of the one before it. With 0 at index 1 and -2 at index 2, records 0 and 1 share a
        // rule and record 2 gets a new one.
        if (i == 0 || neighbour[i] == -2) {
            current = AddPattern(kInsensitive, nfa, work, *r);
            if (current < 1)
                return false;
            if (i == 0)
                lexer->lowId = int32_t(current);
        }
        // The id is provisional: the case-sensitive pass overwrites it for its records, while
        // cisId keeps the rule of this pass.
        r->id = r->cisId = current;
        // The flag is set on the node and reaches the flags array later, when Finish merges
        // patternFlags.
        if (r->id >= 1 && r->id <= nfa.ruleCount() && nfa.trailCount(r->id) > 0)
            r->node->patternFlags |= QX_PATTERN_FLAG_EOL;
    }
    lexer->highId = int32_t(current);
    return Complete(kInsensitive, nfa, lexer, cacheFolder, work, option);
}

bool CaseSensitivePass(QxRegExprMgr* mgr, int32_t cisHighId, QxLexer* lexer, const int* neighbour,
                       const char* cacheFolder, Work& work, _QxDFAScanOption* option)
{
    NFA_Machine nfa(0, 0);
    if (!nfa.isValid())
        return false;
    Md5Init(&work.digest);
    QxPatternRecord** view = mgr->views;
    uint32_t current = 0;
    bool first = true;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        QxPatternRecord* r = view[i];
        if (!r->tree->caseSensitive)
            continue;
        // Here -1 also opens a rule, so records that shared one in the first pass can be split.
        // The test for 0 serves a record that matches a skipped one: if record 0 is not
        // case-sensitive and record 1 has neighbour 0, there is no rule yet to share.
        if (i == 0 || neighbour[i] < 0 || current == 0) {
            current = AddPattern(kSensitive, nfa, work, *r);
            if (current < 1)
                return false;
            if (first)
                lexer->lowId = int32_t(current);
            first = false;
        }
        // Moves the numbers of this pass past those of the first, to keep them apart in the flags
        // array: with cisHighId 40, rule 3 becomes id 43.
        r->id = uint32_t(cisHighId) + current;
    }
    lexer->highId = int32_t(current);
    return Complete(kSensitive, nfa, lexer, cacheFolder, work, option);
}

bool Finish(QxRegExprMgr* mgr)
{
    qx_core_RegExprMgr_sortById(mgr);
    qx_core_RegExprMgr_sortByNode(mgr);
    const uint32_t largest = qx_core_RegExprMgr_maxPatternId(mgr);
    std::free(mgr->flags);
    // A failed allocation leaves NULL here, not the pointer just freed. The size is widened before
    // 1 is added, which would otherwise wrap to 0 for the largest 32-bit id.
    mgr->flags = static_cast<uint32_t*>(qx_Pattern_Malloc((size_t{largest} + 1) * sizeof(uint32_t)));
    if (!mgr->flags)
        return false;
    for (uint32_t i = 0; i <= largest; ++i)
        mgr->flags[i] = QX_EXP_FLAG_WORD_START | QX_EXP_FLAG_WORD_END;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        const QxPatternRecord* r = mgr->views[i];
        const uint8_t cs = r->tree->caseSensitive ? 1 : 0;
        mgr->flags[r->id] = qx_core_RegExprMgr_mergeFlags(mgr->flags[r->id], r->node->patternFlags, cs);
        // A case-sensitive record has an id from each pass and merges its flags into both entries;
        // when the ids are equal, a second merge is skipped.
        if (r->cisId != r->id)
            mgr->flags[r->cisId] = qx_core_RegExprMgr_mergeFlags(mgr->flags[r->cisId], r->node->patternFlags, cs);
    }
    return true;
}

}  // namespace

signed char qx_core_RegExprMgr_makeDFATables(QxRegExprMgr* mgr, QxLexer* cisLexer, QxLexer* csLexer,
                                             _QxDFAScanOption* dfaOption)
{
    QX_LOG(QX_LOG_DETAIL, "  <qx_core_RegExprMgr_makeDFATables> started ...");
    const char* folder = GetOptionString("ContentFilterDFACachePath", "", nullptr);
    const char* cacheFolder = (folder && folder[0]) ? folder : nullptr;
    if (!mgr || !cisLexer || !csLexer || !dfaOption || !mgr->records)
        return 0;
    for (uint32_t i = 0; i < mgr->count; ++i) {
        const QxPatternRecord& r = mgr->records[i];
        if (!r.tree || !r.node || !r.node->pattern)
            return 0;
    }

    std::free(mgr->views);
    // The extra byte keeps the request above zero when there are no records, as an allocation of 0
    // may return NULL and look like a failure.
    mgr->views = static_cast<QxPatternRecord**>(
        qx_Pattern_Malloc(3 * size_t{mgr->count} * sizeof(QxPatternRecord*) + 1));
    std::unique_ptr<int, decltype(&std::free)> neighbour(
        static_cast<int*>(qx_Pattern_Malloc(size_t{mgr->count} * sizeof(int) + 1)), &std::free);
    if (!mgr->views || !neighbour)
        return 0;
    std::memset(neighbour.get(), 0, size_t{mgr->count} * sizeof(int));
    // Must precede the passes: they compare only adjacent entries, so equal keywords have to stand
    // together to share a rule.
    if (!qx_core_RegExprMgr_sortByKeyword(mgr))
        return 0;

    bool ok = false;
    try {
        Work work;
        // The chain fixes the order and stops at the first failure: cisLexer->highId is read only
        // after the first pass has set it.
        ok = work.ready &&
             CaseInsensitivePass(mgr, cisLexer, neighbour.get(), cacheFolder, work, dfaOption) &&
             CaseSensitivePass(mgr, cisLexer->highId, csLexer, neighbour.get(), cacheFolder, work, dfaOption) &&
             Finish(mgr);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        return 0;
    QX_LOG(QX_LOG_DETAIL, "  <qx_core_RegExprMgr_makeDFATables> ended");
    return 1;
}
