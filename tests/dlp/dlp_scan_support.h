// A prepared scan option with DLP filters over the DLP engine's stand-in,
// whose scans give the answers a test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/DlpEval.h"
#include "dlp/DlpScan.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "state/ActionInfo.h"
#include "state/ClassifyInfo.h"
#include "support/rule_eval_support.h"
#include "support/standins.h"

namespace dlpscantest {

constexpr uint32_t kBody = 0x1;       // scan flag: the body
constexpr uint32_t kOther = 0x80000000u;  // scan flag: the fields of OtherPart
// Equal to kBody without a clash, because the compose calls take the attachment flags in an
// argument of their own, after the field list.
constexpr uint32_t kAttachment = 0x1;     // attachment part: the content

// Copies by the stored length, so bytes after a NUL stay in the comparison instead of being cut
// off.
inline std::string Text(const cString& s)
{
    return std::string(s.data, size_t(s.length));
}

class DlpFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Options come first, then the engine library's folder, then the cleared answers and log,
        // and the engine last. Canned answers or journal lines left by an earlier test would
        // otherwise show up in this one.
        ASSERT_TRUE(InitOptionVariables());
        ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        Call("pravixstub_CannedClear");
        Call("pravixstub_ClearLog");
        engine = Pravix::InitPolicyEngine("<policy/>", 0);
        ASSERT_NE(engine, nullptr);
    }

    void TearDown() override
    {
        if (m.option)
            m.option->PolicyEngine = nullptr;  // the scan option would release it
        // The fixture releases the engine itself, also for a test that did not call Open and so
        // has no option holding it.
        Pravix::UninitPolicyEngine(engine);
        Call("pravixstub_CannedClear");
        Call("pravixstub_ClearLog");
        Pravix::Close();
        Pravix::SetFolder(nullptr);
        FreeOptionVariables();
    }

    // The knob is looked up by name in the library, so both the name and the signature, no
    // arguments and no result, must match there.
    void Call(const char* knob) { hold.Function<void (*)()>(knob)(); }

    // Prepares and opens; the engine becomes the scan option's.
    void Open()
    {
        // The tests add their filters before this call. The entity name set below becomes the
        // prefix of the expected event names, as in MAILBODY:CONTENT.
        m.Open();
        m.option->PolicyEngine = engine;
        m.Entity("MAILBODY");
    }
    CClassifyInfo* Info() { return m.info; }
    QxScanOption* Compiled() { return m.option->m_pQxScanOption; }

    void Matched(const PravixNameSet& names, const DlpMatchDetail* detail = nullptr)
    {
        hold.Function<void (*)(const PravixNameSet*, const DlpMatchDetail*)>("pravixstub_CannedMatch")(&names,
                                                                                                         detail);
    }
    void Forensic(const char* text, uint32_t position, int fill)
    {
        hold.Function<void (*)(const char*, uint32_t, int)>("pravixstub_CannedForensic")(text, position, fill);
    }
    void Merge(const DlpMultipartDetails* merged, const PravixNameSet* names, int fails)
    {
        hold.Function<void (*)(const DlpMultipartDetails*, const PravixNameSet*, int)>("pravixstub_CannedMerge")(
            merged, names, fails);
    }
    // Each number answers the id at the same place in the scan's merged, ascending id list: a flag
    // per template, a count per pattern and per dictionary.
    void Compliance(const std::vector<int>& t, const std::vector<int>& p, const std::vector<int>& d)
    {
        hold.Function<void (*)(const int*, int, const int*, int, const int*, int)>("pravixstub_CannedCompliance")(
            t.data(), int(t.size()), p.data(), int(p.size()), d.data(), int(d.size()));
    }

    // The journal's lines that begin with entry.
    std::vector<std::string> Journal(const std::string& entry) { return qxtest_PravixJournal(entry); }

    // Slot i's event names.
    std::vector<std::string> Events(uint32_t slot)
    {
        std::vector<std::string> names;
        for (const tagQxSActionInfo& e : m.info->m_pSlots[slot].vecEvents)
            names.push_back(Text(e.m_strEventName));
        return names;
    }
    uint32_t Action(uint32_t slot) { return m.info->m_pSlots[slot].uiAction; }
    // An action is kept in two places, the message's slot and the scan section's result row;
    // DlpSelect expects the two to agree.
    uint32_t Row(uint32_t slot) { return m.info->pScanSection->pResultRows[slot].uiAction; }

    // Members are destroyed in reverse order, so the message m goes first and this hold on the
    // library last.
    QxTestHold hold{qxtest_PravixLibrary()};
    void* engine = nullptr;
    evaltest::Message m;
};

// A template record of the detail.
inline DlpTemplateMatch Template(int64_t id, const std::string& name)
{
    DlpTemplateMatch t;
    t.llId = id;
    t.strName = name;
    t.vecParts.emplace_back().strName = name + "-part";
    return t;
}

}  // namespace dlpscantest
