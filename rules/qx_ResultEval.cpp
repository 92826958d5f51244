/*
 * Decides which configured filters match the entity being scanned. The driver walks the filter
 * slots, dispatches on the filter kind and keeps the outcome in result rows that carry over to
 * later calls. Kinds with expressions evaluate their trees over the section's match lists, holding
 * two-bit header and content results on a small stack. Findings go to the per-message state as
 * events, message parts and event texts, and a kind that fires turns them into a notification and
 * a section action. That order matters: the text list is cleared first, message parts are set
 * before an event text is built, and the notification comes last.
 */
#include "rules/qx_ResultEval.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "state/ClassifyInfo.h"
#include "filetype/FileTypeTable.h"
#include "expr/QxExpTree.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxLocalClock.h"
#include "engine/QxRegExprMgr.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/SizeJobWorker.h"
#include "rules/EventText.h"
#include "rules/QxSectionAction.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/qxString.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "scanoption/qx_fs_ScanOption.h"

// ---- Evaluation stack --------------------------------------------------------

namespace {
// AllocEntries asks this hook before each heap allocation, and a true answer makes it return null
// as if memory had run out, which drives the failure paths of Init and Push. The release store and
// acquire load let a thread that sees the hook also see what its setter wrote before.
std::atomic<QxU32StackAllocFault> g_stackFault{nullptr};

uint32_t* AllocEntries(uint32_t entries)
{
    const QxU32StackAllocFault fault = g_stackFault.load(std::memory_order_acquire);
    if (fault && fault(entries))
        return nullptr;
    return static_cast<uint32_t*>(std::malloc(size_t{entries} * sizeof(uint32_t)));
}
}  // namespace

void QxU32Stack_SetAllocFault(QxU32StackAllocFault fault)
{
    g_stackFault.store(fault, std::memory_order_release);
}

// Small capacities use the array inside the struct, so data may point into the struct itself and a
// plain copy of the struct would still refer to the original. A failed allocation leaves data null
// and capacity 0, which makes Push refuse. An earlier heap block is not released here;
// QxU32Stack_Free has to run first.
bool QxU32Stack_Init(QxU32Stack* stack, uint32_t capacity)
{
    if (!stack)
        return false;
    stack->count = 0;
    if (capacity <= std::size(stack->inlineData)) {
        stack->data = stack->inlineData;
        stack->capacity = static_cast<uint32_t>(std::size(stack->inlineData));
        return true;
    }
    stack->data = AllocEntries(capacity);
    stack->capacity = stack->data ? capacity : 0;
    return stack->data != nullptr;
}

void QxU32Stack_Free(QxU32Stack* stack)
{
    if (!stack)
        return;
    // The inline array is part of the struct and must not reach free.
    if (stack->data != stack->inlineData)
        std::free(stack->data);
    // With data null, Push fails until Init is called again.
    stack->data = nullptr;
    stack->capacity = 0;
    stack->count = 0;
}

bool QxU32Stack_IsEmpty(const QxU32Stack* stack)
{
    return !stack || stack->count == 0;
}

bool QxU32Stack_Push(QxU32Stack* stack, uint32_t value)
{
    if (!stack || !stack->data)
        return false;
    if (stack->count == stack->capacity) {
        // Beyond this limit doubling would wrap the 32-bit capacity to a small number.
        if (stack->capacity > UINT32_MAX / 2)
            return false;
        const uint32_t grown = stack->capacity ? stack->capacity * 2 : 64;
        uint32_t* data = AllocEntries(grown);
        // The old block is still in place here, so a failed growth loses no entries.
        if (!data)
            return false;
        std::memcpy(data, stack->data, size_t{stack->count} * sizeof(uint32_t));
        if (stack->data != stack->inlineData)
            std::free(stack->data);
        stack->data = data;
        stack->capacity = grown;
    }
    stack->data[stack->count++] = value;
    return true;
}

// An empty stack gives 0, which is also a valid entry. Callers that must tell the two apart test
// QxU32Stack_IsEmpty or the size first, as the tree walk does.
uint32_t QxU32Stack_Pop(QxU32Stack* stack)
{
    if (QxU32Stack_IsEmpty(stack))
        return 0;
    return stack->data[--stack->count];
}

uint32_t QxU32Stack_Top(const QxU32Stack* stack)
{
    if (QxU32Stack_IsEmpty(stack))
        return 0;
    return stack->data[stack->count - 1];
}

uint32_t QxU32Stack_Size(const QxU32Stack* stack)
{
    return stack ? stack->count : 0;
}

// ---- Helpers -------------------------------------------------------------------

