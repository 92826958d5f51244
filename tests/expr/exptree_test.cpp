/*
 * Tests the parser that turns a filter expression into a tree kept as an array of nodes linked by
 * index. Most cases parse a text, print the tree in a compact form for comparison and check the
 * links between the nodes. Other tests watch the lock callback, replace the pattern conversion
 * that follows a parse, or make single allocations fail. The callback and both test hooks are
 * process-wide, so the fixture discards recorded lock calls before a test and unsets the hooks
 * after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "expr/QxExpTree.h"
#include "int_common/src/QxLockCallback.h"

namespace {

// The lock callback is process-wide and set once: one recorder for all tests.
using LockCall = std::tuple<int, int, int>;
// Guards g_lockCalls, which is written from inside the parser through the callback and read by the
// tests.
std::mutex g_lockMutex;
std::vector<LockCall> g_lockCalls;

signed char RecordLock(QxESync group, unsigned short index, QxELockAct action, const char*, int)
{
    std::lock_guard<std::mutex> guard(g_lockMutex);
    g_lockCalls.emplace_back(group, index, action);
    return 1;
}

// The swap hands over the recorded calls and empties the recorder under one lock, so a second call
// returns just what came in since.
std::vector<LockCall> TakeLockCalls()
{
    std::lock_guard<std::mutex> guard(g_lockMutex);
    std::vector<LockCall> calls;
    calls.swap(g_lockCalls);
    return calls;
}

// SetUp runs once before the first test. The setter has to return RecordLock, which shows that
// this callback is the one in force.
class LockRecorder : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(qx_SetLockCallback(RecordLock), &RecordLock); }
};
// Registered during static initialisation, before the tests are run. GoogleTest owns the object
// and deletes it, and the pointer exists just to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_lockEnv = ::testing::AddGlobalTestEnvironment(new LockRecorder);

// What one parse leaves behind: two calls on the same group and index, action 4 first and then 5.
const std::vector<LockCall> kParseLockPair = {{1, 5, 4}, {1, 5, 5}};

// Parses the whole text with nearness 5, occurrence 2, no synonyms and case ignored. The caller
// frees the tree with qx_ExpTree_Free; a failed parse gives null.
QxExpTree* Parse(const std::string& text, const char* separators = nullptr)
{
    return qx_ExpTree_Parse(text.c_str(), static_cast<uint32_t>(text.size()), separators, 5, 2, nullptr, 0);
}

const char* KindName(uint16_t kind)
{
    switch (kind) {
    case QX_EXP_SEQUENCE: return "SEQ";
    case QX_EXP_REG: return "REG";
    case QX_EXP_WILD: return "WILD";
    case QX_EXP_OCCUR: return "OCCUR";
    case QX_EXP_NEAR: return "NEAR";
    case QX_EXP_NOT: return "NOT";
    case QX_EXP_AND: return "AND";
    case QX_EXP_OR: return "OR";
    default: return "?";
    }
}

// Words print bare, star runs in angle brackets, interior nodes as KIND(l[,r]).
std::string Print(const QxExpTree* t, uint16_t i)
{
    const QxExpTreeNode& n = t->nodes[i];
    if (n.kind == QX_EXP_WORD)
        return std::string(n.text, n.textLength);
    if (n.kind == QX_EXP_STARS)
        return "<" + std::string(n.text, n.textLength) + ">";
    // An interior node has at least a left child; a unary kind leaves right at QX_EXP_NONE and
    // prints a single operand.
    std::string s = std::string(KindName(n.kind)) + "(" + Print(t, n.left);
    if (n.right != QX_EXP_NONE)
        s += "," + Print(t, n.right);
    return s + ")";
}

// A failed parse prints as "NULL", which lets one comparison cover both outcomes.
std::string Print(const QxExpTree* t)
{
    return t ? Print(t, static_cast<uint16_t>(t->root)) : "NULL";
}

bool IsLeaf(uint16_t kind)
{
    return kind == QX_EXP_WORD || kind == QX_EXP_STARS;
}

// Structural invariants every parsed tree keeps, checked without recursion.
void ExpectWellFormed(const QxExpTree* t)
{
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->count, 0u);
    ASSERT_LE(t->count, QX_EXP_MAX_NODES);
    EXPECT_EQ(t->next, nullptr);
    // 64 nodes fit a capacity of 64, and a 65th raises it to 128. Growing early would leave 64 or
    // more unused places and fail the third check.
    EXPECT_EQ(t->capacity % 64, 0u);
    EXPECT_GE(t->capacity, t->count);
    EXPECT_LT(t->capacity - t->count, 64u) << "grows in steps of 64 only when full";
    // Every node is an operand of a later one, so the root is the last node.
    ASSERT_EQ(t->root, static_cast<int32_t>(t->count - 1));
    EXPECT_EQ(t->nodes[t->root].parent, QX_EXP_NONE);
    EXPECT_EQ(t->separatorClassLength, std::strlen(t->separatorClass));

    // The leaf texts share a buffer with the scanned text: they start two bytes past its strlen
    // and end before t->pool. The strict comparison below keeps each leaf's closing NUL inside the
    // used part.
    const char* poolStart = t->textBuffer + std::strlen(t->textBuffer) + 2;
    for (uint32_t i = 0; i < t->count; ++i) {
        const QxExpTreeNode& n = t->nodes[i];
        SCOPED_TRACE("node " + std::to_string(i));
        if (static_cast<int32_t>(i) != t->root) {
            ASSERT_NE(n.parent, QX_EXP_NONE);
            // Indexes grow towards the root, so the links cannot form a cycle and the walk at the
            // end must finish.
            ASSERT_GT(n.parent, i);
            const QxExpTreeNode& p = t->nodes[n.parent];
            EXPECT_TRUE(p.left == i || p.right == i);
        }
        for (uint16_t child : {n.left, n.right}) {
            if (child != QX_EXP_NONE) {
                ASSERT_LT(child, i);
                EXPECT_EQ(t->nodes[child].parent, i);
            }
        }
        if (IsLeaf(n.kind)) {
            EXPECT_EQ(n.left, QX_EXP_NONE);
            EXPECT_EQ(n.right, QX_EXP_NONE);
            ASSERT_NE(n.text, nullptr);
            EXPECT_GE(n.text, poolStart);
            EXPECT_LT(n.text + n.textLength, t->pool);
            EXPECT_EQ(std::strlen(n.text), n.textLength);
            EXPECT_GT(n.textLength, 0u);
            if (n.kind == QX_EXP_STARS) {
                EXPECT_EQ(std::strspn(n.text, "*"), n.textLength);
            }
            continue;
        }
        EXPECT_EQ(n.text, nullptr);
        EXPECT_EQ(n.textLength, 0u);
        ASSERT_NE(n.left, QX_EXP_NONE);
        uint16_t lk = t->nodes[n.left].kind;
        // These four kinds take two operands; the other interior kinds take one, in left.
        bool binary = n.kind == QX_EXP_SEQUENCE || n.kind == QX_EXP_NEAR || n.kind == QX_EXP_AND || n.kind == QX_EXP_OR;
        EXPECT_EQ(n.right != QX_EXP_NONE, binary) << KindName(n.kind);
        // A sequence leans left: its right side is a single leaf or the wild phrase that closes
        // it. The kinds in the last group have no operand check here, so their rules show in the
        // expected trees alone.
        switch (n.kind) {
        case QX_EXP_SEQUENCE:
            EXPECT_TRUE(IsLeaf(lk) || lk == QX_EXP_SEQUENCE);
            EXPECT_TRUE(IsLeaf(t->nodes[n.right].kind) || t->nodes[n.right].kind == QX_EXP_WILD);
            break;
        case QX_EXP_REG: EXPECT_TRUE(IsLeaf(lk)); break;
        case QX_EXP_WILD: EXPECT_TRUE(IsLeaf(lk) || lk == QX_EXP_SEQUENCE); break;
        case QX_EXP_NOT: case QX_EXP_AND: case QX_EXP_OR: case QX_EXP_OCCUR: case QX_EXP_NEAR: break;
        default: ADD_FAILURE() << "kind " << n.kind;
        }
    }
    // Nothing is left unattached: the root reaches every node.
    std::vector<uint16_t> todo{static_cast<uint16_t>(t->root)};
    // An explicit stack is used because a long sequence nests tens of thousands of levels deep,
    // which recursion might not survive.
    uint32_t reached = 0;
    while (!todo.empty()) {
        uint16_t i = todo.back();
        todo.pop_back();
        ++reached;
        for (uint16_t child : {t->nodes[i].left, t->nodes[i].right})
            if (child != QX_EXP_NONE)
                todo.push_back(child);
    }
    // An unreachable node makes the number too small, and a child held in both slots of its parent
    // makes it too large.
    EXPECT_EQ(reached, t->count);
}

std::string Repeat(const std::string& s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Test seams are process-wide: each test leaves them unset.
class ExpTree : public ::testing::Test {
protected:
    // Drops lock calls left by an earlier test that did not collect its own.
    void SetUp() override { TakeLockCalls(); }
    // Runs even when an ASSERT has left the test early, so a hook cannot leak into the next one.
    void TearDown() override
    {
        qx_ExpTree_SetAllocFault(nullptr);
        qx_ExpTree_SetConvertHook(nullptr);
    }
};

TEST_F(ExpTree, ParsesToTheExpectedTreeOrFails)
{
    // The grammar alone: the pattern conversion refuses some of these trees.
    qx_ExpTree_SetConvertHook([](QxExpTree*, uint32_t, uint32_t, const QxSynonymList*) { return true; });
    // A backslash is dropped only in front of a complete operator word: \\.AND. becomes the word
    // .AND., while \\abc and \\.OR.x keep theirs. Star runs are leaves of their own only when they
    // form a whole token, so *a stays a word. A wild phrase may not start or end with a star run.
    struct Case {
        const char* text;
        const char* tree;  // nullptr: the parse fails
    } cases[] = {
        // Sequences lean left; a wild phrase closes a sequence once.
        {"a b c", "SEQ(SEQ(a,b),c)"},
        {"x y .WILD. p q", "SEQ(SEQ(x,y),WILD(SEQ(p,q)))"},
        {"a * b", "SEQ(SEQ(a,<*>),b)"},
        {".WILD. a * b", "WILD(SEQ(SEQ(a,<*>),b))"},
        {".WILD. * a", nullptr},
        {".WILD. a *", nullptr},
        {".WILD. *", nullptr},
        {".WILD. **", nullptr},
        {"x .WILD. a .WILD. b", nullptr},
        {".WILD. a .WILD. b", nullptr},
        {".WILD.", nullptr},
        // .AND. and .OR. share one precedence and group from the left.
        {"a .AND. b .OR. c", "OR(AND(a,b),c)"},
        {"a .OR. .(. b .AND. c .).", "OR(a,AND(b,c))"},
        {"a .AND. .(. b .OR. c .). .OR. d", "OR(AND(a,OR(b,c)),d)"},
        {".(. .(. a .). .).", "a"},
        // Items bind tighter than every operator.
        {"a .AND. b c", "AND(a,SEQ(b,c))"},
        {"a .AND. b .NEAR. c", "AND(a,NEAR(b,c))"},
        {"a .NEAR. b .AND. c", "AND(NEAR(a,b),c)"},
        {".WILD. a .NEAR. b c", "NEAR(WILD(a),SEQ(b,c))"},
        {"a .NEAR. .WILD. b", "NEAR(a,WILD(b))"},
        {".(. a .NEAR. b .).", "NEAR(a,b)"},
        {"a .NEAR. b .NEAR. c", nullptr},
        {".NEAR. a", nullptr},
        {"a .NEAR.", nullptr},
        {".(. a .). .NEAR. b", nullptr},
        {"x .WILD. a .NEAR. b", nullptr},
        {"a .NEAR. .REG. b", nullptr},
        // .REG. takes one item, .OCCUR. a phrase or .REG. item.
        {".OCCUR. .REG. x", "OCCUR(REG(x))"},
        {".OCCUR. a b", "OCCUR(SEQ(a,b))"},
        {".OCCUR. .WILD. a b", "OCCUR(WILD(SEQ(a,b)))"},
        {".REG. *", "REG(<*>)"},
        {".REG. a b", nullptr},
        {".OCCUR. .(. a .).", nullptr},
        {".OCCUR. x .WILD. a", nullptr},
        {".OCCUR. a .NEAR. b", nullptr},
        {".OCCUR. .OCCUR. a", nullptr},
        {".REG.", nullptr},
        {".REG. .(. a .).", nullptr},
        // Negation stands at the start of an operand only and takes a primary.
        {".NOT. a b", "NOT(SEQ(a,b))"},
        {".NOT. .NOT. a", "NOT(NOT(a))"},
        {".NOT. a .AND. b", "AND(NOT(a),b)"},
        {"a .AND. .NOT. b", "AND(a,NOT(b))"},
        {".NOT. .(. a .NEAR. b .).", "NOT(NEAR(a,b))"},
        {".NOT. .REG. a", "NOT(REG(a))"},
        {"a .NOT. b", nullptr},
        {".NOT. a .NEAR. b", nullptr},
        {".NOT.", nullptr},
        // Groups.
        {".(. a", nullptr},
        {"a .).", nullptr},
        {".(. .).", nullptr},
        {".(. a .). b", nullptr},
        {"a .(. b .).", nullptr},
        {"a .AND.", nullptr},
        {".AND. a", nullptr},
        {"a .OR. .OR. b", nullptr},
        // Operator words count only as whole upper-case tokens.
        {"\\.AND. x", "SEQ(.AND.,x)"},
        {"\\.(. \\.WILD.", "SEQ(.(.,.WILD.)"},
        {".and. a.AND.b .AND.x x.AND.", "SEQ(SEQ(SEQ(.and.,a.AND.b),.AND.x),x.AND.)"},
        {"\\abc \\.OR.x", "SEQ(\\abc,\\.OR.x)"},
        {"\\\\.AND.", "\\\\.AND."},
        {"\\", "\\"},
        {"*a a* ** *", "SEQ(SEQ(SEQ(*a,a*),<**>),<*>)"},
        // Blanks are space, TAB, LF and CR; other bytes are word bytes.
        {"  a \t\r\n b  ", "SEQ(a,b)"},
        {"a\vb a\fb", "SEQ(a\vb,a\fb)"},
        {"\xC3\xA9t\xC3\xA9 \xFF", "SEQ(\xC3\xA9t\xC3\xA9,\xFF)"},
        {" \t\r\n ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QxExpTree* t = Parse(c.text);
        EXPECT_EQ(Print(t), c.tree ? c.tree : "NULL");
        if (t)
            ExpectWellFormed(t);
        qx_ExpTree_Free(t);
    }
}

TEST_F(ExpTree, SeparatorClassEscapesClassBytes)
{
    // Null, an empty set and the four blanks give the same default class. Quote, minus, brackets,
    // backslash and caret are escaped, as they could otherwise act as syntax inside the class.
    struct Case {
        const char* separators;
        const char* cls;
    } cases[] = {
        {nullptr, "[ \t\r\n]+"},
        {"", "[ \t\r\n]+"},
        {" \t\r\n", "[ \t\r\n]+"},
        {".,;", "[.,;]+"},
        {"\"-[\\]^", "[\\\"\\-\\[\\\\\\]\\^]+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separators ? c.separators : "(null)");
        // The returned string belongs to the caller and is released with std::free.
        char* cls = qx_ExpTree_MakeSeparatorClass(c.separators);
        EXPECT_STREQ(cls, c.cls);
        std::free(cls);
        QxExpTree* t = qx_ExpTree_Parse("a", 1, c.separators, 0, 0, nullptr, 1);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->separatorClass, c.cls);
        EXPECT_EQ(t->separatorClassLength, std::strlen(c.cls));
        EXPECT_EQ(t->caseSensitive, 1);
        qx_ExpTree_Free(t);
    }
    // A set that is not de-duplicated may have every byte escaped.
    std::string carets(300, '^');
    // 300 carets become 600 bytes, and with '[', ']+' and the NUL the result takes 604. Room for
    // 256 distinct bytes, each escaped, would be just 516.
    char* cls = qx_ExpTree_MakeSeparatorClass(carets.c_str());
    EXPECT_EQ(std::string(cls), "[" + Repeat("\\^", 300) + "]+");
    std::free(cls);
}

TEST_F(ExpTree, ReadsAtMostLengthBytesAndStopsAtNul)
{
    const char text[] = "a b .AND.";
    // Three bytes cover "a b"; reading on to .AND. would find an operator without a right operand
    // and fail.
    QxExpTree* t = qx_ExpTree_Parse(text, 3, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(Print(t), "SEQ(a,b)");
    qx_ExpTree_Free(t);
    // A length past the text's NUL reads nothing beyond it.
    const char* shortText = "x .OR. y";
    t = qx_ExpTree_Parse(shortText, 4096, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(Print(t), "OR(x,y)");
    qx_ExpTree_Free(t);
}

TEST_F(ExpTree, TakesTheHostParseLockAroundScanningAndParsing)
{
    QxExpTree* t = Parse("a .AND. b");
    ASSERT_NE(t, nullptr);
    qx_ExpTree_Free(t);
    EXPECT_EQ(TakeLockCalls(), kParseLockPair) << "success";

    // A syntax error must still lead to the second call, or the lock would stay held after a
    // failed parse.
    EXPECT_EQ(Parse("a .NOT. b"), nullptr);
    EXPECT_EQ(TakeLockCalls(), kParseLockPair) << "syntax error";

    EXPECT_EQ(Parse(" "), nullptr);
    EXPECT_EQ(TakeLockCalls(), kParseLockPair) << "blanks only are parsed";

    // Empty, null and zero-length texts are turned away before the lock is taken, unlike a text of
    // blanks.
    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(qx_ExpTree_Parse(nullptr, 5, nullptr, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(qx_ExpTree_Parse("abc", 0, nullptr, 0, 0, nullptr, 0), nullptr);
    EXPECT_TRUE(TakeLockCalls().empty()) << "empty texts";
}

// What the conversion saw when the parse handed it the tree.
struct ConvertSeen {
    int calls = 0;
    // Number of lock calls recorded when the conversion ran; 2 means that the release had already
    // happened.
    size_t lockCallsSoFar = 0;
    uint32_t nearness = 0, occurrence = 0;
    const QxSynonymList* synonyms = nullptr;
    bool patternsEmpty = false;
    // Starts at -2, which is no node index, so a hook that did not run is told apart from one that
    // saw a real root.
    int32_t root = -2;
} g_seen;
// What RecordingConvert returns; false makes the parse give up the tree and return null.
bool g_convertResult = true;

// Stands in for the pattern conversion: notes its arguments and the state of the tree, then gives
// two nodes a pattern. It needs a tree with at least two nodes whose node 1 is a leaf, as "a
// .NEAR. b" makes with a, b and NEAR at 0, 1 and 2.
bool RecordingConvert(QxExpTree* tree, uint32_t nearness, uint32_t occurrence, const QxSynonymList* synonyms)
{
    ++g_seen.calls;
    {
        std::lock_guard<std::mutex> guard(g_lockMutex);
        g_seen.lockCallsSoFar = g_lockCalls.size();
    }
    g_seen.nearness = nearness;
    g_seen.occurrence = occurrence;
    g_seen.synonyms = synonyms;
    g_seen.root = tree->root;
    g_seen.patternsEmpty = true;
    for (uint32_t i = 0; i < tree->count; ++i) {
        const QxExpTreeNode& n = tree->nodes[i];
        g_seen.patternsEmpty &= n.pattern == nullptr && n.patternLength == 0 && n.patternFlags == 0;
    }
    // Patterns belong to the nodes from here on, one of them the text itself.
    tree->nodes[0].pattern = strdup("\"a\"");
    tree->nodes[1].pattern = const_cast<char*>(tree->nodes[1].text);
    return g_convertResult;
}

TEST_F(ExpTree, ConversionRunsAfterTheLockIsReleased)
{
    qx_ExpTree_SetConvertHook(RecordingConvert);
    // Serves as a recognisable address that the hook compares and does not read through.
    auto* synonyms = reinterpret_cast<const QxSynonymList*>(&g_seen);
    // With false the parse itself has to dispose of the tree and the patterns set by the hook,
    // since the test gets null back.
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        g_seen = ConvertSeen{};
        g_convertResult = accept;
        QxExpTree* t = qx_ExpTree_Parse("a .NEAR. b", 10, nullptr, 7, 3, synonyms, 0);
        EXPECT_EQ(t != nullptr, accept);
        qx_ExpTree_Free(t);  // frees the strdup'd pattern, not the text one
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.lockCallsSoFar, 2u);
        EXPECT_EQ(g_seen.nearness, 7u);
        EXPECT_EQ(g_seen.occurrence, 3u);
        EXPECT_EQ(g_seen.synonyms, synonyms);
        EXPECT_TRUE(g_seen.patternsEmpty);
        EXPECT_EQ(g_seen.root, 2);
        EXPECT_EQ(TakeLockCalls(), kParseLockPair);
    }
    g_seen = ConvertSeen{};
    EXPECT_EQ(Parse("a .AND."), nullptr);
    EXPECT_EQ(g_seen.calls, 0) << "no conversion after a syntax error";
}

TEST_F(ExpTree, HoldsAtMost65535Nodes)
{
    // n items make 2n - 1 nodes.
    QxExpTree* t = Parse(Repeat("w ", 32768));
    // 32768 words and the 32767 sequences joining them make 65535 nodes, the last at index 65534.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 65535u);
    EXPECT_EQ(t->root, 65534);
    EXPECT_EQ(t->nodes[65534].kind, QX_EXP_SEQUENCE);
    ExpectWellFormed(t);
    qx_ExpTree_Free(t);

    // One word more would need 65537 nodes. In the second text the sequence already fills the
    // limit, so the extra word and its .AND. have no room.
    EXPECT_EQ(Parse(Repeat("w ", 32769)), nullptr);
    EXPECT_EQ(Parse(Repeat("w ", 32768) + ".AND. w"), nullptr);
}

TEST_F(ExpTree, DeepNestingFailsCleanly)
{
    // Groups leave no node, so 5000 of them around "a" give 1. Each .NOT. adds one, giving 3001,
    // and each "a .AND. .(." adds a word and an operator, giving 2 * 3000 + 1 = 6001. At the far
    // larger depths the parse must return null instead of exhausting the stack.
    struct Case {
        std::string text;
        uint32_t nodes;  // 0: refused
    } cases[] = {
        {Repeat(".(. ", 5000) + "a" + Repeat(" .).", 5000), 1},
        {Repeat(".NOT. ", 3000) + "a", 3001},
        {Repeat("a .AND. .(. ", 3000) + "a" + Repeat(" .).", 3000), 6001},
        {Repeat(".(. ", 200000) + "a" + Repeat(" .).", 200000), 0},
        {Repeat(".(. ", 200000), 0},
        {Repeat(".NOT. ", 200000) + "a", 0},
        {Repeat("a .OR. .NOT. .(. ", 100000) + "a", 0},
    };
    for (const Case& c : cases) {
        // Some texts run to more than a million bytes, so the trace shows just the beginning.
        SCOPED_TRACE(c.text.substr(0, 24));
        QxExpTree* t = Parse(c.text);
        if (c.nodes == 0) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->count, c.nodes);
            ExpectWellFormed(t);
        }
        qx_ExpTree_Free(t);
        EXPECT_EQ(TakeLockCalls(), kParseLockPair);
    }
}

// Allocations still to pass before one fails; a negative value lets them through.
std::atomic<int> g_allocsLeft{-1};
bool FailOneAllocation(size_t)
{
    // fetch_sub returns the value before the step. Starting from 2, the calls see 2, 1 and 0, so
    // the third fails and later ones, seeing negative values, pass again.
    return g_allocsLeft.fetch_sub(1) == 0;
}

TEST_F(ExpTree, EveryAllocationFailureGivesNull)
{
    // Deep enough to grow both the node array and the parser's group stack.
    std::string text = Repeat(".(. ", 300) + Repeat("w ", 40) + Repeat(".). ", 300);
    std::string expected = "w";
    for (int i = 1; i < 40; ++i)
        expected = "SEQ(" + expected + ",w)";
    qx_ExpTree_SetAllocFault(FailOneAllocation);
    int failAt = 0;
    // Each round fails one allocation later than the round before, until the parse needs no more
    // than failAt of them and succeeds. The limit of 50 ends the loop if success does not come.
    for (;; ++failAt) {
        ASSERT_LT(failAt, 50);
        g_allocsLeft = failAt;
        QxExpTree* t = Parse(text);
        std::vector<LockCall> calls = TakeLockCalls();
        // A failure before the lock is taken leaves no calls; a later one must leave the complete
        // pair.
        EXPECT_TRUE(calls.empty() || calls == kParseLockPair) << failAt;
        if (t) {
            EXPECT_EQ(Print(t), expected);
            qx_ExpTree_Free(t);
            break;
        }
    }
    EXPECT_GE(failAt, 6) << "tree, nodes, class, text, node growth, group stack";
}

TEST_F(ExpTree, NewNodeAdoptsChildrenAndRefusesBadOnes)
{
    QxExpTree* t = Parse("a b");
    ASSERT_EQ(Print(t), "SEQ(a,b)");
    // A child taken by a new node leaves its former parent.
    uint16_t n = qx_ExpTree_NewNode(t, QX_EXP_NOT, 0, QX_EXP_NONE, nullptr, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(t->nodes[0].parent, 3);
    EXPECT_EQ(t->nodes[2].left, QX_EXP_NONE);
    EXPECT_EQ(t->nodes[2].right, 1);
    EXPECT_EQ(t->nodes[3].parent, QX_EXP_NONE);
    // Node 4 does not exist yet, and the next call offers the same child for both sides. Both are
    // refused without adding a node, so the count stays at 4.
    EXPECT_EQ(qx_ExpTree_NewNode(t, QX_EXP_AND, 4, QX_EXP_NONE, nullptr, 0), QX_EXP_NONE);
    EXPECT_EQ(qx_ExpTree_NewNode(t, QX_EXP_AND, 1, 1, nullptr, 0), QX_EXP_NONE);
    EXPECT_EQ(t->count, 4u);
    qx_ExpTree_Free(t);
}

TEST_F(ExpTree, FreeFollowsTheNextChain)
{
    QxExpTree* first = Parse("a");
    QxExpTree* second = Parse("b .OR. c");
    ASSERT_TRUE(first && second);
    // From here on second is released through first and must not be freed separately.
    first->next = second;
    qx_ExpTree_Free(first);  // the leak check sees whether second went too
    qx_ExpTree_Free(nullptr);
}

}  // namespace
