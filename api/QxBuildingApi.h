// The work behind the scan-option, filter, header-field, synonym and
// lexer-cache exports. Each is reached after its export's checks, inside the
// export's boundary, and writes a code at pErrorCode only on failure.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

class CQxSScanOption;

// Scan options.
tagQxData* qx_hf_allocScanOption(int* pErrorCode, const char* charset, const char* name);
void qx_hf_freeScanOption(int* pErrorCode, tagQxData* scanOption);
tagQxData* qx_hf_importScanOptionFromString(int* pErrorCode, const char* text);
void qx_hf_saveScanOptionToString(int* pErrorCode, tagQxData* scanOption, char** out);
void qx_hf_dumpScanOption(int* pErrorCode, tagQxData* scanOption, short mode, const char* path);
void qx_hf_addFiltertoScanOption(int* pErrorCode, tagQxData* scanOption, tagQxData* filter);
uint32_t qx_hf_getFilterNo(int* pErrorCode, tagQxData* scanOption);
tagQxData* qx_hf_getFilterByIndex(int* pErrorCode, tagQxData* scanOption, uint32_t index);
uint32_t qx_hf_getFilterType(int* pErrorCode, tagQxData* filter);
int qx_hf_getFilterUtf8NameByIndex(int* pErrorCode, tagQxData* scanOption, uint32_t index, char* buffer,
                                   uint32_t bufferSize, uint32_t* type);
int qx_hf_getScanOptionUtf8Name(int* pErrorCode, tagQxData* scanOption, char* buffer, int bufferSize);
void qx_hf_freePrimitiveTypeData(int* pErrorCode, void* p);

// The number of bytes of a UTF-8 text of length bytes that fit size - 1
// bytes without cutting a character.
uint32_t qx_Utf8FitLength(const char* text, uint32_t length, uint32_t size);

// Lexer cache.
void qx_hf_PurgeOutDatedLexerCache(int* pErrorCode, const char* cacheFolder, int days);
// Whole calendar days from the first date to the second (months 1-12).
int64_t qx_CalendarDays(int y1, int m1, int d1, int y2, int m2, int d2);
// Tests: the clock of the purge (seconds since the epoch; false when the
// time cannot be had). Null restores time().
using QxPurgeClock = bool (*)(int64_t* now);
void qx_SetPurgeClockForTest(QxPurgeClock clock);

// Header fields, synonyms, expression tokens, DLP dictionaries.
tagQxSStr2PairLink* qx_hf_allocExportedField(int* pErrorCode);
void qx_hf_addHeaderField(int* pErrorCode, tagQxSStr2PairLink* list, const char* field, const char* value);
void qx_hf_addSynonymToContentFilter(int* pErrorCode, tagQxData* filter, const char* word, const char* synonyms);
int qx_hf_querySynonymFromContentFilter(int* pErrorCode, tagQxData* filter, const char* word, char** out);
int qx_hf_querySynonym(int* pErrorCode, const char* word, char** out, const char* dictionary);
int qx_hf_parseExpTokens(int* pErrorCode, char* expression, char** out);
// The result code itself.
int qx_hf_addDictionaryToDLPFilter(tagQxData* filter, const int64_t* dictionaryIds, int count,
                                   const int32_t* minimumCounts);
int qx_hf_extractUrlFlag(void* pointer, uint8_t flag);

// XML DLP policies. These act whatever the code on entry and leave it on
// success; they test their own arguments and hold their own boundary.
enum class QxPolicyForm { Plain, Full, Full4SaaS };
void qx_hf_AddXMLPolicy(QxPolicyForm form, int* pErrorCode, tagQxData* scanOption, const char* policyXml);
// Not exported.
void kvqx_hf_addCustomizedXmlPolicyToScanOption4SaaS(int* pErrorCode, tagQxData* scanOption, const char* policyXml);
void kvqx_hf_addPredefinedXmlPolicy4SaaS(int* pErrorCode, const char* policyXml);