namespace {

// The entity type for which detect option 4 of the attachment filter falls back to the name
// result.
constexpr uint32_t kUnknownType = 0xFFFFFFFFu;
constexpr int32_t kTagLength = 11;  // "<<<ATTNM>>>", "<<<ATTSZ>>>", "<<<MSGSZ>>>"
const SizeJobWorker kScheduleTest;

// Frees the stack however the walk ends.
struct StackGuard {
    QxU32Stack* stack;
    ~StackGuard() { QxU32Stack_Free(stack); }
};

// The pattern id of a node. A prepared set keeps its node view sorted, so a
// binary search finds the record the linear lookup would; anything it does
// not find goes to the linear lookup.
uint32_t PatternIdOf(const QxRegExprMgr* mgr, const QxExpTreeNode* node)
{
    if (mgr && mgr->views && mgr->count) {
        // The sorted node view is the third run of count pointers in views: with 5 patterns it
        // starts at index 10.
        QxPatternRecord* const* view = mgr->views + size_t{mgr->count} * 2;
        // std::less gives a total order over pointers to unrelated objects, which the built-in
        // operator does not promise.
        std::less<const QxExpTreeNode*> less;
        QxPatternRecord* const* at = std::lower_bound(
            view, view + mgr->count, node,
            [&less](const QxPatternRecord* r, const QxExpTreeNode* n) { return r && less(r->node, n); });
        // The lower bound is only the first record not below the node, so the exact match still
        // has to be checked. Null records compare as not below and therefore have to sit at the
        // end of the view.
        if (at != view + mgr->count && *at && (*at)->node == node)
            return (*at)->id;
    }
    return qx_core_RegExprMgr_getPatternId(mgr, node);
}

// The text is written whether or not the comparison holds, so callers use it only after a true
// result. A compare value other than 1, 2 or 3 means greater than. For example, value 500 with
// compare 1 and threshold 1000 gives true and "<<<LT>>> 1000".
bool CompareSize(uint32_t value, uint32_t compare, uint32_t threshold, cString& text)
{
    switch (compare) {
    case 1:
        text.Format("<<<LT>>> %u", threshold);
        return value < threshold;
    case 2:
        text.Format("<<<ET>>> %u", threshold);
        return value == threshold;
    case 3:
        text.Format("<<<NE>>> %u", threshold);
        return value != threshold;
    default:
        text.Format("<<<GT>>> %u", threshold);
        return value > threshold;
    }
}

// The host's template of a notification or event text, NULL when unset.
using TemplateField = char* tagQxSGlobalSettingInfo::*;

void Notify(CClassifyInfo* info, TemplateField field, uint32_t sectionIndex, const char* detected, uint32_t strip)
{
    // The snapshot is held for the whole call because the template pointer leads into it. Without
    // settings the template is null and BuildNotification does nothing.
    const std::shared_ptr<const tagQxSGlobalSettingInfo> settings = GetGlobalSettingInfo();
    BuildNotification(info, settings ? (*settings).*field : nullptr, sectionIndex, detected, strip ? 1 : 0);
}

void AddPlainEvent(CClassifyInfo* info, uint32_t sectionIndex, const cString& ruleText)
{
    cString name;
    info->GetEntityName(name);
    // Offset, length and matched text stay empty because these findings concern the entity or
    // message as a whole, not a stretch of text.
    info->AddEvent(tagQxSActionInfo(0, sectionIndex, name, ruleText, 0, 0, nullptr));
}

void ClearEventTexts(CClassifyInfo* info)
{
    info->m_vecMatchedText.clear();
}

// The slot is not range-checked. Callers use 0 for attachment and content filters, and 1, 2 and 3
// for the subject, content and attachment analyses of a standard filter.
QxExpTreeVec* TreeSlot(const QxExpTreeSet* set, int slot)
{
    return set ? set->slots[slot] : nullptr;
}

const char* ExpressionText(const tagQxSExpressionList& list, uint32_t i)
{
    // Tree i and list entry i belong together. A tree without an entry is still evaluated, with an
    // empty text here and weight 0 in ExpressionWeight.
    if (!list.entries || static_cast<int32_t>(i) >= list.count)
        return "";
    const char* text = list.entries[i].op_wtrExpression;
    return text ? text : "";
}

uint32_t ExpressionWeight(const tagQxSExpressionList& list, uint32_t i)
{
    if (!list.entries || static_cast<int32_t>(i) >= list.count)
        return 0;
    return list.entries[i].uiWeight;
}

// ---- The expression walk -----------------------------------------------------

// The state of one _evalExpTree: what it reads, its flags and the texts of
// its events, made the first time an event needs them.
struct Walk {
    // The section and its scan option are dereferenced at once, so both must be non-null;
    // _evalExpTree checks that before it builds a Walk.
    Walk(QxScanSection* s, CClassifyInfo* i, const char* text, uint32_t index, uint32_t near, uint32_t occur,
         const QxHeaderList& h, const tagQxSFilterOption* f, signed char body, uint32_t mode, uint32_t detect,
         int p)
        : section(s), info(i), mgr(&s->pScanOption->regExprMgr), expressionText(text ? text : ""),
          sectionIndex(index), nearness(near), occurrence(occur), headers(h), holder(f), isBody(body),
          dataTypeMode(static_cast<int32_t>(mode)), detectOptions(static_cast<int32_t>(detect)), parts(p),
          adv(GetOptionBool("EnableAdvancedEventInfo", false, s->pScanOption))
    {
    }

    QxScanSection* section;
    CClassifyInfo* info;
    const QxRegExprMgr* mgr;
    const char* expressionText;
    uint32_t sectionIndex;
    uint32_t nearness;
    uint32_t occurrence;
    const QxHeaderList& headers;
    const tagQxSFilterOption* holder;
    signed char isBody;
    int32_t dataTypeMode;
    int32_t detectOptions;
    int parts;
    bool adv;

    // Cleared by InScope or SearchHeaderList. While it stays set, _evalExpTree removes the header
    // bit from the final result.
    bool noHeaderInScope = true;
    // These two stay set until the walk records an event for their part. A part that holds with
    // its flag still set gets one closing event from _evalExpTree.
    bool headerEventPending = true;
    bool contentEventPending = true;
    // Switched by Combination as the walk passes .AND. nodes.
    bool eventsAllowed = true;
    bool headerListSearched = false;

    bool namesMade = false;
    cString ruleText;
    cString headerName;
    cString contentName;

    // In this mode the attachment filter fires for a name that no expression matches, so a match
    // is no finding. AddExpressionEvent tests the same pair of values.
    bool ExceptionMode() const { return dataTypeMode == 3 && detectOptions == 0; }

    void MakeNames()
    {
        // The names are the same for the whole walk, so they are built once, and not at all when
        // nothing is recorded.
        if (namesMade)
            return;
        namesMade = true;
        ruleText = "<<<EXPSN>>>";
        ruleText += expressionText;
        info->GetEntityName(headerName);
        // Copied before ":HEADER" is appended, so both names start from the bare entity name.
        // Entity "a.txt" gives "a.txt:HEADER" and "a.txt:CONTENT", or "a.txt:BODY:CONTENT" for a
        // body with the option on.
        contentName = headerName;
        headerName += ":HEADER";
        if (isBody && GetOptionBool("UniqueMailBodyEventFormat", false, nullptr))
            contentName += ":BODY";
        contentName += ":CONTENT";
    }

    void Event(bool header, uint32_t offset, uint32_t length, const char* text, bool modeTest)
    {
        MakeNames();
        const cString& name = header ? headerName : contentName;
        // With modeTest the filter's real mode is passed on, and AddExpressionEvent drops the
        // event in exception mode. The zeros of the other branch let the event through whatever
        // the mode is.
        if (modeTest)
            AddExpressionEvent(info, sectionIndex, expressionText, name, ruleText, offset, length, text,
                               dataTypeMode, detectOptions);
        else
            AddExpressionEvent(info, sectionIndex, expressionText, name, ruleText, offset, length, text, 0, 0);
    }

    // Whether a header-field record belongs to a field this filter scans.
    // A record without a field index always does; so does nothing when the
    // holder has no field map.
    bool InScope(const MatchInfo& hit)
    {
        if (hit.iHeaderIndex >= 0) {
            const uint8_t* map = holder->m_vec_bScanHeaderField;
            if (!map || static_cast<uint32_t>(hit.iHeaderIndex) >= holder->m_uiScanHeaderFieldLength ||
                map[hit.iHeaderIndex] == 0)
                return false;
        }
        // This happens before any word-boundary test, so a hit that is rejected later still proves
        // that the entity has a field in scope.
        noHeaderInScope = false;
        return true;
    }

    // For a pattern without header hits: does the entity have a field this
    // filter scans?
    void SearchHeaderList()
    {
        const uint8_t* map = holder->m_vec_bScanHeaderField;
        // With a field map one search settles the answer for the walk, and none is needed once a
        // hit has shown a field in scope.
        if (map && (headerListSearched || !noHeaderInScope))
            return;
        headerListSearched = true;
        const CQxSScanOption* option = info->m_pScanOption;
        if (!option)
            return;
        for (const QxParsedPair& field : headers) {
            const int32_t index = option->FindExportedFieldIndex(field.first.data);
            // Fields that are not exported have no index into the map and cannot be in scope.
            if (index < 0)
                continue;
            if (!map) {
                QX_LOG(QX_LOG_DETAIL, "\tThe pFilterOption->m_vec_bScanHeaderField not exist");
                continue;
            }
            if (static_cast<uint32_t>(index) < holder->m_uiScanHeaderFieldLength &&
                static_cast<int8_t>(map[index]) == 1) {
                noHeaderInScope = false;
                return;
            }
        }
    }

