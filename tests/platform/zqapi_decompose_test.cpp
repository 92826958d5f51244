#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/zqapi/zqapi.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
    std::vector<std::pair<int, std::string>> statuses;  // stage-1 statuses other than 0
    std::vector<std::pair<std::string, std::string>> members;  // name, bytes
};

int OnStage(int64_t, ZQPFCB* block, int stage, int*)
{
    auto* seen = static_cast<Seen*>(block->pParameter);
    if (stage == 1 && block->pfcb_status != 0)
        seen->statuses.emplace_back(block->pfcb_status, block->pszName ? block->pszName : "(null)");
    return 0;
}

int OnMember(int64_t, RESOURCE* member, void* parameter)
{
    static_cast<Seen*>(parameter)->members.emplace_back(member->pszSecond, qxtest_ReadFile(member->pszFirst));
    return 0;
}

// One entry of `7z l -slt`.
struct Listed {
    std::string path;
    std::string size;
    bool encrypted = false;
    bool folder = false;
};

std::vector<Listed> List(const std::string& archive)
{
    std::istringstream out(qxtest_Run("7z l -slt " + qxtest_Quote(archive)));
    std::vector<Listed> listed;
    bool entries = false;
    for (std::string line; std::getline(out, line);) {
        // A stream 7z derives no name for has an entry without a path.
        if (line.rfind("----------", 0) == 0) {
            entries = true;
            listed.push_back({"", "", false, false});
        } else if (entries && line.rfind("Path = ", 0) == 0) {
            if (listed.back().path.empty() && listed.back().size.empty())
                listed.back().path = line.substr(7);
            else
                listed.push_back({line.substr(7), "", false, false});
        } else if (entries && !listed.empty()) {
            if (line.rfind("Size = ", 0) == 0)
                listed.back().size = line.substr(7);
            else if (line == "Encrypted = +")
                listed.back().encrypted = true;
            else if (line == "Folder = +")
                listed.back().folder = true;
        }
    }
    return listed;
}

class ZqDecompose : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"python3", "7z", "cpio", "ar", "gcab", "gzip", "bzip2", "xz", "zip", "file"})
            if (!qxtest_HaveTool(tool))
                GTEST_SKIP() << tool << " missing";
        base = qxtest_ScratchDir(std::string("zq-decompose-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        temp = base + "/temp";
        fs::create_directories(temp);
        fs::create_directories(base + "/in");
        ASSERT_EQ(init(nullptr, 0, 0, &handle), 0);
        ASSERT_EQ(hold.Function<PFN_ZQSetPath>("ZQSetTempPath")(handle, temp.c_str()), 0);
        ASSERT_EQ(hold.Function<PFN_ZQSetProcessFileCallBackFunc>("ZQSetProcessFileCallBackFunc")(handle, OnStage), 0);
        ASSERT_EQ(hold.Function<PFN_ZQSetPostExtractArchFunc>("ZQSetPostExtractArchFunc")(handle, OnMember), 0);
    }
    void TearDown() override
    {
        if (!handle)
            return;
        EXPECT_EQ(hold.Function<PFN_ZQQuit>("ZQQuit")(handle), 0);
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveResources")(), 0);
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveTempFiles")(), 0);
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
        fs::remove_all(base);
    }

    Seen Process(const std::string& path)
    {
        Seen seen;
        int64_t inner = 0;
        EXPECT_EQ(open(path.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), 0);
        RESOURCE resource{const_cast<char*>("entity"), const_cast<char*>(path.c_str()), inner, ZQ_RESOURCE_FILE};
        hold.Function<PFN_ZQProcessFile>("ZQProcessFile")(handle, &resource, 0, &seen);
        EXPECT_EQ(hold.Function<PFN_ZQCloseResource>("ZQCloseResource")(inner), 0);
        return seen;
    }

    QxTestHold hold{qxtest_ZqapiLibrary()};
    PFN_ZQInit init = hold.Function<PFN_ZQInit>("ZQInit");
    PFN_ZQOpenResource open = hold.Function<PFN_ZQOpenResource>("ZQOpenResource");
    std::string base, temp;
    int64_t handle = 0;
};

const std::vector<QxTestMember> kMembers = {
    {"a.txt", "alpha\n"}, {"sub/b.bin", std::string("\x00\x01\x02zz", 5)}, {"c.txt", std::string(50000, 'c')}};

