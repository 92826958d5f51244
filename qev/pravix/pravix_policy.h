// The stand-in's policy format: XML with <Entity>, <Dictionary>, <Template>
// and <MaskRule> elements anywhere in the document (other elements are
// ignored). A read policy is never written again: one is shared by every
// thread that scans through it.
//
//   <Entity id="i64" name=".." validator="u32" expression="..(group 1).."
//           search="u32" L= M= K= B= A= S= (u16) charset=".." family="utf8|ascii">
//     <Prefix>kw</Prefix> <Suffix>kw</Suffix>        (at most 10 each)
//   </Entity>
//   <Dictionary id="i64" name=".."> <Keyword>word</Keyword>... </Dictionary>
//   <Template id="u32 or -1" name=".." any="0|1" matchedElements="0|1"
//             crossPart="0|1" except="0|1">
//     <Use entity="id" min="u32"/> <Use dictionary="id" min="u32"/>
//     <FileAttribute id="i64" name=".." glob=".." extension=".." class="u32"
//                    type="u32" minSize="i64" maxSize="i64"/>
//   </Template>
//
// File-attribute rules are judged by ScanFA alone, never by a content scan:
// a template fires there when any of its rules holds. An absent attribute of
// a rule is not compared; glob is an fnmatch pattern over the whole name as
// given (folders included, "*" crossing them, any case), extension the text
// after the name's last "." (any case), sizes inclusive bounds.
//   <MaskRule key="element id" mode= edge= keep= (u16) symbol=".."/>
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "platform/pravix/pravix_records.h"
#include "qev/src/qevEntityMatch.h"

struct PravixPatternFree {
    void operator()(QevPattern* p) const { qevFreePattern(p); }
};

struct PravixEntity {
    int64_t id = 0;
    std::string name;
    bool utf8 = true;
    std::unique_ptr<QevEntityDefinition> def;
    std::unique_ptr<QevPattern, PravixPatternFree> pattern;
};

struct PravixDictionary {
    int64_t id = 0;
    std::string name;
    // Each keyword normalised as texts are, once at reading rather than per
    // scan, and the same folded to ASCII lower case; "" when nothing is left.
    std::vector<std::string> keywords;
    std::vector<std::string> foldedKeywords;
};

struct PravixUse {
    bool entity = true;
    size_t index = 0;  // into the policy's entities or dictionaries
    uint32_t min = 1;
};

struct PravixFileAttribute {
    int64_t id = 0;
    std::string name;
    std::string glob;       // empty: any name
    std::string extension;  // empty: any
    int64_t fileClass = -1;  // -1: any
    int64_t fileType = -1;   // -1: any
    int64_t minSize = -1;    // -1: no bound
    int64_t maxSize = -1;
};

struct PravixTemplate {
    int64_t id = -1;  // a u32 id, or -1
    std::string name;
    std::vector<PravixUse> uses;
    bool any = false;  // one use suffices; else all are required
    bool matchedElements = false;
    bool crossPart = false;  // judged over all parts of a message, in the merge only
    bool except = false;     // its merged entry is not tied to a part (kind 3)
    std::vector<PravixFileAttribute> fileAttributes;
};

struct PravixPolicy {
    std::vector<PravixEntity> entities;
    std::vector<PravixDictionary> dictionaries;
    std::vector<PravixTemplate> templates;
    std::map<std::string, DlpMaskRule> maskRules;  // by element id in decimal
};