    // The lists are arrays indexed by pattern id without a check here, so callers test ValidId
    // first. Null means that the section has no lists for this part.
    const MatchInfoList* List(bool header, uint32_t id) const
    {
        const MatchInfoList* lists = header ? section->pHeaderLists : section->pContentLists;
        return lists ? &lists[id] : nullptr;
    }

    bool ValidId(uint32_t id) const { return id < section->uiListCount; }

    uint32_t Phrase(const QxExpTreeNode& node)
    {
        // A leaf is judged by walking the hit lists of its pattern, first in headers and then in
        // content. Each part that has enough hits sets its own bit in the result. A pattern
        // without a valid id gives 0, the same as no match.
        const uint32_t id = PatternIdOf(mgr, &node);
        if (!ValidId(id))
            return 0;
        const uint32_t flags = node.patternFlags;
        uint32_t v = 0;
        for (int part = 0; part < 2; ++part) {
            const bool header = part == 0;
            // parts is a mask in which 1 asks for headers and 2 for content.
            if (!(parts & (header ? 1 : 2)))
                continue;
            const MatchInfoList* list = List(header, id);
            // Without hits InScope is not called, so the entity's headers are searched instead.
            // Otherwise the negation of a pattern absent from a scanned field would lose its
            // header bit at the end.
            if (header && (!list || !list->first))
                SearchHeaderList();
            uint32_t hits = 0;
            uint32_t lastOffset = 0, lastLength = 0;
            const char* lastText = nullptr;
            for (const MatchInfo* hit = list ? list->first : nullptr; hit; hit = hit->next) {
                if (header && !InScope(*hit))
                    continue;
                // Value 1 in uiBoundary answers the word-start flag and value 2 the word-end flag.
                // A hit that lacks a demanded boundary is not counted.
                if (((flags & QX_EXP_FLAG_WORD_START) && !(hit->uiBoundary & 1)) ||
                    ((flags & QX_EXP_FLAG_WORD_END) && !(hit->uiBoundary & 2)))
                    continue;
                ++hits;
                uint32_t offset = hit->nOffset, length = hit->nLength;
                if (!(flags & QX_EXP_FLAG_REG)) {
                    // The pattern lost its leading or trailing ".*": the hit
                    // stands for the text up to the field's start or end.
                    if (!(flags & QX_EXP_FLAG_WORD_START)) {
                        // The length must take in the old offset before that is zeroed. A hit at
                        // offset 10 with length 4 becomes offset 0 and length 14; if the end is
                        // open too, in a field of 50, the length becomes 50.
                        length = offset + length;
                        offset = 0;
                    }
                    if (!(flags & QX_EXP_FLAG_WORD_END))
                        length = static_cast<uint32_t>(hit->nBufLen) - offset;
                }
                // Kept for the branch after the loop, which reports only the last counted hit.
                lastOffset = offset;
                lastLength = length;
                lastText = hit->pMatchedText;
                // Advanced event info asks for an event for each counted hit as it is met, before
                // the occurrence limit below is applied.
                if (adv && (header || eventsAllowed)) {
                    Event(header, offset, length, lastText, true);
                    (header ? headerEventPending : contentEventPending) = false;
                }
            }
            // One hit is enough except for QX_EXP_OCCUR, which needs the configured number: with
            // an occurrence of 3, two hits set no bit.
            if (hits > 0 && !(node.kind == QX_EXP_OCCUR && hits < occurrence)) {
                // When events are off, as for a phrase that is the right operand of an .AND., the
                // pending flag stays set and _evalExpTree can still record a closing event if the
                // whole expression holds.
                if (!adv && eventsAllowed) {
                    Event(header, lastOffset, lastLength, lastText, true);
                    (header ? headerEventPending : contentEventPending) = false;
                }
                v |= header ? QX_EVAL_HEADER : QX_EVAL_CONTENT;
            }
        }
        return v;
    }

    // word is what nearness is measured on; offset and length describe the stretch of text to
    // report.
    struct Position {
        uint32_t word, offset, length;
    };

    static Position PositionOf(const MatchInfo& hit, uint32_t flags, bool widen)
    {
        Position p{hit.nWordIndex, hit.nOffset, hit.nLength};
        if (!widen)
            return p;
        // An open start reaches back to the beginning of the field, so the word index becomes 0 as
        // well. A hit at word 7, offset 40 and length 5 turns into word 0, offset 0 and length 45.
        if (!(flags & QX_EXP_FLAG_WORD_START))
            p = Position{0, 0, hit.nOffset + hit.nLength};
        // An open end extends the stretch to the end of the field, counted from the offset that
        // the step above may have changed.
        if (!(flags & QX_EXP_FLAG_WORD_END))
            p.length = static_cast<uint32_t>(hit.nBufLen) - p.offset;
        return p;
    }

    uint32_t Pair(const QxExpTree* tree, const QxExpTreeNode& node)
    {
        // Both operands are read here directly, since the walk does not descend below a near node.
        // Each left hit is compared with each right hit, so the cost grows with the product of the
        // two list lengths.
        if (node.left >= tree->count || node.right >= tree->count)
            return 0;
        const QxExpTreeNode& left = tree->nodes[node.left];
        const QxExpTreeNode& right = tree->nodes[node.right];
        const uint32_t leftId = PatternIdOf(mgr, &left);
        const uint32_t rightId = PatternIdOf(mgr, &right);
        if (!ValidId(leftId) || !ValidId(rightId))
            return 0;
        uint32_t v = 0;
        for (int part = 0; part < 2; ++part) {
            const bool header = part == 0;
            if (!(parts & (header ? 1 : 2)))
                continue;
            const MatchInfoList* lefts = List(header, leftId);
            const MatchInfoList* rights = List(header, rightId);
            if (header && (!lefts || !lefts->first))
                SearchHeaderList();
            // -1 stands for no pair yet, so that a first distance of 0 can still be taken.
            int64_t best = -1;
            uint32_t spanOffset = 0, spanLength = 0;
            for (const MatchInfo* a = lefts ? lefts->first : nullptr; a; a = a->next) {
                if (header && !InScope(*a))
                    continue;
                const Position pa = PositionOf(*a, left.patternFlags, header);
                for (const MatchInfo* b = rights ? rights->first : nullptr; b; b = b->next) {
                    // Word indexes and offsets count within one field.
                    if ((header && b->iHeaderIndex != a->iHeaderIndex) || b->uiField != a->uiField)
                        continue;
                    const Position pb = PositionOf(*b, right.patternFlags, header);
                    // The smaller index is subtracted from the larger one because the unsigned
                    // difference would wrap otherwise.
                    const uint32_t d = pa.word < pb.word ? pb.word - pa.word : pa.word - pb.word;
                    // Keeps the largest distance within the limit, and the later pair among
                    // equals. With a nearness of 5, distances 2, 4 and 7 leave 4 as the best.
                    if (d <= nearness && static_cast<int64_t>(d) >= best) {
                        const uint64_t start = std::min(pa.offset, pb.offset);
                        // The ends are added in 64 bits, since an offset plus a length can exceed
                        // 32 bits. The span runs from the earlier start to the later end, so it
                        // covers both hits in either order.
                        const uint64_t end = std::max(uint64_t{pa.offset} + pa.length, uint64_t{pb.offset} + pb.length);
                        best = d;
                        spanOffset = static_cast<uint32_t>(start);
                        spanLength = static_cast<uint32_t>(std::min<uint64_t>(end - start, UINT32_MAX));
                    }
                }
            }
            // A best of 0 means that the only pairs within the limit share a word index, and that
            // does not count as near.
            if (best > 0) {
                Event(header, spanOffset, spanLength, nullptr, false);
                (header ? headerEventPending : contentEventPending) = false;
                v |= header ? QX_EVAL_HEADER : QX_EVAL_CONTENT;
            }
        }
        return v;
    }

