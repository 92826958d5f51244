// Differential test of the keyword scan's fast road against the reference
// road (DFA_Scan from every start, as the scan section drives it): seeded
// random keyword sets (expressions of every kind, both case modes) over
// seeded random texts (ASCII, UTF-8, NUL, CR/LF mixes, long lines). Both
// roads must leave identical lists (records, offsets, lengths, boundary
// bits, word and header indexes, texts, order) and identical results; the
// reports the fast driver hands on must be the ones the reference driver
// makes, in its order, as the match callbacks see them.
//
//   qxtest_keyword_scan_diff [--machines=N] [--seed=S] [gtest flags]
// N keyword sets per test (default 300).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QxLexer.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "kvaslex/DFA_MultiStart.h"
#include "kvaslex/DFA_Scan.h"
#include "options/OptionTable.h"
#include "support/scan_support.h"
#include "support/scanopt_support.h"

namespace {

int g_machines = 300;
uint32_t g_seed = 20240719;

// ---------------------------------------------------------------- inputs

const char* const kUtf8Letters[] = {"\xc3\xa9", "\xc3\x89", "\xc3\xbc", "\xe4\xb8\xad", "\xe6\x96\x87", "\xd0\xb4"};

class Maker {
public:
    explicit Maker(uint32_t seed) : m_rng(seed) {}

    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(m_rng() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }

    // A word over a small alphabet, so that keywords nest and overlap; now
    // and then upper case or a UTF-8 letter.
    std::string word()
    {
        static const char letters[] = "abcab";
        std::string w;
        const uint32_t n = 1 + below(chance(20) ? 7 : 4);
        for (uint32_t i = 0; i < n; ++i) {
            if (chance(6))
                w += kUtf8Letters[below(6)];
            else if (chance(3))
                w += static_cast<char>('d' + below(20));
            else
                w += letters[below(5)];
            if (chance(15))
                w.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(w.back())));
        }
        return w;
    }

    // Plain words most of the time (where the fast road serves), else
    // expressions of every kind.
    std::vector<scanopt::Expr> expressions(bool plainOnly)
    {
        std::vector<scanopt::Expr> out;
        const uint32_t n = 1 + below(chance(20) ? 40 : 6);
        for (uint32_t i = 0; i < n; ++i) {
            scanopt::Expr e;
            e.caseSensitive = chance(15);
            const uint32_t kind = plainOnly ? 0 : below(9);
            switch (kind) {
            case 1: e.text = word() + " " + word(); break;
            case 2: e.text = ".WILD. " + word() + " * " + word(); break;
            case 3: e.text = ".REG. " + word() + "[a-c]+"; break;
            case 4: e.text = ".OCCUR. " + word(); break;
            case 5: e.text = word() + " .NEAR. " + word(); break;
            case 6: e.text = word() + " .AND. " + word(); break;
            case 7: e.text = word() + " .OR. " + word(); break;
            default: e.text = word(); break;
            }
            out.push_back(e);
        }
        return out;
    }

    // Keywords and their pieces among separators, upper case, UTF-8, NUL,
    // CR/LF mixes and stray high bytes; sometimes one long line.
    std::string text(const std::vector<scanopt::Expr>& exprs)
    {
        static const char* const separators[] = {" ", " ", "\t", "\n", "\r\n", "\r", ",", ".", ";", "<", "\""};
        std::string t;
        const bool longLine = chance(10);
        const size_t size = longLine ? 2000 + below(4000) : below(300);
        while (t.size() < size) {
            const uint32_t k = below(10);
            if (k < 4 && !exprs.empty()) {
                std::string piece = exprs[below(static_cast<uint32_t>(exprs.size()))].text;
                if (piece[0] == '.')
                    piece = piece.substr(piece.find(' ') + 1);
                if (chance(30))
                    piece = piece.substr(0, below(static_cast<uint32_t>(piece.size())) + 1);
                for (char& c : piece)
                    if (chance(10))
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                t += piece;
            } else if (k < 6) {
                t += word();
            } else if (k < 9) {
                const char* sep = separators[below(11)];
                if (longLine && (sep[0] == '\n' || (sep[0] == '\r' && sep[1] == '\n')))
                    sep = " ";
                if (chance(8))
                    t += '\0';
                else
                    t += sep;
            } else {
                t += static_cast<char>(0x80 + below(0x80));
            }
        }
        return t;
    }

