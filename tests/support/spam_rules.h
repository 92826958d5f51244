// Imported spam rule files for the import and package tests: written by the
// settings writer from folders a test puts under the root.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "int_common/src/c_reg_2_ini.h"
#include "int_common/src/qxreg.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"

// The settings writer's first line: 49 characters, a blank and a notice of 19.
inline const std::string kRuleFileComment = "; Written by Quendrix Configuration Rivazidi v5.0 (c) Quendrix makers";

inline constexpr tagQxUuidStruc kRuleContentId = {0x11, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
inline constexpr tagQxUuidStruc kRuleSizeId = {0x22, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
inline constexpr const char* kRuleWeek = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOP";

// A content filter on the one word "lottery".
inline tagQxSContentFilter* qxtest_LotteryContentRecord(const tagQxUuidStruc& id)
{
    char word[] = "lottery";
    tagQxExpParm entry{0, 1, 0, 1, word};
    tagQxExpVecParm parm{1, &entry};
    return qx_fs_ComposeContentFilterStruc(id, 0x3, "", 0, "", &parm, 0, 0, 1, 0);
}

// The folders of that content filter and of a size filter.
inline void qxtest_AddContentAndSize(tagQxSRoot* root)
{
    tagQxSContentFilter* content = qxtest_LotteryContentRecord(kRuleContentId);
    tagQxSSizeFilter* size = qx_fs_ComposeSizeFilterStruc(kRuleSizeId, 1, kRuleWeek, 0, 5000, 0);
    ASSERT_TRUE(content && size);
    tagQxSFolder* a = qxreg_NewFolder("A CONTENT");
    tagQxSFolder* b = qxreg_NewFolder("B SIZE");
    ASSERT_TRUE(qx_fs_WriteContentFilterStruc(a, content));
    ASSERT_TRUE(qx_fs_WriteSizeFilterStruc(b, size));
    ASSERT_TRUE(qxreg_AddToProductFolder(root, a));
    ASSERT_TRUE(qxreg_AddToProductFolder(root, b));
    qx_fs_FreeContentFilterStruc(content);
    qx_fs_FreeSizeFilterStruc(size);
}

// A rule file as the settings writer makes it, from the folders add() puts
// under the root.
template <typename Add>
void qxtest_WriteRuleFile(const std::string& path, Add add, const std::string& comment = kRuleFileComment)
{
    tagQxSRoot* root = qxreg_CreateRoot();
    add(root);
    std::remove(path.c_str());
    c_reg_2_ini save(root, path.c_str(), comment.c_str(), 0);
    EXPECT_EQ(save.GetResult(), QxIniSave::Saved);
    qxreg_DestroyRoot(root);
}

// A spam record that imports the file at path.
inline tagQxSSpamFilter* qxtest_ImportRecord(const std::string& path)
{
    auto* record = static_cast<tagQxSSpamFilter*>(std::calloc(1, sizeof(tagQxSSpamFilter)));
    record->fBasicInfo.eFilterType = 6;
    record->strImportPath = strdup(path.c_str());
    return record;
}
