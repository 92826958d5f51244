// A compiled filter set of content filters with its scan section, the
// default separator sets a start-up would make, and readers of the hit
// lists, for the tests of the scan and of what reads its lists.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "expr/QxExpTreeList.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/src/BitArray.h"
#include "options/OptionTable.h"
#include "support/scanopt_support.h"

namespace scantest {

// (offset, length, boundary bits)
using Hit = std::tuple<uint32_t, uint32_t, uint32_t>;

inline BitArray* SeparatorSet(const char* bytes, size_t n)
{
    BitArray* set = BitArray_Create(256);
    BitArray_Set(set, 0, 1);
    for (size_t i = 0; i < n; ++i)
        BitArray_Set(set, static_cast<unsigned char>(bytes[i]), 1);
    return set;
}

// Hits of one list, newest first.
inline std::vector<Hit> HitsOf(const MatchInfoList& list)
{
    std::vector<Hit> out;
    for (const MatchInfo* r = list.first; r; r = r->next)
        out.emplace_back(r->nOffset, r->nLength, r->uiBoundary);
    return out;
}

// A content filter over the body whose ".NEAR." distance is 10.
inline tagQxSFilterOption* ContentFilter(const std::vector<scanopt::Expr>& exprs, uint32_t scanFlag = 1,
                                         const char* otherPart = "", uint32_t attachParts = 0)
{
    std::vector<tagQxExpParm> parms;
    for (const scanopt::Expr& e : exprs)
        parms.push_back({static_cast<int8_t>(e.caseSensitive), static_cast<int8_t>(e.enabled), 0, 1,
                         const_cast<char*>(e.text.c_str())});
    tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.empty() ? nullptr : parms.data()};
    return qx_fs_ComposeContentFilterOption("utf-8", "content", scanFlag, otherPart, attachParts, "", &list, 10, 0,
                                            1, 0);
}

class ScanFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        defaults = SeparatorSet(" \t\n\r,.", 6);
        extended = SeparatorSet(" \t\n\r,.,;<>\"", 11);
    }

    void TearDown() override
    {
        Release();
        BitArray_Free(defaults);
        BitArray_Free(extended);
        FreeOptionVariables();
    }

    void Release()
    {
        freeScanSection(section);
        section = nullptr;
        qx_core_ScanOption_free(set);
        set = nullptr;
        for (tagQxSFilterOption* h : holders)
            scanopt::Free(h);
        holders.clear();
    }

    // One content filter per list of expressions; the section is made
    // after the options are set.
    void CompileFilters(const std::vector<std::vector<scanopt::Expr>>& filters,
                        std::vector<const char*> separators = {""})
    {
        Release();
        for (const auto& exprs : filters) {
            holders.push_back(ContentFilter(exprs));
            ASSERT_NE(holders.back(), nullptr);
        }
        std::vector<char*> texts;
        for (const char* s : separators)
            texts.push_back(const_cast<char*>(s));
        _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
        ASSERT_TRUE(qx_core_ScanOption_compile(holders.data(), static_cast<uint32_t>(holders.size()), texts.data(),
                                               static_cast<uint32_t>(texts.size()), &set, &dfa));
        set->pDefaultSeparators = defaults;
        set->pExtendedDefaultSeparators = extended;
        section = createScanSection(set);
        ASSERT_NE(section, nullptr);
    }

    // One content filter with these expressions.
    void Compile(const std::vector<scanopt::Expr>& exprs, std::vector<const char*> separators = {""})
    {
        CompileFilters({exprs}, std::move(separators));
    }

    int32_t Scan(const std::string& text, signed char singleByte = 0, signed char header = 0, int headerIndex = -1,
                 uint32_t separatorIndex = 0)
    {
        return qx_core_ScanSection_scan(section, text.data(), static_cast<uint32_t>(text.size()), singleByte,
                                        separatorIndex, header, headerIndex, false);
    }

    // The pattern id of expression e of filter f (its first node with a
    // pattern).
    uint32_t IdOf(size_t f, size_t e) const
    {
        auto* record = static_cast<tagQxSContentFilter*>(holders[f]->pFilterStruc);
        QxExpTree* tree = record->pExpTreeSet->slots[0]->trees[e];
        for (uint32_t i = 0; i < tree->count; ++i)
            if (tree->nodes[i].pattern)
                return qx_core_RegExprMgr_getPatternId(&set->regExprMgr, &tree->nodes[i]);
        return 0;
    }

    const MatchInfoList& List(uint32_t id, bool header = false) const
    {
        return (header ? section->pHeaderLists : section->pContentLists)[id];
    }

    std::vector<Hit> Hits(uint32_t id, bool header = false) const { return HitsOf(List(id, header)); }

    // Every non-empty list: (id, hits).
    std::vector<std::pair<uint32_t, std::vector<Hit>>> AllHits(bool header = false) const
    {
        std::vector<std::pair<uint32_t, std::vector<Hit>>> out;
        const MatchInfoList* lists = header ? section->pHeaderLists : section->pContentLists;
        for (uint32_t i = 0; lists && i < section->uiListCount; ++i)
            if (lists[i].first)
                out.emplace_back(i, HitsOf(lists[i]));
        return out;
    }

    BitArray* defaults = nullptr;
    BitArray* extended = nullptr;
    std::vector<tagQxSFilterOption*> holders;
    QxScanOption* set = nullptr;
    QxScanSection* section = nullptr;
};

}  // namespace scantest
