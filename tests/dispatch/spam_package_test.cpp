#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/ClassifyInfo.h"
#include "dispatch/DynamicZqapi.h"
#include "dispatch/SpamPackage.h"
#include "dispatch/ZqapiWrapper.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/Des.h"
#include "int_common/src/QxError.h"
#include "int_common/src/c_reg_2_ini.h"
#include "int_common/src/qxreg.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "settings/GlobalVar.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"
#include "settings/qx_fs_SpamImport.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/spam_rules.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so the pointer must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(true));

bool sameFiles(const std::string& a, const std::string& b)
{
    // Starting at -1 makes a comparison that never sets the status count as a difference.
    int status = -1;
    qxtest_Run("cmp -s " + qxtest_Quote(a) + " " + qxtest_Quote(b), &status);
    return status == 0;
}

// A rule file with a content and a size filter, as the settings writer makes it.
void writeRuleFile(const std::string& path)
{
    qxtest_WriteRuleFile(path, qxtest_AddContentAndSize);
}

// Key material of this test's own, so that nothing hangs on the library's.
DesKeySettings testKeySettings()
{
    DesKeySettings k = DesDefaultKeySettings();
    const uint8_t preset[8] = {0x5a, 0x13, 0xc7, 0x88, 0x01, 0xfe, 0x42, 0x9d};
    std::memcpy(k.packagePreset, preset, 8);
    // With their terminators the two strings take 16 and 9 bytes. strcpy checks no bounds, so a
    // longer text must first be held against the size of its field.
    std::strcpy(k.packageFirst, "fifteen chars!!");
    std::strcpy(k.packageSecond, "eight ch");
    return k;
}

// Package() runs zip and tar directly and sameFiles() runs cmp. A missing tool skips the tests
// instead of failing them.
bool haveTools()
{
    return qxtest_HaveTool("python3") && qxtest_HaveTool("openssl") && qxtest_HaveTool("zip") &&
           qxtest_HaveTool("tar") && qxtest_HaveTool("cmp");
}

// The library's temporary folder and the virus-scan stand-in loaded as the
// process-wide engine, with this test's package key.
class SpamPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves hold null, which tells TearDown that there is nothing to undo.
        if (!haveTools())
            GTEST_SKIP() << "python3, openssl, zip, tar or cmp missing";
        ASSERT_TRUE(InitOptionVariables());
        // The folder carries the test's name, so tests of this fixture do not share files.
        base = qxtest_ScratchDir(std::string("spampkg-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        temp = base + "/temp";
        fs::create_directories(temp);
        ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
        // Must be read before the next line replaces it, as TearDown puts this value back.
        savedTemp = CFileHandler::s_tempPath().data;
        CFileHandler::SetTempPath(temp.c_str());
        DesKeySettings k = testKeySettings();
        // The settings must be in place before DesMakePackageKey, so that the key used to build
        // packages comes from the same material the library uses to open them.
        DesSetKeySettings(&k);
        DesMakePackageKey(key);
        hold = std::make_unique<QxTestHold>(library);
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        // Throws away the lock calls recorded during setup.
        qxtest_TakeHostLockCalls();
    }
    void TearDown() override
    {
        // Also covers a setup that stopped at a failed assertion before hold was made.
        if (!hold)
            return;
        // The engine keeps a live handle of its own, so the counters can reach zero only after
        // this release. Some tests have released it already, which makes this a second call.
        ReleaseGlobalZqapi();
        EXPECT_EQ(count("zqstub_LiveHandles"), 0);
        EXPECT_EQ(count("zqstub_LiveResources"), 0);
        EXPECT_EQ(count("zqstub_LiveFiles"), 0);
        hold.reset();
        DesSetKeySettings(nullptr);
        CFileHandler::SetTempPath(savedTemp.c_str());
        FreeOptionVariables();
    }

    int count(const char* name) const { return hold->Function<int (*)()>(name)(); }

    // The rule file packed by archiver ("zip" or "tar") and enciphered outside.
    std::string Package(const std::string& archiver)
    {
        rules = base + "/rules.ini";
        writeRuleFile(rules);
        const std::string packed = base + "/rules." + archiver;
        // Running inside the base folder stores the member as plain rules.ini, without a path.
        const std::string command = archiver == "zip" ? "zip -X -q rules.zip rules.ini" : "tar -cf rules.tar rules.ini";
        int status = -1;
        qxtest_Run("cd " + qxtest_Quote(base) + " && " + command, &status);
        // EXPECT is used here because the ASSERT macros return without a value and do not compile
        // in a function that returns a string.
        EXPECT_EQ(status, 0);
        const std::string package = base + "/rules-" + archiver + ".pkg";
        EXPECT_TRUE(qxtest_EncipherPackage(packed, package, key));
        return package;
    }

    std::string library = qxtest_ZqapiLibrary();
    std::unique_ptr<QxTestHold> hold;
    std::string base, temp, savedTemp, rules;
    // The derived package key, for enciphering packages outside the library. Tests that need a
    // wrong key change a copy.
    uint8_t key[8] = {};
};

