/*
 * Builds scratch folders and ties their removal to the test run. A request creates a folder, then
 * files its holder under a lock in one of two lists, one for the running test and one for the
 * program. A GoogleTest listener, added on the first request, empties the matching list at each
 * end event, and destroying the holders deletes the folders.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

QxScratchDir::QxScratchDir(const std::string& name)
{
    const char* base = std::getenv("QX_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    // Name and process id alone make the path, so asking twice for one name in a process empties
    // the earlier folder.
    dir /= name + "-" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    path_ = dir.string();
}

QxScratchDir::~QxScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

QxRemovedFile::~QxRemovedFile()
{
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

namespace {

using Holders = std::vector<std::unique_ptr<QxScratchDir>>;

// Folders of the running test and folders made outside any test. A test may
// ask from several threads.
struct Owned {
    std::mutex lock;
    Holders test;
    Holders program;
};

Owned& owned()
{
    static Owned o;
    return o;
}

// Takes the holders out under the lock and lets them die outside it.
void release(Holders Owned::*which)
{
    Holders gone;
    {
        std::lock_guard<std::mutex> guard(owned().lock);
        gone.swap(owned().*which);
    }
}

class ScratchCleaner : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { release(&Owned::test); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { release(&Owned::program); }
};

}  // namespace

std::string qxtest_ScratchDir(const std::string& name)
{
    // The static initialiser runs once even with several threads asking, and GoogleTest takes
    // ownership of the appended listener.
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleaner);
        return true;
    }();
    (void)listening;
    auto holder = std::make_unique<QxScratchDir>(name);
    std::string path = holder->path();
    // GoogleTest gives null here outside a test, for example during suite set-up.
    const bool inTest = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
    std::lock_guard<std::mutex> guard(owned().lock);
    (inTest ? owned().test : owned().program).push_back(std::move(holder));
    return path;
}
