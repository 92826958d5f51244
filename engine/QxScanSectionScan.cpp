#include "engine/QxScanSectionScan.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/QxCoreAlloc.h"
#include "expr/QxExpTree.h"
#include "engine/QxLexer.h"
#include "engine/QxRegExprMgr.h"
#include "engine/QxScanOption.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/qxLog.h"
#include "kvaslex/DFA_LongestMatch.h"
#include "kvaslex/DFA_MultiStart.h"
#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DFA_ScanShared.h"
#include "options/OptionTable.h"

namespace {

constexpr uint32_t kFreshValue = 0xFFFFFFFFu;
// Rules 1 to 3 are the automaton's own line-end rules.
constexpr uint32_t kFirstUserRule = 4;

constexpr uint32_t kCaseInsensitive = QX_PATTERN_FLAG_CASE_INSENSITIVE;
constexpr uint32_t kCaseSensitive = QX_PATTERN_FLAG_CASE_SENSITIVE;
constexpr uint32_t kEndOfLine = QX_PATTERN_FLAG_EOL;
constexpr uint32_t kWordStart = QX_EXP_FLAG_WORD_START;
constexpr uint32_t kWordEnd = QX_EXP_FLAG_WORD_END;
constexpr uint32_t kTrailing = QX_EXP_FLAG_TRAILING;
constexpr uint32_t kNear = QX_EXP_FLAG_NEAR;

constexpr uint32_t kBeginsAtBoundary = 1;
constexpr uint32_t kEndsAtBoundary = 2;

unsigned Bit(uint32_t flags, uint32_t bit)
{
    return (flags & bit) ? 1u : 0u;
}

uint32_t BufferLength(const QxScanSection* s)
{
    return static_cast<uint32_t>(s->pBufEnd - s->pBufStart);
}

unsigned char ByteAt(const QxScanSection* s, uint32_t offset)
{
    return static_cast<unsigned char>(s->pBufStart[offset]);
}

bool IsTwoByteLead(unsigned char c)
{
    return (c & 0xE0) == 0xC0;
}

bool IsThreeByteLead(unsigned char c)
{
    return (c & 0xF0) == 0xE0;
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The scan's set, then the default set of the field's kind. Only code
// points below 0x80 are ever in a set; NUL always is.
bool InSeparatorSets(uint32_t codePoint, const QxScanSection* s)
{
    if (codePoint == 0)
        return true;
    if (codePoint >= 0x80)
        return false;
    if (BitArray_Test(s->pSeparators, codePoint))
        return true;
    const QxScanOption* set = s->pScanOption;
    return BitArray_Test(s->bHeaderField ? set->pExtendedDefaultSeparators : set->pDefaultSeparators, codePoint);
}

uint32_t CodePointAt(const char* at, uint32_t* length, const QxScanSection* s)
{
    if (at >= s->pBufEnd) {
        *length = 1;
        return 0;
    }
    return _decodeUtf8Char(at, s->pBufEnd, length);
}

MatchInfoList* ListsOf(const QxScanSection* s)
{
    return s->bHeaderField ? s->pHeaderLists : s->pContentLists;
}

// Hits of the pattern counted against the limit: in a header field the
// newest run of one header index, else every addition to the list.
int32_t HitCount(const QxScanSection* s, const MatchInfoList& list, int32_t headerIndex)
{
    return s->bHeaderField ? countMatchInfoOfHeader(list.first, headerIndex) : list.count;
}

// The rules against the newest hit compare offsets, which only hits of the
// field being scanned share.
bool SameField(const QxScanSection* s, const MatchInfo* head, int32_t headerIndex)
{
    return head->uiField == s->uiFieldCount && (!s->bHeaderField || head->iHeaderIndex == headerIndex);
}

// The pattern's flag word, or false when the id is not one of the set's.
bool FlagsOf(const QxScanSection* s, uint32_t patternId, uint32_t* flags)
{
    const uint32_t* table = s->pScanOption->regExprMgr.flags;
    if (!table || !ListsOf(s) || patternId >= s->uiListCount)
        return false;
    *flags = table[patternId];
    return true;
}

// A hit that must end a line is followed by LF, CR, NUL or the buffer end.
bool EndsLine(const QxScanSection* s, uint64_t end)
{
    if (end >= BufferLength(s))
        return true;
    const unsigned char c = ByteAt(s, static_cast<uint32_t>(end));
    return c == '\n' || c == '\r' || c == '\0';
}

bool RightBoundary(QxScanSection* s, uint32_t offset, uint32_t length)
{
    const uint64_t end = uint64_t{offset} + length;
    if (end >= BufferLength(s))
        return true;
    uint32_t n;
    if (s->fnIsSeparator(s->pBufStart + end, &n, s) != 0)
        return true;
    // A hit that ends with a multi-byte character ends a word.
    return (length >= 2 && IsTwoByteLead(ByteAt(s, static_cast<uint32_t>(end - 2)))) ||
           (length >= 3 && IsThreeByteLead(ByteAt(s, static_cast<uint32_t>(end - 3))));
}

bool LeftBoundary(QxScanSection* s, uint32_t offset)
{
    if (offset == 0)
        return true;
    const uint32_t size = BufferLength(s);
    if (!s->bSingleByte && offset < size && ByteAt(s, offset) >= 0x80)
        return true;
    uint32_t n;
    const unsigned char before = ByteAt(s, offset - 1);
    if (before < 0x80 && s->fnIsSeparator(s->pBufStart + offset - 1, &n, s) != 0)
        return true;
    if (offset >= 2 && IsTwoByteLead(ByteAt(s, offset - 2)) && s->fnIsSeparator(s->pBufStart + offset - 2, &n, s) != 0)
        return true;
    return offset >= 3 && IsThreeByteLead(ByteAt(s, offset - 3)) &&
           s->fnIsSeparator(s->pBufStart + offset - 3, &n, s) != 0;
}

// Resumes at the end of the last word found, so that one field is walked
// about once. The walk goes on past the hit's end until the word the hit
// begins in is closed, so a hit that ends inside a word still gets that
// word's index.
void WalkWords(QxScanSection* s, uint32_t offset)
{
    const char* const start = s->pBufStart + offset;
    const char* p;
    uint32_t next;
    if (s->pLastWord) {
        p = s->pLastWord + s->uiLastWordLength;
        next = s->uiLastWordIndex + 1;
    } else {
        p = s->pBufStart;
        next = 0;
    }
    uint32_t running = 0;
    while (p <= s->pBufEnd) {
        uint32_t n = 1;
        const int kind = s->fnIsSeparator(p, &n, s);
        if (kind != 0) {
            if (running > 0) {
                s->pLastWord = p - running;
                s->uiLastWordLength = running;
                s->uiLastWordIndex = next++;
                running = 0;
            }
            if (p > start)
                break;
        }
        if (kind != 1)
            running += n;
        p += n;
    }
}

// NUL-terminated copy of the hit's bytes; NULL when memory runs out.
char* CopyText(const char* from, uint32_t length)
{
    auto* text = static_cast<char*>(qx_core_Malloc(size_t{length} + 1));
    if (text) {
        std::memcpy(text, from, length);
        text[length] = '\0';
    }
    return text;
}

// The options the scanning path reads, found once by name; their values are
// read on every use.
bool MatchedContentOn()
{
    static const OptionNumberSlot* const slot = FindGlobalOptionNumber("EnableMatchedContent");
    return ReadGlobalOptionNumber(slot) == 1;
}

int32_t StepLimit()
{
    static const OptionNumberSlot* const slot = FindGlobalOptionNumber("ContentFilterMaxRegMatchLimit");
    return ReadGlobalOptionNumber(slot);
}

void LogFlags(uint32_t flags, bool caseSensitiveRun)
{
    if (caseSensitiveRun) {
        QX_LOG(QX_LOG_TRACE, "        $   nPatternFlag: %08x (case-inse: %u, case-se: %u, EOF: %u", flags,
               Bit(flags, kCaseInsensitive), Bit(flags, kCaseSensitive), Bit(flags, kEndOfLine));
        QX_LOG(QX_LOG_TRACE, "        $   lwb-required: %u, rwb-required: %u, near: %u)", Bit(flags, kWordStart),
               Bit(flags, kWordEnd), Bit(flags, kNear));
    } else {
        QX_LOG(QX_LOG_TRACE, "      nPatternFlag: %08x (case-inse: %u, case-se: %u, EOF: %u", flags,
               Bit(flags, kCaseInsensitive), Bit(flags, kCaseSensitive), Bit(flags, kEndOfLine));
        QX_LOG(QX_LOG_TRACE, "      lwb-required: %u, rwb-required: %u, near: %u)", Bit(flags, kWordStart),
               Bit(flags, kWordEnd), Bit(flags, kNear));
    }
}

// Records the kept report: every id of its state's accept record, or its
// rule. 0 when one was handled, -1 when recording failed, else -2.
int RecordPending(const QxPendingMatch& m, const QxLexer* lexer,
                  int32_t (*add)(uint32_t, uint32_t, uint32_t, QxScanSection*, int32_t))
{
    int result = -2;
    if (const uint32_t* ids = lexer ? qx_core_Lexer_findExtraPatterns(lexer, m.state) : nullptr) {
        for (; *ids; ++ids) {
            const int32_t r = add(*ids, m.offset, m.length, m.section, m.headerIndex);
            if (r == 0) {
                result = 0;
            } else if (r == -1) {
                result = -1;
                break;
            }
        }
    } else if (m.rule >= kFirstUserRule) {
        const int32_t r = add(m.rule, m.offset, m.length, m.section, m.headerIndex);
        if (r == 0 || r == -1)
            result = r;
    }
    return result;
}

int OnMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, QxPendingMatch* m, uint32_t extra,
            const QxLexer* lexer, int32_t (*add)(uint32_t, uint32_t, uint32_t, QxScanSection*, int32_t))
{
    if (m->pending && rule == m->rule && offset == m->offset) {
        m->length = length;
        return 0;
    }
    int result = -2;
    if (m->pending)
        result = RecordPending(*m, lexer, add);
    m->state = state;
    m->rule = rule;
    m->offset = offset;
    m->length = length;
    m->headerIndex = static_cast<int32_t>(extra);
    m->pending = 1;
    return result;
}

// Records the last report of a run. A fresh pending match was never
// filled and records nothing.
void FlushPending(QxPendingMatch* m, DfaMatchCallback callback)
{
    if (!m->pending)
        return;
    callback(m->state, m->rule + 1, m->offset, 0, m, static_cast<uint32_t>(m->headerIndex));
}

void LogRecord(const MatchInfo* r, uint32_t id, bool caseSensitiveRun)
{
    if (caseSensitiveRun) {
        QX_LOG(QX_LOG_DETAIL, "        $ <Match info> iExPatternID:  %4d, nOffset:       %4u, nLength:       %4u",
               static_cast<int>(id), r->nOffset, r->nLength);
        QX_LOG(QX_LOG_DETAIL, "        $              nBufLen:       %4d, nWordIndex:    %4u, iHeaderIndex:  %4d",
               r->nBufLen, r->nWordIndex, r->iHeaderIndex);
    } else {
        QX_LOG(QX_LOG_DETAIL, "    <Match info> nPatternID:    %4d, nOffset:       %4u, nLength:       %4u",
               static_cast<int>(id), r->nOffset, r->nLength);
        QX_LOG(QX_LOG_DETAIL, "                 nBufLen:       %4d, nWordIndex:    %4u, iHeaderIndex:  %4d",
               r->nBufLen, r->nWordIndex, r->iHeaderIndex);
    }
}

constexpr uint32_t kDefaultWindow = 0x7FFFFFFEu;
std::atomic<uint32_t> g_window{kDefaultWindow};

// A run of the matcher over part of the text reports offsets from the start
// of that part; these are shifted back to offsets of the whole text.
struct ShiftedRun {
    QxPendingMatch* pending;
    uint32_t base;
};

int OnShiftedCaseSensitiveMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                                uint32_t extra)
{
    auto* run = static_cast<ShiftedRun*>(context);
    return _onCaseSensitiveMatch(state, rule, offset + run->base, length, run->pending, extra);
}

