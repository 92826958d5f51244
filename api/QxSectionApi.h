// The work behind the scan-section exports: opening a section (with the
// scan option's one-time compile), copying the scan summary, closing,
// resetting, the end-of-message signal and the queries. Each returns or
// stores a result code; CQxError never leaves them.
#pragma once

#include <cstdint>

#include "qx_dedoz.h"

class CClassifyInfo;
struct tagSaaSOptor;

// Plain: section null, the handle is the result. 4SaaS and _V2: the new
// type 4 record goes to *section.
uint32_t qx_hf_prepareScanSection(int* pErrorCode, tagQxData* scanOption, const tagQxSGlobalMsgInfo* messageInfo,
                                  QxScanMode mode, tagQxData** section);
// A state in the handle table (handle given) or handed out through state.
int _qx_hf_qxopenmsg(const tagQxSGlobalMsgInfo* messageInfo, int sectionCount, tagQxData* scanOption,
                     uint32_t* handle, QxScanMode mode, CClassifyInfo** state);
int _qx_fs_qxassignsetting(uint32_t handle, tagQxData* scanOption);
int qx_hf_qxclosemsg(tagSaaSOptor* optor, int* outcomes, uint32_t outcomeCount, void* reserved);
int qx_hf_resetScanSectionResult(tagSaaSOptor* optor);
void qx_hf_noMoreItems_V2(int* pErrorCode, tagSaaSOptor* optor);

int qx_hf_qxqueryevents(tagSaaSOptor* optor, const tagQxSActionInfo*** events, uint64_t* count, void* reserved);
int qx_hf_qxqueryscanresult(tagSaaSOptor* optor, const tagQxSPairLink** result, void* reserved);
int qx_hf_queryOutcome(tagSaaSOptor* optor, int* outcomes, const int count);
int qx_hf_queryPerfCounter(tagSaaSOptor* optor, void** counters);
int qx_hf_queryDfaNodeNumber(int* pErrorCode, int handle);

// The matched DLP content of a state into a host buffer of n + 1 bytes, n
// the forensic size in force now.
int qx_CopyMatchedContent(const CClassifyInfo* state, char* buffer);

// Tests: the next assignment of a scan summary fails with the code given;
// 0 turns it off.
void qx_SetAssignFailForTest(int code);

int qx_hf_qxscancontentf(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                         const char* path, const char* extraText, signed char* resultFlag, int* resultValue,
                         void* reserved);
int qx_hf_qxscancontentm(tagSaaSOptor* optor, signed char isBody, const tagQxSStr2PairLink* headers,
                         const char* data, uint64_t size, const char** extraText, uint64_t* resultSize,
                         signed char* resultFlag, int* resultValue, void* reserved);
// Stores its code; returns the answer.
signed char qx_hf_qxqueryifattachshouldbescanned(int* pErrorCode, tagSaaSOptor* optor, signed char* answer,
                                                 uint64_t* neededSize);
