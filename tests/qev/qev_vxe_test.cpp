/*
 * Tests how the external validator library is found, loaded, used and unloaded, with stub
 * libraries that record their calls. A load fills a holder record, verdicts then come from the
 * library, and the unload clears the holder; with no library loaded, values are accepted. The path
 * comes from the caller, from ORVENTA_HOME, from the executable's folder or from the place of the
 * data file. The fixture therefore clears that variable for each test, restores it afterwards and
 * unloads what is left. The last tests follow the loader's messages through the log hook.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "api/QevLogHook.h"
#include "platform/qxdebug/qxDebug.h"
#include "qev/src/qevEntityValidation.h"
#include "qev/src/qevVxeLoader.h"
#include "support/qx_tool.h"
#include "support/standins.h"

#ifndef QX_QEV_VXE_STANDIN_DIR
#  error "the validator library stand-in folder is not known"
#endif

namespace {

namespace fs = std::filesystem;

const char* const kGoodIban = "GB82WEST12345698765432";
// Differs from the good one in the last digit only, so its verdict shows whether a library is
// answering: 0 from the stub, 1 when none is loaded.
const char* const kBadIban = "GB82WEST12345698765433";

// The second library lacks the configuration entry point, which the loader insists on.
std::string StandIn(bool complete = true)
{
    return std::string(QX_QEV_VXE_STANDIN_DIR) + (complete ? "/libqev_vxe_dll.so" : "/libqev_vxe_dll_nocfg.so");
}

// The stand-in copied into place under the library's name.
std::string Place(const std::string& folder, bool complete = true)
{
    fs::create_directories(folder);
    const std::string target = folder + "/libqev_vxe_dll.so";
    fs::copy_file(StandIn(complete), target, fs::copy_options::overwrite_existing);
    return target;
}

// Calls the loader's own entry directly, without the full-width conversion that
// validateEntityValue does first.
int Validate(uint32_t id, const char* value)
{
    return validateExternalEntityValue(id, value, static_cast<uint32_t>(std::strlen(value)));
}

std::string StubLog(const std::string& library)
{
    // Attaches to the library to read its log. The log lives in the library's memory, so after an
    // unload it survives only if another hold kept the library in place.
    QxTestHold hold(library);
    std::string log;
    if (auto get = hold.Function<void (*)(std::string*)>("vxestub_GetLog"))
        get(&log);
    return log;
}

class QevVxe : public testing::Test {
protected:
    void SetUp() override
    {
        scratch = qxtest_ScratchDir("qev_vxe");
        const char* home = std::getenv("ORVENTA_HOME");
        hadHome = home != nullptr;
        // Copied before unsetenv, because the pointer from getenv may not outlive the change.
        if (home)
            savedHome = home;
        unsetenv("ORVENTA_HOME");
    }
    void TearDown() override
    {
        // The holder is null here after tests that unloaded it themselves or whose load failed, so
        // the call has to accept that.
        unloadExternalEntityValidator(&holder);
        cleanupEntityValidation();
        if (hadHome)
            setenv("ORVENTA_HOME", savedHome.c_str(), 1);
        else
            unsetenv("ORVENTA_HOME");
    }

    std::string scratch;
    QevVxeLibrary* holder = nullptr;
    // Tells a variable that was not set from one that was set to an empty text.
    bool hadHome = false;
    std::string savedHome;
};

TEST_F(QevVxe, OrventaHomeChoosesItsDllFolder)
{
    const std::string library = Place(scratch + "/dll");
    // With or without the trailing slash the folder must come out the same, with a single
    // separator before dll.
    for (const std::string& home : {scratch, scratch + "/"}) {
        setenv("ORVENTA_HOME", home.c_str(), 1);
        char dir[260];
        ASSERT_EQ(get_vxe_dll_dir(dir, sizeof dir), 0);
        EXPECT_EQ(std::string(dir), scratch + "/dll/");
        // A null path makes the loader work out the folder itself.
        ASSERT_EQ(loadExternalEntityValidator(&holder, nullptr), 0) << home;
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(qxtest_IsLoaded(library));
        EXPECT_EQ(Validate(200, kGoodIban), 1);
        EXPECT_EQ(Validate(200, kBadIban), 0);
        EXPECT_EQ(Validate(201, "4006381333931"), 1);
        EXPECT_EQ(Validate(999, "x"), 0);  // the stand-in's answer, not the loader's
        // Loading again keeps what is loaded.
        EXPECT_EQ(loadExternalEntityValidator(&holder, nullptr), 0);
        unloadExternalEntityValidator(&holder);
        EXPECT_EQ(holder, nullptr);
        EXPECT_FALSE(qxtest_IsLoaded(library));
        EXPECT_EQ(Validate(200, kBadIban), 1);
    }
}

TEST_F(QevVxe, WithoutOrventaHomeTheExecutablesFolder)
{
    char dir[260];
    ASSERT_EQ(get_vxe_dll_dir(dir, sizeof dir), 0);
    // The empty last part adds the trailing separator. No dll subfolder is added in this case.
    EXPECT_EQ(fs::path(dir), fs::canonical("/proc/self/exe").parent_path() / "");
}

TEST_F(QevVxe, DirectoryRefusals)
{
    char dir[16];
    // Unusable buffer arguments give -3, an unusable home folder gives -1.
    EXPECT_EQ(get_vxe_dll_dir(nullptr, 16), -3);
    EXPECT_EQ(get_vxe_dll_dir(dir, 2), -3);
    setenv("ORVENTA_HOME", "", 1);
    EXPECT_EQ(get_vxe_dll_dir(dir, sizeof dir), -1);
    setenv("ORVENTA_HOME", "/123456789", 1);  // 10 + "/dll/" and NUL need 16
    EXPECT_EQ(get_vxe_dll_dir(dir, sizeof dir), -1);
    // 9 characters, 5 for /dll/ and the NUL make 15 bytes, which is accepted.
    setenv("ORVENTA_HOME", "/12345678", 1);
    EXPECT_EQ(get_vxe_dll_dir(dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/12345678/dll/");
    setenv("ORVENTA_HOME", std::string(300, 'a').c_str(), 1);
    EXPECT_EQ(loadExternalEntityValidator(&holder, nullptr), -1);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(QevVxe, MissingFileLeavesAnEmptyRecordUntilUnloaded)
{
    const std::string folder = scratch + "/later";
    // The name is given in its Windows form; the loader turns it into libqev_vxe_dll.so in the
    // same folder.
    const std::string path = folder + "/qev_vxe_dll.dll";
    ASSERT_EQ(loadExternalEntityValidator(&holder, path.c_str()), 0);
    EXPECT_NE(holder, nullptr);
    EXPECT_EQ(Validate(200, kBadIban), 1);
    const std::string library = Place(folder);
    // The empty record counts as loaded, so the file that has appeared since is not looked at
    // until after an unload.
    EXPECT_EQ(loadExternalEntityValidator(&holder, path.c_str()), 0);
    EXPECT_FALSE(qxtest_IsLoaded(library));
    unloadExternalEntityValidator(&holder);
    ASSERT_EQ(loadExternalEntityValidator(&holder, path.c_str()), 0);
    EXPECT_TRUE(qxtest_IsLoaded(library));
    EXPECT_EQ(Validate(200, kBadIban), 0);
}

TEST_F(QevVxe, LibraryWithoutConfigEntryIsUnloaded)
{
    const std::string library = Place(scratch, false);
    const std::string path = scratch + "/qev_vxe_dll.dll";
    // Unlike a missing file, a library that lacks an entry point is an error: it is unloaded again
    // and no record stays behind.
    EXPECT_EQ(loadExternalEntityValidator(&holder, path.c_str()), -1);
    EXPECT_EQ(holder, nullptr);
    EXPECT_FALSE(qxtest_IsLoaded(library));
    EXPECT_EQ(Validate(200, kBadIban), 1);
}

TEST_F(QevVxe, LoadFailureFreesTheRecord)
{
    // The file exists but cannot be loaded, so this is the failing path and not the empty record
    // of a missing file.
    qxtest_WriteFile(scratch + "/libqev_vxe_dll.so", "not a library");
    EXPECT_EQ(loadExternalEntityValidator(&holder, (scratch + "/qev_vxe_dll.dll").c_str()), -1);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(Validate(200, kBadIban), 1);
}

TEST_F(QevVxe, UnloadFreesTheLibrarysResources)
{
    const std::string library = Place(scratch);
    QxTestHold hold(library);  // keeps its state across the unload
    ASSERT_EQ(loadExternalEntityValidator(&holder, (scratch + "/qev_vxe_dll.dll").c_str()), 0);
    setExternalEntityConfigPath("/cfg/");
    EXPECT_EQ(Validate(200, kGoodIban), 1);
    unloadExternalEntityValidator(&holder);
    // After the unload this call must go nowhere; the log below shows only the first path.
    setExternalEntityConfigPath("/ignored/");
    auto freeCount = hold.Function<int (*)()>("vxestub_FreeCount");
    ASSERT_NE(freeCount, nullptr);
    EXPECT_EQ(freeCount(), 1);
    EXPECT_EQ(StubLog(library), std::string("set_cfg_path(/cfg/)\nvalue(200, ") + kGoodIban + ") = 1\nfree_res()\n");
}

void WriteDataFiles(const std::string& folder)
{
    qxtest_WriteFile(folder + "/etyv", "SSN-GROUP-TOTAL=1\n1\t2\nPHONE-NUMBER-AREA-CODE-TOTAL=1\n201\tNJ\n");
    qxtest_WriteFile(folder + "/spanish-name.txt", "FIRST-NAME-TOTAL=1\njuan\nLAST-NAME-TOTAL=1\ncruz\n");
}

// Follows the whole road from the data file: its folder supplies the library, is handed to it as
// configuration path, and validateEntityValue passes ids such as 200 on to it.
TEST_F(QevVxe, DataFileRoadLoadsTheLibraryBesideIt)
{
    WriteDataFiles(scratch);
    const std::string library = Place(scratch);
    QxTestHold hold(library);
    ASSERT_EQ(initializeEntityValidation((scratch + "/etyv").c_str()), 0);
    EXPECT_EQ(std::string(qevDataDirectory()), scratch + "/");
    auto config = hold.Function<void (*)(std::string*)>("vxestub_GetConfigPath");
    ASSERT_NE(config, nullptr);
    std::string received;
    config(&received);
    EXPECT_EQ(received, scratch + "/");
    const std::string iban = kGoodIban;
    EXPECT_EQ(validateEntityValue(200, reinterpret_cast<const uint8_t*>(iban.data()), iban.size()), 1);
    // Full-width digits reach the library converted.
    const std::string fullWidth = "\xEF\xBC\x94\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x96\xEF\xBC\x93\xEF\xBC\x98\xEF\xBC\x91"
                                  "333931";
    EXPECT_EQ(validateEntityValue(201, reinterpret_cast<const uint8_t*>(fullWidth.data()), fullWidth.size()), 1);
    // The hold still keeps the library in memory, but the validator has let go of it, so the next
    // value is accepted without asking it.
    EXPECT_EQ(cleanupEntityValidation(), 0);
    EXPECT_EQ(validateEntityValue(200, reinterpret_cast<const uint8_t*>("x"), 1), 1);
}

TEST_F(QevVxe, DataFileRoadWithIncompleteLibraryFails)
{
    WriteDataFiles(scratch);
    const std::string library = Place(scratch, false);
    // An unusable library makes the whole start fail, even though the data files themselves are
    // fine.
    EXPECT_EQ(initializeEntityValidation((scratch + "/etyv").c_str()), -1);
    EXPECT_FALSE(qxtest_IsLoaded(library));
    EXPECT_EQ(validateEntityValue(200, reinterpret_cast<const uint8_t*>("x"), 1), 1);
}

// Loads the library with debug output captured and returns the lines. They are taken before the
// unload, so its messages are not among them, and the unload lets the next call load afresh.
std::vector<QxDebugLine> LoadWithCapture(const std::string& path)
{
    QevVxeLibrary* holder = nullptr;
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(loadExternalEntityValidator(&holder, path.c_str()), 0);
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    unloadExternalEntityValidator(&holder);
    return lines;
}

TEST_F(QevVxe, ResolvedPathReachesTheLibrarysLogOnlyWhileTheHookIsInstalled)
{
    const std::string library = Place(scratch);
    const std::string path = scratch + "/qev_vxe_dll.dll";
    qx_InstallQevLogHook();
    std::vector<QxDebugLine> lines = LoadWithCapture(path);
    qx_ClearQevLogHook();
    bool found = false;
    for (const QxDebugLine& line : lines) {
        if (line.level == 60 && line.text.find("vxe library path (" + library + ")") != std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found);
    // The same load with debug output on again, but without the hook: nothing may arrive.
    EXPECT_TRUE(LoadWithCapture(path).empty());
}

TEST_F(QevVxe, ForwarderMapsTheLevels)
{
    qx_InstallQevLogHook();
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    // A missing library: an Info line at the error level.
    ASSERT_EQ(loadExternalEntityValidator(&holder, (scratch + "/none.dll").c_str()), 0);
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    // Capture and hook are switched off before the checks on the lines, so a failed check does not
    // leave them on for later tests.
    qx_ClearQevLogHook();
    // The first line is the resolved path at level 60, the second the missing file at level 20.
    // The holder keeps its empty record, which TearDown frees.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 60);
    EXPECT_EQ(lines[1].level, 20);
    EXPECT_NE(lines[1].text.find("Info [qev_vxe] - (qevVxeLoader.cpp:"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[1].text.find("qev_vxe_dll not exist. (" + scratch + "/libnone.so)"), std::string::npos)
        << lines[1].text;
}

}  // namespace