// Runs the case-sensitive automaton from a case-insensitive hit.
void ConfirmCaseSensitive(QxScanSection* s, MatchInfo* hit, uint32_t flags, uint32_t offset, uint32_t length,
                          int32_t headerIndex)
{
    const uint32_t run = (flags & kTrailing) ? BufferLength(s) - offset : length;
    s->pCaseInsensitiveMatchInfo = hit;
    QX_LOG(QX_LOG_DETAIL, "    <go to the Case-sensitive DFA Table>");
    QxPendingMatch pending;
    initPendingMatch(&pending, s);
    // Reports of later tokens would come under the first token's offset, so
    // the run stops after the first token that reports: only a token that
    // begins at the hit's offset confirms it.
    if (const QxLexer* lexer = s->pScanOption->pCaseSensitiveLexer) {
        if (BufferLength(s) <= qx_core_ScanSection_window()) {
            DFA_Scan(0, 0, &lexer->tables, s->pBufStart, offset, uint64_t{offset} + run, _onCaseSensitiveMatch,
                     &pending, static_cast<uint32_t>(headerIndex));
        } else {
            // Past the matcher's range: the run starts one byte before the
            // hit (its line-start test) and ends where the first token's
            // run cannot reach; only that token can confirm the hit.
            const uint32_t base = offset > 0 ? offset - 1 : 0;
            const uint64_t reach = s->pScanOption->uiLongestCaseSensitiveMatch;
            const uint64_t end = uint64_t{offset} - base + (run < reach ? run : reach);
            ShiftedRun shifted{&pending, base};
            DFA_Scan(0, 0, &lexer->tables, s->pBufStart + base, offset - base, end, OnShiftedCaseSensitiveMatch,
                     &shifted, static_cast<uint32_t>(headerIndex));
        }
    }
    FlushPending(&pending, _onCaseSensitiveMatch);
    QX_LOG(QX_LOG_DETAIL, "    <leave the Case-sensitive DFA Table>");
    s->pCaseInsensitiveMatchInfo = nullptr;
}

}  // namespace

