// Scan options of keyword filters and one section in any of the three
// variants, driven through the exports as a host drives them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_dedoz.h"
#include "support/api_host.h"

// Selects which family of exports a Section calls: Plain works on a numeric handle, SaaS and V2 on
// a record pointer.
enum class Variant { Plain, SaaS, V2 };

inline const char* VariantName(Variant v)
{
    return v == Variant::Plain ? "plain" : v == Variant::SaaS ? "saas" : "v2";
}

// A content filter over body and Subject that fires on one word.
inline tagQxData* KeywordFilter(const char* name, const char* word)
{
    // The code stays local, so a caller sees nothing but the returned pointer. The expression and
    // its list live on the stack and last just for this call.
    int code = 0;
    tagQxExpParm expression{0, 1, 0, 1, const_cast<char*>(word)};
    tagQxExpVecParm list{1, &expression};
    return kvqx_hf_composeContentFilter(&code, "UTF-8", name, 0x3, "", 0, "", &list, 0, 0, 1, 0);
}

// Names the filters by position, so {"a", "b"} adds f0 and f1. The first failing word ends the
// loop and leaves the earlier filters in the option.
inline void AddKeywords(tagQxData* option, const std::vector<std::string>& words)
{
    for (size_t i = 0; i < words.size(); ++i) {
        int code = 0;
        kvqx_hf_addFiltertoScanOption(&code, option, KeywordFilter(("f" + std::to_string(i)).c_str(), words[i].c_str()));
        ASSERT_EQ(code, 0) << words[i];
    }
}

// One open section: a handle or a record.
struct Section {
    // Has no default, so it must be set before Open; each method picks its export by it, and so
    // decides whether handle or record is read.
    Variant variant;
    uint32_t handle = 0;
    tagQxData* record = nullptr;

    // Returns true when the export gave a nonzero handle or a non-null record. The mode reaches
    // the library for V2 alone; the other two variants ignore it.
    bool Open(int* code, tagQxData* option, uint32_t size = 100, QxScanMode mode = QxScanMode_1)
    {
        tagQxSGlobalMsgInfo info{size, 0};
        switch (variant) {
        case Variant::Plain: handle = kvqx_hf_prepareScanSection(code, option, &info); return handle != 0;
        case Variant::SaaS: record = kvqx_hf_prepareScanSection4SaaS(code, option, &info); return record != nullptr;
        case Variant::V2: record = kvqx_hf_prepareScanSection_V2(code, option, mode, &info); return record != nullptr;
        }
        // Reached only with a value outside the three enumerators.
        return false;
    }
    // The data goes in with its explicit size, so NUL bytes inside it count as content. A null
    // code pointer is not checked for here.
    void Scan(int* code, signed char isBody, const tagQxSStr2PairLink* headers, const std::string& data)
    {
        if (variant == Variant::Plain)
            kvqx_hf_scanContentM(code, handle, isBody, headers, data.data(), data.size(), nullptr);
        else if (variant == Variant::SaaS)
            kvqx_hf_scanContentM4SaaS(code, record, isBody, headers, data.data(), data.size(), nullptr);
        else
            kvqx_hf_scanContentM_V2(code, record, isBody, headers, data.data(), data.size(), nullptr);
    }
    void ScanBody(int* code, const std::string& text)
    {
        // The header calls report into their own variable, so *code tells about the scan alone.
        int e = 0;
        tagQxSStr2PairLink* headers = kvqx_hf_allocExportedField(&e);
        kvqx_hf_addHeaderField(&e, headers, "Subject\tnothing", "");
        Scan(code, 1, headers, text);
        // The header list belongs to this method and is freed only after the scan has read it.
        kvqx_hf_freeExportedField(&e, headers);
    }
    signed char AttachmentsWanted(int* code, uint64_t* needed)
    {
        if (variant == Variant::Plain)
            return kvqx_hf_queryIfAttachShouldBeScanned(code, handle, needed);
        if (variant == Variant::SaaS)
            return kvqx_hf_queryIfAttachShouldBeScanned4SaaS(code, record, needed);
        return kvqx_hf_queryIfAttachShouldBeScanned_V2(code, record, needed);
    }
    void Result(int* code, const tagQxSPairLink** chain)
    {
        if (variant == Variant::Plain)
            kvqx_hf_queryScanResult(code, handle, chain, nullptr);
        else if (variant == Variant::SaaS)
            kvqx_hf_queryScanResult4SaaS(code, record, chain, nullptr);
        else
            kvqx_hf_queryScanResult_V2(code, record, chain, nullptr);
    }
    // The count starts at zero, so a call that stores no count yields 0 events.
    uint64_t Events(int* code, const tagQxSActionInfo*** events)
    {
        uint64_t count = 0;
        if (variant == Variant::Plain)
            kvqx_hf_queryEvents(code, handle, events, &count, nullptr);
        else if (variant == Variant::SaaS)
            kvqx_hf_queryEvents4SaaS(code, record, events, &count, nullptr);
        else
            kvqx_hf_queryEvents_V2(code, record, events, &count, nullptr);
        return count;
    }
    void Outcomes(int* code, int* outcomes, uint32_t count)
    {
        if (variant == Variant::Plain)
            kvqx_hf_queryOutcome(code, handle, outcomes, count);
        else if (variant == Variant::SaaS)
            kvqx_hf_queryOutcome4SaaS(code, record, outcomes, count);
        else
            kvqx_hf_queryOutcome_V2(code, record, outcomes, count);
    }
    // Leaves handle and record as they are, so the same Section object goes on naming the same
    // section.
    void Reset(int* code)
    {
        if (variant == Variant::Plain)
            kvqx_hf_resetScanSectionResult(code, handle);
        else if (variant == Variant::SaaS)
            kvqx_hf_resetScanSectionResult4SaaS(code, record);
        else
            kvqx_hf_resetScanSectionResult_V2(code, record);
    }
    // The defaults suit callers that want no outcomes. Results that are still needed have to be
    // queried before this call.
    void Close(int* code, int* outcomes = nullptr, uint32_t count = 0)
    {
        if (variant == Variant::Plain)
            kvqx_hf_closeScanSection(code, handle, outcomes, count, nullptr);
        else if (variant == Variant::SaaS)
            kvqx_hf_closeScanSection4SaaS(code, record, outcomes, count, nullptr);
        else
            kvqx_hf_closeScanSection_V2(code, record, outcomes, count, nullptr);
        // Clears the record alone; a Plain section keeps its old number until the next Open
        // overwrites it.
        record = nullptr;
    }
};
