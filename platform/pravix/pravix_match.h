// The stand-in's policies and its scans over them: entities by the entity
// matchers, dictionaries as whole words, templates judged on what was found.
// The entry points of pravix_standin.cpp call these once a scan's handle and
// arguments have been checked. They are built beside the entity library they
// use (qev/pravix/), so this header names the policy only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pravix/pravix.h"

// A read policy (qev/pravix/pravix_policy.h).
struct PravixPolicy;

// 0 with the policy read, -1 when the text is not well-formed or an element
// of ours is not usable (a bad number, an expression that does not compile
// or has no group 1, a use of an element that does not exist).
int PravixReadPolicy(const std::string& xml, std::shared_ptr<const PravixPolicy>* out);

// Starts the entity library's byte classes; its data is released when the
// stand-in unloads.
void PravixUseEntityLibrary();

// InitPravix's part: the entity library's data and the global policy read
// from its file (an absent file is an empty policy). 0, or -1 when the file
// is there and not a policy.
int PravixStartGlobal(const char* policyPath, const char* nameListPath, const char* etyvPath,
                      const PravixOptionMap& options);
void PravixStopGlobal();

// ScanMemory over the global policy; nothing is answered before a start.
void PravixScanCompliance(const char* text, uint32_t length, const DlpComplianceInput& input,
                          DlpComplianceOutput& output);

void PravixScanNames(const PravixPolicy& policy, const char* text, uint32_t length,
                     const PravixNameSet& templateNames, PravixNameSet& matchedNames, char* forensic,
                     uint32_t maxForensic, bool strict);

void PravixScanDetail(const std::shared_ptr<const PravixPolicy>& policy, const char* text, uint32_t length,
                      const PravixNameSet& templateNames, PravixNameSet& matchedNames, DlpMatchDetail& detail,
                      uint32_t* forensicLength, char* forensic, uint32_t* forensicPosition, uint32_t maxForensic,
                      DlpPartResultList& partResults, const DlpPartLocation& location, uint32_t maxMasked);

// ScanFA's part: the templates of templateNames whose file-attribute rules
// hold for the attributes; each adds a part with its matched rules to the
// detail, and the scan leaves a part result for the merge.
void PravixScanFileAttributes(const std::shared_ptr<const PravixPolicy>& policy, const PravixNameSet& templateNames,
                              DlpMatchDetail& detail, PravixNameSet& matchedNames, const std::string& fileName,
                              DlpPartResultList& partResults, const DlpPartLocation& location, int fileClass,
                              int fileType, int64_t fileSize);

// Whether a template of those names has a file-attribute rule.
bool PravixHasFileAttributeRules(const PravixPolicy& policy, const PravixNameSet& templateNames);

// Merges the part results this policy's scans left (an empty list merges
// nothing).
void PravixMerge(const std::shared_ptr<const PravixPolicy>& policy, DlpMultipartDetails& merged,
                 PravixNameSet& matchedNames, const DlpPartResultList& partResults,
                 const PravixNameSet& templateNames, uint32_t* forensicLength, char* forensic,
                 uint32_t* forensicPosition);
