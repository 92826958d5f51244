/*
 * Checks how a spam filter imports its rules from a file, from telling a plain rule file from a
 * package to building one filter holder per folder. The loading tests write a file into a scratch
 * directory, make an import record for its path, load it and free the record again. Refused
 * contents give false and an empty record, whereas a path that cannot be read or a package that
 * cannot be unpacked gives an error code. Composing takes the same path and must pass that code
 * on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/SpamPackage.h"
#include "int_common/src/QxError.h"
#include "int_common/src/c_reg_2_ini.h"
#include "int_common/src/qxreg.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"
#include "settings/qx_fs_SpamImport.h"
#include "support/fs_alloc_fault.h"
#include "support/qx_tool.h"
#include "support/spam_rules.h"

namespace {

struct PackageCase {
    const char* name;
    std::string bytes;
    bool packaged;
};

TEST(Spam, PackageTestLooksAtTheFirstLine)
{
    std::string dir = qxtest_ScratchDir("spam-package-test");
    const std::string marker = QX_RULE_FILE_MARKER;
    // The marker must lie wholly within the first 69 bytes: padding of 69 minus its size still
    // finds it, one space more does not. A NUL before it ends the search, and an empty file counts
    // as a package.
    const PackageCase cases[] = {
        {"written", kRuleFileComment + "\r\n[Quendrix\\A]\r\n", false},
        {"short", marker, false},
        {"marker ends at byte 69", std::string(69 - marker.size(), ' ') + marker, false},
        {"marker ends at byte 70", std::string(70 - marker.size(), ' ') + marker, true},
        {"NUL before the marker", std::string("; \0", 3) + marker, true},
        {"no marker", "[Quendrix\\A]\r\n", true},
        {"empty", "", true},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest_WriteFile(dir + "/f", c.bytes);
        EXPECT_EQ(IsPackagedRuleFile((dir + "/f").c_str()), c.packaged);
    }
    // Pins the comment to the 69 bytes searched, with the marker at offset 13, so that a change to
    // either shows up here.
    EXPECT_EQ(kRuleFileComment.size(), 69u);
    EXPECT_EQ(kRuleFileComment.find(marker), 13u);
    // False means not a package, not that the file can be read; a missing file is reported when it
    // is loaded.
    EXPECT_FALSE(IsPackagedRuleFile(nullptr));
    EXPECT_FALSE(IsPackagedRuleFile((dir + "/missing").c_str()));
}

TEST(Spam, PlainRuleFileGivesOneHolderPerFolder)
{
    std::string dir = qxtest_ScratchDir("spam-plain");
    const std::string path = dir + "/rules.ini";
    qxtest_WriteRuleFile(path, qxtest_AddContentAndSize);
    ASSERT_EQ(qxtest_ReadFile(path).substr(0, kRuleFileComment.size() + 2), kRuleFileComment + "\r\n");

    tagQxSSpamFilter* record = qxtest_ImportRecord(path);
    ASSERT_TRUE(qx_fs_LoadImportedFile(record));
    ASSERT_EQ(record->iImportedFilterCount, 2);
    const struct {
        uint32_t optionType;
        const tagQxUuidStruc* id;
    } want[] = {{QX_FS_OPTION_CONTENT, &kRuleContentId}, {QX_FS_OPTION_SIZE, &kRuleSizeId}};
    // Holders must come in the order content, size, with the id compared as 16 raw bytes. Name and
    // charset stay empty for imported holders.
    for (int i = 0; i < 2; ++i) {
        const tagQxSFilterOption* h = record->pImportedFilters[i];
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->eOptionType, want[i].optionType);
        EXPECT_EQ(std::memcmp(&h->fUUID, want[i].id, 16), 0);
        EXPECT_STREQ(h->strFilterName, "");
        EXPECT_STREQ(h->strCharset, "");
        EXPECT_EQ(h->bFromFolder, 1u);
    }
    EXPECT_TRUE(qx_fs_FreeSpamFilterStruc(record));

    // Through the host's compose: the summary is the imported filters' union.
    tagQxSFilterOption* spam = qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, path.c_str());
    ASSERT_NE(spam, nullptr);
    EXPECT_EQ(spam->uiScanFlags & 0x3u, 0x3u);
    EXPECT_EQ(spam->ullNeedSize, QX_FS_NEED_ALL);  // the size filter weighs attachments
    // Release clears what the holder owns but leaves the struct itself, which is heap memory here
    // and needs its own free.
    qx_fs_ReleaseFilterOption(spam);
    std::free(spam);
}

TEST(Spam, WhatIsNotLoaded)
{
    std::string dir = qxtest_ScratchDir("spam-refused");
    const std::string good = dir + "/good.ini";
    qxtest_WriteRuleFile(good, qxtest_AddContentAndSize);

    EXPECT_FALSE(qx_fs_LoadImportedFile(nullptr));
    tagQxSSpamFilter* provided = qxtest_ImportRecord(good);
    // The path is good and would load, so this flag alone causes the refusal.
    provided->bEnableKorvelProvided = 1;
    EXPECT_FALSE(qx_fs_LoadImportedFile(provided));
    EXPECT_EQ(provided->pImportedFilters, nullptr);
    qx_fs_FreeSpamFilterStruc(provided);
    tagQxSSpamFilter* empty = qxtest_ImportRecord("");
    EXPECT_FALSE(qx_fs_LoadImportedFile(empty));
    qx_fs_FreeSpamFilterStruc(empty);

    struct Case {
        const char* name;
        std::function<void(tagQxSRoot*)> add;
    };
    // The first two cases also hold both good filters, so one wrong entry must refuse the whole
    // file rather than be skipped.
    const Case cases[] = {
        {"a spam filter inside",
         [](tagQxSRoot* root) {
             qxtest_AddContentAndSize(root);
             tagQxSSpamFilter* spam = qx_fs_ComposeSpamFilterStruc(kRuleSizeId, QxSpamDB_Provided, nullptr);
             tagQxSFolder* f = qxreg_NewFolder("C SPAM");
             qx_fs_WriteSpamFilterStruc(f, spam);
             qxreg_AddToProductFolder(root, f);
             qx_fs_FreeSpamFilterStruc(spam);
         }},
        {"a value beside the folders",
         [](tagQxSRoot* root) {
             qxtest_AddContentAndSize(root);
             qxreg_AddDword(qxreg_GetTopFolder(root, "Quendrix"), "stray", "1");
         }},
        {"a folder without kind",
         [](tagQxSRoot* root) {
             tagQxSFolder* f = qxreg_NewFolder("NOTHING");
             qxreg_AddDword(f, "x", "1");
             qxreg_AddToProductFolder(root, f);
         }},
        {"no top folder", [](tagQxSRoot*) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case.ini";
        qxtest_WriteRuleFile(path, c.add);
        // Overwrites what the writer made, leaving the comment line alone. With an empty
        // [Quendrix] section the file would load, as the next test shows.
        if (std::string(c.name) == "no top folder")
            qxtest_WriteFile(path, kRuleFileComment + "\r\n");
        tagQxSSpamFilter* record = qxtest_ImportRecord(path);
        EXPECT_FALSE(qx_fs_LoadImportedFile(record));
        EXPECT_EQ(record->pImportedFilters, nullptr);
        EXPECT_EQ(record->iImportedFilterCount, 0);
        qx_fs_FreeSpamFilterStruc(record);
    }
}

TEST(Spam, RuleFileWithoutFiltersLoadsButCannotBeComposed)
{
    std::string dir = qxtest_ScratchDir("spam-empty");
    const std::string path = dir + "/empty.ini";
    qxtest_WriteFile(path, kRuleFileComment + "\r\n[Quendrix]\r\n");
    tagQxSSpamFilter* record = qxtest_ImportRecord(path);
    ASSERT_TRUE(qx_fs_LoadImportedFile(record));
    EXPECT_EQ(record->pImportedFilters, nullptr);
    EXPECT_EQ(record->iImportedFilterCount, 0);
    qx_fs_FreeSpamFilterStruc(record);
    // Loading accepts zero filters, but composing from none gives null rather than an empty
    // holder.
    EXPECT_EQ(qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, path.c_str()), nullptr);
}

TEST(Spam, MissingFilesAndUnusablePackagesReachTheCaller)
{
    std::string dir = qxtest_ScratchDir("spam-codes");
    const std::string missing = dir + "/missing.ini";
    const std::string garbled = dir + "/garbled.pkg";
    // The length is passed because the bytes contain a NUL, at which a plain C string would end.
    qxtest_WriteFile(garbled, std::string("\x03\x91\x22\x17\xff\x00\x10\x42\x99", 9));
    // The same rules without the marker in their first line count as a package.
    const std::string unmarked = dir + "/unmarked.ini";
    qxtest_WriteRuleFile(unmarked, qxtest_AddContentAndSize, "; rules");

    const struct {
        std::string path;
        // A missing file and a directory share one code; a garbled package and a rule file taken
        // for a package share another.
        uint32_t code;
    } cases[] = {{missing, 0x81D10018u}, {dir, 0x81D10018u}, {garbled, 0x81D11309u}, {unmarked, 0x81D11309u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        tagQxSSpamFilter* record = qxtest_ImportRecord(c.path);
        EXPECT_EQ(qxtest_ErrorCode([&] { qx_fs_LoadImportedFile(record); }), c.code);
        qx_fs_FreeSpamFilterStruc(record);
        // The host's compose and the folder reader pass the code on.
        EXPECT_EQ(qxtest_ErrorCode([&] { qx_fs_ComposeSpamFilterOption("utf-8", "s", QxSpamDB_Import, c.path.c_str()); }),
                  c.code);
        // Built by hand with a filter type and the import path, which is enough for the folder
        // reader to reach the import.
        tagQxSFolder* folder = qxreg_NewFolder("SPAM FILTER_00000");
        qxreg_AddDword(qxreg_AddFolder(folder, "fBasicInfo"), "eFilterType", "6");
        qxreg_AddString(folder, "strImportPath", c.path.c_str());
        tagQxSFilterOption holder{};
        EXPECT_EQ(qxtest_ErrorCode([&] { qx_fs_ComposeFilterOptionFromFolder(&holder, folder, "s", "utf-8", &kRuleSizeId); }),
                  c.code);
        // After the error the holder must not keep a half-loaded record, so there is nothing to
        // release.
        EXPECT_EQ(holder.pFilterStruc, nullptr);
        qxreg_DeleteFolder(folder);
    }
}

TEST(Spam, ImportedHolderComesOnlyFromRuleFileKinds)
{
    // The memory is just large enough for a dword record, so the tag has to be looked at before
    // any folder member is read.
    tagQxSFolder* notFolder = reinterpret_cast<tagQxSFolder*>(std::calloc(1, sizeof(tagQxSDword)));
    reinterpret_cast<tagQxSDword*>(notFolder)->tag = QXREG_TAG_DWORD;
    tagQxSFilterOption holder{};
    EXPECT_FALSE(qx_fs_ComposeFilterOptionFromImport(&holder, notFolder, "", ""));
    std::free(notFolder);

    tagQxSContentFilter* content = qxtest_LotteryContentRecord(kRuleContentId);
    tagQxSFolder* f = qxreg_NewFolder("X");
    ASSERT_TRUE(qx_fs_WriteContentFilterStruc(f, content));
    // Freed before the folder is read, so what the holder receives must come from the folder.
    qx_fs_FreeContentFilterStruc(content);
    ASSERT_TRUE(qx_fs_ComposeFilterOptionFromImport(&holder, f, "n", "c"));
    EXPECT_EQ(holder.eOptionType, QX_FS_OPTION_CONTENT);
    EXPECT_EQ(std::memcmp(&holder.fUUID, &kRuleContentId, 16), 0);
    // This holder is on the stack, so it is released but not freed.
    qx_fs_ReleaseFilterOption(&holder);
    qxreg_DeleteFolder(f);
}

TEST(Spam, AllocationFailuresLeaveNothingBehind)
{
    std::string dir = qxtest_ScratchDir("spam-alloc");
    const std::string path = dir + "/rules.ini";
    // Written before the sweep, so that its allocations are not among those made to fail.
    qxtest_WriteRuleFile(path, qxtest_AddContentAndSize);
    int bad = 0;
    long calls = fs_alloc_fault::Sweep(
        [&] { return qx_fs_ComposeSpamFilterStruc(kRuleSizeId, QxSpamDB_Import, path.c_str()); },
        qx_fs_FreeSpamFilterStruc, &bad);
    // Guards against an empty pass: if the sweep met no allocations, bad would be 0 as well.
    EXPECT_GT(calls, 10);
    EXPECT_EQ(bad, 0);
}

}  // namespace