TEST_F(SpamPackage, PackageBuiltOutsideGivesTheRuleFileAndLeavesNothing)
{
    for (const char* archiver : {"zip", "tar"}) {
        SCOPED_TRACE(archiver);
        const std::string package = Package(archiver);
        ASSERT_TRUE(IsPackagedRuleFile(package.c_str()));
        {
            // The inner scope matters: the sentry's destructor deletes the files, so the rule file
            // can be read only inside it and the folder must be empty right after it.
            DeSpamSentry sentry(package.c_str());
            cString ruleFile = sentry.GetRuleFile();
            ASSERT_GT(ruleFile.length, 0);
            // Both sides are made canonical, so a symbolic link in the scratch path does not cause
            // a false mismatch.
            EXPECT_EQ(fs::canonical(ruleFile.data).parent_path(), fs::canonical(temp));
            EXPECT_TRUE(sameFiles(ruleFile.data, rules));
            EXPECT_FALSE(IsPackagedRuleFile(ruleFile.data));
            // The deciphered package and the one member, both ours.
            std::vector<std::string> made = qxtest_FolderEntries(temp);
            ASSERT_EQ(made.size(), 2u);
            EXPECT_EQ(made[0].rfind("dct", 0), 0u);
            EXPECT_EQ(made[1], fs::path(ruleFile.data).filename().string());
            // A second call starts again and leaves no file of the first behind.
            cString again = sentry.GetRuleFile();
            EXPECT_TRUE(sameFiles(again.data, rules));
            // Still two files, not four: the second call removed the first pair before or while
            // making its own.
            EXPECT_EQ(qxtest_FolderEntries(temp).size(), 2u);
        }
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());

        // A spam filter on the package, through the import.
        tagQxSSpamFilter* record = qxtest_ImportRecord(package);
        ASSERT_TRUE(qx_fs_LoadImportedFile(record));
        // The two filters arrive in the order writeRuleFile() adds them, content at index 0 and
        // size at index 1.
        ASSERT_EQ(record->iImportedFilterCount, 2);
        EXPECT_EQ(record->pImportedFilters[0]->eOptionType, QX_FS_OPTION_CONTENT);
        EXPECT_EQ(std::memcmp(&record->pImportedFilters[1]->fUUID, &kRuleSizeId, 16), 0);
        qx_fs_FreeSpamFilterStruc(record);
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    }
}

