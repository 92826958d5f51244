/*
 * Builds registry trees, writes them as INI text and reads INI text back, comparing file bytes,
 * result codes and a one-line dump of the tree. Trees go through c_reg_2_ini to a scratch file;
 * c_ini_2_reg reads a file and c_ini_2_reg_mem reads text in memory. Both readers expose a root,
 * which dumpRoot turns into a string that a test can spell out. Where installed, cmp, file and
 * sort check the output independently of the code under test.
 */
#include "int_common/src/c_ini_2_reg.h"
#include "int_common/src/c_reg_2_ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/case_names.h"

namespace {

const bool g_lockFilesInScratch = qxtest_LockFilesInScratch();

using namespace std::string_literals;

// Lets unique_ptr release a tree through qxreg_DestroyRoot, also when an ASSERT leaves a test
// early. The deleter is not called for a null root.
struct RootDeleter {
    void operator()(tagQxSRoot* r) const { qxreg_DestroyRoot(r); }
};
using RootPtr = std::unique_ptr<tagQxSRoot, RootDeleter>;



// name{child child ...} in slot and continuation order; values n=d:1f,
// s="text", b:0001...
std::string dumpFolder(const tagQxSFolder* folder)
{
    // The children of a continuation part go into the braces of the first part, and its own name
    // is not printed, so a chain reads as one folder.
    std::string out = std::string(folder->name) + "{";
    bool first = true;
    for (const tagQxSFolder* part = folder; part; part = part->next) {
        for (const void* node : part->child) {
            if (!node)
                continue;
            if (!first)
                out += " ";
            first = false;
            char hex[40];
            switch (qxreg_Tag(node)) {
            case QXREG_TAG_FOLDER:
                // Recurses once per folder level, which is why DeepTreeIsWritten compares the file
                // text instead of a dump.
                out += dumpFolder(static_cast<const tagQxSFolder*>(node));
                break;
            case QXREG_TAG_DWORD:
                std::snprintf(hex, sizeof hex, "%x", static_cast<const tagQxSDword*>(node)->value);
                out += std::string(static_cast<const tagQxSDword*>(node)->name) + "=d:" + hex;
                break;
            case QXREG_TAG_STRING:
                out += std::string(static_cast<const tagQxSString*>(node)->name) + "=\"" +
                       static_cast<const tagQxSString*>(node)->text + "\"";
                break;
            case QXREG_TAG_BINARY:
                out += "b:";
                for (uint8_t b : static_cast<const tagQxSBinary*>(node)->bytes) {
                    std::snprintf(hex, sizeof hex, "%02x", b);
                    out += hex;
                }
                break;
            default:
                out += "?";
            }
        }
    }
    return out + "}";
}

// A null root and a root without a top folder both give an empty string, so tests that must tell
// them apart look at the root directly.
std::string dumpRoot(const tagQxSRoot* root)
{
    return root && root->topFolder ? dumpFolder(root->topFolder) : "";
}

std::string readMem(const std::string& text)
{
    // With true the tree stays the reader's, so it is dumped before the reader goes out of scope;
    // MemoryReaderHandsTheTreeOver passes false and destroys the tree itself.
    c_ini_2_reg_mem reader(text.data(), static_cast<uint32_t>(text.size()), true);
    return dumpRoot(reader.root);
}

// The example tree: Quendrix\F with n = 31, s = "abc" and the bytes 0 to 15.
RootPtr exampleTree()
{
    RootPtr root(qxreg_CreateRoot());
    tagQxSFolder* f = qxreg_AddFolder(qxreg_GetTopFolder(root.get(), "Quendrix"), "F");
    // Numbers are passed as hexadecimal text: "1f" is stored as 31, and the binary takes its bytes
    // as comma-separated hex items.
    EXPECT_TRUE(qxreg_AddDword(f, "n", "1f"));
    EXPECT_TRUE(qxreg_AddString(f, "s", "abc"));
    EXPECT_TRUE(qxreg_AddBinary(f, "", "0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f"));
    return root;
}

// Read back, the values of a folder come in the order of their keys.
const char kExampleDump[] = "Quendrix{F{b:000102030405060708090a0b0c0d0e0f n=d:1f s=\"abc\"}}";

TEST(Registry, ExampleTreeIsWrittenAsSpelledOut)
{
    std::string dir = qxtest_ScratchDir("registry_example");
    std::string path = dir + "/tree.ini";
    RootPtr root = exampleTree();
    EXPECT_EQ(c_reg_2_ini(root.get(), path.c_str(), nullptr, 0).GetResult(), QxIniSave::Saved);
    // The nameless binary gets the key eUUID, and the number is padded to eight digits.
    EXPECT_EQ(qxtest_ReadFile(path), "[Quendrix\\F]\r\n"
                             "\"eUUID\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\r\n"
                             "\"n\"=dword:0000001f\r\n"
                             "\"s\"=\"abc\"\r\n");
    if (qxtest_HaveTool("cmp")) {
        std::string golden = dir + "/golden.ini";
        int status = -1;
        // Escapes pass two layers: the C++ literal leaves \\F and \r\n inside the shell's single
        // quotes, and printf turns them into \F and the two line-end bytes.
        qxtest_Run("printf '[Quendrix\\\\F]\\r\\n"
                   "\"eUUID\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\\r\\n"
                   "\"n\"=dword:0000001f\\r\\n\"s\"=\"abc\"\\r\\n' > " +
                       qxtest_Quote(golden) + " && cmp " + qxtest_Quote(golden) + " " + qxtest_Quote(path),
                   &status);
        EXPECT_EQ(status, 0);
    }
    if (qxtest_HaveTool("file")) {
        std::string kind = qxtest_Run("file " + qxtest_Quote(path));
        EXPECT_NE(kind.find("with CRLF line terminators"), std::string::npos) << kind;
    }
    c_ini_2_reg file(path.c_str());
    EXPECT_EQ(dumpRoot(file.root), kExampleDump);
    EXPECT_EQ(readMem(qxtest_ReadFile(path)), kExampleDump);
}

TEST(Registry, SectionsAndKeysAreInByteOrder)
{
    std::string dir = qxtest_ScratchDir("registry_order");
    std::string path = dir + "/order.ini";
    RootPtr root(qxreg_CreateRoot());
    tagQxSFolder* top = qxreg_GetTopFolder(root.get(), "Quendrix");
    for (const char* name : {"F2", "f", "F10", "F1"}) {
        tagQxSFolder* f = qxreg_AddFolder(top, name);
        ASSERT_TRUE(qxreg_AddString(f, "b", name));
        ASSERT_TRUE(qxreg_AddDword(f, "a b", "1"));
        ASSERT_TRUE(qxreg_AddDword(f, "a", "2"));
        ASSERT_TRUE(qxreg_AddDword(f, "B", "3"));
    }
    // Eleven more values in F1: the last ones sit in a continuation folder.
    tagQxSFolder* f1 = qxreg_FindFolder(top, "F1");
    // Counts k10 down to k0, so k0 is added last, and finding it in the output below shows that
    // the writer follows the continuation chain.
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(qxreg_AddDword(f1, ("k" + std::to_string(10 - i)).c_str(), "1"));
    ASSERT_NE(f1->next, nullptr);
    ASSERT_NE(qxreg_AddFolder(f1, "sub"), nullptr);
    ASSERT_TRUE(qxreg_AddString(qxreg_FindFolder(f1, "sub"), "x", "y"));
    ASSERT_EQ(c_reg_2_ini(root.get(), path.c_str(), "; comment", 0).GetResult(), QxIniSave::Saved);

    std::string text = qxtest_ReadFile(path);
    std::vector<std::string> sections;
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    // getline cuts at the line feed, so a proper line still ends in the carriage return that is
    // checked and removed here.
    for (std::string line; std::getline(in, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        // A key line is filed under the last section seen, which relies on a section header coming
        // before the first key.
        if (line[0] == '[')
            sections.push_back(line);
        else if (line[0] != ';')
            keys[sections.back()] += line + "\n";
    }
    // Bytes decide: 0 (0x30) sorts before the backslash (0x5c), so F10 comes ahead of F1\sub, and
    // capital F (0x46) ahead of f (0x66).
    EXPECT_EQ(sections, (std::vector<std::string>{"[Quendrix\\F1]", "[Quendrix\\F10]", "[Quendrix\\F1\\sub]",
                                                  "[Quendrix\\F2]", "[Quendrix\\f]"}));
    // The quotes take part in the order: after "a the blank (0x20) sorts before the closing quote
    // (0x22), which puts "a b" ahead of "a".
    EXPECT_EQ(keys["[Quendrix\\F2]"], "\"B\"=dword:00000003\n\"a b\"=dword:00000001\n"
                                      "\"a\"=dword:00000002\n\"b\"=\"F2\"\n");
    EXPECT_NE(keys["[Quendrix\\F1]"].find("\"k0\"=dword:00000001\n"), std::string::npos);
    // rfind with position 0 can only match at the start, so this is a prefix test: the comment
    // comes first, then the first section.
    EXPECT_EQ(text.rfind("; comment\r\n[Quendrix\\F1]\r\n", 0), 0u);

    if (!qxtest_HaveTool("sort"))
        GTEST_SKIP() << "sort not installed";
    // sort -c exits with 0 if the lines are already in order, and LC_ALL=C makes it compare bytes
    // instead of using the locale's collation.
    auto sorted = [&](const std::string& lines) {
        std::string file = dir + "/lines";
        qxtest_WriteFile(file, lines);
        int status = -1;
        qxtest_Run("LC_ALL=C sort -c " + qxtest_Quote(file) + " 2>&1", &status);
        return status == 0;
    };
    // The names are in byte order; with their brackets "[F1]" would sort
    // after "[F10]".
    std::string all;
    for (const std::string& s : sections)
        all += s.substr(1, s.size() - 2) + "\n";
    EXPECT_TRUE(sorted(all));
    for (const auto& [section, lines] : keys)
        EXPECT_TRUE(sorted(lines)) << section;
    EXPECT_FALSE(sorted("b\na\n"));  // the check can fail
}

struct ReadCase {
    std::string text;
    std::string tree;
};

// googletest finds this by argument-dependent lookup; PrintToString escapes the line breaks, so a
// failing case shows as one line.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class RegistryRead : public testing::TestWithParam<ReadCase> {};

TEST_P(RegistryRead, BuildsTheTree)
{
    EXPECT_EQ(readMem(GetParam().text), GetParam().tree);
    std::string dir = qxtest_ScratchDir("registry_read");
    std::string path = dir + "/r.ini";
    qxtest_WriteFile(path, GetParam().text);
    c_ini_2_reg file(path.c_str());
    EXPECT_EQ(dumpRoot(file.root), GetParam().tree);
}

// In the rows, dword:zz is kept as 0, while an empty hex, an unknown type and DWORD or Hex in
// another case are dropped. A key loses its first and last character whatever they are, so abc
// becomes b and keys of up to two characters become empty. The order 4, 3, 2 follows the raw keys:
// nothing, one quote, two quotes. hex:1,2 is filled up with zeros to 16 bytes. Two backslashes in
// a row make a folder with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryRead,
    testing::Values(
        // The first part of a later section does not make a second top folder.
        ReadCase{"[A\\B]\n\"x\"=dword:1\n[C\\D]\n\"y\"=dword:2\n", "A{B{x=d:1} D{y=d:2}}"},
        ReadCase{"[T]\n\"a\"=dword:zz\n\"b\"=word:1\n\"c\"=hex:\n\"d\"=nocolon\n\"e\"=DWORD:1\n\"f\"=Hex:1\n",
                 "T{a=d:0}"},
        ReadCase{"[T]\nabc=dword:1\n\"\"=dword:2\n\"=dword:3\n=dword:4\n", "T{=d:4 =d:3 =d:2 b=d:1}"},
        ReadCase{"[T]\n\"s\"=\"  blanks  \"\n\"q\"=\"\n\"e\"=\"\"\n", "T{e=\"\" q=\"\" s=\"  blanks  \"}"},
        ReadCase{"\"before\"=dword:1\n[T]\n", "T{}"},
        ReadCase{"; Written by someone\n[T\\U]\n\"h\"=hex:1,2\n", "T{U{b:01020000000000000000000000000000}}"},
        // Reader: the first value of a key wins.
        ReadCase{"[T]\n\"s\"=\"1\"\n\"s\"=\"2\"\n", "T{s=\"1\"}"},
        ReadCase{"[T\\\\x]\n\"v\"=dword:1\n", "T{{x{v=d:1}}}"},
        ReadCase{"", ""}), QxCaseNames());

// The dump would be empty for a null root too, so root and topFolder are checked separately. A
// null buffer counts as empty even with a length of 10.
TEST(Registry, MissingFileGivesAnEmptyRoot)
{
    std::string dir = qxtest_ScratchDir("registry_missing");
    c_ini_2_reg file((dir + "/none.ini").c_str());
    ASSERT_NE(file.root, nullptr);
    EXPECT_EQ(file.root->topFolder, nullptr);
    c_ini_2_reg_mem mem(nullptr, 10, true);
    ASSERT_NE(mem.root, nullptr);
    EXPECT_EQ(mem.root->topFolder, nullptr);
}

TEST(Registry, MemoryReaderHandsTheTreeOver)
{
    std::string text = "[T\\U]\n\"v\"=dword:1\n";
    tagQxSRoot* root;
    {
        // With false the reader's end must leave the tree alive; dumping after the inner scope
        // closes shows that, and the test then destroys the tree.
        c_ini_2_reg_mem reader(text.data(), static_cast<uint32_t>(text.size()), false);
        root = reader.root;
    }
    EXPECT_EQ(dumpRoot(root), "T{U{v=d:1}}");
    EXPECT_TRUE(qxreg_DestroyRoot(root));
}

// What the text form cannot carry comes back changed; this pins how.
TEST(Registry, LossyRoundTrips)
{
    std::string dir = qxtest_ScratchDir("registry_lossy");
    std::string path = dir + "/lossy.ini";
    RootPtr root(qxreg_CreateRoot());
    tagQxSFolder* top = qxreg_GetTopFolder(root.get(), "Q");
    tagQxSFolder* f2 = qxreg_AddFolder(top, "F2");
    tagQxSFolder* f10 = qxreg_AddFolder(top, "F10");
    // Both adds succeed, so the tree holds two s and two nameless binaries. The file has one key
    // for each, and the later value stays: second and 02.
    ASSERT_TRUE(qxreg_AddString(f2, "s", "first"));
    ASSERT_TRUE(qxreg_AddString(f2, "s", "second"));
    ASSERT_TRUE(qxreg_AddBinary(f2, "", "1"));
    ASSERT_TRUE(qxreg_AddBinary(f2, "", "2"));
    ASSERT_TRUE(qxreg_AddString(f2, " pad ", " x "));
    // A name with an equals sign does not come back: only keep is left in F10.
    ASSERT_TRUE(qxreg_AddDword(f10, "a=b", "1"));
    ASSERT_TRUE(qxreg_AddDword(f10, "keep", "ffffffff"));
    // The backslash is also the section separator, so this single folder x\y is read as y inside
    // x.
    ASSERT_TRUE(qxreg_AddString(qxreg_AddFolder(top, "x\\y"), "v", "1"));
    ASSERT_EQ(c_reg_2_ini(root.get(), path.c_str(), nullptr, 0).GetResult(), QxIniSave::Saved);
    c_ini_2_reg back(path.c_str());
    EXPECT_EQ(dumpRoot(back.root), "Q{F10{keep=d:ffffffff} F2{ pad =\" x \" b:02000000000000000000000000000000 "
                                   "s=\"second\"} x{y{v=\"1\"}}}");
}

TEST(Registry, WriterMergesIntoTheExistingFile)
{
    std::string dir = qxtest_ScratchDir("registry_merge");
    std::string path = dir + "/m.ini";
    qxtest_WriteFile(path, "[Other]\n\"k\"=dword:2\n");
    RootPtr root = exampleTree();
    ASSERT_EQ(c_reg_2_ini(root.get(), path.c_str(), nullptr, 0).GetResult(), QxIniSave::Saved);
    c_ini_2_reg back(path.c_str());
    // Section Other comes first in the file, so it names the top folder; F then lands under it and
    // the name Quendrix is lost, as in the first row of the read table.
    EXPECT_EQ(dumpRoot(back.root), "Other{k=d:2 F{b:000102030405060708090a0b0c0d0e0f n=d:1f s=\"abc\"}}");
}

TEST(Registry, NothingToWrite)
{
    std::string dir = qxtest_ScratchDir("registry_nothing");
    std::string path = dir + "/n.ini";
    EXPECT_EQ(c_reg_2_ini(nullptr, path.c_str(), "; c", 0).GetResult(), QxIniSave::Saved);
    RootPtr empty(qxreg_CreateRoot());
    EXPECT_EQ(c_reg_2_ini(empty.get(), path.c_str(), "; c", 0).GetResult(), QxIniSave::Saved);
    // A folder without values gets no section.
    qxreg_AddFolder(qxreg_GetTopFolder(empty.get(), "Q"), "F");
    EXPECT_EQ(c_reg_2_ini(empty.get(), path.c_str(), "; c", 0).GetResult(), QxIniSave::Saved);
    // One check covers the three saves: had one of them written even the comment, the file would
    // exist.
    EXPECT_FALSE(std::filesystem::exists(path));
}

class RegistryRefusal : public testing::TestWithParam<int> {};

TEST_P(RegistryRefusal, LineBreaksInTheTreeWriteNothing)
{
    std::string dir = qxtest_ScratchDir("registry_refuse");
    std::string path = dir + "/r.ini";
    RootPtr root = exampleTree();
    tagQxSFolder* top = root->topFolder;
    switch (GetParam()) {
    // Written out as it stands, this text would end its line and begin a section called
    // Quendrix\Evil.
    case 0: qxreg_AddString(top, "s", "x\r\n[Quendrix\\Evil]"); break;
    case 1: qxreg_AddString(top, "s\n", "x"); break;
    case 2: qxreg_AddDword(qxreg_AddFolder(top, "F\r"), "n", "1"); break;
    }
    EXPECT_EQ(c_reg_2_ini(root.get(), path.c_str(), nullptr, 0).GetResult(), QxIniSave::BadText);
    EXPECT_FALSE(std::filesystem::exists(path));
    c_ini_2_reg back(path.c_str());
    EXPECT_EQ(qxreg_FindFolder(back.root->topFolder, "Evil"), nullptr);
    // An empty directory shows that no partial or helper file stays behind either; the braces make
    // the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

// Each number needs a case in the switch; one without would leave the tree valid and the save
// would succeed.
INSTANTIATE_TEST_SUITE_P(Table, RegistryRefusal, testing::Values(0, 1, 2));

TEST(Registry, UnwritableTargetIsReported)
{
    std::string dir = qxtest_ScratchDir("registry_unwritable");
    std::string file = dir + "/plain";
    qxtest_WriteFile(file, "x");
    RootPtr root = exampleTree();
    // A plain file cannot be a directory, so nothing can be created below it, whatever rights the
    // test runs with.
    EXPECT_EQ(c_reg_2_ini(root.get(), (file + "/t.ini").c_str(), nullptr, 0).GetResult(),
              QxIniSave::WriteFailed);
}

// A tree read from text may nest as deep as its longest section line; writing
// it back must not cost stack per level.
TEST(Registry, DeepTreeIsWritten)
{
    // Each level adds two characters, so the section line is 40003 characters long with its
    // brackets.
    constexpr int kDepth = 20000;
    std::string section = "Q";
    for (int i = 0; i < kDepth; ++i)
        section += "\\f";
    std::string text = "[" + section + "]\n\"v\"=dword:7\n";
    c_ini_2_reg_mem reader(text.data(), static_cast<uint32_t>(text.size()), true);
    ASSERT_NE(reader.root, nullptr);

    std::string dir = qxtest_ScratchDir("registry_deep");
    std::string path = dir + "/deep.ini";
    ASSERT_EQ(c_reg_2_ini(reader.root, path.c_str(), nullptr, 0).GetResult(), QxIniSave::Saved);
    EXPECT_EQ(qxtest_ReadFile(path), "[" + section + "]\r\n\"v\"=dword:00000007\r\n");
}

}  // namespace
