// The DLP policy engine library as the library calls it: "Pravix.dll",
// opened on first use and closed at the end of the global tear-down. When it
// cannot be opened, every call does nothing and answers 0 (null, false, "").
#pragma once

#include <string>

#include "platform/pravix/pravix.h"

namespace Pravix {

int InitPravix(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
               const char* entityConfigPath, const PravixOptionMap& options);
int InitPravix4SaaS(const char* enumPath, const char* policyPath, const char* nameListPath, const char* etyvPath,
                    const char* entityConfigPath, const PravixOptionMap& options);
int UnInitPravix();
int UnInitPravix4SaaS();
int ExportDefaultPolicy(std::string& policy);

int qx_setTimeOutToTimer(int timer, int limit, int granularity);
void qx_TimerReset(int timer);
void qx_TimerClear();
int qx_isTimeOut(int timer);
int qx_getRemainedTime(int* remaining, int timer);

void setPravixLogFunc(PFN_PravixLog log, PFN_PravixLogEx logEx);
void clearPravixLogFunc();

int ConvertXMLPolicyToSerializedPolicy(const std::string& defaultPolicy, const std::string& enumText,
                                       const std::string& policyXml, std::string& serialized);
void* InitPolicyEngine(const std::string& serialized, int flags);
int ConvertFullXMLPolicyToSerializedPolicy(const std::string& policyXml, PravixPolicyRecord& record);
void* InitPolicyEngineEx(PravixPolicyRecord& record);
int ConvertFullXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record);
void* InitPolicyEngine4SaaS(PravixPolicyRecord& record);
int ConvertXmlPolicyToPolColl4SaaS(const std::string& policyXml, PravixPolicyRecord& record);
int UpdatePredefinedPolColl4SaaS(const std::string& policyXml);
int UninitPolicyEngine(void* policyEngine);

int ScanMemory(const char* text, uint32_t length, const DlpComplianceInput* input, DlpComplianceOutput* output);
int ScanMemory2(void* policyEngine, const char* text, uint32_t length, const PravixNameSet& templateNames,
                PravixNameSet& matchedNames, char* forensic, uint32_t maxForensic, bool strict);
int ScanMemory3(void* policyEngine, const char* text, uint32_t length, const PravixNameSet& templateNames,
                PravixNameSet& matchedNames, DlpMatchDetail& detail, uint32_t* forensicLength, char* forensic,
                uint32_t* forensicPosition, uint32_t maxForensic, DlpPartResultList& partResults,
                DlpPartLocation& location, bool notSupported, int fileClass, int fileType, int64_t fileSize,
                const std::string& fileName, uint32_t maxMasked);
int ScanFA(void* policyEngine, const PravixNameSet& templateNames, DlpMatchDetail& detail,
           PravixNameSet& matchedNames, const std::string& fileName, DlpPartResultList& partResults,
           DlpPartLocation& location, bool notSupported, int fileClass, int fileType, int64_t fileSize);
bool ConstructMultipartScanResult(void* policyEngine, DlpMultipartDetails& merged, PravixNameSet& matchedNames,
                                  DlpPartResultList& partResults, const PravixNameSet& templateNames,
                                  uint32_t* forensicLength, char* forensic, uint32_t* forensicPosition);
bool IsExisFAPolicyForTemplates(const PravixNameSet& templateNames);

int GetEntityNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
int GetTemplateNumber(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
const char* getFileTypeName(uint32_t code);
const char* getFileClassName(uint32_t code);

bool IsOpen();
// Closes the library; the next call opens it again. A library that could
// not be opened is tried again only after Close() or SetFolder().
void Close();

// The folder searched before the system's library path; empty (the default)
// leaves the search to the system.
void SetFolder(const char* folder);

// Where the loader reports a library it cannot open (level 40); none, the
// default, keeps it silent.
using LogFunction = void (*)(int level, const char* text);
void SetLogFunction(LogFunction log);

}  // namespace Pravix