    // The post-order walk; false when the tree or the stack fails it.
    bool Run(const QxExpTree* tree, QxU32Stack* stack)
    {
        // The root is signed, so a negative one is rejected before the cast could make it a large
        // index.
        if (tree->root < 0 || static_cast<uint32_t>(tree->root) >= tree->count || !tree->nodes)
            return false;
        uint32_t current = static_cast<uint32_t>(tree->root);
        // Each node tells from previous whether it was entered from its parent or left by a child,
        // so no recursion is needed. QX_EXP_NONE as the start makes the root look entered from its
        // parent, and the root's own parent link of QX_EXP_NONE ends the walk.
        uint32_t previous = QX_EXP_NONE;
        // A sound tree visits each node at most three times.
        uint64_t steps = 3ull * tree->count + 3;
        while (current != QX_EXP_NONE) {
            // Links are checked here before they are used as an index, and the step budget ends a
            // walk over links that form a loop: a tree of 5 nodes gets 18 visits.
            if (current >= tree->count || steps-- == 0)
                return false;
            const QxExpTreeNode& node = tree->nodes[current];
            uint32_t next;
            switch (node.kind) {
            case QX_EXP_REG:
                // Only passes through to its child and back; the child's value stays on the stack
                // as the result.
                next = previous == node.left ? node.parent : node.left;
                break;
            case QX_EXP_NOT:
                // The second test is needed at the root. There previous is QX_EXP_NONE, and a
                // missing left child would look like a return from it.
                if (previous == node.left && node.left != QX_EXP_NONE) {
                    if (QxU32Stack_IsEmpty(stack))
                        return false;
                    const uint32_t value = QxU32Stack_Pop(stack);
                    // Header and content are negated separately: 1 becomes 2, and 0 becomes 3. The
                    // mask keeps the unused bits out of the result.
                    if (!QxU32Stack_Push(stack, ~value & 3u))
                        return false;
                    next = node.parent;
                } else if (previous == node.parent) {
                    next = node.left;
                } else {
                    return false;
                }
                break;
            case QX_EXP_AND:
            case QX_EXP_OR:
                if (!Combination(node, node.kind == QX_EXP_AND, previous, stack, next))
                    return false;
                break;
            case QX_EXP_NEAR:
                // Pair reads both operands itself, so the walk goes straight back to the parent.
                if (!QxU32Stack_Push(stack, Pair(tree, node)))
                    return false;
                next = node.parent;
                break;
            // Every kind without a case of its own is a leaf, QX_EXP_OCCUR among them, and leaves
            // exactly one value on the stack.
            default:
                if (!QxU32Stack_Push(stack, Phrase(node)))
                    return false;
                next = node.parent;
                break;
            }
            previous = current;
            current = next;
        }
        return true;
    }

    // .AND. (both) and .OR.: the right operand is skipped when the left one
    // already decides. Every visit of an .AND. stops the per-hit events;
    // only entering one from its parent lets them go again.
    bool Combination(const QxExpTreeNode& node, bool both, uint32_t previous, QxU32Stack* stack, uint32_t& next)
    {
        if (both)
            eventsAllowed = false;
        if (previous == node.left && node.left != QX_EXP_NONE) {
            if (QxU32Stack_IsEmpty(stack))
                return false;
            // Top leaves the value in place, because it is the node's result when the right
            // operand is skipped. An .AND. skips on 0 and an .OR. on 3; a left value of 1 decides
            // neither, since the other part is still open.
            const uint32_t left = QxU32Stack_Top(stack) & 3u;
            next = (both ? left == 0 : left == 3u) ? node.parent : node.right;
        } else if (previous == node.right && node.right != QX_EXP_NONE) {
            if (!Combine(stack, both))
                return false;
            next = node.parent;
        } else if (previous == node.parent) {
            if (both)
                eventsAllowed = true;
            next = node.left;
        } else {
            return false;
        }
        return true;
    }

    static bool Combine(QxU32Stack* stack, bool both)
    {
        // Both operands must be on the stack, because a pop from an empty one would pass as the
        // value 0.
        if (QxU32Stack_Size(stack) < 2)
            return false;
        const uint32_t b = QxU32Stack_Pop(stack);
        const uint32_t a = QxU32Stack_Pop(stack);
        // The operators work on each part separately. A header-only 1 and a content-only 2 give 0
        // for .AND., as the operands do not hold in the same part, and 3 for .OR.
        return QxU32Stack_Push(stack, both ? (a & b) : (a | b));
    }
};

}  // namespace

uint32_t _evalExpTree(QxScanSection* section, const QxExpTree* tree, int parts, CClassifyInfo* info,
                      const char* expressionText, uint32_t sectionIndex, uint32_t nearness, uint32_t occurrence,
                      const QxHeaderList& headers, const tagQxSFilterOption* holder, signed char isBody,
                      uint32_t dataTypeMode, uint32_t detectOptions)
{
    // A failure gives 0, the same as an expression that does not hold. Callers have to mask the
    // result with the parts they asked for, since a negation can set the bit of a part that was
    // not scanned.
    if (!section || !tree || !info || !holder || !section->pScanOption)
        return 0;
    Walk walk(section, info, expressionText, sectionIndex, nearness, occurrence, headers, holder, isBody,
              dataTypeMode, detectOptions, parts);
    QxU32Stack stack;
    if (!QxU32Stack_Init(&stack, 64))
        return 0;
    StackGuard guard{&stack};
    // A complete walk leaves exactly one value. Events recorded before a failure stay on the
    // state.
    if (!walk.Run(tree, &stack) || QxU32Stack_Size(&stack) != 1)
        return 0;
    uint32_t r = QxU32Stack_Pop(&stack);
    // A filter that looks at none of this entity's fields has no header
    // result (such as that of a negation).
    if (walk.noHeaderInScope)
        r &= ~uint32_t{QX_EVAL_HEADER};
    // A part can hold without any event, for instance through a negation, and then gets one
    // without position or text. Exception mode has to be tested here because these calls bypass
    // the mode test in Event.
    if (!walk.ExceptionMode()) {
        if ((parts & 1) && (r & QX_EVAL_HEADER) && walk.headerEventPending)
            walk.Event(true, 0, 0, nullptr, false);
        if ((parts & 2) && (r & QX_EVAL_CONTENT) && walk.contentEventPending)
            walk.Event(false, 0, 0, nullptr, false);
    }
    return r;
}

