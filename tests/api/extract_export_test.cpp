// The extraction exports: what reaches the host's record by result code and
// keep options, the extraction timer, the XML pieces a host parses, freeing,
// the per-thread cache clear, sections and a virus-scan engine reload during
// an extraction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/QxTextExtractApi.h"
#include "support/extract_support.h"
#include "support/hf_section_support.h"
#include "support/reload_support.h"
#include "support/standins.h"
#include "support/test_archives.h"

namespace {

namespace fs = std::filesystem;

using ExtractExport = QxExtractHost;

// The counters run on from test to test, so a test takes one snapshot before a call and one after
// and compares the difference.
struct Timers {
    int resets2 = 0, clears = 0, running = 0;
};

// The stub fills four counters through pointers. The first is read only because the signature asks
// for it, and is dropped.
Timers ThreadTimers()
{
    QxTestHold pravix(qxtest_PravixLibrary());
    int resets1 = 0;
    Timers t;
    pravix.Function<void (*)(int*, int*, int*, int*)>("pravixstub_ThreadTimers")(&resets1, &t.resets2, &t.clears,
                                                                                 &t.running);
    return t;
}

// ---- What reaches the host, by result and keep options -----------------------

int g_injected = 0;
// The service hook is a plain function pointer and cannot capture anything, so the test case
// reaches Injected through these two globals.
bool g_twoPieces = true;

// Stands in for the real extraction: reports file type 7, adds two pieces or none, and returns the
// code under test. Name and text are separate heap copies, because the pieces outlive this call
// when they are handed out; the 3 is the length of "one" and of "two".
int Injected(QxTextPieces& pieces, int* fileType)
{
    *fileType = 7;
    if (g_twoPieces) {
        for (const char* name : {"one", "two"}) {
            tagExtractTextData piece{strdup(name), strdup(name), 3};
            pieces.push_back(piece);
        }
    }
    return g_injected;
}

// One row: the code the injected service returns, the two option values in force, whether it
// produces pieces, and how many of them the host should get.
struct KeepCase {
    const char* name;
    int result;
    const char* keepWhenFail;
    const char* keepZipCode;
    bool twoPieces;
    uint32_t handedOut;
};

class ExtractExportKeep : public QxExtractHost, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ExtractExportKeep, PiecesReachTheHostByCodeAndOptions)
{
    const KeepCase& c = GetParam();
    Set("KeepExtractWhenFail", c.keepWhenFail);
    Set("KeepZipExtractErrorCode", c.keepZipCode);
    // Both globals must be set before the export runs, since Injected reads them during the call.
    g_injected = c.result;
    g_twoPieces = c.twoPieces;
    qx_SetExtractServiceForTest(Injected);
    // The negative code on entry is overwritten.
    int code = static_cast<int>(0x81D10005u);
    // The record starts with a pointer that is not valid and a count of 99. The checks below then
    // prove that the export writes both fields even when it hands out nothing, and that it does
    // not try to read or free what was there.
    tagVecTextData out{reinterpret_cast<tagExtractTextData*>(1), 99, 0};
    // The snapshots sit directly around the call, so no other extraction can add to the counters
    // between them.
    const Timers before = ThreadTimers();
    kvqx_hf_extractTextF4SaaS(&code, nullptr, Path("a.zip").c_str(), &out, 0, nullptr);
    const Timers after = ThreadTimers();
    // The hook is global and would otherwise still answer for the tests that follow.
    qx_SetExtractServiceForTest(nullptr);
    EXPECT_EQ(code, c.result);
    EXPECT_EQ(out.iFileType, 7);
    EXPECT_EQ(out.uiCount, c.handedOut);
    // Pointer and count have to agree: null exactly when the count is zero.
    EXPECT_EQ(out.pTextData == nullptr, c.handedOut == 0);
    // The reset happens once per call, whether or not the pieces are handed out.
    EXPECT_EQ(after.resets2, before.resets2 + 1);
    if (c.handedOut) {
        EXPECT_EQ(Names(Take(out)), (std::vector<std::string>{"one", "two"}));
        // Handed out: the extraction timer is left running.
        EXPECT_EQ(after.clears, before.clears);
        EXPECT_EQ(after.running, 2);
    } else {
        // Nothing handed out: the timer is cleared once within the call and none is left running.
        EXPECT_EQ(after.clears, before.clears + 1);
        EXPECT_EQ(after.running, 0);
    }
}

