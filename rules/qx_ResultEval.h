// Rule evaluation: after the fields of one entity were scanned into the
// match lists of the message's scan section, every filter that has not fired
// yet is decided by its kind, and what it found becomes events, actions and
// notification texts of the message state.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/qx_Str2Pair.h"

class CClassifyInfo;
struct QxExpTree;
struct QxScanSection;
struct tagQxSFilterOption;
struct tagQxSSizeFilter;
struct tagQxSSpamFilter;
struct tagQxSRivazidiFilter;
struct tagQxSAttachmentFilter;
struct tagQxSContentFilter;
class cString;

// The header fields of an entity, in order, names in lower case.
using QxHeaderList = std::vector<QxParsedPair>;

// Entity flag: a member of an archive or OLE object, or the name scan of one.
constexpr uint32_t QX_EVAL_ENTITY_NESTED = 0x04;

// Expression result bits.
enum : uint32_t {
    QX_EVAL_HEADER = 1,
    QX_EVAL_CONTENT = 2,
};

// Standard-filter part bits, accumulated over the entities of a message.
enum : uint32_t {
    QX_RIVAZIDI_SUBJECT = 1,
    QX_RIVAZIDI_CONTENT = 2,
    QX_RIVAZIDI_ATTACHMENT = 4,
    QX_RIVAZIDI_SIZE = 8,
};

// The evaluation stack of the expression walk. Up to its first 64 entries it
// lives in the record itself, so most walks allocate nothing.
struct QxU32Stack {
    uint32_t* data;
    uint32_t capacity;
    uint32_t count;
    uint32_t inlineData[64];
};

// False when the room cannot be had.
bool QxU32Stack_Init(QxU32Stack* stack, uint32_t capacity);
void QxU32Stack_Free(QxU32Stack* stack);
bool QxU32Stack_IsEmpty(const QxU32Stack* stack);
// Doubles the room when full; false when growing fails (the stack unchanged).
bool QxU32Stack_Push(QxU32Stack* stack, uint32_t value);
// 0 from an empty stack.
uint32_t QxU32Stack_Pop(QxU32Stack* stack);
uint32_t QxU32Stack_Top(const QxU32Stack* stack);
uint32_t QxU32Stack_Size(const QxU32Stack* stack);

// Asked before the stack takes heap memory; true makes it fail.
using QxU32StackAllocFault = bool (*)(uint32_t entries);
void QxU32Stack_SetAllocFault(QxU32StackAllocFault fault);

// 0, or -1 for a NULL message state or section and at the first filter of
// an unknown option type (0, 3, above 9), after which nothing is evaluated.
int32_t qx_core_ResultEval_evaluate(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers,
                                    uint32_t separatorIndex, uint32_t entityFlags);

// 1 matched, 0 not. A CQxError 5 of the schedule decoding passes through.
int32_t _evalSizeFilter(CClassifyInfo* info, const tagQxSSizeFilter* record, uint32_t sectionIndex,
                        int8_t isBody);
// 1 an imported filter matched, 0 none, -1 when the sub-rows cannot be had.
int32_t _evalSpamFilter(CClassifyInfo* info, const tagQxSSpamFilter* record, uint32_t sectionIndex, uint8_t isBody,
                        const QxHeaderList& headers, int32_t separatorIndex);
// The part bits found, starting from partsFound.
uint32_t _evalRivazidiFilter(CClassifyInfo* info, const tagQxSRivazidiFilter* record, uint32_t sectionIndex,
                             int8_t isBody, const QxHeaderList& headers, uint32_t partsFound,
                             const tagQxSFilterOption* holder);
bool _isRivazidiFilterComplete(const tagQxSRivazidiFilter* record, uint32_t partsFound, uint32_t scanFlags);
int32_t _evalAttachmentFilter(CClassifyInfo* info, const tagQxSAttachmentFilter* record, uint32_t sectionIndex,
                              uint8_t isBody, const QxHeaderList& headers, const tagQxSFilterOption* holder);
int32_t _evalContentFilter(CClassifyInfo* info, const tagQxSContentFilter* record, uint32_t sectionIndex,
                           uint8_t isBody, const QxHeaderList& headers, const tagQxSFilterOption* holder);

// The result bits of one expression over the match lists (parts: 1 header,
// 2 content, 3 both); 0 also when the walk fails. dataTypeMode and
// detectOptions are an attachment filter's, else 0.
uint32_t _evalExpTree(QxScanSection* section, const QxExpTree* tree, int parts, CClassifyInfo* info,
                      const char* expressionText, uint32_t sectionIndex, uint32_t nearness, uint32_t occurrence,
                      const QxHeaderList& headers, const tagQxSFilterOption* holder, signed char isBody,
                      uint32_t dataTypeMode, uint32_t detectOptions);

// Nothing when dataTypeMode is 3 and detectOptions 0 (exception mode).
void AddExpressionEvent(CClassifyInfo* info, uint32_t sectionIndex, const char* expressionText,
                        const cString& eventName, const cString& ruleText, uint32_t offset, uint32_t length,
                        const char* matchedText, int32_t dataTypeMode, int32_t detectOptions);

// The event-text list concatenated in order into out.
void JoinEventTexts(CClassifyInfo* info, cString& out);

// False for a NULL message state.
bool FormatAttachmentSectionAction(CClassifyInfo* info, uint32_t sectionIndex);
bool FormatContentSectionAction(CClassifyInfo* info, uint32_t sectionIndex);