void initPendingMatch(QxPendingMatch* match, QxScanSection* section)
{
    match->state = kFreshValue;
    match->rule = kFreshValue;
    match->offset = kFreshValue;
    match->length = kFreshValue;
    match->section = section;
    match->headerIndex = 0;
    match->pending = 0;
}

uint32_t _decodeUtf8Char(const char* at, const char* end, uint32_t* length)
{
    *length = 1;
    if (!at || at >= end)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    const auto left = static_cast<size_t>(end - at);
    if (p[0] < 0x80)
        return p[0];
    if (IsTwoByteLead(p[0])) {
        if (left < 2 || !IsContinuation(p[1]))
            return 0;
        *length = 2;
        return (uint32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    }
    if (IsThreeByteLead(p[0])) {
        if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2]))
            return 0;
        *length = 3;
        return (uint32_t{p[0] & 0x0Fu} << 12) | (uint32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    }
    return 0;
}

int _isSeparatorChar(const char* at, uint32_t* length, const QxScanSection* section)
{
    const uint32_t c = CodePointAt(at, length, section);
    if (c >= 256)
        return 2;
    return InSeparatorSets(c, section) ? 1 : 0;
}

int _isSeparatorCharSingleByte(const char* at, uint32_t* length, const QxScanSection* section)
{
    return InSeparatorSets(CodePointAt(at, length, section), section) ? 1 : 0;
}

