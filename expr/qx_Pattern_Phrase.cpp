/*
 * Turns a parsed search expression into lexer patterns stored on the tree's nodes.
 * qx_Pattern_FromExpTree walks the operators with an explicit stack and hands phrases to
 * qx_Pattern_FromPhrase and regular expressions to RegExprPattern; both build their text in a
 * QxTextBuf and pass its ownership to a node through StorePattern. Anchoring at word boundaries is
 * not part of the pattern text but is kept in the node's flags. At the end qx_Pattern_ValidateTree
 * adds the stored patterns to one NFA_Machine, and a false result can leave patterns on nodes
 * already handled.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "expr/qx_Pattern.h"
#include "kvaslex/NFA_Machine.h"
#include "options/OptionTable.h"

namespace {

// Word forms are built in a fixed block and reach the buffer in few appends.
class Stager {
public:
    // reserve must be at least 1, because put() checks for room only through it; with 0 a full
    // block would be overrun.
    Stager(QxTextBuf* buf, uint32_t reserve) : buf_(buf), reserve_(reserve) {}
    bool put(char c)
    {
        // With a reserve of 3 the 512-byte block is flushed once 510 bytes are in it.
        if (sizeof(block_) - used_ < reserve_ && !flush())
            return false;
        block_[used_++] = c;
        return true;
    }
    // Must be called after the last put(), since nothing else writes out the remaining bytes. The
    // block is emptied even when the append fails, so a failed Stager cannot be retried.
    bool flush()
    {
        if (used_ == 0)
            return true;
        bool ok = QxTextBuf_Append(buf_, block_, used_);
        used_ = 0;
        return ok;
    }

private:
    QxTextBuf* buf_;
    uint32_t reserve_;
    uint32_t used_ = 0;
    char block_[512];
};

bool IsPhraseKind(uint16_t kind)
{
    return kind == QX_EXP_WORD || kind == QX_EXP_STARS || kind == QX_EXP_SEQUENCE || kind == QX_EXP_WILD;
}

// Hands the buffer's text to the node; the buffer is left empty and unowned.
void StorePattern(QxExpTreeNode& node, QxTextBuf& buf)
{
    // A pattern may share its pointer with the node's text, which must survive the replacement.
    if (node.pattern && node.pattern != node.text)
        std::free(node.pattern);
    node.pattern = buf.data;
    node.patternLength = buf.length;
    buf.data = nullptr;
    buf.length = buf.capacity = 0;
}

bool RegExprPattern(QxExpTree* tree, QxExpTreeNode& reg)
{
    if (reg.left == QX_EXP_NONE || reg.left >= tree->count)
        return false;
    // The pattern is stored on the REG node's left child, which holds the expression text, and not
    // on the REG node itself.
    QxExpTreeNode& item = tree->nodes[reg.left];
    const char* text = item.text;
    if (!text)
        return false;
    char* expanded = nullptr;
    if (GetOptionBool("EnableJPFWRomanCharacterClass", false, nullptr)) {
        // The first call only measures. Its result includes the terminator, and 0 leaves text
        // pointing to the original expression.
        int n = expandFullWidthCharClass(text, item.textLength, nullptr, 0);
        if (n < 0)
            return false;
        if (n > 0) {
            expanded = static_cast<char*>(qx_Pattern_Malloc(size_t(n) + 1));
            if (!expanded)
                return false;
            expandFullWidthCharClass(text, item.textLength, expanded, uint32_t(n) + 1);
            text = expanded;
        }
    }

    // Work on a copy, so that a failed conversion leaves the node's flags as they were.
    uint32_t flags = item.patternFlags;
    QxTextBuf out{};
    bool ok = QxTextBuf_New(&out) != nullptr;
    if (ok && !tree->caseSensitive) {
        ok = qx_Pattern_FromRegExpr(text, &out, &flags);
    } else if (ok) {
        // Widening reads one text while it appends to another, so the converted expression needs a
        // buffer of its own.
        QxTextBuf converted{};
        ok = QxTextBuf_New(&converted) && qx_Pattern_FromRegExpr(text, &converted, &flags) &&
             qx_Pattern_WidenNegatedClasses(&out, converted.data) == 1;
        QxTextBuf_Free(&converted);
    }
    // Not earlier: text may still point into this block while the conversion runs.
    std::free(expanded);
    if (!ok) {
        QxTextBuf_Free(&out);
        return false;
    }
    StorePattern(item, out);
    item.patternFlags = flags | QX_EXP_FLAG_REG;
    return true;
}

}  // namespace

bool qx_Pattern_QuoteKeyword(const QxExpTreeNode* leaf, QxTextBuf* buf, const QxSynonymList* synonyms)
{
    if (!leaf || !leaf->text || !buf)
        return false;
    const char* pattern;
    uint32_t length;
    // A synonym's pattern is appended as it is, without quoting or escaping.
    if (synonyms && qx_Pattern_FindSynonym(synonyms, leaf->text, leaf->textLength, &pattern, &length))
        return QxTextBuf_Append(buf, pattern, length);

    Stager stage(buf, 3);
    bool ok = stage.put('"');
    for (uint32_t i = 0; ok && i < leaf->textLength; ++i) {
        char c = leaf->text[i];
        // Inside the quotes these characters would not stay literal: a*b becomes "a\*b".
        if (c == '\\' || c == '*' || c == '"')
            ok = stage.put('\\');
        ok = ok && stage.put(c);
    }
    return ok && stage.put('"') && stage.flush();
}

// Quotes the literal parts and turns each run of asterisks into one ".*": ab**c becomes "ab".*"c".
// The quoted flag tells whether a quote is open, so that it is closed before a run and at the end.
bool qx_Pattern_WildKeyword(const QxExpTreeNode* leaf, QxTextBuf* buf)
{
    if (!leaf || !leaf->text || !buf)
        return false;
    Stager stage(buf, 4);
    bool ok = true;
    bool quoted = false;
    for (uint32_t i = 0; ok && i < leaf->textLength;) {
        char c = leaf->text[i];
        if (c == '*') {
            if (quoted)
                ok = stage.put('"');
            quoted = false;
            while (i < leaf->textLength && leaf->text[i] == '*')
                ++i;
            ok = ok && stage.put('.') && stage.put('*');
            continue;
        }
        if (!quoted)
            ok = stage.put('"');
        quoted = true;
        if (c == '\\' || c == '"')
            ok = ok && stage.put('\\');
        ok = ok && stage.put(c);
        ++i;
    }
    if (quoted)
        ok = ok && stage.put('"');
    return ok && stage.flush();
}

bool qx_Pattern_FromPhrase(QxExpTree* tree, uint16_t node, const QxSynonymList* synonyms)
{
    if (!tree || node >= tree->count)
        return false;
    const char* sep = tree->separatorClass ? tree->separatorClass : "";
    const uint32_t sepLength = tree->separatorClass ? tree->separatorClassLength : 0;

    QxTextBuf buf{};
    if (!QxTextBuf_New(&buf))
        return false;
    // The gap of a star run inside .WILD.: "(S|S.*S)".
    std::vector<char> gap;
    // A pending node, with whether it lies below a WILD node; children inherit that mark.
    struct Item {
        uint16_t node;
        bool wild;
    };
    std::vector<Item> stack;
    bool ok = true;
    try {
        // Three separators plus the five characters ( | . * ) make up the gap.
        gap.reserve(3 * size_t{sepLength} + 5);
        gap.push_back('(');
        gap.insert(gap.end(), sep, sep + sepLength);
        gap.push_back('|');
        gap.insert(gap.end(), sep, sep + sepLength);
        gap.push_back('.');
        gap.push_back('*');
        gap.insert(gap.end(), sep, sep + sepLength);
        gap.push_back(')');

        const QxExpTreeNode& top = tree->nodes[node];
        // An OCCUR node takes its phrase from its left child, but the finished pattern is stored
        // on the OCCUR node.
        if (top.kind == QX_EXP_OCCUR)
            stack.push_back({top.left, false});
        else
            stack.push_back({node, false});
        bool needSeparator = false;
        bool afterWildStars = false;
        while (ok && !stack.empty()) {
            Item it = stack.back();
            stack.pop_back();
            if (it.node >= tree->count) {
                ok = false;
                break;
            }
            const QxExpTreeNode& n = tree->nodes[it.node];
            switch (n.kind) {
            case QX_EXP_SEQUENCE:
                // The right side is pushed first so that the left side is popped first and the
                // words come out in text order.
                stack.push_back({n.right, it.wild});
                stack.push_back({n.left, it.wild});
                continue;
            case QX_EXP_WILD:
                stack.push_back({n.left, true});
                continue;
            case QX_EXP_STARS:
                if (it.wild) {
                    // Neighbouring star nodes share one gap. The gap already contains the
                    // separators, so the next word must not add another.
                    if (!afterWildStars)
                        ok = QxTextBuf_Append(&buf, gap.data(), uint32_t(gap.size()));
                    afterWildStars = true;
                    needSeparator = false;
                    continue;
                }
                // Outside WILD, stars are an ordinary word and are quoted like one.
                [[fallthrough]];
            case QX_EXP_WORD:
                if (needSeparator && sepLength)
                    ok = QxTextBuf_Append(&buf, sep, sepLength);
                ok = ok && (it.wild ? qx_Pattern_WildKeyword(&n, &buf)
                                    : qx_Pattern_QuoteKeyword(&n, &buf, synonyms));
                needSeparator = true;
                afterWildStars = false;
                continue;
            default:
                ok = false;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // A phrase that produced no text counts as a failure.
    if (!ok || buf.length == 0) {
        QxTextBuf_Free(&buf);
        return false;
    }

    QxExpTreeNode& target = tree->nodes[node];
    // Only the two boundary flags are worked out again; the node's other flags are kept.
    uint32_t flags = target.patternFlags & ~(QX_EXP_FLAG_WORD_START | QX_EXP_FLAG_WORD_END);
    const uint32_t whole = buf.length;
    uint32_t begin = 0;
    uint32_t end = whole;
    // A ".*" at either end means the word may go on there, so it is cut off and the boundary flag
    // stays clear. For *ab* the text .*"ab".* has 8 bytes, begin becomes 2 and end 6, leaving "ab"
    // with neither flag.
    if (std::strncmp(buf.data, ".*", 2) == 0)
        begin = 2;
    else
        flags |= QX_EXP_FLAG_WORD_START;
    // The length checks keep a single ".*" from being cut off at both ends.
    if (whole > 2 && std::strncmp(buf.data + whole - 2, ".*", 2) == 0 && end - begin >= 2)
        end -= 2;
    else
        flags |= QX_EXP_FLAG_WORD_END;

    if (begin != 0 || end != whole) {
        // The trimmed text gets its own block because the node's pattern is later released with
        // std::free, which needs the start of an allocation, not a pointer into the middle.
        auto* copy = static_cast<char*>(qx_Pattern_Malloc(size_t{end - begin} + 1));
        if (!copy) {
            QxTextBuf_Free(&buf);
            return false;
        }
        std::memcpy(copy, buf.data + begin, end - begin);
        copy[end - begin] = '\0';
        QxTextBuf_Free(&buf);
        buf.data = copy;
        buf.length = end - begin;
    }
    StorePattern(target, buf);
    target.patternFlags = flags;
    return true;
}

bool qx_Pattern_ValidateTree(const QxExpTree* tree)
{
    if (!tree || !tree->nodes)
        return false;
    NFA_Machine* nfa = nullptr;
    bool ok = true;
    try {
        // A machine of few states to begin with: an expression rarely needs
        // more, and the arrays grow (to the same ceilings) when it does.
        nfa = new (std::nothrow) NFA_Machine(0, 0, 64);
        ok = nfa && nfa->isValid();
        for (uint32_t i = 0; ok && i < tree->count; ++i) {
            const QxExpTreeNode& n = tree->nodes[i];
            // Nodes without a pattern, such as operators, are passed over; the second argument is
            // 1 when the tree ignores case.
            if (n.pattern)
                ok = nfa->addPattern(n.pattern, tree->caseSensitive ? 0 : 1) >= 1;
        }
    } catch (...) {
        // Exceptions end here rather than leaving the function, so the machine is deleted on this
        // path as well.
        ok = false;
    }
    delete nfa;
    return ok;
}

bool qx_Pattern_FromExpTree(QxExpTree* tree, uint32_t nearness, uint32_t occurrence,
                            const QxSynonymList* synonyms)
{
    if (!tree || tree->root < 0 || uint32_t(tree->root) >= tree->count)
        return false;
    std::vector<uint16_t> stack;
    try {
        stack.push_back(uint16_t(tree->root));
        while (!stack.empty()) {
            uint16_t index = stack.back();
            stack.pop_back();
            // Child indexes are pushed unchecked and tested here, so a bad or absent child fails
            // the conversion.
            if (index >= tree->count)
                return false;
            QxExpTreeNode& n = tree->nodes[index];
            switch (n.kind) {
            case QX_EXP_WORD:
            case QX_EXP_STARS:
            case QX_EXP_SEQUENCE:
            case QX_EXP_WILD:
                if (!qx_Pattern_FromPhrase(tree, index, synonyms))
                    return false;
                break;
            case QX_EXP_OCCUR:
                // Without an occurrence count the operator has no meaning, so the tree is refused;
                // NEAR does the same for nearness.
                if (occurrence == 0 || !qx_Pattern_FromPhrase(tree, index, synonyms))
                    return false;
                break;
            case QX_EXP_REG:
                if (!RegExprPattern(tree, n))
                    return false;
                break;
            case QX_EXP_NEAR:
                if (nearness == 0)
                    return false;
                // Both operands must be plain phrases and are converted here instead of being
                // pushed, so nested operators below NEAR are refused.
                for (uint16_t operand : {n.left, n.right}) {
                    if (operand >= tree->count || !IsPhraseKind(tree->nodes[operand].kind) ||
                        !qx_Pattern_FromPhrase(tree, operand, synonyms))
                        return false;
                }
                tree->nodes[n.left].patternFlags |= QX_EXP_FLAG_NEAR;
                tree->nodes[n.right].patternFlags |= QX_EXP_FLAG_NEAR;
                break;
            case QX_EXP_NOT:
                stack.push_back(n.left);
                break;
            case QX_EXP_AND:
            case QX_EXP_OR:
                stack.push_back(n.right);
                stack.push_back(n.left);
                break;
            default:
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return qx_Pattern_ValidateTree(tree);
}