private:
    std::mt19937 m_rng;
};

// ---------------------------------------------------------------- sets

// One compiled set with two sections: one on the fast road where the set
// has it, one always on the reference road.
class Pair {
public:
    Pair(const std::vector<scanopt::Expr>& exprs, int hitLimit)
    {
        SetOptionByName("MatchInfoNumLimitation", std::to_string(hitLimit).c_str());
        m_defaults = scantest::SeparatorSet(" \t\n\r,.", 6);
        m_extended = scantest::SeparatorSet(" \t\n\r,.;<>\"", 10);
        m_holder = scantest::ContentFilter(exprs);
        if (!m_holder)
            return;
        char empty[] = "";
        char extra[] = "ab";
        char* separators[] = {empty, extra};
        _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
        if (!qx_core_ScanOption_compile(&m_holder, 1, separators, 2, &m_set, &dfa))
            return;
        m_set->pDefaultSeparators = m_defaults;
        m_set->pExtendedDefaultSeparators = m_extended;
        fast = createScanSection(m_set);
        reference = createScanSection(m_set);
        if (reference)
            reference->uiRoad = QX_SCAN_ROAD_REFERENCE;
    }
    ~Pair()
    {
        freeScanSection(fast);
        freeScanSection(reference);
        qx_core_ScanOption_free(m_set);
        scanopt::Free(m_holder);
        BitArray_Free(m_defaults);
        BitArray_Free(m_extended);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    bool ready() const { return fast && reference; }
    bool hasRoad() const { return m_set && m_set->pKeywordRoad; }
    const QxScanOption* set() const { return m_set; }

    QxScanSection* fast = nullptr;
    QxScanSection* reference = nullptr;

private:
    BitArray* m_defaults = nullptr;
    BitArray* m_extended = nullptr;
    tagQxSFilterOption* m_holder = nullptr;
    QxScanOption* m_set = nullptr;
};

// Every list of a section in full, for comparison and for messages.
std::string Lists(const QxScanSection* s)
{
    std::ostringstream out;
    for (int header = 0; header < 2; ++header) {
        const MatchInfoList* lists = header ? s->pHeaderLists : s->pContentLists;
        for (uint32_t id = 0; lists && id < s->uiListCount; ++id) {
            if (!lists[id].first && lists[id].count == 0)
                continue;
            out << (header ? "header " : "content ") << id << " count " << lists[id].count << ":";
            for (const MatchInfo* r = lists[id].first; r; r = r->next) {
                out << " [" << r->nOffset << "," << r->nLength << " b" << r->uiBoundary << " w" << r->nWordIndex
                    << " h" << r->iHeaderIndex << " f" << r->uiField << " n" << r->nBufLen;
                if (r->pMatchedText)
                    out << " '" << r->pMatchedText << "'";
                out << "]";
            }
            out << "\n";
        }
    }
    return out.str();
}

std::string Printable(const std::string& bytes)
{
    std::ostringstream out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out << c;
        else
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    return out.str();
}

std::string Describe(uint32_t seed, const std::vector<scanopt::Expr>& exprs, const std::string& text)
{
    std::ostringstream out;
    out << "seed " << seed << " expressions:";
    for (const scanopt::Expr& e : exprs)
        out << " {" << (e.caseSensitive ? "cs:" : "") << e.text << "}";
    out << "\ntext (" << text.size() << " bytes): " << Printable(text.substr(0, 400));
    return out.str();
}

// ---------------------------------------------------------------- reports

// A report as the match callbacks see it: consecutive reports of one rule
// at one offset are one (the first state, the last length).
struct Report {
    uint32_t state, rule, offset, length;
    bool operator==(const Report& o) const
    {
        return state == o.state && rule == o.rule && offset == o.offset && length == o.length;
    }
};

int Collect(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context, uint32_t)
{
    auto* out = static_cast<std::vector<Report>*>(context);
    if (!out->empty() && out->back().rule == rule && out->back().offset == offset)
        out->back().length = length;
    else
        out->push_back({state, rule, offset, length});
    return 0;
}

// The reference road: DFA_Scan from every start after a reported token.
std::vector<Report> ReferenceReports(const DfaTables& tables, const std::string& text)
{
    std::vector<Report> out;
    uint64_t p = 0;
    while (p <= text.size()) {
        const int32_t r = DFA_Scan(0, 0, &tables, text.data(), p, text.size(), Collect, &out, 0);
        if (r < 0)
            break;
        p = static_cast<uint64_t>(r) + 1;
    }
    return out;
}

std::string Show(const std::vector<Report>& reports)
{
    std::ostringstream out;
    for (const Report& r : reports)
        out << " (" << r.state << "," << r.rule << "," << r.offset << "," << r.length << ")";
    return out.str();
}

class KeywordScanDiff : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override { FreeOptionVariables(); }
};

