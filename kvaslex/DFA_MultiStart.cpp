#include "kvaslex/DFA_MultiStart.h"

#include <algorithm>
#include <new>

namespace {

// The derived automaton may have this many states per DFA state reachable
// from the starts (and at least kMinStateCeiling); for plain keywords it has
// about one per DFA state, as an Aho-Corasick automaton has one per trie node.
constexpr uint64_t kStatesPerDfaState = 8;
constexpr uint64_t kMinStateCeiling = 1u << 16;
constexpr uint64_t kMemberCeiling = 64u << 20;  // DFA states in all sets together

uint64_t Mix(uint64_t h, uint32_t v)
{
    h ^= v;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// Sets of DFA states (depth descending), interned by a hash of their
// members; numbers in order of their first appearance.
class SetTable {
public:
    uint32_t size() const { return static_cast<uint32_t>(m_from.size() - 1); }
    const uint32_t* begin(uint32_t id) const { return m_members.data() + m_from[id]; }
    const uint32_t* end(uint32_t id) const { return m_members.data() + m_from[id + 1]; }
    uint64_t memberCount() const { return m_members.size(); }

    // The number of the set, new or known.
    uint32_t intern(const std::vector<uint32_t>& set)
    {
        if ((m_from.size()) * 2 >= m_slots.size())
            grow();
        const uint64_t h = hashOf(set.data(), set.size());
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const uint32_t slot = m_slots[i];
            if (slot == 0) {
                const uint32_t id = size();
                m_members.insert(m_members.end(), set.begin(), set.end());
                m_from.push_back(static_cast<uint32_t>(m_members.size()));
                m_hashes.push_back(h);
                m_slots[i] = id + 1;
                return id;
            }
            const uint32_t id = slot - 1;
            if (m_hashes[id] == h && static_cast<size_t>(end(id) - begin(id)) == set.size() &&
                std::equal(set.begin(), set.end(), begin(id)))
                return id;
        }
    }

private:
    static uint64_t hashOf(const uint32_t* p, size_t n)
    {
        uint64_t h = n;
        for (size_t i = 0; i < n; ++i)
            h = Mix(h, p[i]);
        return h;
    }

    void grow()
    {
        std::vector<uint32_t> slots(m_slots.empty() ? 1024 : m_slots.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (uint32_t id = 0; id < size(); ++id) {
            size_t i = m_hashes[id] & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = id + 1;
        }
        m_slots.swap(slots);
    }

    std::vector<uint32_t> m_members;
    std::vector<uint32_t> m_from{0};
    std::vector<uint64_t> m_hashes;
    std::vector<uint32_t> m_slots;
};

struct Builder {
    const DfaTables& t;
    const char* reason = nullptr;
    std::vector<uint32_t> usedClasses;
    uint32_t lineFeedClass = 0;
    std::vector<int32_t> depth;  // per DFA state, -1 unreached
    std::vector<int32_t> rowOf;  // per DFA state, -1 without a row
    std::vector<uint32_t> rows;  // per reached live state, next state per class (0: the run ends)
    std::vector<uint32_t> order; // reached live states, breadth first

    std::vector<uint8_t> emits;  // per DFA state: its report goes into the tables

    explicit Builder(const DfaTables& tables) : t(tables) {}

    // Which reports the tables carry: all, or all but the ignored ones that
    // stand first or last in every run through their state.
    void chooseReports(DfaIgnoredReport ignored, void* context)
    {
        const uint32_t classCount = t.metaSize;
        emits.assign(t.acceptSize, 0);
        for (uint32_t s : order)
            emits[s] = reported(t.pAcceptTable[s]) ? 1 : 0;
        if (!ignored)
            return;
        std::vector<uint8_t> before(t.acceptSize, 0), after(t.acceptSize, 0);
        for (uint32_t s : order)  // depth ascending
            for (uint32_t c : usedClasses)
                if (const uint32_t n = rows[size_t(rowOf[s]) * classCount + c])
                    before[n] |= before[s] | emits[s];
        for (size_t i = order.size(); i-- > 0;) {  // depth descending
            const uint32_t s = order[i];
            for (uint32_t c : usedClasses)
                if (const uint32_t n = rows[size_t(rowOf[s]) * classCount + c])
                    after[s] |= after[n] | emits[n];
        }
        std::vector<uint8_t> keep(emits);
        for (uint32_t s : order)
            if (emits[s] && (!before[s] || !after[s]) &&
                ignored(s, static_cast<uint32_t>(t.pAcceptTable[s]), context))
                keep[s] = 0;
        emits.swap(keep);
    }

    bool live(int32_t s) const { return static_cast<uint32_t>(t.pBaseTable[s]) != t.jamBase; }
    bool reported(int32_t rule) const { return rule > 0 && int64_t{rule} <= int64_t(t.ruleCount) - 2; }
    bool fail(const char* why)
    {
        reason = why;
        return false;
    }

    bool classes(DfaMultiStart& out)
    {
        bool used[256] = {};
        for (int b = 0; b < 256; ++b) {
            const uint32_t c = dfaByteClass(t, static_cast<unsigned char>(b));
            out.byteClass[b] = static_cast<uint8_t>(c);
            used[c] = true;
        }
        lineFeedClass = out.byteClass[static_cast<unsigned char>('\n')];
        for (int b = 0; b < 256; ++b)
            if (b != '\n' && out.byteClass[b] == lineFeedClass)
                return fail("the line feed has no class of its own");
        for (uint32_t c = 1; c < 256; ++c)
            if (used[c])
                usedClasses.push_back(c);
        return true;
    }

    // Breadth first from both starts over the byte classes: one depth per
    // state, full rows for the live ones.
    bool reach()
    {
        const uint32_t classCount = t.metaSize;
        depth.assign(t.acceptSize, -1);
        rowOf.assign(t.acceptSize, -1);
        for (int32_t start : {1, 2}) {
            if (t.pAcceptTable[start] != 0)
                return fail("a start state accepts");
            depth[start] = 0;
            order.push_back(static_cast<uint32_t>(start));
        }
        for (size_t i = 0; i < order.size(); ++i) {
            const int32_t s = static_cast<int32_t>(order[i]);
            rowOf[s] = static_cast<int32_t>(rows.size() / classCount);
            rows.resize(rows.size() + classCount, 0);
            if (!live(s))
                continue;  // a final state: its run ends after its report
            for (uint32_t c : usedClasses) {
                const int32_t n = dfaNextState(t, s, c);
                if (!live(n)) {
                    // The run ends in n; the driver's action takes n's rule.
                    const int32_t rule = t.pAcceptTable[n];
                    if (rule == 0) {
                        if (depth[s] == 0)
                            return fail("a byte starts no token");
                        continue;
                    }
                    if (!reported(rule)) {
                        if (depth[s] > 0)
                            return fail("a silent token is longer than one byte");
                        continue;
                    }
                }
                rows[size_t(rowOf[s]) * classCount + c] = static_cast<uint32_t>(n);
                if (depth[n] < 0) {
                    depth[n] = depth[s] + 1;
                    order.push_back(static_cast<uint32_t>(n));
                } else if (depth[n] != depth[s] + 1) {
                    return fail("a state is reached at two depths (a gap, a repeat or an optional part)");
                }
            }
        }
        return true;
    }

    // What the reference driver does beyond the reports of the run: the
    // action, tokens that do not report, the end of the range.
    bool actionsAgree()
    {
        const int32_t endOfBuffer = static_cast<int32_t>(t.ruleCount) + 1;
        for (uint32_t s32 : order) {
            const int32_t s = static_cast<int32_t>(s32);
            const int32_t rule = t.pAcceptTable[s];
            if (depth[s] == 1 && rule == 0)
                return fail("a byte starts no token");
            if (rule != 0 && reported(rule) && dfaHeadCount(t.ruleInfo[rule]) > 0)
                return fail("a rule has a head count (trailing context)");
            if (rule != 0 && !reported(rule) && depth[s] > 1)
                return fail("a silent token is longer than one byte");
            if (!live(s))
                continue;
            // At the end of the range the run reads class 0 until it ends.
            int32_t cur = s;
            for (uint32_t guard = 0;; ++guard) {
                if (guard > t.totalStates)
                    return fail("a class-0 run does not end");
                cur = dfaNextState(t, cur, 0);
                const int32_t r = t.pAcceptTable[cur];
                if (reported(r))
                    return fail("class 0 at the end of the range reaches a reporting state");
                if (r != 0 && r != endOfBuffer)
                    return fail("class 0 at the end of the range ends a longer token");
                if (!live(cur))
                    break;
            }
        }
        return true;
    }

    bool subsets(DfaMultiStart& out)
    {
        const uint32_t classCount = t.metaSize;
        const uint64_t ceiling =
            std::min<uint64_t>(std::max<uint64_t>(kMinStateCeiling, kStatesPerDfaState * order.size()),
                               0xFFFFFFFFull / classCount - 1);
        SetTable sets;
        std::vector<uint32_t> next;  // by set number, not premultiplied
        std::vector<uint32_t> tmp;
        // Roots: a line start, and a start after another byte (where an
        // interleaved stream begins its warm-up).
        tmp.push_back(2);
        if (sets.intern(tmp) != 0)
            return fail("internal: initial set");
        tmp.assign(1, 1);
        if (sets.intern(tmp) != 1)
            return fail("internal: initial set");
        // next(S, c) is the transition of S's earliest run (its first member)
        // put before next(S', c), S' being S without that run: the set of the
        // same text read from one start later, itself a state here. Rows are
        // made S' first (a stack, not recursion), so most entries are copies
        // and only transitions of a first member that live on are interned.
        std::vector<uint8_t> done;
        std::vector<uint32_t> stack, rest, copy;
        auto root = [&](uint32_t c) { return c == lineFeedClass ? 0u : 1u; };
        auto grow = [&] {
            next.resize(size_t(sets.size()) * classCount, 0);
            done.resize(sets.size(), 0);
        };
        for (uint32_t id = 0; id < sets.size(); ++id) {
            grow();
            stack.assign(1, id);
            while (!stack.empty()) {
                const uint32_t top = stack.back();
                if (done[top]) {
                    stack.pop_back();
                    continue;
                }
                const size_t size = static_cast<size_t>(sets.end(top) - sets.begin(top));
                uint32_t failure = 0xFFFFFFFFu;  // the empty set: next is a root
                if (size > 1) {
                    rest.assign(sets.begin(top) + 1, sets.end(top));
                    failure = sets.intern(rest);
                    grow();
                    if (!done[failure]) {
                        stack.push_back(failure);
                        continue;
                    }
                }
                const uint32_t first = *sets.begin(top);
                for (uint32_t c : usedClasses) {
                    const uint32_t base = failure == 0xFFFFFFFFu ? root(c) : next[size_t(failure) * classCount + c];
                    const uint32_t n = rows[size_t(rowOf[first]) * classCount + c];
                    uint32_t to = base;
                    if (n != 0) {
                        copy.assign(1, n);
                        copy.insert(copy.end(), sets.begin(base), sets.end(base));
                        to = sets.intern(copy);
                        if (sets.size() > ceiling || sets.memberCount() > kMemberCeiling)
                            return fail("the multi-start automaton would pass its state ceiling");
                        grow();
                    }
                    next[size_t(top) * classCount + c] = to;
                }
                done[top] = 1;
                stack.pop_back();
            }
        }

        // Renumber: the states without a report first, so that one compare
        // per byte finds the others.
        const uint32_t n = sets.size();
        std::vector<uint32_t> number(n);
        std::vector<uint8_t> reports(n, 0);
        uint32_t quiet = 0;
        for (uint32_t id = 0; id < n; ++id) {
            for (const uint32_t* m = sets.begin(id); m != sets.end(id); ++m)
                if (emits[*m])
                    reports[id] = 1;
            if (!reports[id])
                number[id] = quiet++;
        }
        uint32_t loud = quiet;
        for (uint32_t id = 0; id < n; ++id)
            if (reports[id])
                number[id] = loud++;
        out.classes = classCount;
        out.stateCount = n;
        out.firstReporting = quiet * classCount;
        out.initial = number[0] * classCount;
        out.afterByte = number[1] * classCount;
        out.next.assign(size_t(n) * classCount, 0);
        for (uint32_t id = 0; id < n; ++id)
            for (uint32_t c = 0; c < classCount; ++c)
                out.next[size_t(number[id]) * classCount + c] = number[next[size_t(id) * classCount + c]] * classCount;
        std::vector<uint32_t> byNumber(n);
        for (uint32_t id = 0; id < n; ++id)
            byNumber[number[id]] = id;
        out.reportFrom.assign(size_t(n - quiet) + 1, 0);
        for (uint32_t k = quiet; k < n; ++k) {
            const uint32_t id = byNumber[k];
            out.reportFrom[k - quiet] = static_cast<uint32_t>(out.reports.size());
            for (const uint32_t* m = sets.begin(id); m != sets.end(id); ++m) {
                const int32_t rule = t.pAcceptTable[*m];
                if (emits[*m])
                    out.reports.push_back({static_cast<uint32_t>(depth[*m]), *m, static_cast<uint32_t>(rule)});
            }
        }
        out.reportFrom[n - quiet] = static_cast<uint32_t>(out.reports.size());
        out.dfaStates = static_cast<uint32_t>(order.size());
        for (uint32_t s : order)
            out.maxDepth = std::max(out.maxDepth, static_cast<uint32_t>(depth[s]));
        return true;
    }
};

}  // namespace

DfaMultiStart* DFA_BuildMultiStart(const DfaTables& tables, const char** reason, DfaIgnoredReport ignored,
                                   void* context)
{
    const char* noReason = nullptr;
    if (!reason)
        reason = &noReason;
    *reason = nullptr;
    if (!tables.pAcceptTable || tables.acceptSize < 5 || tables.metaSize < 2 || tables.metaSize > 256) {
        *reason = "no tables";
        return nullptr;
    }
    try {
        auto* out = new DfaMultiStart();
        Builder b(tables);
        if (b.classes(*out) && b.reach() && b.actionsAgree() && (b.chooseReports(ignored, context), true) &&
            b.subsets(*out))
            return out;
        delete out;
        *reason = b.reason;
        return nullptr;
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        return nullptr;
    }
}

void DFA_FreeMultiStart(DfaMultiStart* automaton)
{
    delete automaton;
}

namespace {

constexpr uint32_t kChunk = 16u << 10;

using Pending = DfaMultiStartScratch::Pending;

bool Earlier(const Pending& a, const Pending& b)
{
    return a.start != b.start ? a.start < b.start : a.depth < b.depth;
}

}  // namespace

namespace {

// The transition table as the driver reads it: 32-bit entries premultiplied
// by the row width, so that a step is one add and one load. (16-bit state
// numbers in rows of a power-of-two width halve the table but put a shift
// into the chain of dependent loads: slower at 100 and 1,000 keywords, no
// faster at 10,000 on the machine measured.)
struct WideTable {
    const uint32_t* next;
    uint32_t classes, loud, initial, afterByte;
    explicit WideTable(const DfaMultiStart& a)
        : next(a.next.data()), classes(a.classes), loud(a.firstReporting), initial(a.initial),
          afterByte(a.afterByte)
    {
    }
    uint32_t step(uint32_t s, uint32_t c) const { return next[s + c]; }
    uint32_t number(uint32_t s) const { return (s - loud) / classes; }
};

// Runs the automaton over [from, to) from state s; the reporting states
// reached are appended as (position << 32 | reporting number).
template <typename T>
inline uint32_t RunOne(const T& t, const uint8_t* cls, const unsigned char* bytes, uint32_t from, uint32_t to,
                       uint32_t s, std::vector<uint64_t>& hits)
{
    for (uint32_t i = from; i < to; ++i) {
        s = t.step(s, cls[bytes[i]]);
        if (s >= t.loud)
            hits.push_back(uint64_t{i + 1} << 32 | t.number(s));
    }
    return s;
}

// The state at position `at` of a stream that begins there: the runs alive
// at `at` started at most maxDepth bytes before, so a warm-up over those
// bytes from the state of a lone start gives the exact state.
template <typename T>
inline uint32_t WarmUp(const T& t, const DfaMultiStart& a, const unsigned char* bytes, uint32_t at)
{
    const uint32_t warm = a.maxDepth + 1;
    const uint32_t from = at > warm ? at - warm : 0;
    uint32_t s = (from == 0 || bytes[from - 1] == '\n') ? t.initial : t.afterByte;
    for (uint32_t i = from; i < at; ++i)
        s = t.step(s, a.byteClass[bytes[i]]);
    return s;
}

// Four streams over four quarters of [from, to), interleaved so that their
// table loads overlap; their hits are concatenated in position order.
template <typename T>
uint32_t RunFour(const T& t, const DfaMultiStart& a, const unsigned char* bytes, uint32_t from, uint32_t to,
                 uint32_t s0, DfaMultiStartScratch& scratch)
{
    const uint32_t quarter = (to - from) / 4;
    const uint32_t b1 = from + quarter, b2 = b1 + quarter, b3 = b2 + quarter;
    uint32_t s1 = WarmUp(t, a, bytes, b1), s2 = WarmUp(t, a, bytes, b2), s3 = WarmUp(t, a, bytes, b3);
    const uint8_t* const cls = a.byteClass;
    const uint32_t loud = t.loud;
    // Branch-free: every step writes its slot, only reports advance.
    std::vector<uint64_t>* hits = scratch.streamHits;
    for (int k = 0; k < 4; ++k)
        if (hits[k].size() < quarter + 1)
            hits[k].resize(quarter + 1);
    uint64_t* h0 = hits[0].data();
    uint64_t* h1 = hits[1].data();
    uint64_t* h2 = hits[2].data();
    uint64_t* h3 = hits[3].data();
    size_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
    for (uint32_t i = 0; i < quarter; ++i) {
        s0 = t.step(s0, cls[bytes[from + i]]);
        s1 = t.step(s1, cls[bytes[b1 + i]]);
        s2 = t.step(s2, cls[bytes[b2 + i]]);
        s3 = t.step(s3, cls[bytes[b3 + i]]);
        h0[n0] = uint64_t{i} << 32 | s0;
        n0 += s0 >= loud;
        h1[n1] = uint64_t{i} << 32 | s1;
        n1 += s1 >= loud;
        h2[n2] = uint64_t{i} << 32 | s2;
        n2 += s2 >= loud;
        h3[n3] = uint64_t{i} << 32 | s3;
        n3 += s3 >= loud;
    }
    const uint32_t starts[4] = {from, b1, b2, b3};
    const size_t counts[4] = {n0, n1, n2, n3};
    std::vector<uint64_t>& out = scratch.hits;
    for (int k = 0; k < 4; ++k) {
        for (size_t j = 0; j < counts[k]; ++j) {
            const uint64_t h = hits[k][j];
            const uint32_t position = starts[k] + static_cast<uint32_t>(h >> 32) + 1;
            out.push_back(uint64_t{position} << 32 | t.number(static_cast<uint32_t>(h)));
        }
    }
    return RunOne(t, cls, bytes, b3 + quarter, to, s3, out);
}

template <typename T>
uint32_t RunChunk(const T& t, const DfaMultiStart& a, const unsigned char* bytes, uint32_t from, uint32_t to,
                  uint32_t s, DfaMultiStartScratch& scratch)
{
    // Interleave where the warm-ups are small beside the quarters.
    if ((to - from) / 4 > 8 * (a.maxDepth + 1))
        return RunFour(t, a, bytes, from, to, s, scratch);
    return RunOne(t, a.byteClass, bytes, from, to, s, scratch.hits);
}

}  // namespace

uint64_t DFA_ScanMultiStart(const DfaMultiStart& a, const char* text, uint32_t length,
                            DfaMultiStartScratch& scratch, DfaMatchCallback callback, void* context,
                            uint32_t extra, DfaStartFilter keepStart, void* keepContext)
{
    if (!text || a.next.empty())
        return 0;
    const WideTable wide(a);
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text);
    std::vector<uint64_t>& hits = scratch.hits;
    std::vector<Pending>& pending = scratch.pending;
    hits.clear();
    pending.clear();
    uint64_t count = 0;
    uint32_t s = wide.initial;