// The password code hands out its pieces if either option is on, and withholds them if both are
// off. The unreadable code withholds them even with both on, so the options cover only certain
// codes. With QX_OK the count is simply what the service produced, 2 or 0. A new result code needs
// a row here for each option that should affect it.
const KeepCase kKeepCases[] = {
    {"Password_KeepOff", static_cast<int>(0x81D11315u), "no", "no", true, 0},
    {"Password_KeepWhenFail", static_cast<int>(0x81D11315u), "yes", "no", true, 2},
    {"Password_KeepZipCode", static_cast<int>(0x81D11315u), "no", "yes", true, 2},
    {"Damaged_KeepWhenFail", static_cast<int>(0x81D11316u), "yes", "no", true, 2},
    {"TextFailed_KeepWhenFail", static_cast<int>(0x81D11318u), "yes", "no", true, 2},
    {"Protected_KeepWhenFail", static_cast<int>(0x81D11319u), "yes", "no", true, 2},
    {"Unreadable_KeepWhenFail", static_cast<int>(0x81D10018u), "yes", "yes", true, 0},
    {"Success", QX_OK, "yes", "no", true, 2},
    {"SuccessWithoutPieces", QX_OK, "yes", "no", false, 0},
};
// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ExtractExportKeep, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Real archives -------------------------------------------------------------

