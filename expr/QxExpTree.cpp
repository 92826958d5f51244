/*
 * Turns the text of one filter expression into a tree whose nodes sit in an array and refer to
 * each other by index. qx_ExpTree_Parse sets up the tree and its text buffer; a Parser then pulls
 * tokens from a Scanner, which copies words into the tree's pool, and makes nodes from the
 * operands upward through the action functions. A node that cannot be made comes back as
 * QX_EXP_NONE and is passed up until the parse ends. The pattern conversion then accepts or
 * refuses the finished tree, and a failure at either stage frees all of it.
 */
#include "expr/QxExpTree.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "int_common/src/QxLockCallback.h"

namespace {

constexpr const char* kDefaultSeparators = " \t\r\n";
constexpr uint32_t kNodeStep = 64;
// Pending operators and open groups a parse may hold at once.
constexpr uint32_t kMaxParseStack = 10000;
constexpr uint32_t kInlineFrames = 200;
// Lock 5 of the reader/writer group serialises parses across the process.
constexpr unsigned short kParseLock = 5;
constexpr uint16_t kEnd = 0;

std::atomic<QxExpTreeAllocFault> g_allocFault{nullptr};
std::atomic<QxExpTreeConvert> g_convert{nullptr};

bool AllocFails(size_t bytes)
{
    // Read once into a local, so a hook cleared by another thread between test and call is not
    // called through NULL.
    QxExpTreeAllocFault fault = g_allocFault.load(std::memory_order_acquire);
    return fault && fault(bytes);
}

void* TreeAlloc(size_t bytes)
{
    return AllocFails(bytes) ? nullptr : std::malloc(bytes);
}

void* TreeRealloc(void* block, size_t bytes)
{
    return AllocFails(bytes) ? nullptr : std::realloc(block, bytes);
}

const char* SeparatorsOrDefault(const char* separators)
{
    return (separators && *separators) ? separators : kDefaultSeparators;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct OperatorWord {
    const char* word;
    uint32_t length;
};
// The order must follow the token codes from QX_EXP_OPEN on, because OperatorCode adds the index:
// .WILD. at index 3 gives 261 + 3 = 264, QX_EXP_WILD.
constexpr OperatorWord kOperators[] = {
    {".(.", 3}, {".).", 3}, {".REG.", 5}, {".WILD.", 6}, {".OCCUR.", 7}, {".NEAR.", 6}, {".NOT.", 5}, {".AND.", 5}, {".OR.", 4},
};

// Token code of a whole operator word, 0 for anything else.
uint16_t OperatorCode(const char* s, uint32_t n)
{
    for (uint32_t i = 0; i < sizeof kOperators / sizeof kOperators[0]; ++i)
        if (n == kOperators[i].length && std::memcmp(s, kOperators[i].word, n) == 0)
            return static_cast<uint16_t>(QX_EXP_OPEN + i);
    return 0;
}

// A token is a maximal run of non-blank bytes, so operator words count only
// when they stand alone.
class Scanner {
public:
    Scanner(QxExpTreeParseCtx* ctx, const char* input) : ctx_(ctx), p_(input) {}

    // Stays on the closing NUL, so calls past the end keep returning kEnd. The blanks are fixed;
    // the separators given to the parse do not change how tokens are split.
    uint16_t Next()
    {
        while (IsBlank(*p_))
            ++p_;
        if (*p_ == '\0')
            return kEnd;
        const char* start = p_;
        while (*p_ != '\0' && !IsBlank(*p_))
            ++p_;
        uint32_t n = static_cast<uint32_t>(p_ - start);
        if (uint16_t op = OperatorCode(start, n))
            return op;
        // One leading backslash makes an operator a plain word: \.AND. gives the word .AND.
        // without it. Before other text the backslash stays.
        if (start[0] == '\\' && OperatorCode(start + 1, n - 1)) {
            qx_ExpTree_CopyToken(ctx_, start + 1, n - 1);
            return QX_EXP_WORD;
        }
        qx_ExpTree_CopyToken(ctx_, start, n);
        return std::strspn(ctx_->tokenText, "*") == n ? QX_EXP_STARS : QX_EXP_WORD;
    }

private:
    QxExpTreeParseCtx* ctx_;
    const char* p_;
};

// Hand-written parser over an explicit stack of open groups, so that deep
// nesting costs heap, not call stack. Grammar:
//   expression := operand { (.AND. | .OR.) operand }
//   operand    := primary | .NOT. {.NOT.} primary | phrase .NEAR. phrase
//   primary    := phrase | .(. expression .). | .REG. item
//               | .OCCUR. phrase | .OCCUR. .REG. item | sequence wild
//   phrase     := sequence | wild;  wild := .WILD. sequence
//   sequence   := item { item }
class Parser {
public:
    enum Result { kOk = 0, kSyntax = 1, kOverflow = 2 };

    Parser(QxExpTreeParseCtx* ctx, const char* input) : ctx_(ctx), scanner_(ctx, input) {}
    ~Parser()
    {
        if (frames_ != inline_)
            std::free(frames_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads one operand, folds it into the innermost group, then expects an operator or the end.
    // .AND. and .OR. have equal rank and group from the left: a .OR. b .AND. .NOT. c makes a 0, b
    // 1, OR 2, c 3, NOT 4 and AND(2, 4) 5, the root. Run a Parser once only, since depth_ and
    // entries_ are not reset.
    Result Run()
    {
        frames_[0] = Frame{QX_EXP_NONE, 0, 0};
        Advance();
        for (;;) {
            // Fetched anew on each round, because PushFrame may have moved the frames.
            Frame* f = &frames_[depth_ - 1];
            uint16_t value = QX_EXP_NONE;
            switch (tok_) {
            case QX_EXP_NOT:
                if (!Reserve(1))
                    return kOverflow;
                ++f->nots;
                Advance();
                continue;
            case QX_EXP_OPEN:
                // Pending .NOT.s and the waiting operator stay in the outer frame and apply to the
                // whole group once it closes.
                if (!Reserve(1) || !PushFrame())
                    return kOverflow;
                Advance();
                continue;
            case QX_EXP_REG:
                Advance();
                value = RegItem();
                break;
            case QX_EXP_OCCUR:
                Advance();
                if (tok_ == QX_EXP_REG) {
                    Advance();
                    value = RegItem();
                } else {
                    value = Phrase();
                }
                value = Node(QX_EXP_OCCUR, value);
                break;
            case QX_EXP_WORD:
            case QX_EXP_STARS:
            case QX_EXP_WILD:
                // A .NEAR. pair directly after .NOT. is refused; .NOT. .(. a .NEAR. b .). works
                // because the group's frame has no .NOT.s of its own.
                value = PhraseOrNear(f->nots == 0);
                break;
            // No operand where one is due: end of text, a stray operator or an empty group.
            default:
                return kSyntax;
            }
            // Fold the operand into its group, and close groups while ".)." follows.
            for (;;) {
                if (value == QX_EXP_NONE)
                    return kSyntax;
                // After a close this is the outer frame, where the closed group's value is folded
                // like a single operand.
                f = &frames_[depth_ - 1];
                // The .NOT.s are applied before the waiting operator, so they bind tighter; each
                // gives back its stack entry.
                for (; f->nots > 0 && value != QX_EXP_NONE; --f->nots, --entries_)
                    value = Node(QX_EXP_NOT, value);
                if (f->op != 0 && value != QX_EXP_NONE) {
                    value = Node(f->op, f->left, value);
                    f->op = 0;
                    entries_ -= 2;
                }
                if (value == QX_EXP_NONE)
                    return kSyntax;
                f->left = value;
                if (tok_ != QX_EXP_CLOSE)
                    break;
                if (depth_ == 1)
                    return kSyntax;
                --depth_;
                --entries_;
                Advance();
            }
            if (tok_ == QX_EXP_AND || tok_ == QX_EXP_OR) {
                if (!Reserve(2))
                    return kOverflow;
                f->op = tok_;
                Advance();
                continue;
            }
            // An unclosed group fails here, and so does an operand with no operator before it, as
            // in .(. a .). b.
            if (tok_ == kEnd && depth_ == 1) {
                ctx_->tree->root = value;
                return kOk;
            }
            return kSyntax;
        }
    }

private:
    struct Frame {
        uint16_t left;  // the group's expression so far
        uint16_t op;    // .AND./.OR. waiting for its right operand, or 0
        uint32_t nots;  // .NOT.s waiting for the next primary
    };

    void Advance() { tok_ = scanner_.Next(); }
    bool IsItem() const { return tok_ == QX_EXP_WORD || tok_ == QX_EXP_STARS; }

    // Passes on a failed left operand only. A right of QX_EXP_NONE is normal for one-operand
    // nodes, so callers with two operands must test the second themselves.
    uint16_t Node(uint16_t kind, uint16_t left, uint16_t right = QX_EXP_NONE)
    {
        if (left == QX_EXP_NONE)
            return QX_EXP_NONE;
        return qx_ExpTree_NodeAction(ctx_, kind, left, right);
    }

    // The leaf is made before the next token overwrites the current text.
    uint16_t Leaf()
    {
        uint16_t leaf = qx_ExpTree_LeafAction(ctx_, tok_);
        Advance();
        return leaf;
    }

    // Groups from the left: a b c becomes SEQUENCE(SEQUENCE(a, b), c).
    uint16_t Sequence()
    {
        uint16_t seq = Leaf();
        while (seq != QX_EXP_NONE && IsItem()) {
            uint16_t item = Leaf();
            seq = item == QX_EXP_NONE ? QX_EXP_NONE : Node(QX_EXP_SEQUENCE, seq, item);
        }
        return seq;
    }

    // Takes all the items that follow, so .WILD. a * b is one wild phrase, while .WILD. * a is
    // refused.
    uint16_t Wild()
    {
        Advance();
        if (!IsItem())
            return QX_EXP_NONE;
        uint16_t seq = Sequence();
        if (seq == QX_EXP_NONE || !qx_ExpTree_CheckWildOperand(ctx_->tree, seq))
            return QX_EXP_NONE;
        return Node(QX_EXP_WILD, seq);
    }

    uint16_t Phrase()
    {
        if (IsItem())
            return Sequence();
        if (tok_ == QX_EXP_WILD)
            return Wild();
        return QX_EXP_NONE;
    }

    // Takes a single item; in .REG. a b the b is left over and Run reports a syntax error.
    uint16_t RegItem()
    {
        if (!IsItem())
            return QX_EXP_NONE;
        return Node(QX_EXP_REG, Leaf());
    }

    // A phrase, a sequence closed by a wild phrase, or a .NEAR. pair.
    uint16_t PhraseOrNear(bool nearAllowed)
    {
        uint16_t first;
        bool isPhrase = true;
        if (tok_ == QX_EXP_WILD) {
            first = Wild();
        } else {
            first = Sequence();
            if (first != QX_EXP_NONE && tok_ == QX_EXP_WILD) {
                uint16_t wild = Wild();
                first = wild == QX_EXP_NONE ? QX_EXP_NONE : Node(QX_EXP_SEQUENCE, first, wild);
                isPhrase = false;
            }
        }
        // A sequence closed by a wild phrase returns even when .NEAR. follows; Run then meets that
        // token and reports a syntax error.
        if (first == QX_EXP_NONE || !isPhrase || tok_ != QX_EXP_NEAR)
            return first;
        if (!nearAllowed)
            return QX_EXP_NONE;
        Advance();
        uint16_t second = Phrase();
        return second == QX_EXP_NONE ? QX_EXP_NONE : Node(QX_EXP_NEAR, first, second);
    }

    // A group or .NOT. costs one entry and a waiting operator two. Folding gives them back, so a
    // long flat chain of .AND.s does not add up; only nesting and runs of .NOT. do.
    bool Reserve(uint32_t n)
    {
        if (entries_ + n > kMaxParseStack)
            return false;
        entries_ += n;
        return true;
    }

    // Needs a Reserve(1) first. That caps the depth at 10000 frames, so doubling from 200 ends at
    // 12800 at the latest.
    bool PushFrame()
    {
        if (depth_ == capacity_) {
            uint32_t grown = capacity_ * 2;
            Frame* frames = static_cast<Frame*>(frames_ == inline_ ? TreeAlloc(grown * sizeof(Frame))
                                                                   : TreeRealloc(frames_, grown * sizeof(Frame)));
            if (!frames)
                return false;
            // The inline array cannot go to realloc, so the first growth copies it whole; all its
            // frames are in use by then.
            if (frames_ == inline_)
                std::memcpy(frames, inline_, sizeof inline_);
            frames_ = frames;
            capacity_ = grown;
        }
        frames_[depth_++] = Frame{QX_EXP_NONE, 0, 0};
        return true;
    }

    QxExpTreeParseCtx* ctx_;
    Scanner scanner_;
    uint16_t tok_ = kEnd;
    Frame inline_[kInlineFrames];
    Frame* frames_ = inline_;
    uint32_t capacity_ = kInlineFrames;
    uint32_t depth_ = 1;
    uint32_t entries_ = 1;
};

// The host's exclusive parse lock for one scope; nothing without a callback.
class HostParseLock {
public:
    // Keeping the callback makes the release go to the one that took the lock, even if the host
    // sets another meanwhile.
    HostParseLock() : callback_(qx_GetLockCallback())
    {
        if (callback_)
            callback_(QxESync_RwLock, kParseLock, QxELockAct_AcquireExclusive, "QxExpTree.cpp", __LINE__);
    }
    ~HostParseLock()
    {
        if (callback_)
            callback_(QxESync_RwLock, kParseLock, QxELockAct_ReleaseExclusive, "QxExpTree.cpp", __LINE__);
    }
    HostParseLock(const HostParseLock&) = delete;
    HostParseLock& operator=(const HostParseLock&) = delete;

private:
    QxFnLockCallback callback_;
};

}  // namespace

void qx_ExpTree_SetAllocFault(QxExpTreeAllocFault fault)
{
    g_allocFault.store(fault, std::memory_order_release);
}

void qx_ExpTree_SetConvertHook(QxExpTreeConvert convert)
{
    g_convert.store(convert, std::memory_order_release);
}

char* qx_ExpTree_MakeSeparatorClass(const char* separators)
{
    separators = SeparatorsOrDefault(separators);
    size_t n = std::strlen(separators);
    // Room for every byte escaped: "[" + 2n + "]+" + NUL.
    char* out = static_cast<char*>(TreeAlloc(2 * n + 4));
    if (!out)
        return nullptr;
    char* w = out;
    *w++ = '[';
    for (const char* s = separators; *s; ++s) {
        // Unescaped, a ] would close the class early and a - between two characters would form a
        // range. The separators -, give [\-,]+.
        if (std::strchr("\"-[\\]^", *s))
            *w++ = '\\';
        *w++ = *s;
    }
    *w++ = ']';
    *w++ = '+';
    *w = '\0';
    return out;
}

// Clears the old parent's link, so that no node hangs under two parents. The new parent's left or
// right is not set here; qx_ExpTree_NewNode has already filled it.
void qx_ExpTree_SetParent(QxExpTree* tree, uint16_t child, uint16_t parent)
{
    QxExpTreeNode& c = tree->nodes[child];
    if (c.parent != QX_EXP_NONE) {
        QxExpTreeNode& old = tree->nodes[c.parent];
        if (old.left == child)
            old.left = QX_EXP_NONE;
        if (old.right == child)
            old.right = QX_EXP_NONE;
    }
    c.parent = parent;
}

uint16_t qx_ExpTree_NewNode(QxExpTree* tree, uint16_t kind, uint16_t left, uint16_t right, const char* text,
                            uint32_t length)
{
    // The limit makes 65534 the highest index, so no node can be mistaken for QX_EXP_NONE.
    if (!tree || tree->count >= QX_EXP_MAX_NODES)
        return QX_EXP_NONE;
    // Children must exist already and differ from each other, so a new node's index is higher than
    // those of its children.
    bool badLeft = left != QX_EXP_NONE && left >= tree->count;
    bool badRight = right != QX_EXP_NONE && (right >= tree->count || right == left);
    if (badLeft || badRight)
        return QX_EXP_NONE;
    if (tree->count == tree->capacity) {
        uint32_t grown = tree->capacity + kNodeStep;
        // The array may move here: indexes survive a call, pointers and references to nodes do
        // not.
        auto* nodes = static_cast<QxExpTreeNode*>(TreeRealloc(tree->nodes, grown * sizeof(QxExpTreeNode)));
        if (!nodes)
            return QX_EXP_NONE;
        tree->nodes = nodes;
        tree->capacity = grown;
    }
    uint16_t index = static_cast<uint16_t>(tree->count++);
    tree->nodes[index] = QxExpTreeNode{QX_EXP_NONE, left, right, kind, text, length, nullptr, 0, 0};
    if (left != QX_EXP_NONE)
        qx_ExpTree_SetParent(tree, left, index);
    if (right != QX_EXP_NONE)
        qx_ExpTree_SetParent(tree, right, index);
    return index;
}

uint16_t qx_ExpTree_LeafAction(QxExpTreeParseCtx* ctx, uint16_t kind)
{
    return qx_ExpTree_NewNode(ctx->tree, kind, QX_EXP_NONE, QX_EXP_NONE, ctx->tokenText, ctx->tokenLength);
}

uint16_t qx_ExpTree_NodeAction(QxExpTreeParseCtx* ctx, uint16_t kind, uint16_t left, uint16_t right)
{
    return qx_ExpTree_NewNode(ctx->tree, kind, left, right, nullptr, 0);
}

// Follows left links to the first leaf and right links to the last. A star run between words
// passes; a lone one is both ends and fails. A missing child ends the walk at QX_EXP_NONE, which
// is never below count, and is refused.
bool qx_ExpTree_CheckWildOperand(const QxExpTree* tree, uint16_t sequence)
{
    auto end = [tree](uint16_t n, bool last) {
        while (n < tree->count && tree->nodes[n].kind == QX_EXP_SEQUENCE)
            n = last ? tree->nodes[n].right : tree->nodes[n].left;
        return n;
    };
    uint16_t first = end(sequence, false);
    uint16_t last = end(sequence, true);
    if (first >= tree->count || last >= tree->count)
        return false;
    return tree->nodes[first].kind != QX_EXP_STARS && tree->nodes[last].kind != QX_EXP_STARS;
}

// Checks no bounds: it relies on the pool size chosen in qx_ExpTree_Parse and on each token being
// copied once. Leaves point at these copies, so the buffer must not move while the tree lives.
void qx_ExpTree_CopyToken(QxExpTreeParseCtx* ctx, const char* start, uint32_t length)
{
    char* copy = ctx->tree->pool;
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    ctx->tree->pool += length + 1;
    ctx->tokenText = copy;
    ctx->tokenLength = length;
}

// Also takes the half-built tree of a failed parse, whose unset members are still NULL.
void qx_ExpTree_Free(QxExpTree* tree)
{
    while (tree) {
        QxExpTree* next = tree->next;
        if (tree->nodes) {
            for (uint32_t i = 0; i < tree->count; ++i) {
                QxExpTreeNode& n = tree->nodes[i];
                // A pattern equal to text lies inside textBuffer and is released with it.
                if (n.pattern && n.pattern != n.text)
                    std::free(n.pattern);
            }
            std::free(tree->nodes);
        }
        std::free(tree->separatorClass);
        std::free(tree->textBuffer);
        std::free(tree);
        tree = next;
    }
}

QxExpTree* qx_ExpTree_Parse(const char* text, uint32_t length, const char* separators, uint32_t nearness,
                            uint32_t occurrence, const QxSynonymList* synonyms, uint8_t caseSensitive)
{
    // A NUL ends the expression: nothing past it is read.
    size_t len = text ? strnlen(text, length) : 0;
    if (len == 0)
        return nullptr;

    auto* tree = static_cast<QxExpTree*>(TreeAlloc(sizeof(QxExpTree)));
    if (!tree)
        return nullptr;
    *tree = QxExpTree{};
    tree->root = -1;
    tree->caseSensitive = caseSensitive;
    tree->nodes = static_cast<QxExpTreeNode*>(TreeAlloc(kNodeStep * sizeof(QxExpTreeNode)));
    tree->separatorClass = qx_ExpTree_MakeSeparatorClass(separators);
    // The text and two NULs take len + 2 bytes, the pool len + 1, enough because a blank separates
    // tokens and makes up for each copy's NUL. For "a b" that is 5 + 4 = 9 bytes.
    tree->textBuffer = static_cast<char*>(TreeAlloc(2 * len + 3));
    if (!tree->nodes || !tree->separatorClass || !tree->textBuffer) {
        qx_ExpTree_Free(tree);
        return nullptr;
    }
    tree->capacity = kNodeStep;
    tree->separatorClassLength = static_cast<uint32_t>(std::strlen(tree->separatorClass));
    std::memcpy(tree->textBuffer, text, len);
    tree->textBuffer[len] = '\0';
    tree->textBuffer[len + 1] = '\0';
    tree->pool = tree->textBuffer + len + 2;

    Parser::Result result;
    {
        // Held for the parse alone; the conversion runs after the release.
        HostParseLock lock;
        QxExpTreeParseCtx ctx{tree, nullptr, 0};
        Parser parser(&ctx, tree->textBuffer);
        result = parser.Run();
    }

    if (result == Parser::kOk) {
        QxExpTreeConvert convert = g_convert.load(std::memory_order_acquire);
        if (!convert)
            convert = qx_Pattern_FromExpTree;
        if (convert(tree, nearness, occurrence, synonyms))
            return tree;
    }
    qx_ExpTree_Free(tree);
    return nullptr;
}