    auto emit = [&](size_t upTo) {
        for (size_t i = 0; i < upTo; ++i) {
            const Pending& p = pending[i];
            if (callback)
                callback(p.state, p.rule, p.start, p.depth, context, extra);
        }
        count += upTo;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(upTo));
    };

    for (uint32_t from = 0; from < length;) {
        const uint32_t to = length - from > kChunk ? from + kChunk : length;
        s = RunChunk(wide, a, bytes, from, to, s, scratch);
        if (!hits.empty()) {
            // Within one position the reports are earliest start first; a
            // later position may hold an earlier start (a longer run): each
            // report moves back past the later starts, mostly none.
            for (uint64_t h : hits) {
                const uint32_t position = static_cast<uint32_t>(h >> 32);
                const uint32_t k = static_cast<uint32_t>(h);
                for (uint32_t r = a.reportFrom[k]; r < a.reportFrom[k + 1]; ++r) {
                    const DfaMultiStartReport& rep = a.reports[r];
                    const Pending report{position - rep.depth, rep.depth, rep.state, rep.rule};
                    if (keepStart && !keepStart(report.start, keepContext))
                        continue;
                    size_t at = pending.size();
                    pending.push_back(report);
                    while (at > 0 && Earlier(report, pending[at - 1])) {
                        pending[at] = pending[at - 1];
                        --at;
                    }
                    pending[at] = report;
                }
            }
            hits.clear();
        }
        // Reports of later positions start at to + 1 - maxDepth or later.
        size_t done = 0;
        while (done < pending.size() && uint64_t{pending[done].start} + a.maxDepth <= to)
            ++done;
        if (done)
            emit(done);
        from = to;
    }
    emit(pending.size());
    return count;
}