int32_t countMatchInfoOfHeader(const MatchInfo* head, int32_t headerIndex)
{
    int32_t n = 0;
    for (const MatchInfo* r = head; r && r->iHeaderIndex == headerIndex; r = r->next)
        ++n;
    return n;
}

MatchInfo* _createMatchInfo(uint32_t flags, QxScanSection* section, uint32_t offset, uint32_t length,
                            int32_t headerIndex, uint32_t boundary)
{
    if (flags & kNear)
        WalkWords(section, offset);
    MatchInfo* record = qx_core_ScanSection_takeRecord(section);
    if (!record)
        return nullptr;
    const uint32_t size = BufferLength(section);
    record->iHeaderIndex = headerIndex;
    record->nWordIndex = section->uiLastWordIndex;
    record->nOffset = offset;
    record->nLength = length;
    record->uiBoundary = boundary;
    record->nBufLen = static_cast<int32_t>(size);
    record->uiField = section->uiFieldCount;
    if (length > 0 && uint64_t{offset} + length <= size && MatchedContentOn())
        record->pMatchedText = CopyText(section->pBufStart + offset, length);
    return record;
}

bool _replaceMatchInfo(MatchInfo* record, uint32_t flags, QxScanSection* section, uint32_t offset, uint32_t length,
                       int32_t headerIndex, uint32_t boundary)
{
    if (!record)
        return false;
    if (flags & kNear)
        WalkWords(section, offset);
    record->iHeaderIndex = headerIndex;
    record->nWordIndex = section->uiLastWordIndex;
    const uint32_t size = BufferLength(section);
    if (length > 0 && uint64_t{offset} + length <= size && MatchedContentOn()) {
        if (!record->pMatchedText || length > record->nLength) {
            std::free(record->pMatchedText);
            record->pMatchedText = static_cast<char*>(qx_core_Malloc(size_t{length} + 1));
        }
        if (record->pMatchedText) {
            std::memcpy(record->pMatchedText, section->pBufStart + offset, length);
            record->pMatchedText[length] = '\0';
        }
    }
    record->nOffset = offset;
    record->nLength = length;
    record->uiBoundary = boundary;
    record->nBufLen = static_cast<int32_t>(size);
    record->uiField = section->uiFieldCount;
    return true;
}

