// A prepared scan option and message state whose entity scans go through
// recording seams: every keyword scan and evaluation is noted, then run for
// real unless a test asks for a status.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dispatch/EntityScan.h"
#include "engine/QxScanSectionScan.h"
#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/end_to_end_support.h"
#include "support/rule_eval_support.h"
#include "support/scratch_dir.h"
#include "support/standins.h"

namespace entitytest {

struct Call {
    char kind;  // 's' scan, 'e' evaluation
    uint32_t separator;
    int header;  // scan: 1 a field or name; evaluation: the entity flags
    int index;   // scan: the field index
    std::string text;
    bool operator==(const Call& o) const
    {
        return kind == o.kind && separator == o.separator && header == o.header && index == o.index &&
               text == o.text;
    }
};

inline void PrintTo(const Call& c, std::ostream* os)
{
    *os << "{" << c.kind << "," << c.separator << "," << c.header << "," << c.index << ",\"" << c.text << "\"}";
}

inline std::vector<Call>& Calls()
{
    static std::vector<Call> calls;
    return calls;
}

// Scans answering with a forced status, counted from the first scan; -1 runs the real one.
inline std::vector<int32_t>& ForcedStatus()
{
    static std::vector<int32_t> forced;
    return forced;
}

inline int32_t RecordScan(QxScanSection* section, const char* buffer, uint32_t length, signed char singleByte,
                          uint32_t separator, signed char headerField, int headerIndex, bool notSupported)
{
    const size_t n = Calls().size();
    Calls().push_back({'s', separator, headerField, headerIndex, std::string(buffer, length)});
    size_t scans = 0;
    for (size_t i = 0; i < n; ++i)
        scans += Calls()[i].kind == 's';
    if (scans < ForcedStatus().size() && ForcedStatus()[scans] >= 0)
        return ForcedStatus()[scans];
    return qx_core_ScanSection_scan(section, buffer, length, singleByte, separator, headerField, headerIndex,
                                    notSupported);
}

inline int32_t RecordEval(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers, uint32_t separator,
                          uint32_t flags)
{
    Calls().push_back({'e', separator, static_cast<int>(flags), 0, ""});
    return qx_core_ResultEval_evaluate(info, isBody, headers, separator, flags);
}

inline Call Scan(const std::string& text, uint32_t separator = 0, int header = 0, int index = -1)
{
    return {'s', separator, header, index, text};
}

inline Call Eval(uint32_t separator = 0, int flags = 0)
{
    return {'e', separator, flags, 0, ""};
}

class EntityTest : public evaltest::RuleTest {
protected:
    static void SetUpTestSuite()
    {
        const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
        ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
        ASSERT_EQ(conv_icu_load(icutest::kRealCommon.c_str(), icutest::kRealI18n.c_str()), 1);
    }

    void SetUp() override
    {
        RuleTest::SetUp();
        Calls().clear();
        ForcedStatus().clear();
        SetEntityScanSeams(RecordScan, RecordEval);
    }

    void TearDown() override
    {
        SetEntityScanSeams(nullptr, nullptr);
        SetEntityConvertSeam(nullptr);
        SetEntityTextLimitForTest(0);
        qx_core_ScanSection_setWindowForTest(0);
        SetFileReaderFactoryForTest(nullptr);
        DispatchAllocSeam().SetFault(nullptr);
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
        RuleTest::TearDown();
    }

    int Body(const std::string& text, int scanParts = 3, const QxHeaderList& headers = {}, int layer = 0,
             const char* charset = "utf-8")
    {
        CMemoryMedia medium(text.data(), text.size());
        return _processEntity(m.info, 1, scanParts, headers, &medium, nullptr, charset, layer, -1, -1, -1);
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = qxtest_ScratchDir("entity_scan") + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The names of every event of slot 0.
    std::vector<std::string> EventNames(uint32_t slot = 0)
    {
        std::vector<std::string> out;
        for (const evaltest::Ev& e : evaltest::EventsOf(m.info, slot))
            out.push_back(e.name);
        return out;
    }

    // Prepares the scan option with the start-up's default separators.
    void Open()
    {
        m.Open();
        QxScanOption* set = m.option->m_pQxScanOption;
        set->pDefaultSeparators = separators.defaults;
        set->pExtendedDefaultSeparators = separators.extended;
    }

    e2e::Separators separators;
    evaltest::Message m;
};

// With "DLP_EnableComplianceScan" on and the DLP engine's stand-in loaded,
// with a policy engine over Policy() that OpenWithEngine hands the scan
// option.
class DlpEntityTest : public EntityTest {
protected:
    virtual const char* Policy() const { return "<policy/>"; }

    void SetUp() override
    {
        EntityTest::SetUp();
        ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        engine = Pravix::InitPolicyEngine(Policy(), 0);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override
    {
        if (m.option)
            m.option->PolicyEngine = nullptr;  // the scan option would release it
        // The events hold the stand-in's records: gone before it unloads.
        delete m.info;
        m.info = nullptr;
        Pravix::UninitPolicyEngine(engine);
        Pravix::Close();
        Pravix::SetFolder(nullptr);
        EntityTest::TearDown();
    }
    void OpenWithEngine()
    {
        Open();
        m.option->PolicyEngine = engine;
    }

    QxTestHold hold{qxtest_PravixLibrary()};
    void* engine = nullptr;
};

}  // namespace entitytest