// Each unusable package must fail at its own stage, from the block layout through deciphering to
// unpacking, yet all give the same error code, attach no filters and leave the temporary folder
// empty.
TEST_F(SpamPackage, UnusablePackagesGive1309AndLeaveNothing)
{
    const std::string good = Package("zip");
    const std::string zipBytes = qxtest_ReadFile(base + "/rules.zip");

    const std::string cut = base + "/cut.zip";
    // A ZIP local header has 30 fixed bytes and the name rules.ini adds 9, so 60 bytes end 21
    // bytes into the member's data. The central directory at the end of the archive is gone too.
    qxtest_WriteFile(cut, zipBytes.substr(0, 60));
    const std::string folderOnly = base + "/folder.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", folderOnly, {{"only/", ""}}));
    const std::string text = base + "/text";
    qxtest_WriteFile(text, "rules without their first line\r\n");
    uint8_t otherKey[8];
    std::memcpy(otherKey, key, 8);
    // DES ignores the lowest bit of each key byte as parity, so a flip there would leave an
    // equivalent key. 0x10 changes a bit that counts.
    otherKey[3] ^= 0x10;

    struct Case {
        const char* name;
        std::string package;
    };
    std::vector<Case> cases = {
        {"size not one and whole blocks", base + "/p1"},
        {"count byte above 7", base + "/p2"},
        {"another key", base + "/p3"},
        {"not an archive", base + "/p4"},
        {"a folder only", base + "/p5"},
        {"cut inside its member", base + "/p6"},
    };
    // Ten bytes are one byte plus nine, not one plus a multiple of eight. The length is passed
    // explicitly because the literal contains a zero byte.
    qxtest_WriteFile(cases[0].package, std::string("\x03\x91\x22\x17\xff\x00\x10\x42\x99\x01", 10));
    // Nine bytes are one plus a whole block of eight, so the size passes and only the first byte,
    // 8, is out of range.
    qxtest_WriteFile(cases[1].package, std::string("\x08\x91\x22\x17\xff\x00\x10\x42\x99", 9));
    ASSERT_TRUE(qxtest_EncipherPackage(base + "/rules.zip", cases[2].package, otherKey));
    // Enciphered with the right key, so deciphering works and the failure comes from the unpacking
    // step.
    ASSERT_TRUE(qxtest_EncipherPackage(text, cases[3].package, key));
    ASSERT_TRUE(qxtest_EncipherPackage(folderOnly, cases[4].package, key));
    ASSERT_TRUE(qxtest_EncipherPackage(cut, cases[5].package, key));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagQxSSpamFilter* record = qxtest_ImportRecord(c.package);
        EXPECT_EQ(qxtest_ErrorCode([&] { qx_fs_LoadImportedFile(record); }), 0x81D11309u);
        EXPECT_EQ(record->pImportedFilters, nullptr);
        qx_fs_FreeSpamFilterStruc(record);
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    }

    // Without an engine nothing unpacks, not even a sound package.
    ReleaseGlobalZqapi();
    // This package is built like the ones that load in the first test, so the error can only come
    // from the released engine.
    DeSpamSentry sentry(good.c_str());
    EXPECT_EQ(qxtest_ErrorCode([&] { sentry.GetRuleFile(); }), 0x81D11309u);
}

// The first file in archive order is chosen, not the first by name: z.ini wins over a.ini, and the
// folder entry before it is passed over.
TEST_F(SpamPackage, FirstMemberIsTheRuleFile)
{
    writeRuleFile(base + "/rules.ini");
    const std::string archive = base + "/several.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"empty/", ""}, {"z.ini", qxtest_ReadFile(base + "/rules.ini")},
                                                    {"a.ini", "second"}}));
    const std::string package = base + "/several.pkg";
    ASSERT_TRUE(qxtest_EncipherPackage(archive, package, key));
    {
        DeSpamSentry sentry(package.c_str());
        cString ruleFile = sentry.GetRuleFile();
        EXPECT_TRUE(sameFiles(ruleFile.data, base + "/rules.ini"));
        ASSERT_NE(sentry.m_pExtractor, nullptr);
        const std::vector<cString>& files = sentry.m_pExtractor->GetFiles();
        // Both files are unpacked although only the first is used. The folder entry is not listed.
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(qxtest_ReadFile(files[1].data), "second");
    }
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    // An empty path raises no error, unlike an unusable package.
    EXPECT_EQ(qxtest_ErrorCode([] { DeSpamSentry("").GetRuleFile(); }), 0u);
    EXPECT_EQ(DeSpamSentry(nullptr).GetRuleFile().length, 0);
}

