// Calling interface of the DLP policy engine library: the start-up and the
// tear-down, the timers, the policy engines and the scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using PravixOptionMap = std::map<std::string, std::string>;
// Template names handed to a scan, and the names of those that matched.
using PravixNameSet = std::set<std::string>;

// Detail records the engine fills, defined with the DLP results. The scans
// take them by reference only.
struct DlpPartLocation;
struct DlpMatchDetail;
// Details of a message merged per part.
using DlpMultipartDetails = std::map<DlpPartLocation, DlpMatchDetail>;

// One scanned part's result, kept for the merge at the end of the message.
// Its content is the engine's own; the library only holds and clears the list.
struct DlpPartResult {
    std::shared_ptr<void> engineData;
};
using DlpPartResultList = std::vector<DlpPartResult>;

// The policy record of the full-form and 4SaaS conversions: created empty by
// the caller, filled by the conversion, handed to the engine's start.
struct PravixPolicyRecord {
    std::string serialized;
};

// The compliance scan's request: the id lists of the compiled filter set.
struct DlpComplianceInput {
    const uint32_t* templateIds;
    uint32_t templateCount;
    const int64_t* patternIds;
    const uint32_t* patternMinCounts;
    uint32_t patternCount;
    const int64_t* dictionaryIds;
    const uint32_t* dictionaryMinCounts;
    uint32_t dictionaryCount;
    uint8_t strict;
};
static_assert(sizeof(void*) == 8, "the engine's records are laid out for 64-bit pointers");
static_assert(sizeof(DlpComplianceInput) == 64);
static_assert(offsetof(DlpComplianceInput, templateIds) == 0);
static_assert(offsetof(DlpComplianceInput, templateCount) == 8);
static_assert(offsetof(DlpComplianceInput, patternIds) == 16);
static_assert(offsetof(DlpComplianceInput, patternMinCounts) == 24);
static_assert(offsetof(DlpComplianceInput, patternCount) == 32);
static_assert(offsetof(DlpComplianceInput, dictionaryIds) == 40);
static_assert(offsetof(DlpComplianceInput, dictionaryMinCounts) == 48);
static_assert(offsetof(DlpComplianceInput, dictionaryCount) == 56);
static_assert(offsetof(DlpComplianceInput, strict) == 60);

// The compliance scan's answer, one int per list entry, zeroed by the caller
// (null for an empty list): 1 for a matched template, hit counts otherwise.
struct DlpComplianceOutput {
    int* templateMatched;
    int* patternHits;
    int* dictionaryHits;
};
static_assert(sizeof(DlpComplianceOutput) == 24);
static_assert(offsetof(DlpComplianceOutput, templateMatched) == 0);
static_assert(offsetof(DlpComplianceOutput, patternHits) == 8);
static_assert(offsetof(DlpComplianceOutput, dictionaryHits) == 16);

extern "C" {

// Nonzero: the engine started. The five paths are the enum file, the policy
// file, the name list, the "etyv" data and the entity configuration.
using PFN_InitPravix = int (*)(const char* enumPath, const char* policyPath, const char* nameListPath,
                               const char* etyvPath, const char* entityConfigPath, const PravixOptionMap& options);
using PFN_UnInitPravix = int (*)();
using PFN_ExportDefaultPolicy = int (*)(std::string& policy);

// timer 1 scan, 2 extraction.
using PFN_qx_setTimeOutToTimer = int (*)(int timer, int limit, int granularity);
using PFN_qx_TimerReset = void (*)(int timer);
using PFN_qx_TimerClear = void (*)();
// Nonzero: the budget of the timer is spent.
using PFN_qx_isTimeOut = int (*)(int timer);
// Nonzero while a timer runs; then *remaining <= 0 is a time-out.
using PFN_qx_getRemainedTime = int (*)(int* remaining, int timer);

// The two log functions the engine writes through.
using PFN_PravixLog = void (*)(int level, const char* text);
using PFN_PravixLogEx = void (*)(const char* file, int line, int level, const char* text);
using PFN_setPravixLogFunc = void (*)(PFN_PravixLog log, PFN_PravixLogEx logEx);
using PFN_clearPravixLogFunc = void (*)();

// Policy engines. Conversions answer 0, or -1 on failure; the starts answer
// a handle, or null.
using PFN_ConvertXMLPolicyToSerializedPolicy = int (*)(const std::string& defaultPolicy, const std::string& enumText,
                                                       const std::string& policyXml, std::string& serialized);
using PFN_InitPolicyEngine = void* (*)(const std::string& serialized, int flags);
// ConvertFullXMLPolicyToSerializedPolicy, ConvertFullXmlPolicyToPolColl4SaaS,
// ConvertXmlPolicyToPolColl4SaaS.
using PFN_ConvertPolicyToRecord = int (*)(const std::string& policyXml, PravixPolicyRecord& record);
// InitPolicyEngineEx, InitPolicyEngine4SaaS.
using PFN_InitPolicyEngineFromRecord = void* (*)(PravixPolicyRecord& record);
using PFN_UpdatePredefinedPolColl4SaaS = int (*)(const std::string& policyXml);
using PFN_UninitPolicyEngine = int (*)(void* policyEngine);

// Scans.
using PFN_ScanMemory = int (*)(const char* text, uint32_t length, const DlpComplianceInput* input,
                               DlpComplianceOutput* output);
using PFN_ScanMemory2 = int (*)(void* policyEngine, const char* text, uint32_t length,
                                const PravixNameSet& templateNames, PravixNameSet& matchedNames, char* forensic,
                                uint32_t maxForensic, bool strict);
using PFN_ScanMemory3 = int (*)(void* policyEngine, const char* text, uint32_t length,
                                const PravixNameSet& templateNames, PravixNameSet& matchedNames,
                                DlpMatchDetail& detail, uint32_t* forensicLength, char* forensic,
                                uint32_t* forensicPosition, uint32_t maxForensic, DlpPartResultList& partResults,
                                DlpPartLocation& location, bool notSupported, int fileClass, int fileType,
                                int64_t fileSize, const std::string& fileName, uint32_t maxMasked);
using PFN_ScanFA = int (*)(void* policyEngine, const PravixNameSet& templateNames, DlpMatchDetail& detail,
                           PravixNameSet& matchedNames, const std::string& fileName, DlpPartResultList& partResults,
                           DlpPartLocation& location, bool notSupported, int fileClass, int fileType,
                           int64_t fileSize);
using PFN_ConstructMultipartScanResult = bool (*)(void* policyEngine, DlpMultipartDetails& merged,
                                                  PravixNameSet& matchedNames, DlpPartResultList& partResults,
                                                  const PravixNameSet& templateNames, uint32_t* forensicLength,
                                                  char* forensic, uint32_t* forensicPosition);
using PFN_IsExisFAPolicyForTemplates = bool (*)(const PravixNameSet& templateNames);

// Counts of the engine's entities and templates; the arguments are the
// engine's own and pass through as they are.
using PFN_PravixCount = int (*)(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
// getFileTypeName, getFileClassName: the engine's name of a code, "" for a
// code it does not know.
using PFN_PravixCodeName = const char* (*)(uint32_t code);

}  // extern "C"