TEST_F(ExtractExport, PasswordArchiveBesideATextKeepsTheTextsPiece)
{
    // The outer archive opens without a password; only the nested enc.zip needs one. The call
    // therefore ends with the password code and still has the text of t.txt to offer.
    const std::string enc = Path("enc.zip"), mixed = Path("mixed.zip");
    ASSERT_TRUE(qxtest_MakeArchive("zip-P", enc, {{"s.txt", "hidden\n"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", mixed, {{"t.txt", "open text\n"}, {"enc.zip", qxtest_ReadFile(enc)}}));
    int code = 0;
    tagVecTextData out{};
    kvqx_hf_extractTextF(&code, mixed.c_str(), &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11315u);
    EXPECT_EQ(Take(out), (std::vector<QxTestPiece>{{mixed + "(t.txt)", "open text\n"}}));

    // Same archive and same code, but now the piece is held back and the record comes back empty.
    Set("KeepExtractWhenFail", "no");
    kvqx_hf_extractTextF(&code, mixed.c_str(), &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11315u);
    EXPECT_EQ(out.uiCount, 0u);
    EXPECT_EQ(out.pTextData, nullptr);
}

// The first release also resets pointer and count. That reset is what lets a host call it again on
// the same record.
TEST_F(ExtractExport, FreeReleasesEveryPieceOnce)
{
    int code = 0;
    tagVecTextData out{};
    const std::string bytes = qxtest_ReadFile(Path("a.zip"));
    kvqx_hf_extractTextM(&code, "a.zip", bytes.data(), bytes.size(), &out, 0, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(out.uiCount, 4u);
    kvqx_hf_freeTextData(&out);
    EXPECT_EQ(out.pTextData, nullptr);
    EXPECT_EQ(out.uiCount, 0u);
    kvqx_hf_freeTextData(&out);  // a second release finds nothing
}

// Every piece is well-formed XML whatever the member's name and text, and
// the name comes back from the attribute.
TEST_F(ExtractExport, XmlPiecesParseAndKeepTheirNames)
{
    if (!qxtest_HaveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    Set("ExtractAsXml", "yes");
    int code = 0;
    tagVecTextData out{};
    const std::string bytes = qxtest_ReadFile(Path("names.zip"));
    kvqx_hf_extractTextM_V2(&code, nullptr, "names.zip", bytes.data(), bytes.size(), &out, nullptr);
    EXPECT_EQ(code, QX_OK);
    const std::vector<QxTestPiece> pieces = Take(out);
    // With in-memory data the name argument takes the place of the path, so members are listed as
    // names.zip(member).
    ASSERT_EQ(Names(pieces), (std::vector<std::string>{"names.zip(a&b\"<c>.txt)", "names.zip(report.docx)"}));
    // The member's text contains a closing File tag of its own. It arrives escaped, so it cannot
    // end the element early. The three bytes before " end" are U+FFFD in UTF-8, a character that
    // XML allows.
    EXPECT_EQ(pieces[0].second, "<File Name=\"names.zip(a&amp;b&quot;&lt;c&gt;.txt)\" FileType=\"ZQDT_ASCII\">\n"
                                "&lt;/File&gt;\xEF\xBF\xBD end\n\n</File>");
    // Numbered file names keep the quotes, ampersands and angle brackets of the piece names out of
    // the command line.
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string file = "piece" + std::to_string(i) + ".xml";
        qxtest_WriteFile(Path(file), pieces[i].second);
        Tool("xmllint --noout " + file);
        // The XPath string() call returns the attribute with its entities resolved, so it must
        // equal the plain piece name; xmllint adds the newline.
        EXPECT_EQ(Tool("xmllint --xpath 'string(/File/@Name)' " + file), pieces[i].first + "\n");
    }
}

// ---- Sections ------------------------------------------------------------------

TEST_F(ExtractExport, SectionDepthZeroRefusesAnArchive)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"alpha"});
    int code = 0;
    // The depth is set on the scan option before the section is opened from it.
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "MaxDeComposeDepth", "0");
    ASSERT_EQ(code, 0);
    Section section{Variant::V2};
    ASSERT_TRUE(section.Open(&code, option));
    tagVecTextData out{};
    kvqx_hf_extractTextF4SaaS(&code, section.record, Path("a.zip").c_str(), &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11314u);
    EXPECT_EQ(out.uiCount, 0u);
    // The same archive without a section gives all four pieces, so the zero depth belongs to the
    // option and did not change the global setting.
    kvqx_hf_extractTextF4SaaS(&code, nullptr, Path("a.zip").c_str(), &out, 0, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(Take(out).size(), 4u);

    // Above 50 the global depth holds.
    code = 0;
    // The option changes while the section stays open, and the next extraction through that
    // section already follows the new value: 60 is over 50, so the archive is unpacked again.
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "MaxDeComposeDepth", "60");
    ASSERT_EQ(code, 0);
    kvqx_hf_extractTextF4SaaS(&code, section.record, Path("a.zip").c_str(), &out, 0, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(Take(out).size(), 4u);

    // A scan option in place of the section.
    code = QX_OK;
    // The option is not accepted as a section: the call fails with the code that missing arguments
    // get.
    kvqx_hf_extractTextF4SaaS(&code, option, Path("a.zip").c_str(), &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D10008u);
    // With no place to store a code there is no result to check; the call just has to return.
    kvqx_hf_extractTextF4SaaS(nullptr, nullptr, Path("a.zip").c_str(), &out, 0, nullptr);
    // The section was opened from the option, so it is closed before the option is freed.
    section.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

// Covers a null path, a null buffer with a length of 1, and a null output record. The code goes
// back to 0 before each call, so an earlier refusal cannot pass for a later one.
TEST_F(ExtractExport, MissingArgumentsAreRefused)
{
    int code = 0;
    tagVecTextData out{};
    kvqx_hf_extractTextF(&code, nullptr, &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D10008u);
    code = 0;
    kvqx_hf_extractTextM(&code, "a.txt", nullptr, 1, &out, 0, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D10008u);
    code = 0;
    kvqx_hf_extractTextF_V2(&code, nullptr, Path("a.zip").c_str(), nullptr, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D10008u);
}

// ---- The extracted-text cache --------------------------------------------------

std::set<std::string> CacheFiles(const std::string& folder)
{
    // rfind with start position 0 matches only at the front of the name, so this collects the
    // files whose names begin with qxd and ignores the rest of the folder.
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("qxd", 0) == 0)
            out.insert(entry.path().string());
    return out;
}

// The file count goes 1, 2, 1, 0: the other thread's entry, then this thread's as well, then the
// other's alone after this thread clears, then none once the other clears too.
TEST_F(ExtractExport, ClearDeletesOnlyTheCallingThreadsCacheFiles)
{
    Set("EnableTextExtractCache", "yes");
    // The test counts files in the temp folder, so the extracted text must go to disk.
    Set("EnableTextExtractRamOutput", "no");
    auto extract = [&] {
        int code = 0;
        tagVecTextData out{};
        kvqx_hf_extractTextF(&code, Path("report.docx").c_str(), &out, 0, nullptr);
        EXPECT_EQ(code, QX_OK);
        EXPECT_EQ(Take(out).size(), 1u);
    };
    // The other host thread extracts, then waits to clear its own entries.
    std::promise<void> extracted, clear;
    // The same thread has to extract and later clear, so it stays alive between the two steps. The
    // two promises fix the order; without them the counts would depend on scheduling.
    std::thread other([&] {
        extract();
        extracted.set_value();
        clear.get_future().wait();
        kvqx_hf_clearTextExtractCacheFiles();
    });
    extracted.get_future().wait();
    const std::set<std::string> others = CacheFiles(temp);
    ASSERT_EQ(others.size(), 1u);
    // The same document gives a second file here, so the two threads do not share an entry.
    extract();
    EXPECT_EQ(CacheFiles(temp).size(), 2u);
    kvqx_hf_clearTextExtractCacheFiles();
    EXPECT_EQ(CacheFiles(temp), others);
    // The thread waits for this promise, so setting it has to come before join, or both would wait
    // forever.
    clear.set_value();
    other.join();
    EXPECT_TRUE(CacheFiles(temp).empty());
}

// The setting is looked at when the clear is called. With the cache off the file stays, and the
// thread's entry is not forgotten either: once the cache is on again, the next clear deletes it.
TEST_F(ExtractExport, ClearDoesNothingWithTheCacheOff)
{
    Set("EnableTextExtractCache", "yes");
    Set("EnableTextExtractRamOutput", "no");
    int code = 0;
    tagVecTextData out{};
    kvqx_hf_extractTextF(&code, Path("report.docx").c_str(), &out, 0, nullptr);
    Take(out);
    Set("EnableTextExtractCache", "no");
    kvqx_hf_clearTextExtractCacheFiles();
    EXPECT_EQ(CacheFiles(temp).size(), 1u);
    Set("EnableTextExtractCache", "yes");
    kvqx_hf_clearTextExtractCacheFiles();
    EXPECT_TRUE(CacheFiles(temp).empty());
}

// ---- A reload while an extraction runs ------------------------------------------

using namespace reloadtest;

TEST_F(ExtractExport, ReloadDuringAnExtractionStaysOnTheOldEngine)
{
    // The loader returns the library already loaded when it meets the same file again. A copy is a
    // different file, so it loads as a second engine beside the first.
    const std::string copy = home + "/libzqapi64_extract.so";
    fs::copy_file(qxtest_ZqapiLibrary(), copy);
    const std::string before = CurrentEnginePath();
    QxTestHold hold(qxtest_ZqapiLibrary());
    MidWalk reload;
    // The hook is armed with the local reload object, so it is taken out again right after the
    // extraction, before that object goes away.
    const SetMemberHook setHook = ArmReload(hold, reload, copy);
    int code = 0;
    tagVecTextData out{};
    kvqx_hf_extractTextF(&code, Path("a.zip").c_str(), &out, 0, nullptr);
    setHook(0, nullptr, nullptr);
    kvqx_hf_setZqapiCallback(&code, nullptr);
    EXPECT_EQ(code, QX_OK);
    EXPECT_EQ(Take(out).size(), 4u) << "b.zip's member came through the old engine too";
    EXPECT_TRUE(reload.done);
    EXPECT_EQ(reload.code, 0);
    // During the extraction only statuses 0 and 1 for the copy had arrived. Statuses 2 and 3 for
    // the old path appear only in the full list below, so they came after this point.
    const std::vector<std::pair<int, std::string>> loaded = {{0, copy}, {1, copy}};
    EXPECT_EQ(reload.seen, loaded) << "the old engine stays while the extraction holds it";
    const std::vector<std::pair<int, std::string>> want = {{0, copy}, {1, copy}, {2, before}, {3, before}};
    EXPECT_EQ(g_status, want);
    EXPECT_EQ(CurrentEnginePath(), copy);
    // The new engine's log shows no file processed, so the nested archive did not switch engines
    // halfway.
    EXPECT_EQ(qxtest_ZqapiLog(copy).find("ZQProcessFile("), std::string::npos);
}

}  // namespace