void AddExpressionEvent(CClassifyInfo* info, uint32_t sectionIndex, const char* expressionText,
                        const cString& eventName, const cString& ruleText, uint32_t offset, uint32_t length,
                        const char* matchedText, int32_t dataTypeMode, int32_t detectOptions)
{
    if (!info || (dataTypeMode == 3 && detectOptions == 0))
        return;
    info->AddEvent(tagQxSActionInfo(0, sectionIndex, eventName, ruleText, offset, length, matchedText));
    // Parts 2 and 4 feed "%expr%" and "%entity%" of the kind 2 template, so both are set before
    // the text is built.
    info->SetMessagePart(2, cString(expressionText ? expressionText : ""));
    info->SetMessagePart(4, eventName);
    BuildEventText(info, 2);
}

void JoinEventTexts(CClassifyInfo* info, cString& out)
{
    // Emptied before the state is tested, so a null state gives an empty text and not the caller's
    // old one.
    out = "";
    if (!info)
        return;
    for (const cString& text : info->m_vecMatchedText)
        out += text;
}

bool FormatAttachmentSectionAction(CClassifyInfo* info, uint32_t sectionIndex)
{
    if (!info)
        return false;
    info->FormatSectionAction(sectionIndex, "Message Attachment Filter");
    return true;
}

bool FormatContentSectionAction(CClassifyInfo* info, uint32_t sectionIndex)
{
    if (!info)
        return false;
    info->FormatSectionAction(sectionIndex, "Advanced Content Filter");
    return true;
}

// ---- Filter kinds --------------------------------------------------------------

int32_t _evalSizeFilter(CClassifyInfo* info, const tagQxSSizeFilter* record, uint32_t sectionIndex, int8_t isBody)
{
    if (!info || !record)
        return 0;
    // 0 compares the number of attachments, 1 the size of this entity, and any other value the
    // message size.
    const uint32_t option = record->eSizeOptions;
    // The entity size is judged for attachments only, while options 0 and 2 concern the whole
    // message and are judged with the body.
    if ((option == 1 && isBody) || ((option == 0 || option == 2) && !isBody))
        return 0;
    // Stands unless the filter fires with strip set, when BuildNotification overwrites part 0 with
    // "STRIP".
    info->SetMessagePart(0, cString("NOT MODIFY"));

    // The time restriction is checked against local time. If the clock cannot be read the filter
    // does not fire.
    struct tm now {};
    if (!qx_LocalTimeNow(&now))
        return 0;
    if (!kScheduleTest.IsScheduled(now, cString(record->strTimeRestriction ? record->strTimeRestriction : "")))
        return 0;
    // The notification below joins this list, so texts left by another filter would show up in it.
    ClearEventTexts(info);

    const tagQxSGlobalMsgInfo* message = info->m_pMsgInfo;
    uint32_t value;
    uint32_t kind;
    const char* tag;
    if (option == 0) {
        value = message ? message->AttachmentCount : 0;
        tag = "<<<ATTNM>>>%u";
        kind = 7;
    } else if (option == 1) {
        if (info->m_bNoContent)
            return 0;
        // Replaced by m_iAttachmentSize only when the depth option is 0 and that field is not -1.
        value = info->m_uiEntitySize;
        // With a scan depth of 0 a member counts with its top-level attachment.
        if (GetOptionInt("AttachmentSizeScanDepth", 1, info->pScanSection ? info->pScanSection->pScanOption : nullptr) ==
                0 &&
            info->m_iAttachmentSize != -1)
            value = static_cast<uint32_t>(info->m_iAttachmentSize);
        tag = "<<<ATTSZ>>>%u";
        kind = 6;
        cString name;
        info->SetMessagePart(1, info->GetEntityName(name));
    } else {
        value = message ? message->MessageSize : 0;
        tag = "<<<MSGSZ>>>%u";
        kind = 5;
    }

    cString comparison;
    if (!CompareSize(value, record->fSizeThreshold.eCompare, record->fSizeThreshold.uiThreshold, comparison))
        return 0;
    cString rule;
    rule.Format(tag, value);
    rule += comparison;
    AddPlainEvent(info, sectionIndex, rule);
    // Cuts off the 11-character tag: "<<<MSGSZ>>>2048<<<GT>>> 1024" leaves "2048<<<GT>>> 1024".
    // kind serves both as event kind and as the message part that its template reads, so the part
    // is set first.
    info->SetMessagePart(kind, rule.Mid(kTagLength, rule.length - kTagLength));
    BuildEventText(info, kind);
    Notify(info, &tagQxSGlobalSettingInfo::NotifySizeFilter, sectionIndex, nullptr, record->bStripWhenTrigger);
    FormatSizeSectionAction(info, sectionIndex);
    return 1;
}

// Each part the filter is set up to use must have been found. With the header and body flags set,
// a found subject alone gives false until the content is found as well, possibly in a later call,
// since callers keep partsFound in the result row.
bool _isRivazidiFilterComplete(const tagQxSRivazidiFilter* record, uint32_t partsFound, uint32_t scanFlags)
{
    if (!record)
        return false;
    if ((scanFlags & QX_FS_SCAN_HEADER) && !(partsFound & QX_RIVAZIDI_SUBJECT))
        return false;
    if ((scanFlags & QX_FS_SCAN_BODY) && !(partsFound & QX_RIVAZIDI_CONTENT))
        return false;
    if ((scanFlags & QX_FS_SCAN_ATTACH_HEAD_INFO) && !(partsFound & QX_RIVAZIDI_ATTACHMENT))
        return false;
    const bool sizeEnabled = record->fSizeThreshold.bEnableThreshold != 0;
    if (sizeEnabled && !(partsFound & QX_RIVAZIDI_SIZE))
        return false;
    // With none of the three scan flags set, only a size threshold, already found at this point,
    // can complete the filter. One with neither is never complete.
    if (scanFlags & (QX_FS_SCAN_HEADER | QX_FS_SCAN_BODY | QX_FS_SCAN_ATTACH_HEAD_INFO))
        return true;
    return sizeEnabled;
}

namespace {

// One analysis of a standard filter: every tree of the slot is evaluated;
// each one that holds in the wanted part adds the bit and the joined
// event-text list to the detected text.
void RivazidiPart(CClassifyInfo* info, const tagQxSRivazidiFilter* record, const tagQxSLexAnalysis& analysis,
                  int slot, int parts, uint32_t resultBit, uint32_t partBit, uint32_t sectionIndex, int8_t isBody,
                  const QxHeaderList& headers, const tagQxSFilterOption* holder, uint32_t& found, cString& detected)
{
    // A missing tree set adds nothing, so the part stays open and can be tried again with a later
    // entity.
    const QxExpTreeVec* trees = TreeSlot(record->pExpTreeSet, slot);
    if (!trees)
        return;
    cString joined;
    for (uint32_t i = 0; i < trees->count; ++i) {
        if (!trees->trees[i])
            continue;
        // Mode and detect option are passed as 0, which keeps the walk out of exception mode.
        const uint32_t r = _evalExpTree(info->pScanSection, trees->trees[i], parts, info,
                                        ExpressionText(analysis.f_vecExpression, i), sectionIndex,
                                        analysis.uiNearness, analysis.uiOccurrence, headers, holder, isBody, 0, 0);
        if (r & resultBit) {
            found |= partBit;
            JoinEventTexts(info, joined);
            detected += joined;
        }
    }
}

}  // namespace

