/*
 * Feeds archives, mail, OLE2 documents and PDFs to the zqapi library and compares what its
 * callbacks receive with what was packed or what tools such as 7z, python3 and tnef report. The
 * fixture opens a handle on a scratch folder and registers the callbacks. A test builds an input,
 * runs it through Process or Scan, and reads the Seen record the callbacks filled through their
 * void pointer. Embedded objects also need EnableObjects first. TearDown quits the handle, then
 * checks that nothing is left behind. The last test loads and unloads the library twice without
 * the fixture.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/zqapi/zqapi.h"
#include "support/ole2_writer.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

// One record per run, handed to the library as the callback parameter. The answers, stopAfter and
// preAnswer fields are set by the test beforehand and steer the callbacks; the other fields are
// filled by them. It must outlive the call it is passed to.
struct Seen {
    std::vector<std::pair<int, std::string>> statuses;  // stage-1 statuses other than 0
    std::vector<std::pair<std::string, std::string>> members;  // name, bytes
    std::vector<std::string> objects;  // "layer type/subtype name size" of embedded objects
    std::map<int, int> answers;  // layer -> the OLE-embed callback's answer (default 0)
    // With 1, the first object gets its normal answer and the second gets -1. A negative value
    // switches the stop off.
    int stopAfter = -1;  // objects answered before the callback answers -1
    int preExtracts = 0;
    int preAnswer = 0;  // the pre-extract callback's answer
};

// Counts the call before answering, so a refusal is counted too.
int OnPreExtract(int64_t, char*, char*, void* parameter)
{
    auto* seen = static_cast<Seen*>(parameter);
    ++seen->preExtracts;
    return seen->preAnswer;
}

// The record arrives inside the block here, not as an argument of its own. A status without a name
// is kept as "(null)", since building a std::string from a null pointer is undefined.
int OnStage(int64_t, ZQPFCB* block, int stage, int*)
{
    auto* seen = static_cast<Seen*>(block->pParameter);
    if (stage == 1 && block->pfcb_status != 0)
        seen->statuses.emplace_back(block->pfcb_status, block->pszName ? block->pszName : "(null)");
    return 0;
}

// Copies the member's bytes out of its file during the callback, so the tests do not depend on
// that file once the callback has returned.
int OnMember(int64_t, RESOURCE* member, void* parameter)
{
    static_cast<Seen*>(parameter)->members.emplace_back(member->pszSecond, qxtest_ReadFile(member->pszFirst));
    return 0;
}

int OnObject(int64_t, ZQ_OEI* object, void* parameter)
{
    auto* seen = static_cast<Seen*>(parameter);
    // Gives a line such as "1 18/0 ObjectPool\_1\report.txt 12". An object without a resource has
    // no name or size and ends after the pair, as in "1 1/0".
    std::string line = std::to_string(object->nLayer) + " " + std::to_string(object->usType) + "/" +
                       std::to_string(object->usSubType);
    if (object->pResource)
        line += std::string(" ") + object->pResource->pszSecond + " " +
                std::to_string(qxtest_ReadFile(object->pResource->pszFirst).size());
    // The line is stored before the stop is decided, so the object that gets -1 is still in the
    // list: stopAfter 1 leaves two lines.
    seen->objects.push_back(line);
    if (seen->stopAfter >= 0 && static_cast<int>(seen->objects.size()) > seen->stopAfter)
        return -1;
    auto a = seen->answers.find(object->nLayer);
    return a != seen->answers.end() ? a->second : 0;
}

// An "\001Ole10Native" stream packaging a file under a label.
std::string Ole10Native(const std::string& label, const std::string& bytes)
{
    // Copies the integer's bytes in host order, which gives the little-endian fields of the stream
    // on a little-endian machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // The terminating null is part of the string, so the length written in front of it counts it.
    std::string command = "C:\\Temp\\" + label + std::string(1, '\0');
    // The two literals with nulls in them are built with explicit lengths; built from the pointer
    // alone they would end at the first null.
    std::string body = std::string("\2\0", 2) + label + '\0' + "C:\\Users\\" + label + '\0' +
                       std::string("\0\0\3\0", 4) + u32(static_cast<uint32_t>(command.size())) + command +
                       u32(static_cast<uint32_t>(bytes.size())) + bytes;
    // The leading length counts the body without its own 4 bytes.
    return u32(static_cast<uint32_t>(body.size())) + body;
}

// One entry of `7z l -slt`.
struct Listed {
    std::string path;
    std::string size;
    bool encrypted = false;
    bool folder = false;
};

// Reads the tool's "Key = value" lines into entries. Lines before the dashes describe the archive
// itself, which has a Path of its own, so they are skipped until the dashes are seen. Output
// without dashes gives an empty list.
std::vector<Listed> List(const std::string& archive)
{
    std::istringstream out(qxtest_Run("7z l -slt " + qxtest_Quote(archive)));
    std::vector<Listed> listed;
    bool entries = false;
    for (std::string line; std::getline(out, line);) {
        // A stream 7z derives no name for has an entry without a path.
        if (line.rfind("----------", 0) == 0) {
            entries = true;
            // Starts the first entry before its path is known. If a Path line follows, it fills
            // this entry; if a Size comes first, the entry stays without a path.
            listed.push_back({"", "", false, false});
        } else if (entries && line.rfind("Path = ", 0) == 0) {
            // Only an entry with neither path nor size is still waiting for its first Path line.
            // In other cases the line begins a new entry.
            if (listed.back().path.empty() && listed.back().size.empty())
                listed.back().path = line.substr(7);
            else
                listed.push_back({line.substr(7), "", false, false});
        } else if (entries && !listed.empty()) {
            // The match is at the start of the line, so "Packed Size = " is not taken for the
            // size.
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

// Gives a test its own handle and scratch folder: "in" for inputs, "temp" for the library's work
// files, and "pattern" once EnableObjects has run. TearDown accepts no other names there, so a
// test must put its files under "in".
class ZqDecompose : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves handle at 0, and TearDown relies on that to return early.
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
        // gtest runs TearDown even after SetUp has skipped or failed, and without a handle there
        // is nothing to quit.
        if (!handle)
            return;
        // Quitting comes first, because the counts and the folder are expected to be empty only
        // after it. The library is still loaded at this point, since hold is destroyed after
        // TearDown.
        EXPECT_EQ(hold.Function<PFN_ZQQuit>("ZQQuit")(handle), 0);
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveResources")(), 0);
        EXPECT_EQ(hold.Function<int (*)()>("zqstub_LiveTempFiles")(), 0);
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
        // Stored names such as "../escape" never became paths.
        for (const std::string& entry : qxtest_FolderEntries(base))
            EXPECT_TRUE(entry == "in" || entry == "temp" || entry == "pattern") << entry;
        // These are the places the stored names would reach as paths: "../escape" joined to the
        // temp folder lands in base, taken from the working directory it may land beside it or in
        // it, and "/abs" lands in the root.
        EXPECT_FALSE(fs::exists(base + "/escape") || fs::exists("escape") || fs::exists("/abs"));
        fs::remove_all(base);
    }

    // Goes through ZQProcessFile, which takes archives only; mail and embedded objects need Scan.
    Seen Process(const std::string& path)
    {
        Seen seen;
        Run(path, false, seen);
        return seen;
    }
    // ZQScanResource, with seen's answers for embedded objects.
    Seen Scan(const std::string& path, Seen seen = {})
    {
        // seen is the caller's copy, so answers set beforehand steer the callbacks and the filled
        // record is returned.
        Run(path, true, seen);
        return seen;
    }
    // Opens the file as a resource, hands it to one of the two entry points, and closes it again.
    // The entry point's return value is not examined, so tests judge a run by what the callbacks
    // left in seen.
    void Run(const std::string& path, bool scan, Seen& seen)
    {
        int64_t inner = 0;
        EXPECT_EQ(open(path.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), 0);
        // The structure has plain char pointers, hence the casts. It borrows path's characters, so
        // path must stay alive until the call returns.
        RESOURCE resource{const_cast<char*>("entity"), const_cast<char*>(path.c_str()), inner, ZQ_RESOURCE_FILE};
        if (scan)
            hold.Function<PFN_ZQScanResource>("ZQScanResource")(handle, &resource, &seen);
        else
            hold.Function<PFN_ZQProcessFile>("ZQProcessFile")(handle, &resource, 0, &seen);
        EXPECT_EQ(hold.Function<PFN_ZQCloseResource>("ZQCloseResource")(inner), 0);
    }
    // The pattern loaded and the OLE-embed callback set, as the adapter does
    // for OLE extraction.
    void EnableObjects(int layers)
    {
        // May be called again on the same handle with another layer count, as the layer test does:
        // the folder may already exist and the pattern file is written anew.
        const std::string pattern = base + "/pattern";
        fs::create_directories(pattern);
        qxtest_WriteFile(pattern + "/zqstub.ptn", "ZQSTUB-PATTERN 1\n");
        ASSERT_EQ(hold.Function<PFN_ZQSetPath>("ZQSetPatternPath")(handle, pattern.c_str()), 0);
        ASSERT_EQ(hold.Function<PFN_ZQReadVirusPattern>("ZQReadVirusPattern")(handle, 0, 0, 0), 0);
        ASSERT_EQ(hold.Function<PFN_ZQSetValue>("ZQSetOleEmbedScanLayer")(handle, layers), 0);
        ASSERT_EQ(hold.Function<PFN_ZQSetOleEmbedCallBackFunc>("ZQSetOleEmbedCallBackFunc")(handle, OnObject), 0);
    }
    // Turns a typing call into text that a table can hold: "4003/0" for a pair, or the bare code,
    // such as "-2", when the call fails.
    std::string TypeOf(const std::string& path)
    {
        ZQDATATYPE block{};
        int r = hold.Function<PFN_ZQResourceDataType>("ZQResourceDataType")(handle, path.c_str(), 0, 0, 0, &block);
        return r < 0 ? std::to_string(r) : std::to_string(block.sType) + "/" + std::to_string(block.sSubType);
    }

    // Must stay the first member: init and open are looked up through it, and members are
    // initialized in the order they are declared.
    QxTestHold hold{qxtest_ZqapiLibrary()};
    PFN_ZQInit init = hold.Function<PFN_ZQInit>("ZQInit");
    PFN_ZQOpenResource open = hold.Function<PFN_ZQOpenResource>("ZQOpenResource");
    std::string base, temp;
    int64_t handle = 0;
};

// Covers a plain file, a file in a folder with a null as its first byte, and 50,000 bytes of one
// letter. The explicit length 5 keeps the bytes after that null.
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
        // These formats hold one stream, so only a.txt goes in.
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
            // gz stores the file's name and gz-n does not, so the same content is expected as
            // "a.txt" in one and "NONAMEFL" in the other.
            std::string name = c.single && !c.named ? "NONAMEFL" : l.path;
            // Only the expected name gets forward slashes. The extraction command below still
            // needs the path exactly as 7z listed it.
            if (std::string(c.kind) == "cab")
                for (char& ch : name)
                    if (ch == '\\')
                        ch = '/';
            // -so writes the content to standard output. A single stream is extracted without a
            // path, as there is nothing to choose between.
            std::string bytes = qxtest_Run("7z x -so " + qxtest_Quote(archive) + (c.single ? "" : " " + qxtest_Quote(l.path)) + " 2>/dev/null");
            // Checks the extracted bytes against the listing, so that a failed extraction does not
            // become the expected value. An entry listed without a size has nothing to compare
            // with and passes.
            EXPECT_EQ(std::to_string(bytes.size()), l.size.empty() ? std::to_string(bytes.size()) : l.size);
            want.emplace_back(name, bytes);
        }
        // Stops the test on a mismatch, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(seen.members.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(seen.members[i].first, want[i].first);
            // Compares inside EXPECT_TRUE so that a failure prints the name and not 50,000 bytes.
            EXPECT_TRUE(seen.members[i].second == want[i].second) << want[i].first;
        }
    }
}

// An enciphered member is expected as a stage-1 status of -92 with its name, in the order of the
// listing, and not as a delivered member.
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
        // With the names enciphered too, there is no name to report, so one status with a null
        // name stands for the whole archive.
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
        // -b leaves out the file name; the line break that ends the output is cut off before the
        // comparison.
        std::string mime = qxtest_Run("file -b --mime-type " + qxtest_Quote(path));
        EXPECT_EQ(mime.substr(0, mime.find('\n')), c.mime);
        EXPECT_EQ(typeOf(path), c.pair);
    }
    // An empty file fails the typing call with -2, while unknown bytes succeed with 9999/0. The
    // last row shows that a leading "MZ" alone does not make an executable.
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
        // i has already moved on when it is printed, so a failure that shows 1 is about file f0.
        EXPECT_EQ(typeOf(path), pair) << i;
    }
}

// Names that would leave the folder were they paths stay names in the
// archives whose tools store them.
TEST_F(ZqDecompose, EscapingNamesStayNames)
{
    // The second name mixes both separators, so a change to either one would show in the
    // comparison with 7z's listing.
    for (const char* kind : {"7z", "cpio"}) {
        SCOPED_TRACE(kind);
        const std::string archive = base + "/in/e." + kind;
        ASSERT_TRUE(qxtest_MakeArchive(kind, archive, {{"../escape", "up"}, {"dir/sub\\report.txt", "r"}}));
        std::vector<std::string> want;
        for (const Listed& l : List(archive))
            if (!l.folder)
                want.push_back(l.path);
        std::vector<std::string> got;
        // The loop holds on to a data member of the returned temporary, which keeps the whole Seen
        // alive until the loop ends.
        for (const auto& [name, bytes] : Process(archive).members)
            got.push_back(name);
        EXPECT_EQ(got, want);
    }
}

// The size limit, ExtractArchive 0, an injected stage-1 status and the
// pre-extract callback (once, before the first member; negative: nothing).
TEST_F(ZqDecompose, KnobsShapeTheDelivery)
{
    const std::string archive = base + "/in/k.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", archive, {{"one", "1"}, {"big", std::string(100, 'b')}, {"two", "22"}}));
    ASSERT_EQ(hold.Function<PFN_ZQSetPreExtractArchFunc>("ZQSetPreExtractArchFunc")(handle, OnPreExtract), 0);
    // The assertion leaves only the lambda when it fails; the case itself goes on.
    auto set = [&](const char* setter, int value) { ASSERT_EQ(hold.Function<PFN_ZQSetValue>(setter)(handle, value), 0); };
    auto inject = hold.Function<void (*)(int)>("zqstub_InjectStatus");
    // The size_limit row sets 10, so "big" with its 100 bytes is left out without a status, while
    // "one" and "two" arrive. With extraction off, the pre-extract callback is not reached either,
    // hence its count of 0. An injected status is reported beside the members and does not hold
    // them back.
    struct Case {
        const char* name;
        int sizeLimit, extract, injected, preAnswer;
        std::vector<std::string> members;
        std::vector<std::pair<int, std::string>> statuses;
        int preExtracts;
    } cases[] = {
        {"plain", 0, 1, 0, 0, {"one", "big", "two"}, {}, 1},
        {"size_limit", 10, 1, 0, 0, {"one", "two"}, {}, 1},
        {"no_extract", 0, 0, 0, 0, {}, {}, 0},
        {"injected_status", 0, 1, -55, 0, {"one", "big", "two"}, {{-55, "(null)"}}, 1},
        {"pre_extract_refuses", 0, 1, 0, -1, {}, {}, 1},
    };
    // The settings stay on the handle from one case to the next, so both are written again for
    // each case, including those at their plain values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("ZQSetExtractFileSizeLimit", c.sizeLimit);
        set("ZQSetExtractArchiveFlag", c.extract);
        inject(c.injected);
        Seen seen;
        seen.preAnswer = c.preAnswer;
        Run(archive, false, seen);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : seen.members)
            names.push_back(name);
        EXPECT_EQ(names, c.members);
        EXPECT_EQ(seen.statuses, c.statuses);
        EXPECT_EQ(seen.preExtracts, c.preExtracts);
    }
    // The injection takes no handle, unlike the setters above, so it is cleared by hand before the
    // typing checks.
    inject(0);
    // A forced pair is the only way to a DOS executable or a RAR; a negative
    // code fails the typing call.
    auto force = hold.Function<void (*)(const char*, int, int, int)>("zqstub_ForceType");
    qxtest_WriteFile(base + "/in/x.bin", "plain words\n");
    // The rows hold type, subtype, code and expected text. With code 0 the pair is returned, as in
    // "5/3"; with -9 the call fails and TypeOf gives "-9".
    for (const auto& [type, subtype, code, want] :
         {std::tuple{5, 3, 0, "5/3"}, std::tuple{25, 0, 0, "25/0"}, std::tuple{0, 0, -9, "-9"}}) {
        force("x.bin", type, subtype, code);
        EXPECT_EQ(TypeOf(base + "/in/x.bin"), want);
    }
    // A null name ends the forcing, and the same file is typed by its content again.
    force(nullptr, 0, 0, 0);
    EXPECT_EQ(TypeOf(base + "/in/x.bin"), "18/0");
}

// A python3 that has olefile, or empty.
std::string OlePython()
{
    // The python3 found first on the path may be a different installation from the one in
    // /usr/bin, and the module may be present in just one of them.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        // Starts as a failure, so an interpreter counts as usable only if the run reports 0.
        int status = -1;
        qxtest_Run(std::string(python) + " -c 'import olefile' 2>/dev/null", &status);
        if (status == 0)
            return python;
    }
    return "";
}

// Stream paths as olefile lists them, one "a/b" a line, sorted.
std::string OleListing(const std::string& python, const std::string& path)
{
    // Quoting makes the script one shell word, and the path follows as sys.argv[1]. The doubled
    // backslash leaves "\n" for python to read.
    return qxtest_Run(python + " -c " +
                      qxtest_Quote("import sys, olefile\n"
                                   "o = olefile.OleFileIO(sys.argv[1])\n"
                                   "print('\\n'.join(sorted('/'.join(e) for e in o.listdir())))\n") +
                      " " + qxtest_Quote(path));
}

// OLE2 files are typed by the names of their root streams.
TEST_F(ZqDecompose, OleFilesTypedByStreamNames)
{
    const std::string python = OlePython();
    if (python.empty())
        GTEST_SKIP() << "python3-olefile missing";
    // Both the encrypted package and the file with only unremarkable streams are expected as 1/5.
    struct Case {
        std::vector<QxTestMember> streams;
        const char* pair;
    } cases[] = {
        {{{"WordDocument", "w"}, {"1Table", "t"}}, "1/0"},
        {{{"Workbook", "x"}}, "4/0"},
        {{{"Current User", "u"}, {"PowerPoint Document", "p"}}, "2/0"},
        {{{"__substg1.0_0037001F", "s"}, {"__properties_version1.0", "p"}}, "1/6"},
        {{{"EncryptionInfo", "i"}, {"EncryptedPackage", "e"}}, "1/5"},
        {{{"Contents", "c"}, {"Sub/Inner", "i"}}, "1/5"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = base + "/in/o" + std::to_string(i++) + ".ole";
        ASSERT_TRUE(qxtest_MakeOle(path, c.streams));
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.streams)
            names.push_back(name);
        // The listing script sorts the joined paths, so the expected names are sorted too,
        // whatever order the fixture was written in.
        std::sort(names.begin(), names.end());
        std::string listed;
        for (const std::string& n : names)
            listed += n + "\n";
        // Checks the fixture with a separate reader first, so a wrong type is not blamed on a
        // badly written file.
        EXPECT_EQ(OleListing(python, path), listed);
        EXPECT_EQ(TypeOf(path), c.pair) << names[0];
    }
    // The signature alone is no type.
    const std::string broken = base + "/in/broken.ole";
    // The 8 signature bytes are followed by filler, so there are no streams whose names could
    // decide the type. The file gets the pair of unknown bytes.
    qxtest_WriteFile(broken, std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(600, 'x'));
    EXPECT_EQ(TypeOf(broken), "9999/0");
}

// Stored names that would leave the temporary folder were they paths.
const char* const kEscapes[] = {"../escape", "/abs", "C:\\x", "dir/sub\\report.txt"};

// MIME leaf parts, decoded and named as python3's email module has them.
TEST_F(ZqDecompose, MimePartsAsPythonEmailHasThem)
{
    // Five leaf parts: a body without a name, a base64 attachment, a quoted-printable one with a
    // percent-encoded name, one named by an encoded word, and a text nested in an attached
    // message. As samples, "AAECAwT/" decodes to the bytes 00 01 02 03 04 ff, and "caf=C3=A9 =3D
    // x" to "café = x".
    std::string message =
        "From: a@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\npreamble\r\n"
        "--XX\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
        "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAECAwT/\r\n"
        "--XX\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n"
        "Content-Disposition: attachment; filename*=utf-8''%E2%82%ACuro.txt\r\n\r\ncaf=C3=A9 =3D x\r\n"
        "--XX\r\nContent-Type: text/plain; name=\"=?utf-8?B?w6l0w6kudHh0?=\"\r\n\r\nsummer\r\n"
        "--XX\r\nContent-Type: message/rfc822\r\n\r\n"
        "Subject: inner\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"in.txt\"\r\n\r\n"
        "nested\r\n";
    // The name is a copy because it is changed here: C:\x goes into the message as C:\\x.
    // Searching on from at + 2 steps over both the added backslash and the stored one; otherwise
    // the same one would be found again without end.
    for (std::string name : kEscapes) {
        // A backslash in a quoted string quotes the next character.
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 2))
            name.insert(at, 1, '\\');
        message += "--XX\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"" + name +
                   "\"\r\n\r\nescape\r\n";
    }
    message += "--XX--\r\n";
    const std::string path = base + "/in/m.eml";
    qxtest_WriteFile(path, message);
    EXPECT_EQ(TypeOf(path), "6010/0");
    // walk() also visits containers, which are skipped, so the nested message is represented by
    // its inner text. The bytes are printed as hex because a line break in a body would otherwise
    // split the output line.
    std::istringstream expected(qxtest_Run(
        "python3 -c " +
        qxtest_Quote("import sys, email\n"
                     "from email.header import decode_header, make_header\n"
                     "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                     "for p in m.walk():\n"
                     "    if p.is_multipart():\n"
                     "        continue\n"
                     "    n = p.get_filename()\n"
                     "    n = str(make_header(decode_header(n))) if n else 'NONAMEFL'\n"
                     "    print(n + '\\t' + (p.get_payload(decode=True) or b'').hex())\n") +
        " " + qxtest_Quote(path)));
    std::vector<std::pair<std::string, std::string>> want;
    // Splits at the tab and turns two hex digits at a time back into a byte, so "6e65" becomes
    // "ne".
    for (std::string line; std::getline(expected, line);) {
        const std::string hex = line.substr(line.find('\t') + 1);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        want.emplace_back(line.substr(0, line.find('\t')), bytes);
    }
    // Five fixed parts and the four names of kEscapes. This also catches a python run that failed
    // and printed nothing.
    ASSERT_EQ(want.size(), 9u);
    const Seen seen = Scan(path);
    // Compares names, bytes and order together.
    EXPECT_EQ(seen.members, want);
    // ZQProcessFile unpacks archives only.
    EXPECT_TRUE(Process(path).members.empty());
}

// TNEF attachments as `tnef -t` lists them, with the bytes written.
TEST_F(ZqDecompose, TnefAttachmentsAsTnefListsThem)
{
    if (!qxtest_HaveTool("tnef"))
        GTEST_SKIP() << "tnef missing";
    std::vector<QxTestMember> attachments = {{"a.txt", "alpha\n"}, {"b.bin", std::string("\0\1\2", 3)}};
    // Each of these attachments has its own name as content, so a mix-up between them shows in the
    // bytes as well.
    for (const char* name : kEscapes)
        attachments.emplace_back(name, name);
    const std::string path = base + "/in/winmail.dat";
    // The script writes a header and then attributes, each made of level, identifier, length, data
    // and a 16-bit sum of the data bytes. "<" selects little-endian fields without padding. The
    // arguments after the path come in pairs, a name and its content in hex.
    std::string command = "python3 -c " +
                          qxtest_Quote("import sys, struct\n"
                                       "def att(level, ident, data):\n"
                                       "    return struct.pack('<BII', level, ident, len(data)) + data + struct.pack('<H', sum(data) & 0xffff)\n"
                                       "out = struct.pack('<IH', 0x223e9f78, 1)\n"
                                       "out += att(1, 0x00089006, struct.pack('<I', 0x00010000))\n"
                                       "out += att(1, 0x00069007, struct.pack('<II', 1252, 0))\n"
                                       "args = sys.argv[2:]\n"
                                       "for i in range(0, len(args), 2):\n"
                                       "    out += att(2, 0x00069002, struct.pack('<HIHHI', 1, 0xffffffff, 0, 0, 0))\n"
                                       "    out += att(2, 0x00018010, args[i].encode() + b'\\0')\n"
                                       "    out += att(2, 0x0006800f, bytes.fromhex(args[i + 1]))\n"
                                       "open(sys.argv[1], 'wb').write(out)\n") +
                          " " + qxtest_Quote(path);
    // Hex lets content with nulls pass through a command line, which could not carry them as they
    // are.
    for (const auto& [name, bytes] : attachments) {
        std::string hex;
        for (unsigned char c : bytes) {
            static const char digits[] = "0123456789abcdef";
            // The bytes are taken as unsigned, so the shift gives an index from 0 to 15; 'a' is
            // 0x61 and becomes "61".
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        command += " " + qxtest_Quote(name) + " " + qxtest_Quote(hex);
    }
    int status = -1;
    qxtest_Run(command, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(TypeOf(path), "1001/0");
    std::istringstream listed(qxtest_Run("tnef -t " + qxtest_Quote(path)));
    std::vector<std::string> names;
    for (std::string line; std::getline(listed, line);)
        names.push_back(line.substr(0, line.find("\t|\t")));  // then the name it would write
    const Seen seen = Scan(path);
    // Both sizes must match before the loop below indexes three lists by the same position.
    ASSERT_EQ(seen.members.size(), attachments.size());
    ASSERT_EQ(names.size(), attachments.size());
    for (size_t i = 0; i < attachments.size(); ++i) {
        EXPECT_EQ(seen.members[i].first, names[i]);
        EXPECT_EQ(seen.members[i].second, attachments[i].second) << names[i];
    }
}

// Objects embedded in documents, depth first, each at its layer with its
// pair; an answer of 0 descends, 1 does not, -1 stops.
TEST_F(ZqDecompose, EmbeddedObjectsByLayer)
{
    // The files nest: doc.ole holds inner.docx, which holds inner.ole, which holds "innermost\n".
    // Scanning doc.ole therefore meets them at layers 1, 2 and 3.
    const std::string inner = base + "/in/inner.ole";
    ASSERT_TRUE(qxtest_MakeOle(inner, {{"WordDocument", "w"}, {"ObjectPool/_3/Package", "innermost\n"}}));
    const std::string docx = base + "/in/inner.docx";
    ASSERT_TRUE(qxtest_MakeArchive("zip", docx,
                                   {{"[Content_Types].xml", "<Types/>"},
                                    {"word/document.xml", "<w:document/>"},
                                    {"word/embeddings/oleObject1.bin", qxtest_ReadFile(inner)}}));
    // Each numbered storage is one object. In _1 the label inside the native stream names the
    // object and the CompObj stream gives no line of its own. In _4 the storage is itself a
    // document, so its line is "1 1/0" without a name or size.
    std::vector<QxTestMember> streams = {{"WordDocument", "w"},
                                         {"ObjectPool/_1/\001CompObj", "c"},
                                         {"ObjectPool/_1/\001Ole10Native", Ole10Native("report.txt", "hello world\n")},
                                         {"ObjectPool/_2/Package", qxtest_ReadFile(docx)},
                                         {"ObjectPool/_4/WordDocument", "w"}};
    int n = 5;
    // The four names go into storages _5 to _8, after the ones above.
    for (const char* name : kEscapes)
        streams.emplace_back("ObjectPool/_" + std::to_string(n++) + "/\001Ole10Native", Ole10Native(name, "x"));
    const std::string doc = base + "/in/doc.ole";
    ASSERT_TRUE(qxtest_MakeOle(doc, streams));
    const std::string docxSize = std::to_string(qxtest_ReadFile(docx).size());
    const std::string innerSize = std::to_string(qxtest_ReadFile(inner).size());
    // The sizes are those of the packaged content, not of the stream around it: "hello world\n"
    // gives 12.
    const std::vector<std::string> layer1 = {"1 18/0 ObjectPool\\_1\\report.txt 12",
                                             "1 4045/1 ObjectPool\\_2\\Package " + docxSize, "1 1/0",
                                             "1 18/0 ObjectPool\\_5\\../escape 1", "1 18/0 ObjectPool\\_6\\/abs 1",
                                             "1 18/0 ObjectPool\\_7\\C:\\x 1",
                                             "1 18/0 ObjectPool\\_8\\dir/sub\\report.txt 1"};
    // Works on a copy of layer1. The deeper lines go in right after the docx at index 1, ahead of
    // the remaining layer-1 lines, because the walk is depth first. insert returns the new line's
    // position, so one past it is the place for layer 3.
    auto with = [&](std::vector<std::string> lines, bool deep) {
        auto at = lines.begin() + 2;
        at = lines.insert(at, "2 1/0 word\\embeddings\\oleObject1.bin " + innerSize) + 1;
        if (deep)
            lines.insert(at, "3 18/0 ObjectPool\\_3\\Package 10");
        return lines;
    };
    // A limit of 2 drops the layer-3 line, and one extra layer brings it back. Answering 1 at
    // layer 1 leaves just that layer. The stop row answers the second object with -1, so two lines
    // remain.
    struct Case {
        const char* name;
        int layers, extra;
        std::map<int, int> answers;
        int stopAfter;
        std::vector<std::string> objects;
    } cases[] = {
        {"all_layers", 3, 0, {}, -1, with(layer1, true)},
        {"layer_limit", 2, 0, {}, -1, with(layer1, false)},
        {"one_deeper", 2, 1, {}, -1, with(layer1, true)},
        {"no_descent", 3, 0, {{1, 1}}, -1, layer1},
        {"stop", 3, 0, {}, 1, {layer1[0], layer1[1]}},
    };
    // Without the pattern no object is handed over.
    ASSERT_EQ(hold.Function<PFN_ZQSetOleEmbedCallBackFunc>("ZQSetOleEmbedCallBackFunc")(handle, OnObject), 0);
    // Must run before the loop: EnableObjects loads the pattern into this handle, and nothing here
    // unloads it.
    EXPECT_TRUE(Scan(doc).objects.empty());
    auto extra = hold.Function<void (*)(int)>("zqstub_SetExtraEmbedLayers");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnableObjects(c.layers);
        extra(c.extra);
        Seen seen;
        seen.answers = c.answers;
        seen.stopAfter = c.stopAfter;
        EXPECT_EQ(Scan(doc, seen).objects, c.objects);
    }
    extra(0);
    // The pattern and the callback are still set at this point, so the empty list comes from using
    // ZQProcessFile.
    EXPECT_TRUE(Process(doc).objects.empty());
    // The package's own embedding, beside its members.
    const Seen package = Scan(docx);
    // Scanned by itself, the docx is the outermost file, so its embedded objects sit one layer
    // higher than they did inside doc.ole.
    EXPECT_EQ(package.objects, (std::vector<std::string>{"1 1/0 word\\embeddings\\oleObject1.bin " + innerSize,
                                                         "2 18/0 ObjectPool\\_3\\Package 10"}));
    // The three files packed into the docx are delivered as members in the same run.
    EXPECT_EQ(package.members.size(), 3u);
}

TEST_F(ZqDecompose, PdfAttachmentsAreEmbeddedObjects)
{
    if (!qxtest_HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf missing";
    const std::string pdf = base + "/in/a.pdf";
    qxtest_WriteFile(base + "/in/note.txt", "a note\n");
    int status = -1;
    // Working inside the folder keeps the attachment's name to "note.txt". The commands are joined
    // with &&, so the status checked below covers the whole chain.
    qxtest_Run("cd " + qxtest_Quote(base + "/in") + " && qpdf --empty plain.pdf && qpdf plain.pdf --add-attachment note.txt -- a.pdf", &status);
    ASSERT_EQ(status, 0);
    EnableObjects(3);
    EXPECT_EQ(TypeOf(pdf), "6015/0");
    EXPECT_EQ(Scan(pdf).objects, std::vector<std::string>{"1 18/0 EmbeddedFiles\\note.txt 7"});
    // The same document without the attachment gives no objects, so the line above comes from the
    // attachment and not from the PDF itself.
    EXPECT_TRUE(Scan(base + "/in/plain.pdf").objects.empty());
}

// GMime and libgsf stay loaded once used, the stand-in does not: loaded
// again, it parses messages and OLE2 files as before.
TEST(ZqDecomposeReload, DocumentLibrariesOutliveTheStandIn)
{
    const std::string base = qxtest_ScratchDir("zq-decompose-reload");
    const std::string message = base + "/m.eml", ole = base + "/o.ole";
    qxtest_WriteFile(message, "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                              "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\nalpha\r\n");
    ASSERT_TRUE(qxtest_MakeOle(ole, {{"Workbook", "x"}}));
    const std::string library = qxtest_ZqapiLibrary("zqapi64_broken");
    // The second round is the real check: it parses with a freshly loaded library while the
    // document libraries are left over from the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            // Declared inside the inner block so that the library is released at its end, before
            // the check that it is no longer loaded.
            QxTestHold hold(library);
            int64_t handle = 0;
            ASSERT_EQ(hold.Function<PFN_ZQInit>("ZQInit")(nullptr, 0, 0, &handle), 0);
            ASSERT_EQ(hold.Function<PFN_ZQSetPath>("ZQSetTempPath")(handle, base.c_str()), 0);
            ASSERT_EQ(hold.Function<PFN_ZQSetPostExtractArchFunc>("ZQSetPostExtractArchFunc")(handle, OnMember), 0);
            ZQDATATYPE block{};
            // Reads an OLE2 file, and the scan below reads a message, so both document libraries
            // are used in each round.
            EXPECT_EQ(hold.Function<PFN_ZQResourceDataType>("ZQResourceDataType")(handle, ole.c_str(), 0, 0, 0, &block), 0);
            EXPECT_EQ(block.sType, 4);
            int64_t inner = 0;
            ASSERT_EQ(hold.Function<PFN_ZQOpenResource>("ZQOpenResource")(message.c_str(), ZQ_RESOURCE_FILE, 0, 0, 0, &inner), 0);
            RESOURCE resource{const_cast<char*>("entity"), const_cast<char*>(message.c_str()), inner, ZQ_RESOURCE_FILE};
            Seen seen;
            hold.Function<PFN_ZQScanResource>("ZQScanResource")(handle, &resource, &seen);
            // The line break stays in the bytes because this message is not multipart; in a
            // multipart message the break before a boundary belongs to the boundary.
            EXPECT_EQ(seen.members, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "alpha\r\n"}}));
            EXPECT_EQ(hold.Function<PFN_ZQCloseResource>("ZQCloseResource")(inner), 0);
            EXPECT_EQ(hold.Function<PFN_ZQQuit>("ZQQuit")(handle), 0);
        }
        EXPECT_FALSE(qxtest_IsLoaded(library));
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the
        // process, so a non-null result proves that it stayed.
        EXPECT_NE(dlopen("libgmime-3.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    // The scratch folder was also the temporary folder here, so finding just the two inputs shows
    // that no work files were left.
    EXPECT_EQ(qxtest_FolderEntries(base), (std::vector<std::string>{"m.eml", "o.ole"}));
    std::filesystem::remove_all(base);
}

}  // namespace
