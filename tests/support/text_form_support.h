// Helpers of the scan-option text-form tests: a scratch folder that is also
// the temporary folder, filters with chosen ids, and texts put together from
// header lines and a body.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "int_common/src/QxError.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/scanopt_support.h"

namespace text_form {

// The body's first line, by hand: 49 characters, a blank and 19.
inline const std::string kComment = "; Written by Quendrix Configuration Rivazidi v5.0 (c) Quendrix makers";

// An id whose bytes are first, first + 1, ..., first + 15.
inline tagQxUuidStruc Id(uint8_t first)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    tagQxUuidStruc id;
    std::memcpy(static_cast<void*>(&id), bytes, sizeof bytes);
    return id;
}

// Gives the holder the id and hands it to the scan option.
inline void Add(CQxSScanOption& option, tagQxSFilterOption* holder, const tagQxUuidStruc& id)
{
    ASSERT_NE(holder, nullptr);
    holder->fUUID = id;
    tagQxData* record = scanopt::Wrap(holder);
    const uint32_t before = option.m_vecFilterOption.GetCount();
    ASSERT_TRUE(option.AddFilter(record));
    ASSERT_EQ(option.m_vecFilterOption.GetCount(), before + 1);
}

// The save as a string; "" for NULL.
inline std::string Save(const CQxSScanOption& option)
{
    std::unique_ptr<char, decltype(&std::free)> text(option.SaveToString(), &std::free);
    return text ? std::string(text.get()) : std::string();
}

// A text from its header lines (each given without line end) and a body.
inline std::string Compose(const std::vector<std::string>& lines, const std::string& body)
{
    std::string header;
    for (const std::string& line : lines)
        header += line + "\r\n";
    char length[32];
    std::snprintf(length, sizeof length, "%016zu", header.size() + 16);
    return length + header + body;
}

// The body of a text: from the offset its first 16 digits give.
inline std::string Body(const std::string& text)
{
    return text.substr(std::stoul(text.substr(0, 16)));
}

inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// A plain rule file: the body of a library-written text whose scan option
// holds a content and a size filter.
inline void WriteRuleFile(const std::string& path)
{
    CQxSScanOption rules("rules", "utf-8");
    Add(rules, scanopt::Content({{"lottery"}, {"jackpot"}}, ",", "imported content"), Id(0x40));
    Add(rules, qx_fs_ComposeSizeFilterOption("utf-8", "imported size", 1, "MON:1-3", 1, 5000, 0), Id(0x50));
    qxtest_WriteFile(path, Body(Save(rules)));
}

// Option variables loaded, the ini lock files and the temporary folder in a
// fresh scratch folder of the test.
class Fixture : public testing::Test {
protected:
    void SetUp() override
    {
        qxtest_LockFilesInScratch();
        ASSERT_TRUE(InitOptionVariables());
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = qxtest_ScratchDir(std::string(info->test_suite_name()) + "-" + info->name());
        temp = dir + "/temp";
        std::filesystem::create_directories(temp);
        CFileHandler::SetTempPath(temp.c_str());
    }
    void TearDown() override
    {
        // Nothing of a dump, save or import stays in the temporary folder.
        EXPECT_EQ(FilesIn(temp), std::vector<std::string>{});
        FreeOptionVariables();
    }

    std::string dir;
    std::string temp;
};

}  // namespace text_form