uint32_t _evalRivazidiFilter(CClassifyInfo* info, const tagQxSRivazidiFilter* record, uint32_t sectionIndex,
                             int8_t isBody, const QxHeaderList& headers, uint32_t partsFound,
                             const tagQxSFilterOption* holder)
{
    if (!info || !record || !holder)
        return partsFound;
    // Parts found by earlier calls are kept and not evaluated again. The caller stores the
    // returned union for the next entity.
    uint32_t found = partsFound;
    cString detected;
    info->SetMessagePart(0, cString("NOT MODIFY"));

    // The list is cleared before each part so that one part's texts are not joined into the next
    // one's; detected gathers them over the whole call.
    ClearEventTexts(info);
    if (isBody && record->fSubjectAnalysis.fScanPart.bScanHeader && !(found & QX_RIVAZIDI_SUBJECT))
        RivazidiPart(info, record, record->fSubjectAnalysis, 1, 1, QX_EVAL_HEADER, QX_RIVAZIDI_SUBJECT,
                     sectionIndex, isBody, headers, holder, found, detected);

    ClearEventTexts(info);
    if (isBody) {
        // With no content to scan the part is marked as found without an event, so it does not
        // hold back the completeness test.
        if (info->m_bNoContent)
            found |= QX_RIVAZIDI_CONTENT;
        else if (record->fContentAnalysis.fScanPart.bScanBody && !(found & QX_RIVAZIDI_CONTENT))
            RivazidiPart(info, record, record->fContentAnalysis, 2, 2, QX_EVAL_CONTENT, QX_RIVAZIDI_CONTENT,
                         sectionIndex, isBody, headers, holder, found, detected);
    }

    ClearEventTexts(info);
    // Attachment expressions read the header lists too, but those of an entity other than the
    // body, and use tree slot 3.
    if (!isBody && record->fAttachAnalysis.fScanPart.bScanAttachHeadInfo && !(found & QX_RIVAZIDI_ATTACHMENT))
        RivazidiPart(info, record, record->fAttachAnalysis, 3, 1, QX_EVAL_HEADER, QX_RIVAZIDI_ATTACHMENT,
                     sectionIndex, isBody, headers, holder, found, detected);

    ClearEventTexts(info);
    if (isBody && record->fSizeThreshold.bEnableThreshold && !(found & QX_RIVAZIDI_SIZE)) {
        const uint32_t size = info->m_pMsgInfo ? info->m_pMsgInfo->MessageSize : 0;
        cString comparison;
        if (CompareSize(size, record->fSizeThreshold.eCompare, record->fSizeThreshold.uiThreshold, comparison)) {
            found |= QX_RIVAZIDI_SIZE;
            cString rule;
            rule.Format("<<<MSGSZ>>>%u", size);
            rule += comparison;
            AddPlainEvent(info, sectionIndex, rule);
            info->SetMessagePart(5, rule.Mid(kTagLength, rule.length - kTagLength));
            BuildEventText(info, 5);
            cString joined;
            JoinEventTexts(info, joined);
            detected += joined;
        }
    }

    // detected is passed explicitly because the event list was cleared between the parts. It holds
    // only what this call found; if it is empty, BuildNotification falls back to the list.
    if (_isRivazidiFilterComplete(record, found, holder->uiScanFlags)) {
        Notify(info, &tagQxSGlobalSettingInfo::NotifyStandardFilter, sectionIndex, detected.data, 0);
        FormatRivazidiSectionAction(info, sectionIndex);
    }
    return found;
}

namespace {

bool ListHas(const tagQxSTypeEntry& list, uint32_t type)
{
    // A missing list contains nothing, so the "not in list" mode matches every type.
    if (!list.items)
        return false;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.items[i] == type)
            return true;
    return false;
}

// A type finding: its event, the file-type text and the attachment name.
void TypeEvent(CClassifyInfo* info, uint32_t sectionIndex, const char* tag, const cString& text)
{
    cString rule(tag);
    rule += text;
    AddPlainEvent(info, sectionIndex, rule);
    // Parts 3 and 1 fill "%file_type%" and "%attachment%" in the kind 3 template and must be set
    // before BuildEventText.
    info->SetMessagePart(3, text);
    cString name;
    info->SetMessagePart(1, info->GetEntityName(name));
    BuildEventText(info, 3);
}

}  // namespace