// Listed files are deleted by the extractor's destructor, so AddFile must refuse whatever lies
// outside the temporary folder. Otherwise a listed path could cost a file that belongs to someone
// else.
TEST_F(SpamPackage, ExtractorListsAndRemovesOnlyFilesInTheTemporaryFolder)
{
    const std::string outside = base + "/outside.ini";
    qxtest_WriteFile(outside, "keep me");
    const std::string inside = temp + "/zq-inside.tmp";
    qxtest_WriteFile(inside, "ours");
    const std::string link = temp + "/zq-link.tmp";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    const std::string package = temp + "/dct-package.tmp";
    qxtest_WriteFile(package, "not an archive");
    {
        SpamPackageExtractor extractor(package.c_str());
        EXPECT_TRUE(extractor.GetFiles().empty());
        // Refused are a path outside, a link inside that points outside, the package itself, a
        // path that leaves the folder through .. and an empty path.
        for (const std::string& path : {outside, link, package, temp + "/../outside.ini", std::string()})
            extractor.AddFile(path.c_str());
        extractor.AddFile(nullptr);
        EXPECT_TRUE(extractor.GetFiles().empty());
        extractor.AddFile(inside.c_str());
        // This path contains .. but resolves to a place inside the folder, so it is accepted. The
        // same file is now listed twice, since duplicates are kept, and the destructor has to cope
        // with the second deletion.
        extractor.AddFile((temp + "/../temp/zq-inside.tmp").c_str());
        EXPECT_EQ(extractor.GetFiles().size(), 2u);
    }
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_EQ(qxtest_ReadFile(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(package));

    // The sentry deletes its deciphered file only inside the folder too.
    {
        DeSpamSentry sentry(package.c_str());
        // Set by hand to an outside path, to show that the destructor checks the location before
        // it deletes.
        sentry.m_strDecrypted = outside.c_str();
    }
    EXPECT_EQ(qxtest_ReadFile(outside), "keep me");

    // The engine callbacks.
    EXPECT_EQ(_postExtractSpamFileCallback(0, nullptr, nullptr), -1);
    ZQPFCB block{};
    // A negative status in the block does not make the callback fail; it still returns 0.
    block.pfcb_status = -82;
    EXPECT_EQ(_processSpamFileCallback(0, &block, 2, nullptr), 0);
}

TEST_F(SpamPackage, MembersWithEscapingNamesStayInTheTemporaryFolder)
{
    // The machine may already have such a file, so the check below compares with this state
    // instead of demanding its absence.
    const bool absExisted = fs::exists("/abs.ini");
    // One level below base, so that ../escape.ini taken relative to the archive or to temp would
    // land in base, where the find command sees it.
    fs::create_directories(base + "/in");
    const std::string archive = base + "/in/escape.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"../escape.ini", "up"}, {"/abs.ini", "root"}}));
    {
        SpamPackageExtractor extractor(archive.c_str());
        ASSERT_EQ(extractor.GetFiles().size(), 2u);
        for (const cString& f : extractor.GetFiles()) {
            EXPECT_EQ(fs::path(f.data).parent_path().string(), temp);
            // The unpacked files carry names of the library's own with this prefix; the member
            // names from the archive are not used.
            EXPECT_EQ(fs::path(f.data).filename().string().rfind("zq-", 0), 0u);
        }
        EXPECT_EQ(qxtest_ReadFile(extractor.GetFiles()[0].data), "up");
        int status = -1;
        std::string found = qxtest_Run("cd " + qxtest_Quote(base) + " && find . -type f -not -path './temp/*' | sort",
                                       &status);
        // The archive is the only file outside temp, so neither member escaped.
        EXPECT_EQ(found, "./in/escape.zip\n");
        EXPECT_EQ(fs::exists("/abs.ini"), absExisted);
    }
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
}

// The setter calls on one engine handle, in order.
TEST_F(SpamPackage, WrapperSetsUpItsOwnHandle)
{
    QxScanOption overrides;
    struct Case {
        const char* name;
        signed char keep;
        const char* toFile;
        const char* smart;
        uint32_t settingsMb;  // 0: no settings copy
        const char* sectionMb;  // null: no section
        // Expected calls after the five that every case shares, in order and up to the callback
        // setters.
        std::vector<std::string> tail;
    };
    // Builds one expected log line with H in place of the handle: h("ZQSetCountFileFlag", 1) gives
    // "ZQSetCountFileFlag(H,1) = 0".
    auto h = [](const char* call, int value) { return std::string(call) + "(H," + std::to_string(value) + ") = 0"; };
    // With keep set, no size limits are sent. Otherwise the file limit is 20 MB without a settings
    // copy, the 7 of the settings copy when there is one, and a section value of 3 overrides that
    // 7. Section values 0 and 101 are ignored and 7 stays. When extraction is not to file, the
    // limit is 409600, the same as the memory size, and the smart flag is switched on at the end.
    const Case cases[] = {
        {"keep", 1, "yes", "no", 0, nullptr,
         {h("ZQSetSmartDecompressFlag", 0), h("ZQSetKeepDecompressFileFlag", 1)}},
        {"no settings copy", 0, "yes", "yes", 0, nullptr,
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 1), h("ZQSetExtractFileSizeLimit", 20 << 20)}},
        {"not to file", 0, "no", "no", 0, nullptr,
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 0), h("ZQSetExtractFileSizeLimit", 409600), h("ZQSetSmartDecompressFlag", 1)}},
        {"settings copy", 0, "yes", "no", 7, nullptr,
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 0), h("ZQSetExtractFileSizeLimit", 7 << 20)}},
        {"section override", 0, "yes", "no", 7, "3",
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 0), h("ZQSetExtractFileSizeLimit", 3 << 20)}},
        {"section override 0", 0, "yes", "no", 7, "0",
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 0), h("ZQSetExtractFileSizeLimit", 7 << 20)}},
        {"section override 101", 0, "yes", "no", 7, "101",
         {h("ZQSetKeepDecompressFileFlag", 0), h("ZQSetMemoryDecompressSize", 409600),
          h("ZQSetSmartDecompressFlag", 0), h("ZQSetExtractFileSizeLimit", 7 << 20)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options are process-wide and outlast a pass, so each case sets both again.
        ASSERT_TRUE(SetOptionByName("Zqapi_ExtractToFile", c.toFile));
        ASSERT_TRUE(SetOptionByName("Zqapi_SmartExtract", c.smart));
        if (c.settingsMb) {
            tagQxSGlobalSettingInfo record{};
            record.ExtractFileSizeLimit = c.settingsMb;
            ASSERT_TRUE(CopyGlobalSettingInfo(&record));
        }
        std::unique_ptr<CClassifyInfo> info;
        if (c.sectionMb) {
            ASSERT_TRUE(SetSectionValue(nullptr, "ExtractFileSizeLimit", c.sectionMb, &overrides));
            info.reset(new CClassifyInfo(nullptr, 0, nullptr, createScanSection(&overrides)));
        }
        // Drops the lock calls made so far, leaving only those of the wrapper's lifetime for the
        // comparison below.
        qxtest_TakeHostLockCalls();
        int64_t handle;
        {
            CZqapiWrapper wrapper(_processSpamFileCallback, nullptr, _postExtractSpamFileCallback, nullptr, c.keep,
                                  info.get());
            ASSERT_EQ(wrapper.m_bInitialized, 1);
            // Saved outside the scope, because the log is searched for this handle after the
            // wrapper is gone.
            handle = wrapper.m_hEngine;
            EXPECT_EQ(wrapper.m_pZqapi->nRefCount, 1);
            // One handle belongs to the global engine and one to the wrapper. After the scope the
            // count is back to 1.
            EXPECT_EQ(count("zqstub_LiveHandles"), 2);
        }
        // The handle is opened and quit under mutex 1 of group 0, and so are
        // the reference count changes.
        const std::vector<HostLockCall> locks = {{0, 1, 0}, {0, 1, 1}, {0, 1, 0}, {0, 1, 1},
                                                 {0, 1, 0}, {0, 1, 1}, {0, 1, 0}, {0, 1, 1}};
        // The eight entries are four pairs: one each for opening and quitting the handle, and one
        // for each of the two count changes.
        EXPECT_EQ(qxtest_TakeHostLockCalls(), locks);
        info.reset();
        // Runs in every pass, so a copy made for one case does not supply a limit to the next.
        FreeGlobalSettingInfo();
        std::vector<std::string> want = {
            "ZQSetTempPath(H," + temp + ") = 0", h("ZQSetExtractArchiveFlag", 1), h("ZQSetProcessAllFileInArcFlag", 1),
            h("ZQSetCountFileFlag", 1), h("ZQSetDecompressLayer", 1)};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        want.push_back("ZQSetProcessFileCallBackFunc(H,set) = 0");
        want.push_back("ZQSetPostExtractArchFunc(H,set) = 0");
        want.push_back("ZQQuit(H) = 0");
        // Puts the real handle in place of H: with handle 5, "ZQQuit(H) = 0" becomes "ZQQuit(5) =
        // 0". Each expected line must contain "(H", or find() returns npos and replace() throws.
        for (std::string& w : want)
            w.replace(w.find("(H"), 2, "(" + std::to_string(handle));
        EXPECT_EQ(qxtest_ZqapiCallsOn(qxtest_ZqapiLog(library), handle), want);
        EXPECT_EQ(count("zqstub_LiveHandles"), 1);
    }
}