int32_t _addMatchInfo_All(uint32_t patternId, uint32_t offset, uint32_t length, QxScanSection* section,
                          int32_t headerIndex)
{
    QX_LOG(QX_LOG_TRACE,
           "    [ _addMatchInfo_All() ] [nPatternID: %d, nOffset: %u, nLength: %u, iHeaderIndex: %d]",
           static_cast<int>(patternId), offset, length, headerIndex);
    uint32_t flags = 0;
    if (!section || !section->pScanOption || !section->pBufStart || !FlagsOf(section, patternId, &flags))
        return -1;
    const uint32_t size = BufferLength(section);
    if (offset > size)
        return -1;
    LogFlags(flags, false);

    if ((flags & kEndOfLine) && !EndsLine(section, uint64_t{offset} + length)) {
        QX_LOG(QX_LOG_DETAIL, "    ==> Ret: -2 [not match, because the matched word is not at end-of-line]");
        return -2;
    }

    MatchInfoList& list = ListsOf(section)[patternId];
    MatchInfo* head = list.first;
    bool replace = false;
    bool add = true;
    if (head && (flags & kCaseInsensitive) && SameField(section, head, headerIndex)) {
        if (length == 0) {
            QX_LOG(QX_LOG_DETAIL,
                   "    ==> Ret: 0 [skip matched word with zero length when already matched another word before]");
            return 0;
        }
        if (head->nLength == 0) {
            QX_LOG(QX_LOG_DETAIL, "    --> [match the first word with non-zero lentgh]");
            replace = true;
        } else if (offset == head->nOffset && length > head->nLength) {
            QX_LOG(QX_LOG_DETAIL, "    --> [match a longer word at the same offset]");
            replace = true;
        } else {
            if (HitCount(section, list, headerIndex) >= section->iHitLimit) {
                QX_LOG(QX_LOG_DETAIL,
                       "    ==> Ret: 0 [skip matched word when too many matchInfos (Limit: %d) were recorded]",
                       section->iHitLimit);
                return 0;
            }
            if (uint64_t{head->nOffset} + head->nLength > offset) {
                QX_LOG(QX_LOG_DETAIL, "    --> [overlap another matched word]");
                if (!(flags & kCaseSensitive)) {
                    QX_LOG(QX_LOG_DETAIL, "    ==> Ret: 0");
                    return 0;
                }
                add = false;
            }
        }
    }

    uint32_t boundary = 0;
    if (RightBoundary(section, offset, length))
        boundary |= kEndsAtBoundary;
    else if (flags & kWordEnd) {
        QX_LOG(QX_LOG_DETAIL, "    ==> Ret: -2 [not match, because of no right boundary]");
        return -2;
    }
    if (LeftBoundary(section, offset))
        boundary |= kBeginsAtBoundary;
    else if (flags & kWordStart) {
        QX_LOG(QX_LOG_DETAIL, "    ==> Ret: -2 [not match, because of no left boundary]");
        return -2;
    }
    if (!(flags & (kCaseSensitive | kCaseInsensitive))) {
        QX_LOG(QX_LOG_WARNING,
               "    ==> Ret: -1 (matched, but no flag about case-sensitive/case-insensitive was set");
        return -1;
    }
    const uint32_t kept = length < size - offset ? length : size - offset;

    MatchInfo* current;
    if (replace) {
        QX_LOG(QX_LOG_DETAIL, "    --> replace last MatchInfo");
        _replaceMatchInfo(head, flags, section, offset, kept, headerIndex, boundary);
        current = head;
    } else {
        if (HitCount(section, list, headerIndex) >= section->iHitLimit) {
            QX_LOG(QX_LOG_DETAIL,
                   "    ==> Ret: 0 [skip matched word (Pattern ID: %d) when too many matchInfos (Limit: %d) were "
                   "recorded]",
                   static_cast<int>(patternId), section->iHitLimit);
            return 0;
        }
        QX_LOG(QX_LOG_DETAIL, "    --> create a new MatchInfo");
        current = _createMatchInfo(flags, section, offset, kept, headerIndex, boundary);
        if (!current) {
            QX_LOG(QX_LOG_WARNING, "    ==> Ret: -1 (matched, but malloc() fails");
            return -1;
        }
        if (add && (flags & kCaseInsensitive)) {
            QX_LOG(QX_LOG_DETAIL, "    --> add the new MatchInfo into MatchInfolist");
            current->next = list.first;
            list.first = current;
            ++list.count;
        }
    }

    if (flags & kCaseSensitive)
        ConfirmCaseSensitive(section, current, flags, offset, length, headerIndex);

    if (add && (flags & kCaseInsensitive)) {
        LogRecord(current, patternId, false);
        QX_LOG(QX_LOG_DETAIL, "    ==> Ret: 0 [matched] (case-insensitive)");
        return 0;
    }
    if (!replace) {
        QX_LOG(QX_LOG_DETAIL, "    --> free the new MatchInfo");
        qx_core_ScanSection_releaseRecord(section, current);
    }
    QX_LOG(QX_LOG_DETAIL, "    ==> Ret: 0 [not matched] (case-insensitive)");
    return 0;
}

int32_t _addMatchInfo_CaseSensitive(uint32_t rule, uint32_t offset, uint32_t length, QxScanSection* section,
                                    int32_t headerIndex)
{
    QX_LOG(QX_LOG_DETAIL,
           "        $ [ _addMatchInfo_CaseSensitive() ] nPatternID: %d, nOffset: %u, nLength: %u, iHeaderIndex: %d",
           static_cast<int>(rule), offset, length, headerIndex);
    if (!section) {
        QX_LOG(QX_LOG_WARNING, "        $ ==> Ret: -1 (pScanSection == NULL)");
        return -1;
    }
    const MatchInfo* k = section->pCaseInsensitiveMatchInfo;
    if (!k) {
        QX_LOG(QX_LOG_WARNING, "        $ ==> Ret: -1 (pCaseInsensitiveMatchInfo == NULL)");
        return -1;
    }
    const QxLexer* cis = section->pScanOption ? section->pScanOption->pCaseInsensitiveLexer : nullptr;
    if (!cis || cis->highId < 0)
        return -1;
    const uint64_t id = uint64_t{rule} + static_cast<uint32_t>(cis->highId);
    uint32_t flags = 0;
    if (id > 0xFFFFFFFFu || !FlagsOf(section, static_cast<uint32_t>(id), &flags))
        return -1;
    const uint32_t patternId = static_cast<uint32_t>(id);
    const uint32_t size = BufferLength(section);
    if (offset > size)
        return -1;
    LogFlags(flags, true);

    if ((flags & kEndOfLine) && !EndsLine(section, uint64_t{offset} + length)) {
        QX_LOG(QX_LOG_DETAIL,
               "        $ ==> Ret: -2 [not match, because the matched word is not at end-of-line]");
        return -2;
    }
    if (length > size - offset)
        length = size - offset;
    if (offset != k->nOffset || length != k->nLength) {
        QX_LOG(QX_LOG_DETAIL, "        $ ==> Ret: -2 [not match]");
        return -2;
    }

    MatchInfoList& list = ListsOf(section)[patternId];
    MatchInfo* head = list.first;
    bool replace = false;
    if (head && SameField(section, head, headerIndex)) {
        if (length == 0) {
            QX_LOG(QX_LOG_DETAIL,
                   "        $ ==> Ret: 0 [skip matched word with zero length when already matched another word "
                   "before]");
            return 0;
        }
        if (head->nLength == 0) {
            QX_LOG(QX_LOG_DETAIL, "        $ --> [match the first word with non-zero lentgh] -> replace last MatchInfo");
            replace = true;
        } else if (offset == head->nOffset && length > head->nLength) {
            QX_LOG(QX_LOG_DETAIL, "        $ --> [match a longer word at the same offset] -> replace last MatchInfo");
            replace = true;
        } else if (uint64_t{head->nOffset} + head->nLength > offset) {
            QX_LOG(QX_LOG_DETAIL, "        $ ==> Ret: 0 [already matched a longer word at the same offset before]");
            return 0;
        }
    }

    MatchInfo* current;
    if (replace) {
        QX_LOG(QX_LOG_DETAIL, "        $ --> replace last MatchInfo");
        current = head;
    } else {
        if (HitCount(section, list, headerIndex) >= section->iHitLimit) {
            QX_LOG(QX_LOG_DETAIL,
                   "        $ ==> Ret: 0 [skip matched word (ExPattern ID: %d) when too many matchInfos (Limit: %d) "
                   "were recorded]",
                   static_cast<int>(patternId), section->iHitLimit);
            return 0;
        }
        current = qx_core_ScanSection_takeRecord(section);
        if (!current) {
            QX_LOG(QX_LOG_WARNING, "        $ ==> Ret: -1 (matched, but malloc() fails");
            return -1;
        }
        QX_LOG(QX_LOG_DETAIL, "        $ --> create new MatchInfo and add it into MatchInfo list");
        current->next = list.first;
        list.first = current;
        ++list.count;
    }

    current->iHeaderIndex = k->iHeaderIndex;
    current->nWordIndex = k->nWordIndex;
    current->nOffset = k->nOffset;
    current->nBufLen = k->nBufLen;
    current->uiBoundary = k->uiBoundary;
    current->uiField = k->uiField;
    current->nLength = length;
    std::free(current->pMatchedText);
    current->pMatchedText = nullptr;
    if (k->pMatchedText && k->pMatchedText[0] && MatchedContentOn())
        current->pMatchedText = CopyText(k->pMatchedText, length);
    LogRecord(current, patternId, true);
    QX_LOG(QX_LOG_DETAIL, "        $ ==> Ret: 0 [matched] (case-sensitive)");
    return 0;
}