int32_t _evalAttachmentFilter(CClassifyInfo* info, const tagQxSAttachmentFilter* record, uint32_t sectionIndex,
                              uint8_t isBody, const QxHeaderList& headers, const tagQxSFilterOption* holder)
{
    // An attachment is judged by its name, by its own type and by the types embedded in it. The
    // detect option combines the first two, and the embedded types are consulted only when that
    // combination gives nothing.
    if (!info || !record || !holder || isBody)
        return 0;
    const uint32_t detect = record->eDetectOptions;
    const uint32_t mode = record->fDataTypeConfig.eApply2Data;
    const uint32_t oleMode = record->fDataTypeConfig.eApply2Data_inOLE;
    const bool noContent = info->m_bNoContent != 0;
    // Detect option 1 leaves the names out and option 0 the type. Types need content, so an entity
    // without it can only be judged by name.
    const bool checkNames = detect != 1;
    const bool checkType = detect != 0 && !noContent;
    const bool checkOle = oleMode != 0 && info->m_bInOleEmbed && !noContent;
    if (!checkNames && !checkType && !checkOle)
        return 0;
    ClearEventTexts(info);
    info->SetMessagePart(0, cString("NOT MODIFY"));

    const tagQxSLexAnalysis& analysis = record->fLexAnalysis;
    uint32_t names = 0;
    if (checkNames) {
        const QxExpTreeVec* trees = TreeSlot(record->pExpTreeSet, 0);
        for (uint32_t i = 0; trees && i < trees->count; ++i) {
            if (!trees->trees[i])
                continue;
            const uint32_t r = _evalExpTree(info->pScanSection, trees->trees[i], 1, info,
                                            ExpressionText(analysis.f_vecExpression, i), sectionIndex,
                                            analysis.uiNearness, analysis.uiOccurrence, headers, holder, 0, mode,
                                            detect);
            if (r & QX_EVAL_HEADER) {
                names = 1;
                // One matching name is enough; the remaining trees would not change the result.
                break;
            }
        }
        if (mode == 3 && detect == 0) {
            // Exception mode: the filter fires for a name no expression matches.
            names = !names;
            if (names) {
                // Phrase matches record no events in this mode, so the finding is reported here
                // with all expressions: "a" and "b" give "a", tab, "b", tab, "<<<EXCEPT>>>".
                cString list;
                for (int32_t i = 0; analysis.f_vecExpression.entries && i < analysis.f_vecExpression.count; ++i) {
                    list += ExpressionText(analysis.f_vecExpression, static_cast<uint32_t>(i));
                    list += '\t';
                }
                list += "<<<EXCEPT>>>";
                TypeEvent(info, sectionIndex, "<<<FTYPE>>>", list);
            }
        }
    }

    const uint32_t type = info->m_uiEntityType;
    uint32_t trueType = 0;
    if (checkType) {
        const tagQxSTypeEntry& list = record->fDataTypeConfig.vec_uiSubformatId;
        // Null means that the type does not match. The empty suffix of mode 3 is a match without a
        // remark, so the pointer is tested and not the text.
        const char* suffix = nullptr;
        if (mode == 0)
            suffix = "<<<ALWAYS>>>";
        else if (mode == 1 && ListHas(list, type))
            suffix = "<<<IN SELECT>>>";
        else if (mode == 2 && !ListHas(list, type))
            suffix = "<<<NOT IN SELECT>>>";
        else if (mode == 3 && ListHas(list, type))
            suffix = "";
        if (suffix) {
            trueType = 1;
            cString text(GetFileTypeDescription(type));
            text += suffix;
            TypeEvent(info, sectionIndex, "<<<FTYPE>>>", text);
        }
    }

    uint32_t result;
    // Without content trueType stays 0, so options 2 and 3 rest on the names alone; otherwise
    // option 3 could not fire. Option 4 trusts the type and uses the names only when the type is
    // unknown.
    switch (detect) {
    case 0: result = names; break;
    case 1: result = trueType; break;
    case 2: result = noContent ? names : (trueType | names); break;
    case 3: result = noContent ? names : (trueType & names); break;
    case 4: result = type == kUnknownType ? names : trueType; break;
    default: result = 0; break;
    }

    uint32_t ole = 0;
    if (result == 0 && checkOle) {
        const tagQxSTypeEntry& ids = record->fDataTypeConfig.vec_uiSubformatId_inOLE;
        bool found = false;
        uint32_t shown = 0;
        // The scan stops at the first listed type that is embedded, and that one is named in the
        // event.
        for (int32_t i = 0; ids.items && i < ids.count && !found; ++i) {
            for (int32_t embedded : info->m_vecOleFileTypeID) {
                if (static_cast<uint32_t>(embedded) == ids.items[i]) {
                    found = true;
                    shown = ids.items[i];
                    break;
                }
            }
        }
        // Mode 2 inverts the search: it fires when none of the listed types is embedded. There is
        // no single type to name then, so shown goes back to 0.
        if (oleMode == 2) {
            found = !found;
            shown = 0;
        }
        if (found) {
            ole = 1;
            cString text(GetFileTypeDescription(shown));
            text += oleMode == 2 ? "<<<NOT IN SELECT>>>" : "<<<IN SELECT>>>";
            TypeEvent(info, sectionIndex, "<<<OLEFTYPE>>>", text);
        }
    }

    if (result == 0 && ole == 0)
        return 0;
    // This still counts as a match and the caller sets the action, but without event texts there
    // is no notification and no formatted action text.
    if (info->m_vecMatchedText.empty())
        return 1;
    Notify(info, &tagQxSGlobalSettingInfo::NotifyAttachmentFilter, sectionIndex, nullptr,
           record->bStripWhenTrigger);
    FormatAttachmentSectionAction(info, sectionIndex);
    return 1;
}

int32_t _evalContentFilter(CClassifyInfo* info, const tagQxSContentFilter* record, uint32_t sectionIndex,
                           uint8_t isBody, const QxHeaderList& headers, const tagQxSFilterOption* holder)
{
    if (!info || !record || !holder)
        return 0;
    const tagQxSLexAnalysis& analysis = record->fLexAnalysis;
    const tagQxSScanPart& scanPart = analysis.fScanPart;
    const bool content = !info->m_bNoContent;
    // Builds the mask for _evalExpTree, 1 for headers and 2 for content. Body and attachment have
    // separate switches, and an entity without content drops the content bit.
    int parts = 0;
    if (isBody) {
        if (scanPart.bScanHeader)
            parts |= 1;
        if (scanPart.bScanBody && content)
            parts |= 2;
    } else {
        if (scanPart.bScanAttachHeadInfo)
            parts |= 1;
        if (scanPart.bScanAttachment && content)
            parts |= 2;
    }
    // Returns before the text list and message part 0 are touched.
    if (!parts)
        return 0;
    ClearEventTexts(info);
    info->SetMessagePart(0, cString("NOT MODIFY"));

    uint32_t score = 0;
    const QxExpTreeVec* trees = TreeSlot(record->pExpTreeSet, 0);
    for (uint32_t i = 0; trees && i < trees->count; ++i) {
        if (!trees->trees[i])
            continue;
        const uint32_t r = _evalExpTree(info->pScanSection, trees->trees[i], parts, info,
                                        ExpressionText(analysis.f_vecExpression, i), sectionIndex,
                                        analysis.uiNearness, analysis.uiOccurrence, headers, holder,
                                        static_cast<signed char>(isBody), 0, 0);
        const uint32_t weight = ExpressionWeight(analysis.f_vecExpression, i);
        // Header and content score separately, so an expression of weight 3 that holds in both
        // adds 6. Masking with parts ignores a bit that a negation set for a part that was not
        // scanned.
        if ((parts & 1) && (r & QX_EVAL_HEADER))
            score += weight;
        if ((parts & 2) && (r & QX_EVAL_CONTENT))
            score += weight;
    }
    // The sum is kept in 32 bits, so a weight stored as -8 subtracts: 5 and -8 leave -3. The
    // signed test must reject that, as the unsigned comparison would see a huge score. A threshold
    // of 0 is met by a score of 0.
    if (static_cast<int32_t>(score) < 0 || score < analysis.uiSearchThreshold)
        return 0;
    Notify(info, &tagQxSGlobalSettingInfo::NotifyContentFilter, sectionIndex, nullptr, record->bStripWhenTrigger);
    FormatContentSectionAction(info, sectionIndex);
    return 1;
}

// ---- Spam filters and the driver -----------------------------------------------

namespace {

// The same numbers as BuildNotification uses: 2 for strip, 1 otherwise.
uint32_t ActionOf(uint32_t strip)
{
    return strip ? 2 : 1;
}

// A content filter belongs to the pass whose index equals that of its separator, and an unlisted
// separator matches no pass. The 64-bit pass takes the signed index of one caller and the unsigned
// index of the other without a change of value.
bool SeparatorPassOf(const CClassifyInfo* info, const tagQxSContentFilter* record, int64_t pass)
{
    if (!info->m_pScanOption)
        return false;
    const int32_t index = info->m_pScanOption->FindSeparatorIndex(record->fLexAnalysis.wtrSeparator);
    return index >= 0 && index == pass;
}

}  // namespace

