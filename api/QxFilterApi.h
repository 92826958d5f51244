// The compose and extract work behind the filter exports: a holder built from
// the host's arguments in a new type 2 record, and read back.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

// Each compose call packs its arguments into a new record that qx_hf_addFiltertoScanOption can
// take, and reports trouble through pErrorCode. The threshold is 32 bits wide while sizeOption and
// compare are 16, so the compiler may not notice when the two 16-bit arguments change places.
tagQxData* qx_hf_composeSizeFilter(int* pErrorCode, const char* charset, const char* filterName, uint16_t sizeOption,
                                   const char* timeRestriction, uint16_t compare, uint32_t threshold,
                                   signed char strip);
// The option comes before the path here, and qx_hf_extractSpamFilter hands the two back in the
// same order.
tagQxData* qx_hf_composeSpamFilter(int* pErrorCode, const char* charset, const char* filterName,
                                   QxSpamDBOption option, const char* importPath);
// The only compose call that takes raw bytes, so the length comes from size and not from a
// terminator. As size is 32 bits wide, one call can describe at most 4294967295 bytes.
tagQxData* qx_hf_composeZulFromMemory(int* pErrorCode, const char* charset, const char* filterName,
                                      const void* data, uint32_t size);
// Three groups of case flag, expressions and enable flag follow the threshold, for subject, body
// and file name in that order. The enable flag of one group stands next to the case flag of the
// next with the same type, so a shifted argument still compiles.
tagQxData* qx_hf_composeRivazidiFilter(int* pErrorCode, const char* charset, const char* filterName,
                                       uint16_t enableThreshold, uint16_t compare, uint32_t threshold,
                                       signed char subjectCase, const char* subjectExpressions,
                                       signed char subjectEnable, signed char bodyCase, const char* bodyExpressions,
                                       signed char bodyEnable, signed char fileNameCase,
                                       const char* fileNameExpressions, signed char fileNameEnable);
// The file types are plain ints with their number in fileTypeNo, since the array itself carries no
// length.
tagQxData* qx_hf_composeAttachmentFilter(int* pErrorCode, const char* charset, const char* filterName,
                                         uint16_t detectOptions, uint16_t partOption, const int* fileTypes,
                                         int fileTypeNo, signed char scanContentType, const char* expressions,
                                         signed char strip);
// Takes file extensions as text in place of the int array, with a second pair of part option and
// extensions for the InOle arguments. It needs no count for that reason.
tagQxData* qx_hf_composeAttachmentFilter_ByFileExt(int* pErrorCode, const char* charset, const char* filterName,
                                                   uint16_t detectOptions, uint16_t partOption, const char* fileExt,
                                                   uint16_t partOptionInOle, const char* fileExtInOle,
                                                   signed char scanContentType, const char* expressions,
                                                   signed char strip);
// The expressions travel as one tagQxExpVecParm, not as text like in the other filters, and
// nearness, occurrence and searchThreshold are three neighbouring 32-bit numbers whose order the
// compiler cannot check.
tagQxData* qx_hf_composeContentFilter(int* pErrorCode, const char* charset, const char* filterName, uint32_t scanFlag,
                                      const char* otherPart, uint32_t attPartParm, const char* separator,
                                      const tagQxExpVecParm* expressions, uint32_t nearness, uint32_t occurrence,
                                      uint32_t searchThreshold, signed char strip);
// The one patternCount serves both patternIds and patternMinCounts, so entry i of one belongs to
// entry i of the other and both need that many entries. The template ids are 32 bits wide and the
// pattern ids 64.
tagQxData* qx_hf_composeDLPFilter(int* pErrorCode, const char* charset, const char* filterName, uint32_t scanFlag,
                                  const char* otherPart, uint32_t attPartParm, const int32_t* templateIds,
                                  int32_t templateCount, const int64_t* patternIds, const int32_t* patternMinCounts,
                                  int32_t patternCount, int flag);
// version 2 or 3.
tagQxData* qx_hf_composeDLPFilterTemplates(int* pErrorCode, int version, const char* charset, const char* filterName,
                                           uint32_t scanFlag, const char* otherPart, uint32_t attPartParm,
                                           const char* templates, int scanCondition);

// Each extract call mirrors its compose call: the same fields in the same order, each through an
// out pointer, with the record as input.
void qx_hf_extractSizeFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                             uint16_t* sizeOption, char** timeRestriction, uint16_t* compare, uint32_t* threshold,
                             signed char* strip);
void qx_hf_extractSpamFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                             QxSpamDBOption* option, char** importPath);
void qx_hf_extractRivazidiFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                 uint16_t* enableThreshold, uint16_t* compare, uint32_t* threshold,
                                 signed char* subjectCase, char** subjectExpressions, signed char* subjectEnable,
                                 signed char* bodyCase, char** bodyExpressions, signed char* bodyEnable,
                                 signed char* fileNameCase, char** fileNameExpressions, signed char* fileNameEnable);
// The counterpart of the int array form; fileTypes receives the array and fileTypeNo the number of
// its entries, so the two must be read together.
void qx_hf_extractAttachmentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                   uint16_t* detectOptions, uint16_t* partOption, int** fileTypes, int* fileTypeNo,
                                   signed char* scanContentType, char** expressions, signed char* strip);
void qx_hf_extractAttachmentFilter_ByFileExt(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                             uint16_t* detectOptions, uint16_t* partOption, char** fileExt,
                                             uint16_t* partOptionInOle, char** fileExtInOle,
                                             signed char* scanContentType, char** expressions, signed char* strip);
void qx_hf_extractContentFilter(int* pErrorCode, tagQxData* filter, char** charset, char** filterName,
                                uint32_t* scanFlag, char** otherPart, uint32_t* attPartParm, char** separator,
                                tagQxExpVecParm** expressions, uint32_t* nearness, uint32_t* occurrence,
                                uint32_t* searchThreshold, signed char* strip);