int _onCaseInsensitiveMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                            uint32_t extra)
{
    auto* m = static_cast<QxPendingMatch*>(context);
    if (!m || !m->section || !m->section->pScanOption)
        return -1;
    return OnMatch(state, rule, offset, length, m, extra, m->section->pScanOption->pCaseInsensitiveLexer,
                   _addMatchInfo_All);
}

int _onCaseSensitiveMatch(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                          uint32_t extra)
{
    auto* m = static_cast<QxPendingMatch*>(context);
    if (!m || !m->section || !m->section->pScanOption)
        return -1;
    return OnMatch(state, rule, offset, length, m, extra, m->section->pScanOption->pCaseSensitiveLexer,
                   _addMatchInfo_CaseSensitive);
}

namespace {

// LeftBoundary, with the common case (an ASCII byte before the start and no
// lead byte just before that) answered from the section's ASCII table.
bool KeepStart(uint32_t offset, void* context)
{
    auto* s = static_cast<QxScanSection*>(context);
    if (offset == 0)
        return true;
    const unsigned char before = ByteAt(s, offset - 1);
    if (before >= 0x80 || (offset >= 2 && IsTwoByteLead(ByteAt(s, offset - 2))) ||
        (offset >= 3 && IsThreeByteLead(ByteAt(s, offset - 3))))
        return LeftBoundary(s, offset);
    uint8_t& known = s->aAsciiSeparators[before];
    if (known == 0)
        known = InSeparatorSets(before, s) ? 2 : 1;
    if (known == 2)
        return true;
    return !s->bSingleByte && offset < BufferLength(s) && ByteAt(s, offset) >= 0x80;
}

// Whether starts without a left boundary are left out, where the set allows
// it: not with level 60 on, whose lines they would write. KeepStart's table
// is of this scan's separators, so it starts empty.
bool LeftBoundaryStartsOnly(QxScanSection* s, bool setAllows)
{
    if (!setAllows || qxDebugTestLevel(QX_LOG_TRACE))
        return false;
    std::memset(s->aAsciiSeparators, 0, sizeof s->aAsciiSeparators);
    return true;
}

// The fast road hands _onCaseInsensitiveMatch the reports of the reference
// road in their order, less those of starts without a left boundary when
// every id needs one: each of them only reaches the left-boundary step of
// _addMatchInfo_All and returns -2 with nothing changed. Their level-60
// lines would be missing, so with level 60 on every start is handed on.
// False when its working storage cannot be made (the caller then scans on
// the driver's road).
bool ScanOnFastRoad(QxScanSection* section, const QxScanOption& set, QxPendingMatch* pending, int headerIndex)
{
    if (!section->pRoadScratch) {
        section->pRoadScratch = new (std::nothrow) DfaMultiStartScratch();
        if (!section->pRoadScratch)
            return false;
    }
    const bool leftBoundaryOnly = LeftBoundaryStartsOnly(section, set.bRoadNeedsLeftBoundary);
    try {
        DFA_ScanMultiStart(*set.pKeywordRoad, section->pBufStart, BufferLength(section), *section->pRoadScratch,
                           _onCaseInsensitiveMatch, pending, static_cast<uint32_t>(headerIndex),
                           leftBoundaryOnly ? KeepStart : nullptr, section);
    } catch (const std::bad_alloc&) {
        // Memory ran out for the report buffer: the hits found so far stay.
        QX_LOG(QX_LOG_WARNING, "    ==> Ret: -1 (matched, but malloc() fails");
    }
    FlushPending(pending, _onCaseInsensitiveMatch);
    return true;
}

// One report of a windowed run, kept until the run is known not to have
// reached its window's end.
struct WindowReport {
    uint32_t state;
    uint32_t rule;
    uint32_t offset;
    uint32_t length;
    uint32_t extra;
};

struct WindowRun {
    std::vector<WindowReport> reports;
    uint32_t base;
};

int KeepWindowReport(uint32_t state, uint32_t rule, uint32_t offset, uint32_t length, void* context,
                     uint32_t extra)
{
    auto* run = static_cast<WindowRun*>(context);
    run->reports.push_back({state, rule, offset + run->base, length, extra});
    return 0;
}

// Why a set cannot scan a text in windows of this size; NULL when it can.
const char* WhyNotWindowed(const QxScanOption& set, uint32_t window)
{
    if (set.uiLongestMatch == kDfaUnboundedMatch || set.uiLongestCaseSensitiveMatch == kDfaUnboundedMatch)
        return "a match of unbounded length";
    if (!set.bSilentTokensOneByte)
        return "a silent token longer than one byte";
    if (uint64_t{set.uiLongestMatch} + 2 > window)
        return "a match longer than the window";
    const int32_t limit = StepLimit();
    if (limit > 0 && uint64_t{static_cast<uint32_t>(limit)} + 1 < set.uiLongestMatch)
        return "a step limit below the longest match";
    return nullptr;
}

// The reference driver's loop over a text longer than one window. Each run
// starts at p in a window from p - 1 (the line-start test reads that byte).
// A run reads at most L (the longest match) bytes from each token's start;
// every silent token is one byte, so a run whose reported token starts at t
// read nothing at or past t + L, and saw nothing of the window's end when
// t + L <= end. Otherwise its reports are dropped and the starts before
// min(t, end - L), all silent and read whole, are passed: consecutive
// windows overlap by at least L + 1 bytes.
int32_t ScanInWindows(QxScanSection* section, const QxLexer& lexer, QxPendingMatch* pending, uint32_t length,
                      uint32_t window, int headerIndex)
{
    const uint64_t longest = section->pScanOption->uiLongestMatch;
    const char* const text = section->pBufStart;
    WindowRun run;
    uint64_t p = 0;
    try {
        run.reports.reserve(16);
        while (p <= length) {
            const uint64_t base = p > 0 ? p - 1 : 0;
            const uint64_t end = base + window < length ? base + window : length;
            const bool last = end == length;
            run.reports.clear();
            run.base = static_cast<uint32_t>(base);
            const int32_t r = DFA_Scan(0, 0, &lexer.tables, text + base, p - base, end - base, KeepWindowReport, &run,
                                       static_cast<uint32_t>(headerIndex));
            const bool reported = !run.reports.empty();
            const uint64_t t = reported ? run.reports.front().offset : end;
            // Nothing reported before the window's end, or a run that may
            // have been cut by it (with the step limit at or above the
            // longest match, only such a run stops at the limit).
            if (!last && (!reported || t + longest > end)) {
                p = t < end - longest ? t : end - longest;
                continue;
            }
            for (const WindowReport& k : run.reports)
                _onCaseInsensitiveMatch(k.state, k.rule, k.offset, k.length, pending, k.extra);
            if (r == -2) {
                FlushPending(pending, _onCaseInsensitiveMatch);
                return QX_SCAN_STEP_LIMIT;
            }
            if (r < 0)
                break;
            p = base + static_cast<uint32_t>(r) + 1;
        }
    } catch (const std::bad_alloc&) {
        QX_LOG(QX_LOG_WARNING, "    ==> Ret: -1 (matched, but malloc() fails");
    }
    FlushPending(pending, _onCaseInsensitiveMatch);
    return 0;
}

}  // namespace

