// Decomposition through the library's own callbacks over the real stand-ins:
// the virus-scan stand-in as the process-wide engine (an absolute temporary
// folder that must be empty after every test, no handle or resource left
// live), the DLP stand-in with a policy of file-attribute rules, the
// text-extraction stand-in ("full", by the group's library path), and a
// scan option of keyword filters whose scans and evaluations pass the
// recording seams of the entity-scan tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/DecomposeCallbacks.h"
#include "dispatch/DynamicZqapi.h"
#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractCache.h"
#include "dispatch/TextExtractLib.h"
#include "entity_scan_support.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_pravix.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"
#include "support/zqapi_driver.h"

namespace decomposetest {

namespace fs = std::filesystem;

// A policy whose template "FA" holds the given file-attribute rules.
inline std::string FaPolicy(const std::string& rules, const std::string& name = "FA")
{
    return "<Policy><Template id=\"7\" name=\"" + name + "\">" + rules + "</Template></Policy>";
}

class DecomposeTest : public entitytest::EntityTest {
protected:
    void SetUp() override
    {
        if (!qxtest_HaveTool("python3"))
            GTEST_SKIP() << "python3 missing";
        EntityTest::SetUp();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        base = qxtest_ScratchDir("decompose-" + Safe(test));
        temp = base + "/temp";
        in = base + "/in";
        fs::create_directories(temp);
        fs::create_directories(in);
        ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
        ApplyTempPath();
        ASSERT_TRUE(SetOptionByName("HomePath", (base + "/home/").c_str()));
        ASSERT_TRUE(SetOptionByName("DtSearchLogPath", (base + "/engine.log").c_str()));
        SetTextExtractor(extractText);
        // The pattern loaded, so that embedded objects reach the OLE callback.
        fs::create_directories(base + "/pattern");
        qxtest_WriteFile(base + "/pattern/zqstub.ptn", "ZQSTUB-PATTERN 1\n");
        ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", "yes"));
        ASSERT_TRUE(SetOptionByName("Zqapi_PatternPath", (base + "/pattern").c_str()));
        zqapi = std::make_unique<QxTestHold>(zqapiLibrary);
        ASSERT_TRUE(InitGlobalZqapi(zqapiLibrary.c_str()));
        Pravix::Close();
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        pravix = std::make_unique<QxTestHold>(qxtest_PravixLibrary());
        // LeakSanitizer crashes at exit on the thread-local block of an
        // unloaded DLP stand-in that this thread never touched (its timers):
        // every test touches it.
        Pravix::qx_isTimeOut(10);
        PravixKnob("pravixstub_ClearLog");
        PravixKnob("pravixstub_ClearFAJournal");
    }

    void TearDown() override
    {
        if (!zqapi)
            return;
        SetDecomposeFaultForTest(QxDecomposeFault::None);
        ReleaseGlobalZqapi();
        EXPECT_EQ(Count("zqstub_LiveHandles"), 0);
        EXPECT_EQ(Count("zqstub_LiveResources"), 0);
        EXPECT_EQ(Count("zqstub_LiveTempFiles"), 0);
        zqapi->Function<void (*)(const char*, int)>("zqstub_ForceResult")(nullptr, 0);
        zqapi->Function<void (*)(const char*, int, int, int)>("zqstub_ForceType")(nullptr, 0, 0, 0);
        zqapi->Function<void (*)(uint32_t)>("zqstub_SetShortRead")(0);
        zqapi->Function<void (*)(int)>("zqstub_InjectStatus")(0);
        zqapi->Function<void (*)(int)>("zqstub_SetExtraEmbedLayers")(0);
        zqapi->Function<void (*)(int, void (*)(void*), void*)>("zqstub_SetMemberHook")(0, nullptr, nullptr);
        zqapi.reset();
        // Part results hold the DLP stand-in's records: gone before it unloads.
        if (m.info)
            m.info->m_vecMultipartResult.clear();
        if (m.option)
            m.option->PolicyEngine = nullptr;  // released here, not by the scan option
        if (engine)
            Pravix::UninitPolicyEngine(engine);
        engine = nullptr;
        pravix->Function<void (*)(int)>("pravixstub_ForceTimeOut")(0);
        Pravix::qx_TimerClear();
        PravixKnob("pravixstub_CannedClear");
        pravix.reset();
        Pravix::Close();
        Pravix::SetFolder(nullptr);
        clearTextExtractCacheFiles();
        CleanupTextExtractEngine();
        SetTextExtractor(nullptr);
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
        EntityTest::TearDown();
    }

