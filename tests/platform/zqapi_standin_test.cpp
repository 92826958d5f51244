/*
 * Exercises the ZQ functions of a library that is loaded at run time and unpacks archives. Each
 * test builds an input under a scratch folder, opens it, hands the resulting handle to the
 * processing call and compares the return code with what two callbacks recorded in a shared Seen.
 * The first callback notes stages and their status, the second notes each unpacked member while
 * its file is still on disk. Either can stop the run by returning a negative code. The library's
 * own counters then show whether handles, resources or files were left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/zqapi/zqapi.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

// What the callbacks saw of one processing call.
struct Seen {
    std::vector<std::pair<int, int>> stages;  // (stage, status)
    struct Member {
        std::string path, name, bytes;
        unsigned mode;
    };
    std::vector<Member> members;
    // The -1 defaults match no stage and no member index, so neither callback interferes unless a
    // test sets these.
    int stopAtStage = -1;    // the process-file callback answers -7 there
    int stopAtMember = -1;   // the post-extract callback answers -5 there
    bool rewriteFirst = false;  // the callback points the record elsewhere
};

// The stage callback finds its record through this pointer, while the member callback gets the
// same record as its parameter. It is valid only between SetUp and TearDown.
Seen* g_seen = nullptr;

int onStage(int64_t, ZQPFCB* block, int stage, int*)
{
    // The entry is recorded before the stop is decided, so a stage that ends the run still appears
    // in the list.
    g_seen->stages.emplace_back(stage, block->pfcb_status);
    return stage == g_seen->stopAtStage ? -7 : 0;
}

int onMember(int64_t, RESOURCE* member, void* parameter)
{
    auto* seen = static_cast<Seen*>(parameter);
    // Zeroed first, so a failed stat records mode 0 and the comparison with 0600 fails instead of
    // reading garbage.
    struct stat st {};
    stat(member->pszFirst, &st);
    // The content is copied here because, without the keep flag, the file is gone once the
    // processing call returns.
    seen->members.push_back({member->pszFirst, member->pszSecond, qxtest_ReadFile(member->pszFirst), st.st_mode & 07777u});
    // Static because the pointer stored in the record must outlive this callback; a local array
    // would dangle when the caller looks at the record again.
    static char elsewhere[] = "/nonexistent/zq-elsewhere.tmp";
    if (seen->rewriteFirst)
        member->pszFirst = elsewhere;
    // The member was just appended, so size minus one is its index: stopAtMember 0 refuses the
    // first member, which is already counted by then.
    return static_cast<int>(seen->members.size()) - 1 == seen->stopAtMember ? -5 : 0;
}

// Gives every test a fresh handle with a temporary folder and both callbacks installed. The keep
// flag is left alone, so a test that wants files to survive must set it itself.
class ZqStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running test's name is part of the folder, which keeps the files of different tests
        // apart.
        base = qxtest_ScratchDir(std::string("zq-standin-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        temp = base + "/temp";
        fs::create_directories(temp);
        fs::create_directories(base + "/in");
        ASSERT_TRUE(init && quit && setTemp && setKeep && open && close && process && setStage && setPost);
        ASSERT_EQ(init(nullptr, 0, 0, &handle), 0);
        ASSERT_EQ(setTemp(handle, temp.c_str()), 0);
        ASSERT_EQ(setStage(handle, onStage), 0);
        ASSERT_EQ(setPost(handle, onMember), 0);
        g_seen = &seen;
    }
    void TearDown() override
    {
        EXPECT_EQ(quit(handle), 0);
        // The handle must be closed before these counts. A test that opens further handles or
        // resources has to release them itself, or it fails here.
        EXPECT_EQ(count("zqstub_LiveHandles"), 0);
        EXPECT_EQ(count("zqstub_LiveResources"), 0);
        g_seen = nullptr;
    }

    int count(const char* name) const { return hold.Function<int (*)()>(name)(); }

    // ZQProcessFile on the file as the wrapper hands it over.
    int Process(const std::string& path)
    {
        int64_t inner = 0;
        // No test expects -100, so a failed open shows up as a wrong result rather than passing
        // for a processing code.
        if (open(path.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner) != 0)
            return -100;
        // The path sits in the second string here, behind a plain label. In the records that reach
        // onMember the first string is the path on disk and the second the name inside the
        // archive.
        RESOURCE resource{const_cast<char*>("entity"), const_cast<char*>(path.c_str()), inner, ZQ_RESOURCE_FILE};
        int result = process(handle, &resource, 0, &seen);
        EXPECT_EQ(close(inner), 0);
        return result;
    }

    // Files below base other than the inputs and the temporary folder.
    std::vector<std::string> Strays() const
    {
        std::vector<std::string> strays;
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            std::string p = e.path().string();
            // Comparing with rfind at position 0 is a prefix test. The added slash keeps a sibling
            // such as "temp2" from counting as part of "temp".
            if (p != temp && p.rfind(temp + "/", 0) != 0 && p != base + "/in" && p.rfind(base + "/in/", 0) != 0)
                strays.push_back(p);
        }
        return strays;
    }

    // Must stay the first member: the function pointers below are initialised from it in
    // declaration order, and it is destroyed after them.
    QxTestHold hold{qxtest_ZqapiLibrary()};
    PFN_ZQInit init = hold.Function<PFN_ZQInit>("ZQInit");
    PFN_ZQQuit quit = hold.Function<PFN_ZQQuit>("ZQQuit");
    PFN_ZQSetPath setTemp = hold.Function<PFN_ZQSetPath>("ZQSetTempPath");
    PFN_ZQSetValue setKeep = hold.Function<PFN_ZQSetValue>("ZQSetKeepDecompressFileFlag");
    PFN_ZQOpenResource open = hold.Function<PFN_ZQOpenResource>("ZQOpenResource");
    PFN_ZQCloseResource close = hold.Function<PFN_ZQCloseResource>("ZQCloseResource");
    PFN_ZQProcessFile process = hold.Function<PFN_ZQProcessFile>("ZQProcessFile");
    PFN_ZQSetProcessFileCallBackFunc setStage =
        hold.Function<PFN_ZQSetProcessFileCallBackFunc>("ZQSetProcessFileCallBackFunc");
    PFN_ZQSetPostExtractArchFunc setPost = hold.Function<PFN_ZQSetPostExtractArchFunc>("ZQSetPostExtractArchFunc");
    std::string base, temp;
    int64_t handle = 0;
    Seen seen;
};

// Names that climb out of the folder or start at the root, a folder entry that yields no member,
// and content with a zero byte, which needs the explicit length to survive.
const std::vector<QxTestMember> kEscaping = {
    {"../escape.ini", "up"}, {"folder/", ""}, {"/abs.ini", "root"}, {"folder/plain.txt", std::string("a\0b", 3)}};

TEST_F(ZqStandIn, RegularMembersGoInArchiveOrderToGeneratedFiles)
{
    // The machine may already have this file, so the test compares before and after instead of
    // demanding that it is absent.
    const bool absExisted = fs::exists("/abs.ini");
    ASSERT_EQ(setKeep(handle, 1), 0);
    for (const char* kind : {"zip", "tar"}) {
        SCOPED_TRACE(kind);
        seen.members.clear();
        seen.stages.clear();
        const std::string archive = base + "/in/a." + kind;
        ASSERT_TRUE(qxtest_MakeArchive(kind, archive, kEscaping));
        EXPECT_EQ(Process(archive), 0);

        // Three members still give three stages: the stages belong to the whole call, not to each
        // member.
        std::vector<std::pair<int, int>> stages = {{0, 0}, {1, 0}, {2, 0}};
        EXPECT_EQ(seen.stages, stages);
        ASSERT_EQ(seen.members.size(), 3u);
        const std::pair<const char*, std::string> want[] = {
            {"../escape.ini", "up"}, {"/abs.ini", "root"}, {"folder/plain.txt", std::string("a\0b", 3)}};
        for (size_t i = 0; i < 3; ++i) {
            const Seen::Member& m = seen.members[i];
            EXPECT_EQ(m.name, want[i].first);
            EXPECT_EQ(m.bytes, want[i].second);
            EXPECT_EQ(m.mode, 0600u);
            fs::path p(m.path);
            // The archive's own folders must not influence where a file lands, even for
            // "folder/plain.txt".
            EXPECT_EQ(p.parent_path().string(), temp);
            std::string file = p.filename().string();
            // Three characters of prefix, six generated ones and four of suffix make 13, so the
            // suffix starts at position 9.
            EXPECT_TRUE(file.size() == 13 && file.rfind("zq-", 0) == 0 && file.substr(9) == ".tmp") << file;
        }
        // Keep 1: the files stay for the caller, and only inside the temporary folder.
        EXPECT_EQ(qxtest_FolderEntries(temp).size(), 3u);
        EXPECT_EQ(count("zqstub_LiveFiles"), 3);
        EXPECT_EQ(Strays(), std::vector<std::string>());
        EXPECT_EQ(fs::exists("/abs.ini"), absExisted);
        for (const Seen::Member& m : seen.members)
            fs::remove(m.path);
        // The count drops to zero although the test removed the files itself, without a library
        // call. The next archive kind therefore starts from an empty folder.
        EXPECT_EQ(count("zqstub_LiveFiles"), 0);
    }
}

TEST_F(ZqStandIn, WithoutKeepEachFileGoesAfterItsCallback)
{
    const std::string archive = base + "/in/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"one", "1"}, {"two", "22"}}));
    seen.rewriteFirst = true;  // the stand-in removes by the path it made
    EXPECT_EQ(Process(archive), 0);
    ASSERT_EQ(seen.members.size(), 2u);
    EXPECT_EQ(seen.members[0].bytes, "1");
    EXPECT_EQ(seen.members[1].bytes, "22");
    EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    EXPECT_EQ(count("zqstub_LiveFiles"), 0);
}

TEST_F(ZqStandIn, StagesReportDamageAndStops)
{
    const std::string good = base + "/in/good.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", good, {{"one", std::string(4000, 'x')}, {"two", "22"}}));
    const std::string whole = qxtest_ReadFile(good);
    const std::string cut = base + "/in/cut.zip";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // library opens the file.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 200);
    const std::string text = base + "/in/text.txt";
    std::ofstream(text) << "no archive here\n";
    // A gzip header over data that does not inflate.
    const std::string badGzip = base + "/in/bad.gz";
    // The length is given because the header holds zero bytes; as a plain C string it would end
    // after three bytes.
    std::ofstream(badGzip, std::ios::binary) << std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff", 14);

    using Stages = std::vector<std::pair<int, int>>;
    // One row per run: the two stop positions go in, the return code, the stage list and the
    // number of recorded members come out. The stop by the first member expects a count of 1,
    // since that member is recorded before it is refused.
    const struct Case {
        const char* name;
        std::string path;
        int stopAtStage, stopAtMember;
        int result;
        Stages stages;
        size_t members;
    } cases[] = {
        {"whole", good, -1, -1, 0, {{0, 0}, {1, 0}, {2, 0}}, 2},
        // Damage found in a member is reported at stage 1, the only stage
        // whose status the library acts on, and ends the processing.
        {"cut inside the first member", cut, -1, -1, -82, {{0, 0}, {1, 0}, {1, -82}}, 0},
        {"damaged at the start", badGzip, -1, -1, -82, {{0, 0}, {1, -82}}, 0},
        {"no archive", text, -1, -1, 0, {{0, 0}, {1, 0}, {2, 0}}, 0},
        {"stopped at stage 0", good, 0, -1, -7, {{0, 0}}, 0},
        {"stopped at stage 1", good, 1, -1, -7, {{0, 0}, {1, 0}}, 0},
        {"stopped by the first member", good, -1, 0, -5, {{0, 0}, {1, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.stages.clear();
        seen.members.clear();
        // Both stops are written for every row, so a stop from an earlier row cannot carry over.
        seen.stopAtStage = c.stopAtStage;
        seen.stopAtMember = c.stopAtMember;
        EXPECT_EQ(Process(c.path), c.result);
        EXPECT_EQ(seen.stages, c.stages);
        EXPECT_EQ(seen.members.size(), c.members);
        // Partial members are removed, and Keep 0 removes the rest.
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
    }
}

TEST_F(ZqStandIn, RefusedCalls)
{
    const std::string file = base + "/in/f";
    std::ofstream(file) << "x";
    int64_t inner = 0;
    EXPECT_EQ(open((base + "/in/missing").c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), -1);
    EXPECT_EQ(open(base.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), -1);  // a folder
    // Memory blocks are served now; a null block with a size is not.
    ASSERT_EQ(open("abc", ZQ_RESOURCE_MEMORY, 0, 0, 3, &inner), 0);
    EXPECT_EQ(close(inner), 0);
    EXPECT_EQ(open(nullptr, ZQ_RESOURCE_MEMORY, 0, 0, 3, &inner), -1);
    EXPECT_EQ(open("abc", 7, 0, 0, 3, &inner), -1);  // no such kind
    EXPECT_EQ(close(12345), -1);

    ASSERT_EQ(open(file.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), 0);
    // A valid record to start from: the calls below each spoil one thing, so a refusal can be
    // traced to that one argument.
    RESOURCE resource{const_cast<char*>("e"), const_cast<char*>(file.c_str()), inner, ZQ_RESOURCE_FILE};
    EXPECT_EQ(process(handle + 1000, &resource, 0, nullptr), -1);
    RESOURCE unknown = resource;
    unknown.hInner = inner + 1000;
    EXPECT_EQ(process(handle, &unknown, 0, nullptr), -1);
    EXPECT_EQ(process(handle, nullptr, 0, nullptr), -1);
    // A handle without a temporary folder unpacks nothing.
    int64_t bare = 0;
    // This handle must be closed again below, because TearDown expects no live handles.
    ASSERT_EQ(init(nullptr, 0, 0, &bare), 0);
    EXPECT_EQ(process(bare, &resource, 0, nullptr), -1);
    EXPECT_EQ(quit(bare), 0);
    EXPECT_EQ(close(inner), 0);
    // Only the fixture's handle has the stage callback, so this shows that the calls made with it
    // were refused before stage 0.
    EXPECT_TRUE(seen.stages.empty());
}

}  // namespace