void qx_core_ScanSection_setWindowForTest(uint32_t bytes)
{
    g_window.store(bytes ? bytes : kDefaultWindow, std::memory_order_relaxed);
}

uint32_t qx_core_ScanSection_window()
{
    return g_window.load(std::memory_order_relaxed);
}

int32_t qx_core_ScanSection_scan(QxScanSection* section, const char* buffer, uint32_t length,
                                 signed char singleByteCharset, uint32_t separatorIndex, signed char headerField,
                                 int headerIndex, bool notSupported)
{
    QxPendingMatch pending;
    initPendingMatch(&pending, section);
    if (!section || !buffer || !section->pScanOption)
        return -1;
    QxScanOption* set = section->pScanOption;
    if (set->regExprMgr.count == 0)
        return 0;
    if (notSupported) {
        QX_LOG(QX_LOG_WARNING, "Not support, skip this filter");
        return 0;
    }
    const QxLexer* lexer = set->pCaseInsensitiveLexer;
    if (!lexer || separatorIndex >= set->uiSeparatorCount || !set->ppSeparatorSets)
        return -1;

    section->bHeaderField = headerField;
    section->pBufStart = buffer;
    section->pBufEnd = buffer + length;
    section->pSeparators = set->ppSeparatorSets[separatorIndex];
    section->bSingleByte = singleByteCharset;
    section->fnIsSeparator = singleByteCharset ? _isSeparatorCharSingleByte : _isSeparatorChar;
    section->pLastWord = nullptr;
    section->uiLastWordLength = 0;
    section->uiLastWordIndex = 0;
    const uint32_t window = qx_core_ScanSection_window();
    if (length > window) {
        if (const char* why = WhyNotWindowed(*set, window)) {
            QX_LOG(QX_LOG_WARNING, "a text of %u bytes cannot be scanned in windows of %u: %s", length, window, why);
            return QX_SCAN_NOT_WINDOWED;
        }
        ++section->uiFieldCount;
        return ScanInWindows(section, *lexer, &pending, length, window, headerIndex);
    }
    ++section->uiFieldCount;

    const bool shortcuts = section->uiRoad == QX_SCAN_ROAD_AUTO && StepLimit() <= 0 &&
                           !qxDebugTestLevel(QX_LOG_DETAIL);
    if (shortcuts && set->pKeywordRoad && ScanOnFastRoad(section, *set, &pending, headerIndex))
        return 0;
    // Where every id needs a left boundary and every silent token is one
    // byte, a start without a left boundary is followed by the next start
    // whatever its token is, and its reports change nothing: it is left out
    // (not with level 60 on, whose lines it would write). The last two
    // starts always run, as their tokens may end the scan.
    const bool leftBoundaryOnly = LeftBoundaryStartsOnly(section, shortcuts && set->bLeftBoundaryStartsOnly);
    // Without a step limit the driver's loop runs in one call that shares
    // the rest of long runs (the same callbacks in the same order).
    if (shortcuts && !section->pSharedScratch)
        section->pSharedScratch = new (std::nothrow) DfaSharedScratch();
    if (shortcuts && section->pSharedScratch) {
        try {
            DFA_ScanShared(lexer->tables, buffer, length, *section->pSharedScratch, _onCaseInsensitiveMatch, &pending,
                           static_cast<uint32_t>(headerIndex), leftBoundaryOnly ? KeepStart : nullptr, section);
        } catch (const std::bad_alloc&) {
            QX_LOG(QX_LOG_WARNING, "    ==> Ret: -1 (matched, but malloc() fails");
        }
        FlushPending(&pending, _onCaseInsensitiveMatch);
        return 0;
    }

    // Every start after a reported token is tried again, so overlapping hits
    // are found; a NUL is an ordinary byte to the matcher.
    uint64_t p = 0;
    while (p <= length) {
        if (leftBoundaryOnly && p + 1 < length && !KeepStart(static_cast<uint32_t>(p), section)) {
            ++p;
            continue;
        }
        const int32_t r = DFA_Scan(0, 0, &lexer->tables, buffer, p, length, _onCaseInsensitiveMatch, &pending,
                                   static_cast<uint32_t>(headerIndex));
        if (r == -2) {
            // A long token must not hide the hits found before it.
            FlushPending(&pending, _onCaseInsensitiveMatch);
            return QX_SCAN_STEP_LIMIT;
        }
        if (r < 0)
            break;
        p = static_cast<uint64_t>(r) + 1;
    }
    FlushPending(&pending, _onCaseInsensitiveMatch);
    return 0;
}