// The reports of the derived automaton are the reference driver's, in its
// order, over every text.
TEST_F(KeywordScanDiff, ReportsAreTheReferenceDriversInItsOrder)
{
    int withRoad = 0;
    for (int m = 0; m < g_machines; ++m) {
        const uint32_t seed = g_seed + static_cast<uint32_t>(m);
        Maker maker(seed);
        const std::vector<scanopt::Expr> exprs = maker.expressions(true);
        Pair pair(exprs, 32);
        ASSERT_TRUE(pair.ready()) << Describe(seed, exprs, "");
        if (!pair.hasRoad())
            continue;
        ++withRoad;
        // The automaton with every report, not only those the section uses.
        const DfaTables& tables = pair.set()->pCaseInsensitiveLexer->tables;
        const char* reason = nullptr;
        std::unique_ptr<DfaMultiStart, void (*)(DfaMultiStart*)> all(DFA_BuildMultiStart(tables, &reason),
                                                                     DFA_FreeMultiStart);
        ASSERT_NE(all, nullptr) << reason;
        DfaMultiStartScratch scratch;
        for (int t = 0; t < 4; ++t) {
            const std::string text = maker.text(exprs);
            std::vector<Report> fast;
            DFA_ScanMultiStart(*all, text.data(), static_cast<uint32_t>(text.size()), scratch,
                               Collect, &fast, 0);
            const std::vector<Report> reference = ReferenceReports(tables, text);
            if (fast != reference) {
                ADD_FAILURE() << Describe(seed, exprs, text) << "\nfast:     " << Show(fast)
                              << "\nreference:" << Show(reference);
                return;
            }
        }
    }
    // Plain words are what the fast road is for: nearly every such set has it.
    EXPECT_GE(withRoad, g_machines * 9 / 10);
}

// Both roads leave the same lists and results, field after field, content
// and header fields, single-byte and multi-byte, with and without the
// matched texts, under small and default hit limits.
void CompareRoads(bool plainOnly, uint32_t seedBase)
{
    int withRoad = 0;
    for (int m = 0; m < g_machines; ++m) {
        const uint32_t seed = seedBase + static_cast<uint32_t>(m);
        Maker maker(seed);
        const std::vector<scanopt::Expr> exprs = maker.expressions(plainOnly);
        SetOptionByName("EnableMatchedContent", maker.chance(30) ? "yes" : "no");
        const int limit = maker.chance(30) ? 1 + static_cast<int>(maker.below(3)) : 32;
        Pair pair(exprs, limit);
        if (!pair.ready())
            continue;  // refused expressions are refused on both roads alike
        withRoad += pair.hasRoad() ? 1 : 0;
        for (int entity = 0; entity < 2; ++entity) {
            resetMatchInfoLists(pair.fast);
            resetMatchInfoLists(pair.reference);
            std::string texts;
            for (int field = 0; field < 3; ++field) {
                const std::string text = maker.text(exprs);
                texts += Printable(text.substr(0, 200)) + "\n";
                const signed char single = maker.chance(30) ? 1 : 0;
                const signed char header = maker.chance(30) ? 1 : 0;
                const int headerIndex = header ? static_cast<int>(maker.below(3)) - 1 : -1;
                const uint32_t separators = maker.below(2);
                const auto scan = [&](QxScanSection* s) {
                    return qx_core_ScanSection_scan(s, text.data(), static_cast<uint32_t>(text.size()), single,
                                                    separators, header, headerIndex, false);
                };
                const int32_t a = scan(pair.fast);
                const int32_t b = scan(pair.reference);
                const std::string la = Lists(pair.fast), lb = Lists(pair.reference);
                if (a != b || la != lb) {
                    ADD_FAILURE() << Describe(seed, exprs, text) << "\nfields so far:\n"
                                  << texts << "results " << a << " / " << b << "\nfast:\n"
                                  << la << "reference:\n"
                                  << lb;
                    SetOptionByName("EnableMatchedContent", "no");
                    return;
                }
            }
        }
    }
    SetOptionByName("EnableMatchedContent", "no");
    if (plainOnly) {
        EXPECT_GE(withRoad, g_machines * 9 / 10);
    }
}