bool DFA_SilentTokensAreOneByte(const DfaTables& t)
{
    if (!t.pAcceptTable || t.acceptSize < 5 || t.metaSize < 2 || t.metaSize > 256)
        return false;
    if (t.pAcceptTable[1] != 0 || t.pAcceptTable[2] != 0)
        return false;
    bool used[256] = {};
    for (int b = 0; b < 256; ++b)
        used[dfaByteClass(t, static_cast<unsigned char>(b))] = true;
    const int64_t lastReported = int64_t(t.ruleCount) - 2;
    auto silent = [&](int32_t rule) { return rule != 0 && !(rule > 0 && rule <= lastReported); };
    auto live = [&](int32_t s) { return static_cast<uint32_t>(t.pBaseTable[s]) != t.jamBase; };
    std::vector<uint8_t> seen(t.acceptSize, 0);
    std::vector<int32_t> queue{1, 2};
    seen[1] = seen[2] = 1;
    for (size_t i = 0; i < queue.size(); ++i) {
        const int32_t s = queue[i];
        const bool start = i < 2;
        for (uint32_t c = 1; c < 256; ++c) {
            if (!used[c])
                continue;
            const int32_t n = dfaNextState(t, s, c);
            const int32_t rule = t.pAcceptTable[n];
            if (start ? rule == 0 : silent(rule))
                return false;
            if (live(n) && !seen[n]) {
                seen[n] = 1;
                queue.push_back(n);
            }
        }
    }
    return true;
}