void dumpDfaTables(const DfaTables* tables)
{
    if (!tables)
        return;
    std::printf("total states = %d, end = %d\n", static_cast<int>(tables->totalStates),
                static_cast<int>(tables->jamBase));
    auto dump = [](const char* name, const void* entries, uint32_t count, bool isUnsigned) {
        std::printf("%s(%d)\t = ", name, static_cast<int>(count));
        for (uint32_t i = 0; entries && i < count; ++i) {
            const unsigned v = isUnsigned ? static_cast<const uint32_t*>(entries)[i]
                                          : static_cast<unsigned>(static_cast<const int32_t*>(entries)[i]);
            std::printf("%3u", v);
        }
        std::printf("\n");
    };
    dump("plex->pAcceptTable", tables->pAcceptTable, tables->acceptSize, false);
    dump("plex->pBaseTable", tables->pBaseTable, tables->baseSize, false);
    dump("plex->pDefTable", tables->pDefTable, tables->defSize, false);
    dump("plex->pNxtTable", tables->pNxtTable, tables->nxtSize, false);
    dump("plex->pChkTable", tables->pChkTable, tables->chkSize, false);
    dump("plex->pMetaTable", tables->pMetaTable, tables->metaSize, false);
    dump("plex->ec_table", tables->ec_table, tables->ecSize < 256 ? tables->ecSize : 256, true);
}