int32_t _evalSpamFilter(CClassifyInfo* info, const tagQxSSpamFilter* record, uint32_t sectionIndex, uint8_t isBody,
                        const QxHeaderList& headers, int32_t separatorIndex)
{
    // Tries the imported filters in order, and the first one that matches decides the whole row.
    // Returns 1 for a match, 0 for none and -1 when the sub-rows cannot be allocated.
    if (!info || !record || !info->pScanSection)
        return 0;
    QxScanSection* section = info->pScanSection;
    if (sectionIndex >= section->uiResultRowCount)
        return 0;
    QxScanResultRow& row = section->pResultRows[sectionIndex];
    const int32_t count = record->iImportedFilterCount;
    if (count <= 0 || !record->pImportedFilters)
        return 0;
    // Created on first use and then kept, so that parts found by an imported standard filter carry
    // over to the next entity.
    if (!row.pSubRows) {
        // Freed by pointer: the row's own sub-row count stays 0.
        row.pSubRows = createResultRows(static_cast<uint32_t>(count));
        if (!row.pSubRows)
            return -1;
    }
    for (int32_t j = 0; j < count; ++j) {
        QxScanResultRow& sub = row.pSubRows[j];
        const tagQxSFilterOption* imported = record->pImportedFilters[j];
        if (sub.uiMatched || !imported || !imported->pFilterStruc)
            continue;
        uint32_t action = 0;
        switch (imported->eOptionType) {
        case QX_FS_OPTION_SIZE: {
            const auto* size = static_cast<const tagQxSSizeFilter*>(imported->pFilterStruc);
            // Size, standard and attachment filters do not depend on the separator, so they run in
            // pass 0 only and are not evaluated again in later passes.
            if (separatorIndex == 0 && _evalSizeFilter(info, size, sectionIndex, static_cast<int8_t>(isBody)) > 0)
                action = ActionOf(size->bStripWhenTrigger);
            break;
        }
        case QX_FS_OPTION_RIVAZIDI: {
            const auto* standard = static_cast<const tagQxSRivazidiFilter*>(imported->pFilterStruc);
            if (separatorIndex == 0) {
                // The sub-row is both input and output here: it supplies the parts found earlier
                // and takes the new union. The filter may therefore complete several entities
                // after its first finding.
                sub.uiPartsFound = _evalRivazidiFilter(info, standard, sectionIndex, static_cast<int8_t>(isBody),
                                                       headers, sub.uiPartsFound, imported);
                if (_isRivazidiFilterComplete(standard, sub.uiPartsFound, imported->uiScanFlags))
                    action = 1;
            }
            break;
        }
        case QX_FS_OPTION_ATTACHMENT: {
            const auto* attachment = static_cast<const tagQxSAttachmentFilter*>(imported->pFilterStruc);
            if (!isBody && separatorIndex == 0 &&
                _evalAttachmentFilter(info, attachment, sectionIndex, isBody, headers, imported) > 0)
                action = ActionOf(attachment->bStripWhenTrigger);
            break;
        }
        case QX_FS_OPTION_CONTENT: {
            const auto* content = static_cast<const tagQxSContentFilter*>(imported->pFilterStruc);
            if (SeparatorPassOf(info, content, separatorIndex) &&
                _evalContentFilter(info, content, sectionIndex, isBody, headers, imported) > 0)
                action = ActionOf(content->bStripWhenTrigger);
            break;
        }
        default:
            break;
        }
        // The match is stored on the sub-row and on the outer row. The driver skips a matched
        // outer row from then on, so the remaining imported filters are not tried.
        if (action) {
            sub.uiMatched = 1;
            sub.uiAction = action;
            info->SetSectionAction(sectionIndex, action);
            row.uiMatched = 1;
            row.uiAction = action;
            return 1;
        }
    }
    return 0;
}

int32_t qx_core_ResultEval_evaluate(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers,
                                    uint32_t separatorIndex, uint32_t entityFlags)
{
    // -1 reports a missing state, section or scan option, or a filter kind without a case below;
    // in the latter case the filters after it are not evaluated. No match is not an error and
    // gives 0.
    if (!info || !info->pScanSection || !info->pScanSection->pScanOption)
        return -1;
    QxScanSection* section = info->pScanSection;
    const QxScanOption* set = section->pScanOption;
    // Filter i and result row i belong together, so the smaller count bounds both arrays.
    const uint32_t filters = std::min(set->uiFilterCount, section->uiResultRowCount);
    for (uint32_t i = 0; i < filters; ++i) {
        const tagQxSFilterOption* holder = set->ppFilters ? set->ppFilters[i] : nullptr;
        if (!holder)
            continue;
        QxScanResultRow& row = section->pResultRows[i];
        const uint32_t type = holder->eOptionType;
        // A matched row is final, except for an attachment filter in mode 3, which is evaluated
        // again for each further entity.
        if (row.uiMatched) {
            const bool everyEntity =
                type == QX_FS_OPTION_ATTACHMENT && holder->pFilterStruc &&
                static_cast<const tagQxSAttachmentFilter*>(holder->pFilterStruc)->fDataTypeConfig.eApply2Data == 3;
            if (!everyEntity)
                continue;
        }
        const void* record = holder->pFilterStruc;
        uint32_t action = 0;
        switch (type) {
        case QX_FS_OPTION_SIZE:
            // Size filters run once per entity, in pass 0, and skip entities flagged as nested.
            if (record && separatorIndex == 0 && !(entityFlags & QX_EVAL_ENTITY_NESTED)) {
                const auto* size = static_cast<const tagQxSSizeFilter*>(record);
                if (_evalSizeFilter(info, size, i, static_cast<int8_t>(isBody)) >= 1)
                    action = ActionOf(size->bStripWhenTrigger);
            }
            break;
        case QX_FS_OPTION_SPAM:
            // The spam evaluation writes the row and the section action itself, so action stays 0
            // and the common step below is passed over.
            if (record)
                _evalSpamFilter(info, static_cast<const tagQxSSpamFilter*>(record), i, isBody, headers,
                                static_cast<int32_t>(separatorIndex));
            break;
        case QX_FS_OPTION_RIVAZIDI:
            if (record && separatorIndex == 0) {
                const auto* standard = static_cast<const tagQxSRivazidiFilter*>(record);
                // The found parts are stored even when the filter is not complete yet, because a
                // later entity may supply the rest.
                row.uiPartsFound = _evalRivazidiFilter(info, standard, i, static_cast<int8_t>(isBody), headers,
                                                       row.uiPartsFound, holder);
                if (_isRivazidiFilterComplete(standard, row.uiPartsFound, holder->uiScanFlags))
                    action = 1;
            }
            break;
        case QX_FS_OPTION_ATTACHMENT:
            if (record && !isBody && separatorIndex == 0) {
                const auto* attachment = static_cast<const tagQxSAttachmentFilter*>(record);
                if (_evalAttachmentFilter(info, attachment, i, isBody, headers, holder) >= 1)
                    action = ActionOf(attachment->bStripWhenTrigger);
            }
            break;
        case QX_FS_OPTION_CONTENT:
            if (record) {
                const auto* content = static_cast<const tagQxSContentFilter*>(record);
                if (SeparatorPassOf(info, content, separatorIndex) &&
                    _evalContentFilter(info, content, i, isBody, headers, holder) > 0)
                    action = ActionOf(content->bStripWhenTrigger);
            }
            break;
        // These kinds are accepted without an evaluation here. Without their own cases they would
        // reach the default and end the loop with -1.
        case QX_FS_OPTION_DLP:
        case QX_FS_OPTION_DLP2:
        case QX_FS_OPTION_DLP3:
            break;
        default:
            return -1;
        }
        if (action) {
            row.uiMatched = 1;
            row.uiAction = action;
            // Runs after the filter's own evaluation, so the section action is set once the
            // notification has been built.
            info->SetSectionAction(i, action);
        }
    }
    return 0;
}