    static std::string Safe(std::string name)
    {
        for (char& c : name)
            if (c == '/')
                c = '_';
        return name;
    }

    int Count(const char* name) const { return zqapi->Function<int (*)()>(name)(); }
    void PravixKnob(const char* name) const { pravix->Function<void (*)()>(name)(); }
    void ForceType(const char* name, int type, int subtype, int code) const
    {
        zqapi->Function<void (*)(const char*, int, int, int)>("zqstub_ForceType")(name, type, subtype, code);
    }

    // A keyword filter on bodies and attachment content (slot index = order
    // of addition).
    void Keyword(const std::string& word) { m.Add(evaltest::ContentFilter({{word}}, 1, 1, 5, 1, "", 1)); }

    // Starts a policy engine for the scan option (DLP scans on) and adds a version 3 DLP
    // filter on attachments naming the template, so that the scan option's
    // template set holds it.
    void Policy(const std::string& xml, const char* templateName = "FA")
    {
        // The scan option gathers its template names only for DLP scans.
        ASSERT_TRUE(SetOptionByName("DLP_EnableComplianceScan", "yes"));
        engine = Pravix::InitPolicyEngine(xml, 0);
        ASSERT_NE(engine, nullptr);
        m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "fa", 0, "", 1, templateName, 0));
    }

    // Prepares and opens (a scan option needs a filter: an unused keyword
    // when the test added none); the scan needs copied into the state, the
    // file-attribute size limit high.
    void Open()
    {
        if (m.holders.empty())
            Keyword("zzunusedzz");
        EntityTest::Open();
        Summary();
        if (engine)
            m.option->PolicyEngine = engine;
    }
    // A new message state over the same scan option.
    void Reopen()
    {
        m.OpenAgain();
        Summary();
    }
    void Summary()
    {
        m.info->AssignScanSummary(*m.option);
        m.info->m_llFaSizeLimit = int64_t(1) << 40;
    }

    std::string Make(const std::string& kind, const std::string& name, const std::vector<QxTestMember>& members)
    {
        const std::string path = in + "/" + name;
        EXPECT_TRUE(qxtest_MakeArchive(kind, path, members)) << name;
        return path;
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = in + "/" + name;
        qxtest_WriteFile(path, bytes);
        return path;
    }

    int Walk(const std::string& path, QxTestDecompose& d, std::string name = "")
    {
        if (name.empty())
            name = fs::path(path).filename().string();
        return qxtest_DecomposeAttachment(m.info, name, path, d);
    }

    // Events of every slot, in slot order: entity name and rule text.
    std::vector<std::pair<std::string, std::string>> Events() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int32_t slot = 0; slot < m.info->m_iSlotCount; ++slot)
            for (const evaltest::Ev& e : evaltest::EventsOf(m.info, static_cast<uint32_t>(slot)))
                out.emplace_back(e.name, e.rule);
        return out;
    }
    std::vector<std::string> EventEntities() const
    {
        std::vector<std::string> out;
        for (const auto& [name, rule] : Events())
            out.push_back(name);
        return out;
    }

    // The DLP stand-in's file-attribute journal, a line per ScanFA.
    std::vector<std::string> FaJournal() const
    {
        std::string text;
        pravix->Function<void (*)(std::string*)>("pravixstub_GetFAJournal")(&text);
        std::vector<std::string> lines;
        size_t from = 0;
        while (from < text.size()) {
            const size_t end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        return lines;
    }

    // Log lines from now on up to the level (the entity-scan fixture stops
    // the capture at its tear-down).
    void Capture(int level = 80)
    {
        qxDebugCaptureStart();
        qxDebugSet(true, static_cast<uint16_t>(level));
    }
    std::string Log(int level = 80)
    {
        std::string log;
        for (const QxDebugLine& line : qxDebugCaptureTake())
            if (line.level <= level)
                log += line.text + "\n";
        return log;
    }

    // The texts scanned (entity-scan seam), in order.
    std::vector<std::string> ScannedTexts() const
    {
        std::vector<std::string> out;
        for (const entitytest::Call& c : entitytest::Calls())
            if (c.kind == 's')
                out.push_back(c.text);
        return out;
    }

    std::unique_ptr<QxTestHold> zqapi, pravix;
    const std::string zqapiLibrary = qxtest_ZqapiLibrary();
    void* engine = nullptr;
    std::string base, temp, in;
};

}  // namespace decomposetest