TEST_F(SpamPackage, WrapperThatCannotStartHoldsNothing)
{
    DynamicZqapi* z = AcquireGlobalZqapi();
    ASSERT_NE(z, nullptr);
    // Released at once, so that z serves only to read the reference count. It stays usable until
    // the global engine is released near the end of this test.
    ReleaseDynamicZqapi(z);
    const std::string archive = base + "/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"one", "1"}}));
    // The first entry fails before the wrapper has a handle, the second after it got one, so the
    // second pass shows that an opened handle is quit again.
    for (const char* entry : {"ZQInit", "ZQSetCountFileFlag"}) {
        SCOPED_TRACE(entry);
        hold->Function<void (*)(const char*, int)>("zqstub_ForceResult")(entry, -3);
        {
            CZqapiWrapper wrapper(nullptr, nullptr, _postExtractSpamFileCallback, nullptr, 1, nullptr);
            EXPECT_EQ(wrapper.m_bInitialized, 0);
            EXPECT_EQ(wrapper.m_pZqapi, nullptr);
            EXPECT_EQ(wrapper.ApplyZqapiDefaults(), -1);
            // Calling this on a wrapper that did not start must do nothing; the empty folder check
            // after the loop would show unpacked files.
            wrapper.processFile("a", archive.c_str(), nullptr);
        }
        hold->Function<void (*)(const char*, int)>("zqstub_ForceResult")(nullptr, 0);
        // No handle outlives the failed start, and the engine is not held.
        EXPECT_EQ(count("zqstub_LiveHandles"), 1);
        EXPECT_EQ(z->nRefCount, 0);
    }
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());

    ReleaseGlobalZqapi();
    // With no engine at all the wrapper ends in the same state as after a failed start. z must not
    // be used from here on.
    CZqapiWrapper none(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(none.m_bInitialized, 0);
    EXPECT_EQ(none.ApplyZqapiDefaults(), -1);
    none.processFile("a", archive.c_str(), nullptr);
}

}  // namespace
