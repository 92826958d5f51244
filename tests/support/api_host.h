// A started library for tests that drive the exports as a host does: a
// scratch home and temporary folder, the virus-scan stand-in (rule packages
// unpack through it) and the DLP stand-in; cleaned up after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qx_dedoz.h"

class QxApiHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // A new scan option; the test frees it.
    tagQxData* NewOption(const char* name = "option", const char* charset = "UTF-8");
    // The "Zul*" files in the temporary folder.
    int ZulFiles() const;

    std::string home, temp;
    tagQxSGlobalSettingInfo record{};
};