// Members as 7z lists them, in its order, with its bytes; a stream without
// a stored name is "NONAMEFL".
TEST_F(ZqDecompose, MembersAsSevenZipListsThem)
{
    struct Case {
        const char* kind;
        bool single;
        bool named;  // a single stream that stores its name
    } cases[] = {{"7z", false, true}, {"cpio", false, true}, {"ar", false, true}, {"cab", false, true},
                 {"gz", true, true}, {"gz-n", true, false}, {"bz2", true, false}, {"xz", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string archive = base + "/in/a." + c.kind;
        std::vector<QxTestMember> members = kMembers;
        if (std::string(c.kind) == "ar")
            members[1].first = "b.bin";  // ar keeps base names only
        if (c.single)
            members.resize(1);
        ASSERT_TRUE(qxtest_MakeArchive(c.kind, archive, members));
        const Seen seen = Process(archive);
        EXPECT_TRUE(seen.statuses.empty());
        std::vector<Listed> listed = List(archive);
        std::vector<std::pair<std::string, std::string>> want;
        for (const Listed& l : listed) {
            if (l.folder)
                continue;
            std::string name = c.single && !c.named ? "NONAMEFL" : l.path;
            if (std::string(c.kind) == "cab")
                for (char& ch : name)
                    if (ch == '\\')
                        ch = '/';
            std::string bytes = qxtest_Run("7z x -so " + qxtest_Quote(archive) + (c.single ? "" : " " + qxtest_Quote(l.path)) + " 2>/dev/null");
            EXPECT_EQ(std::to_string(bytes.size()), l.size.empty() ? std::to_string(bytes.size()) : l.size);
            want.emplace_back(name, bytes);
        }
        ASSERT_EQ(seen.members.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(seen.members[i].first, want[i].first);
            EXPECT_TRUE(seen.members[i].second == want[i].second) << want[i].first;
        }
    }
}

TEST_F(ZqDecompose, EncipheredMembersAreNamedNotDelivered)
{
    struct Case {
        const char* kind;
        bool namesHidden;
    } cases[] = {{"7z-p", false}, {"zip-P", false}, {"7z-mhe", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string archive = base + "/in/" + c.kind + ".arc";
        ASSERT_TRUE(qxtest_MakeArchive(c.kind, archive, kMembers));
        const Seen seen = Process(archive);
        EXPECT_TRUE(seen.members.empty());
        std::vector<std::pair<int, std::string>> want;
        if (c.namesHidden) {
            want.emplace_back(-92, "(null)");
        } else {
            for (const Listed& l : List(archive))
                if (l.encrypted)
                    want.emplace_back(-92, l.path);
        }
        EXPECT_EQ(seen.statuses, want);
    }
}

// Each fixture's pair agrees with `file --mime-type` (which knows no cab
// made by gcab); unknown bytes get a pair that no type row has.
TEST_F(ZqDecompose, TypesAgreeWithFile)
{
    auto typeOf = [&](const std::string& path) {
        ZQDATATYPE block{};
        int r = hold.Function<PFN_ZQResourceDataType>("ZQResourceDataType")(handle, path.c_str(), 0, 0, 0, &block);
        return r < 0 ? std::to_string(r) : std::to_string(block.sType) + "/" + std::to_string(block.sSubType);
    };
    struct Case {
        const char* kind;
        const char* mime;
        const char* pair;
    } cases[] = {
        {"zip", "application/zip", "4003/0"},       {"tar", "application/x-tar", "20/0"},
        {"7z", "application/x-7z-compressed", "202/0"}, {"cpio", "application/x-cpio", "11/0"},
        {"ar", "application/x-archive", "14/0"},     {"cab", "application/octet-stream", "4030/0"},
        {"gz", "application/gzip", "2003/0"},        {"bz2", "application/x-bzip2", "121/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = base + "/in/t." + c.kind;
        ASSERT_TRUE(qxtest_MakeArchive(c.kind, path, {{"a.txt", "alpha\n"}}));
        std::string mime = qxtest_Run("file -b --mime-type " + qxtest_Quote(path));
        EXPECT_EQ(mime.substr(0, mime.find('\n')), c.mime);
        EXPECT_EQ(typeOf(path), c.pair);
    }
    const std::pair<std::string, const char*> files[] = {
        {"plain words\n", "18/0"}, {"<html><body>x</body></html>\n", "28/0"}, {"%PDF-1.4\n", "6015/0"},
        {"{\\rtf1 x}", "6008/0"}, {std::string("\x89PNG\r\n\x1a\n", 8), "34/0"},
        {std::string("\x01\x02\x03\x04\xff\xfe\x00\x07", 8), "9999/0"}, {"", "-2"},
        {"MZ not a portable executable\x01", "9999/0"},
    };
    int i = 0;
    for (const auto& [bytes, pair] : files) {
        const std::string path = base + "/in/f" + std::to_string(i++);
        qxtest_WriteFile(path, bytes);
        EXPECT_EQ(typeOf(path), pair) << i;
    }
}

}  // namespace