TEST_F(KeywordScanDiff, PlainKeywordSetsLeaveTheSameLists) { CompareRoads(true, g_seed + 1000000); }
TEST_F(KeywordScanDiff, SetsOfEveryKindLeaveTheSameLists) { CompareRoads(false, g_seed + 2000000); }

// The per-set decision: the fast road where it is exact, the reference
// driver for the rest, run only from left-boundary starts where that
// changes no list.
TEST_F(KeywordScanDiff, TheRoadIsChosenPerSet)
{
    struct Case {
        std::vector<scanopt::Expr> exprs;
        bool road, leftBoundaryStartsOnly;
    } cases[] = {
        {{{"free"}}, true, false},
        {{{"free"}, {"freedom"}, {"Dom", true}}, true, false},
        {{{"caf\xc3\xa9"}, {"\xe4\xb8\xad\xe6\x96\x87"}}, true, false},
        {{{"free money"}}, false, true},
        {{{".WILD. free * money"}}, false, true},
        {{{".REG. ab+"}}, false, false},
        {{{"free"}, {".REG. mon[a-z]+"}}, false, false},
    };
    for (const Case& c : cases) {
        Pair pair(c.exprs, 32);
        ASSERT_TRUE(pair.ready()) << c.exprs[0].text;
        EXPECT_EQ(pair.hasRoad(), c.road) << c.exprs[0].text;
        EXPECT_EQ(pair.set()->bLeftBoundaryStartsOnly != 0, c.leftBoundaryStartsOnly) << c.exprs[0].text;
    }
}

// With a step limit the reference road runs: the long token stops the scan.
TEST_F(KeywordScanDiff, AStepLimitKeepsTheReferenceRoad)
{
    Pair pair({{"abcdefghij"}}, 32);
    ASSERT_TRUE(pair.ready());
    ASSERT_TRUE(pair.hasRoad());
    const std::string text = "x abcdefghij y";
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", "5"));
    EXPECT_EQ(qx_core_ScanSection_scan(pair.fast, text.data(), static_cast<uint32_t>(text.size()), 0, 0, 0, -1,
                                       false),
              QX_SCAN_STEP_LIMIT);
    ASSERT_TRUE(SetOptionByName("ContentFilterMaxRegMatchLimit", "0"));
    resetMatchInfoLists(pair.fast);
    EXPECT_EQ(qx_core_ScanSection_scan(pair.fast, text.data(), static_cast<uint32_t>(text.size()), 0, 0, 0, -1,
                                       false),
              0);
    EXPECT_NE(Lists(pair.fast).find("[2,10 b3"), std::string::npos) << Lists(pair.fast);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--machines=", 11) == 0)
            g_machines = std::atoi(argv[i] + 11);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            g_seed = static_cast<uint32_t>(std::strtoul(argv[i] + 7, nullptr, 10));
    }
    return RUN_ALL_TESTS();
}
