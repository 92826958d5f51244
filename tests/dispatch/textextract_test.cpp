#include "dispatch/ExtractText.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/TextExtractCache.h"
#include "dispatch/TextExtractLib.h"
#include "dispatch/TextExtractWrapper.h"
#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/Media.h"
#include "int_common/src/RtfTextConverter.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "options/OptionTable.h"
#include "platform/qx_file.h"
#include "platform/qx_pravix.h"
#include "support/ole2_writer.h"
#include "support/qx_tool.h"
#include "support/scratch_dir.h"
#include "support/standins.h"

using namespace std::string_literals;

namespace {

// The stand-in's test API, reached while the library has it loaded.
struct Stub {
    // RTLD_NOLOAD only takes a reference to a library that is already loaded and gives null
    // otherwise, so a Stub cannot start the engine. While it lives, its reference keeps the
    // library in memory.
    void* handle = dlopen(qxtest_TextExtractLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // Gives back the reference that dlopen took; without this the library would stay mapped after
    // CleanupTextExtractEngine.
    ~Stub()
    {
        if (handle)
            dlclose(handle);
    }
    template <class Fn>
    Fn F(const char* name)
    {
        // Null when the library is not loaded. The helpers below call the result straight away, so
        // the engine must have been started before they are used.
        return reinterpret_cast<Fn>(handle ? dlsym(handle, name) : nullptr);
    }
    int Jobs() { return F<int (*)()>("txstub_JobCount")(); }
    std::string Log()
    {
        std::string log;
        F<void (*)(std::string*)>("txstub_GetLog")(&log);
        return log;
    }
    void Reset() { F<void (*)()>("txstub_Reset")(); }
};

class TextExtract : public ::testing::Test {
protected:
    // Leaves a started engine with an empty log and a job count of zero. A test that needs other
    // values in the option records has to clean up the engine, set them and start again, as
    // LongPathsAreCutAt199 does.
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        dir = qxtest_ScratchDir("textextract");
        CFileHandler::SetTempPath(dir.c_str());
        ASSERT_TRUE(SetOptionByName("HomePath", (dir + "/home/").c_str()));
        ASSERT_TRUE(SetOptionByName("DtSearchLogPath", (dir + "/engine.log").c_str()));
        int err = 0, type = 0, cls = 0;
        tagExtParams params{nullptr};
        CMemoryMedia start("x", 1);
        ASSERT_TRUE(CTextExtractWrapper::getType(&err, start, type, cls, params, nullptr, "x"));
        // Forgets the job and the log lines of the start itself, so that the tests can count jobs
        // from zero.
        Stub().Reset();
    }
    void TearDown() override
    {
        clearTextExtractCacheFiles();
        CleanupTextExtractEngine();
        FreeOptionVariables();
        // The temporary path is process-wide and must not go on pointing at the scratch folder of
        // this test.
        CFileHandler::SetTempPath("./temp");
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "/" + name;
        qxtest_WriteFile(path, bytes);
        return path;
    }
    // extractText's text; the code in *code.
    std::string Extract(const CMediaBase& media, int* code = nullptr, const char* key = nullptr,
                        uint32_t* mediaType = nullptr)
    {
        // A result that is still null after the call is turned into an empty text, so a caller has
        // to look at the code to tell a failure from an empty document.
        CMediaBase* result = nullptr;
        cString charset;
        const int rc = extractText(media, nullptr, result, charset, nullptr, nullptr, key, "doc");
        if (code)
            *code = rc;
        if (!result)
            return "";
        if (mediaType)
            *mediaType = result->GetType();
        // For a file medium GetData gives the path, for a memory medium the text itself. The size
        // is passed along for memory, so the text may hold zero bytes and needs no terminator.
        std::string text = result->GetType() == QX_MEDIA_FILE
                               ? qxtest_ReadFile(static_cast<const char*>(result->GetData()))
                               : std::string(static_cast<const char*>(result->GetData()), result->GetSize());
        // A cached file stays with the cache.
        const bool cached = GetOptionBool("EnableTextExtractCache", false, nullptr) && result->GetType() == QX_MEDIA_FILE;
        // Frees the result after the text has been read. With false the file is left on disk,
        // which a cached one needs, since a later call with the same key is answered from it.
        CMediaHolder holder(result, !cached);
        return text;
    }
    // Runs a python3 script with the scratch folder as its first argument;
    // false when python3 is missing or the script fails.
    bool Python(const std::string& script)
    {
        if (!qxtest_HaveTool("python3"))
            return false;
        const std::string file = Write("make.py", script);
        // Starts as a failure, so that only a status of zero written by the run counts as success.
        int status = -1;
        qxtest_Run("python3 " + qxtest_Quote(file) + " " + qxtest_Quote(dir), &status);
        return status == 0;
    }
    std::string dir;
};

TEST_F(TextExtract, StartWritesTheOptionRecords)
{
    Stub stub;
    auto word = stub.F<uint32_t (*)(int)>("txstub_OptionWord");
    auto text = stub.F<void (*)(int, std::string*)>("txstub_OptionText");
    EXPECT_EQ(word(0), 0x230EA1u);
    EXPECT_EQ(word(1), 0x200u);
    EXPECT_EQ(word(2), 0x1007u);
    std::string home, temp, tag;
    text(0, &home);
    text(1, &temp);
    text(2, &tag);
    EXPECT_EQ(home, dir + "/home/");
    EXPECT_EQ(temp, ".\\");
    EXPECT_EQ(tag, "Korvelan");
    // The third option word, 0x1007, is 4103 in decimal, so the log file must show the same flags
    // that the record holds.
    EXPECT_NE(qxtest_ReadFile(dir + "/engine.log").find("flags 4103"), std::string::npos);
}

TEST_F(TextExtract, LongPathsAreCutAt199)
{
    // The engine from SetUp already has its records, so it must be unloaded before the new options
    // can take effect.
    CleanupTextExtractEngine();
    const std::string longHome(300, 'h');
    ASSERT_TRUE(SetOptionByName("HomePath", longHome.c_str()));
    ASSERT_TRUE(SetOptionByName("PP_ExtUrl", "yes"));
    ASSERT_TRUE(SetOptionByName("ExtractDocumentProperty", "no"));
    ASSERT_TRUE(SetOptionByName("EnableSkipExcelPivotTables", "yes"));
    int err = 0, type = 0, cls = 0;
    tagExtParams params{nullptr};
    CMemoryMedia media("x", 1);
    ASSERT_TRUE(CTextExtractWrapper::getType(&err, media, type, cls, params, nullptr, "x"));
    Stub stub;
    std::string home;
    stub.F<void (*)(int, std::string*)>("txstub_OptionText")(0, &home);
    // The path of 300 characters comes back as its first 199.
    EXPECT_EQ(home, longHome.substr(0, 199));
    // Both words are those of StartWritesTheOptionRecords with the bits of the changed options
    // added: the first becomes 0x4230EA7 and the second 0x40000280.
    EXPECT_EQ(stub.F<uint32_t (*)(int)>("txstub_OptionWord")(0), 0x230EA1u | 0x4000004u | 2u);
    EXPECT_EQ(stub.F<uint32_t (*)(int)>("txstub_OptionWord")(1), 0x200u | 0x80u | 0x40000000u);
    // The viewer registration is resolved, never called.
    EXPECT_NE(stub.Log().find("debugLog flags=4103"), std::string::npos);
    EXPECT_EQ(stub.Log().find("registerViewer"), std::string::npos);
}

// One document to type. getType receives the bytes and the file name and must answer with the type
// id and the file class given here.
struct TypeCase {
    const char* name;
    std::string bytes;
    const char* fileName;
    int type;
    int fileClass;
    std::vector<QxTestMember> ole2 = {};  // when given, the bytes are an OLE2 file of these streams
};

// An OLE2 file of the streams written by libgsf, as bytes.
std::string Ole2Bytes(const std::string& dir, const std::vector<QxTestMember>& streams)
{
    const std::string path = dir + "/made.ole2";
    // An EXPECT, because an ASSERT returns without a value and so cannot stand in a function that
    // returns a string.
    EXPECT_TRUE(qxtest_MakeOle(path, streams));
    std::string bytes = qxtest_ReadFile(path);
    // Only the bytes are wanted; the file itself must not stay behind in the scratch folder.
    std::remove(path.c_str());
    return bytes;
}

// Takes over the start and clean-up of TextExtract for each case. The interface form of the
// parameter class is needed, because TextExtract already derives from Test.
class TextExtractType : public TextExtract, public ::testing::WithParamInterface<TypeCase> {};

// Puts a zero byte after each character, which is UTF-16 with the low byte first for ASCII text:
// ab becomes 61 00 62 00.
std::string Utf16(const std::string& a)
{
    std::string out;
    for (char c : a)
        out += c, out += '\0';
    return out;
}

// The document is handed over in memory, and the name is a separate hint that can decide the type:
// the same zip bytes give type 37 as a.zip and 80 as t.ACCDT.
TEST_P(TextExtractType, MemoryAndFile)
{
    const TypeCase& c = GetParam();
    tagExtParams params{nullptr};
    int err = 0, type = 0, cls = 0;
    const std::string bytes = c.ole2.empty() ? c.bytes : Ole2Bytes(dir, c.ole2);
    CMemoryMedia memory(bytes.data(), bytes.size());
    ASSERT_TRUE(CTextExtractWrapper::getType(&err, memory, type, cls, params, nullptr, c.fileName));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cls, c.fileClass);
}

// The eight signature bytes of an OLE2 file and then 600 zeros: enough to be recognised as OLE2,
// but with no usable header behind the signature.
const std::string kOle = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(600, '\0');

// Real OLE2 files are typed by their streams: WordDocument gives 13 and Workbook gives 22, while
// an unknown stream gives 111. In the last row the stream name merely occurs somewhere in the
// bytes, and the result must be 111 and not 13.
INSTANTIATE_TEST_SUITE_P(
    Ids, TextExtractType,
    ::testing::Values(TypeCase{"Text", "plain words\n", "a.txt", 1, 1},
                      TypeCase{"CsvByName", "a,b\n1,2\n", "data.CSV", 47, 1},
                      TypeCase{"Html", "<html><body>x</body></html>", "a.htm", 65, 1},
                      TypeCase{"Xml", "<?xml version=\"1.0\"?><a>x</a>", "a.xml", 82, 1},
                      TypeCase{"Rtf", "{\\rtf1 x}", "a.rtf", 12, 1},
                      TypeCase{"Zip", "PK\x03\x04"s + std::string(40, '\0'), "a.zip", 37, 3},
                      TypeCase{"AccdtByName", "PK\x03\x04"s + std::string(40, '\0'), "t.ACCDT", 80, 6},
                      TypeCase{"SevenZipBySniffer", "7z\xBC\xAF\x27\x1C"s + std::string(30, '\0'), "a.7z", 106, 3},
                      TypeCase{"Word", "", "a.doc", 13, 2, {{"WordDocument", "words"}, {"1Table", "t"}}},
                      TypeCase{"Excel", "", "a.xls", 22, 2, {{"Workbook", "cells"}}},
                      TypeCase{"EncryptedOoxml", "", "a.docx", 87, 5,
                               {{"EncryptionInfo", "info"}, {"EncryptedPackage", "package"}}},
                      TypeCase{"Ole2Other", "", "a.bin", 111, 1, {{"Contents", "other"}}},
                      // A header libgsf cannot read is still an OLE2 file.
                      TypeCase{"Ole2Unreadable", kOle + Utf16("WordDocument"), "a.doc", 111, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct KnobCase {
    const char* name;
    int32_t forcedType;
    int32_t forcedFailure;
    std::string bytes;
    int type;
    int fileClass;
    int jobs;
};

class TextExtractKnob : public TextExtract, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(TextExtractKnob, TypeAndClass)
{
    const KnobCase& c = GetParam();
    Stub stub;
    stub.F<void (*)(int32_t)>("txstub_SetForcedType")(c.forcedType);
    stub.F<void (*)(int32_t)>("txstub_SetForcedFailure")(c.forcedFailure);
    tagExtParams params{nullptr};
    int err = 0, type = 0, cls = 0;
    CMemoryMedia memory(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(CTextExtractWrapper::getType(&err, memory, type, cls, params, nullptr, "a.bin"));
    // An encrypted or damaged document is no error of getType. The call succeeds, and the finding
    // shows only in type and class, for instance -1 and -1 for damage.
    EXPECT_EQ(err, 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cls, c.fileClass);
    EXPECT_EQ(stub.Jobs(), c.jobs);
}

const std::string kUnknownBytes = "\x01\x02\x03\x04 nothing known"s;

INSTANTIATE_TEST_SUITE_P(
    Knobs, TextExtractKnob,
    ::testing::Values(
        // An id in the table but not among its rows: 0/0, which the sniffer
        // leaves as it is for unknown bytes.
        KnobCase{"UnlistedId276", 276, 0, kUnknownBytes, 0, 0, 1},
        KnobCase{"UnlistedId276SniffedAsOle2", 276, 0, kOle, 111, 6, 1},
        // Ids past the table give no type at all.
        KnobCase{"FirstIdPastTheTable", 1002, 0, kUnknownBytes, -1, -1, 1},
        KnobCase{"FarPastTheTable", 40000, 0, kOle, -1, -1, 1},
        KnobCase{"NegativeId", -3, 0, kOle, -1, -1, 1},
        // Detection and conversion both report an encrypted document: class
        // 5, type 0, which the sniffer turns into its own finding.
        KnobCase{"EncryptedUnknownBytes", 0, 17, kUnknownBytes, 0, 5, 2},
        KnobCase{"EncryptedOle2", 0, 17, kOle, 111, 6, 2},
        // Damage leaves nothing to take.
        KnobCase{"Damaged", 0, 5, kOle, -1, -1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// libgsf stays loaded once the engine used it; the engine itself unloads at
// the clean-up and types OLE2 files again after the next start.
TEST_F(TextExtract, AfterTypingOle2TheEngineUnloadsAndStartsAgain)
{
    const std::string bytes = Ole2Bytes(dir, {{"WordDocument", "words"}});
    CMemoryMedia memory(bytes.data(), bytes.size());
    tagExtParams params{nullptr};
    for (int round = 0; round < 2; ++round) {
        int err = 0, type = 0, cls = 0;
        ASSERT_TRUE(CTextExtractWrapper::getType(&err, memory, type, cls, params, nullptr, "a.doc")) << round;
        EXPECT_EQ(type, 13) << round;
        // Cleaning up inside the loop forces the second getType to start the engine anew. TearDown
        // cleans up once more, so the clean-up must also accept an engine that is already gone.
        CleanupTextExtractEngine();
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_TextExtractLibrary())) << round;
    }
}

TEST_F(TextExtract, AnEncryptedConversionKeepsTheTypeUnlessAskedNotTo)
{
    const std::string bytes = Ole2Bytes(dir, {{"EncryptionInfo", "info"}, {"EncryptedPackage", "package"}});
    CMemoryMedia memory(bytes.data(), bytes.size());
    tagExtParams params{nullptr};
    for (const char* keep : {"yes", "no"}) {
        // Set while the engine is running, so the value must be read at each call and not only at
        // the start.
        ASSERT_TRUE(SetOptionByName("KeepOriginTypeForEncryptedFile", keep));
        int err = 0, type = 0, cls = 0;
        ASSERT_TRUE(CTextExtractWrapper::getType(&err, memory, type, cls, params, nullptr, "a.docx")) << keep;
        // The type found by the detection, 87, survives with yes and is replaced by 128 with no.
        // The class is 5 either way, so a caller can still see that the document is encrypted.
        EXPECT_EQ(type, std::string(keep) == "yes" ? 87 : 128) << keep;
        EXPECT_EQ(cls, 5) << keep;
    }
    // Detection, then the conversion that finds it encrypted, each time.
    EXPECT_EQ(Stub().Jobs(), 4);
}

TEST_F(TextExtract, ASecondGetTypeNeitherReloadsNorChangesOptions)
{
    const DynamicLoadLibrary* loaded = g_TextExtractLib.m_pLibrary;
    // Must not be null, or the comparison below would also hold for an engine that was never
    // loaded.
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(SetOptionByName("PP_ExtUrl", "yes"));
    // Both options are changed after the start. The first option word and the home path in the
    // records must still show the values from SetUp.
    ASSERT_TRUE(SetOptionByName("HomePath", (dir + "/other/").c_str()));
    int err = 0, type = 0, cls = 0;
    tagExtParams params{nullptr};
    CMemoryMedia media("plain words", 11);
    ASSERT_TRUE(CTextExtractWrapper::getType(&err, media, type, cls, params, nullptr, "a.txt"));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(g_TextExtractLib.m_pLibrary, loaded);
    Stub stub;
    EXPECT_EQ(stub.Log().find("debugLog"), std::string::npos) << stub.Log();
    EXPECT_EQ(stub.F<uint32_t (*)(int)>("txstub_OptionWord")(0), 0x230EA1u);
    std::string home;
    stub.F<void (*)(int, std::string*)>("txstub_OptionText")(0, &home);
    EXPECT_EQ(home, dir + "/home/");
    const std::string log = qxtest_ReadFile(dir + "/engine.log");
    // The first and the last occurrence are at the same place, so the log was not started a second
    // time.
    EXPECT_EQ(log.find("debug log started"), log.rfind("debug log started"));
}

TEST(TextExtractRecords, ACloneTakesTheLeadingBytesBothSizesAllowAndKeepsItsOwnSize)
{
    TextExtractInputStream source;
    auto* bytes = reinterpret_cast<uint8_t*>(&source);
    // Gives each byte its offset plus one. With the 216 bytes of the record the values run from 1
    // to 216 and none is zero, so a byte that was copied can be told from one that was left empty.
    for (size_t i = 0; i < sizeof source; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    // A stated size up to that of the record is taken as it is, so 50 copies 50 bytes. A larger
    // one is held to the record, so 5000 copies 216, and a size of 0 copies 74.
    struct Case {
        uint32_t sourceSize;
        size_t copied;
    };
    // The size field lies at 92: a copy of fewer bytes never reaches it.
    for (const Case& c : {Case{216, 216}, Case{0, 74}, Case{50, 50}, Case{100, 100}, Case{5000, 216}}) {
        source.structSize = c.sourceSize;
        const TextExtractInputStream copy = CloneInputStreamRecord(source);
        const auto* out = reinterpret_cast<const uint8_t*>(&copy);
        EXPECT_EQ(copy.structSize, 216u) << c.sourceSize;
        for (size_t i = 0; i < sizeof copy; ++i) {
            // Leaves out the size field, which holds 216 in the copy whatever the source said.
            if (i >= 92 && i < 96)
                continue;
            ASSERT_EQ(out[i], i < c.copied ? bytes[i] : 0) << c.sourceSize << " at " << i;
        }
    }
}

TEST_F(TextExtract, OutputBufferGrowth)
{
    // The capacities follow from the way the pieces arrive. One piece of 1025 ends at 1024 + 512 =
    // 1536, while 1000 followed by 100 ends at 1024 + 1024 = 2048. Two pieces of 512 fill 1024
    // exactly and cause no growth.
    struct Step {
        std::vector<int> pieces;
        uint32_t capacity;
    };
    for (const Step& s : {Step{{10}, 1024}, Step{{1000}, 1024}, Step{{1000, 100}, 2048}, Step{{512, 512}, 1024},
                          Step{{1025}, 1536}}) {
        TextOutputBuffer out;
        std::string all;
        for (int n : s.pieces) {
            // The letter depends on the length collected so far, so a lost or misplaced piece
            // changes the text: after 1000 bytes, 1000 % 26 = 12 gives the letter m.
            const std::string piece(static_cast<size_t>(n), 'a' + static_cast<char>(all.size() % 26));
            ASSERT_EQ(dtsOutputFun(&out, piece.data(), n), 0);
            all += piece;
        }
        EXPECT_EQ(out.capacity, s.capacity);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.buffer), out.used), all);
        // Nothing else in this test releases the buffer, so each round has to free its own.
        std::free(out.buffer);
    }
    TextOutputBuffer out;
    // A missing buffer record, missing data and an empty piece are each refused with -1.
    EXPECT_EQ(dtsOutputFun(nullptr, "a", 1), -1);
    EXPECT_EQ(dtsOutputFun(&out, nullptr, 1), -1);
    EXPECT_EQ(dtsOutputFun(&out, "a", 0), -1);
}

TEST_F(TextExtract, OutputAfterAFailedGrowthIsRefused)
{
    // Static because the lambda below captures nothing; set to zero apart from the definition, so
    // that a repeated run of the test starts afresh.
    static int calls;
    calls = 0;
    // Refuses the first request and later ones above 1024 bytes. The first refusal makes the
    // buffer try a smaller step, which leads to the capacity of 768 below.
    auto old = SetTextOutputAllocForTest([](size_t bytes) -> void* { return ++calls > 1 && bytes <= 1024 ? std::malloc(bytes) : nullptr; });
    TextOutputBuffer out;
    ASSERT_EQ(dtsOutputFun(&out, std::string(600, 'a').data(), 600), 0);  // halved step: 512 + 256
    EXPECT_EQ(out.capacity, 768u);
    // 600 + 5000 bytes are more than the allocator grants, so this growth fails for good and the
    // step drops to 0. From then on even a single byte is refused, although only 600 of the 768
    // bytes are in use, so no text can follow a gap.
    EXPECT_EQ(dtsOutputFun(&out, std::string(5000, 'b').data(), 5000), -1);
    EXPECT_EQ(out.step, 0u);
    EXPECT_EQ(dtsOutputFun(&out, "c", 1), -1);
    EXPECT_EQ(out.used, 600u);
    std::free(out.buffer);
    // The allocator setting outlives the test, so it is put back for the tests that follow.
    SetTextOutputAllocForTest(old);
}

TEST_F(TextExtract, MemoryAndFileOutput)
{
    const std::string text = "Hello words\nsecond line\n";
    CMemoryMedia memory(text.data(), text.size());
    int code = 0;
    uint32_t type = 0;
    EXPECT_EQ(Extract(memory, &code, nullptr, &type), text);
    EXPECT_EQ(code, 0x01D10000);
    EXPECT_EQ(type, QX_MEDIA_MEMORY);
    // With both options off, the input reaches the engine and the text comes back through
    // temporary files. The text must be the same as through memory, and both files must be gone at
    // the end.
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamInput", "no"));
    EXPECT_EQ(Extract(memory, &code, nullptr, &type), text);
    EXPECT_EQ(type, QX_MEDIA_FILE);
    // grep -c prints the number of matching names, so 0 and a line end mean that no temporary file
    // is left.
    EXPECT_EQ(qxtest_Run("ls " + qxtest_Quote(dir) + " | grep -c tmp"), "0\n");
}

TEST_F(TextExtract, FailuresLeaveNoFiles)
{
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    Stub stub;
    stub.F<void (*)(int32_t)>("txstub_SetForcedFailure")(17);
    CMemoryMedia memory("abc", 3);
    int code = 0;
    Extract(memory, &code);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11319u);
    stub.F<void (*)(int32_t)>("txstub_SetForcedFailure")(5);
    Extract(memory, &code);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11318u);
    EXPECT_EQ(qxtest_Run("ls " + qxtest_Quote(dir) + " | grep -c tmp"), "0\n");
}

// The limit=N of the stand-in's last job line; -1 when there is none.
long LastJobLimit(const std::string& log)
{
    // Searches from the end to find the last job. The text limit= has six characters, so at + 6
    // points at the number, and strtol stops at the first character that is not a digit.
    const size_t at = log.rfind("limit=");
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + 6, nullptr, 10);
}

TEST_F(TextExtract, TheDlpTimeBudgetBoundsEachConversion)
{
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    QxTestHold pravix(qxtest_PravixLibrary());
    auto forceTimeOut = pravix.Function<void (*)(int)>("pravixstub_ForceTimeOut");
    ASSERT_NE(forceTimeOut, nullptr);
    // Undoes the forced time-out, the timer and the folder even when an ASSERT leaves the test
    // early. It is declared after pravix and therefore destroyed before it, so the function it
    // calls is still there.
    struct Restore {
        void (*forceTimeOut)(int);
        ~Restore()
        {
            forceTimeOut(0);
            Pravix::qx_TimerClear();
            Pravix::qx_setTimeOutToTimer(2, 0, 0);
            Pravix::Close();
            Pravix::SetFolder(nullptr);
        }
    } restore{forceTimeOut};
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    Stub stub;
    const std::string text = "budgeted words\n";
    CMemoryMedia media(text.data(), text.size());
    // One setting of timer, spent budget and conversion cost, with the code and the job limit
    // expected from it.
    struct Case {
        const char* name;
        int timerSeconds;  // -1: no timer runs on this thread
        bool spent;
        uint32_t costMs;
        uint32_t code;
        // Bounds in milliseconds, as the limit is the time left on the timer. A timer of 50
        // seconds gives at most 50000, and 48000 allows for two seconds spent on the way. 0 stands
        // for a job without a limit, and -1 is what LastJobLimit gives when no job ran.
        long minLimit, maxLimit;  // of the job handed over
    };
    // A cost of 40000 fits into 50 seconds and 60000 does not, yet the same 60000 passes where no
    // limit applies. The two failing rows end with the same code, whether the budget runs out
    // during the conversion or before it.
    const Case cases[] = {
        {"NoTimerRuns", -1, false, 60000, 0x01D10000u, 0, 0},
        {"ATimerWithoutALimit", 0, false, 60000, 0x01D10000u, 0, 0},
        {"WithinTheBudget", 50, false, 40000, 0x01D10000u, 48000, 50000},
        {"CostPassesTheBudget", 50, false, 60000, 0x81D10025u, 48000, 50000},
        {"BudgetSpent", 50, true, 0, 0x81D10025u, -1, -1},
    };
    for (const Case& c : cases) {
        // Empties the log as well. Otherwise LastJobLimit would find the limit of the row before
        // in BudgetSpent, where no job runs.
        stub.Reset();
        stub.F<void (*)(uint32_t)>("txstub_SetCost")(c.costMs);
        forceTimeOut(c.spent ? 1 : 0);
        // A timer left over from the row before would still count on this thread, so each row
        // starts without one.
        Pravix::qx_TimerClear();
        if (c.timerSeconds >= 0) {
            ASSERT_EQ(Pravix::qx_setTimeOutToTimer(2, c.timerSeconds, 1), 0);
            Pravix::qx_TimerReset(2);
        }
        int code = 0;
        const std::string out = Extract(media, &code);
        EXPECT_EQ(static_cast<uint32_t>(code), c.code) << c.name;
        EXPECT_EQ(out, c.code == 0x01D10000u ? text : "") << c.name;
        // A spent budget converts nothing.
        EXPECT_EQ(stub.Jobs(), c.spent ? 0 : 1) << c.name;
        const long limit = LastJobLimit(stub.Log());
        EXPECT_GE(limit, c.minLimit) << c.name;
        EXPECT_LE(limit, c.maxLimit) << c.name;
    }
    EXPECT_EQ(qxtest_Run("ls " + qxtest_Quote(dir) + " | grep -c tmp"), "0\n");
}

// Number of names handed out so far; the test sets it back to 0 so that it can foretell which
// names are tried.
std::atomic<uint32_t> g_nextName{0};

// Temporary names in order from 0xa0.
uint32_t NamesInOrder()
{
    // The first call gives 0xa0 and the next 0xa1. The number appears in hexadecimal in the file
    // name, as in qxda1.tmp.
    return 0xa0 + g_nextName++;
}

uint32_t AlwaysTheSameName()
{
    return 0xa0;
}

TEST_F(TextExtract, WhatIsPlantedAtATemporaryNameIsNeverWrittenThrough)
{
    // Both options are off so that output and input each need a temporary file, and with it a name
    // that may be taken.
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamInput", "no"));
    const std::string victim = Write("victim.txt", "victim\n");
    // Never created by the test. If the output were opened through the link planted below, this
    // file would come into being.
    const std::string absent = dir + "/absent.txt";
    // The output's first two names, then the input's first.
    Write("qxda0.tmp", "planted\n");
    ASSERT_EQ(::symlink(absent.c_str(), (dir + "/qxda1.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/qxsa3.tmp").c_str()), 0);
    // Takes the name source back on each way out of the test, also when an ASSERT fails, since the
    // setting is process-wide.
    struct RestoreNames {
        ~RestoreNames() { qx_SetTempNameRandomForTest(nullptr); }
    } restore;
    g_nextName = 0;
    qx_SetTempNameRandomForTest(NamesInOrder);
    const std::string text = "private words\n";
    CMemoryMedia media(text.data(), text.size());
    int code = 0;
    EXPECT_EQ(Extract(media, &code), text);
    EXPECT_EQ(code, 0x01D10000);
    // The output finds a0 taken by a file and a1 by a dangling link, and uses a2. The input then
    // finds a3 taken by the link to the victim and uses a4, so the engine must have been given
    // qxsa4.tmp.
    EXPECT_NE(Stub().Log().find("path=" + dir + "/qxsa4.tmp\n"), std::string::npos) << Stub().Log();
    EXPECT_EQ(qxtest_ReadFile(dir + "/qxda0.tmp"), "planted\n");
    EXPECT_EQ(qxtest_ReadFile(victim), "victim\n");
    struct stat st;
    EXPECT_NE(::lstat(absent.c_str(), &st), 0) << "a dangling link was followed";
    for (const char* planted : {"qxda1.tmp", "qxsa3.tmp"}) {
        // lstat looks at the link itself, where stat would follow it and could not show whether
        // the link had been replaced by a file.
        ASSERT_EQ(::lstat((dir + "/" + planted).c_str(), &st), 0) << planted;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << planted;
    }
    // Our own files are gone with the result; the planted ones stay.
    EXPECT_EQ(qxtest_Run("cd " + qxtest_Quote(dir) + " && ls qx*"), "qxda0.tmp\nqxda1.tmp\nqxsa3.tmp\n");
    // Every name taken: no name, nothing touched.
    qx_SetTempNameRandomForTest(AlwaysTheSameName);
    // The only name on offer is qxda0.tmp, which is taken, so the search has to give up after a
    // while instead of going on for ever.
    EXPECT_EQ(Extract(media, &code), "");
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D1000Du);
    EXPECT_EQ(qxtest_ReadFile(dir + "/qxda0.tmp"), "planted\n");
}

TEST_F(TextExtract, CacheHitsByTheJobCounter)
{
    ASSERT_TRUE(SetOptionByName("EnableTextExtractCache", "yes"));
    // Only output to a file can be cached, so memory output has to be off as well.
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    Stub stub;
    const std::string a = "first content", b = "other content";
    CMemoryMedia first(a.data(), a.size()), second(b.data(), b.size());
    // Keys carry the content identity: other content, another key.
    EXPECT_EQ(Extract(first, nullptr, "0x1000_13_md5aaaa"), a);
    EXPECT_EQ(Extract(first, nullptr, "0x1000_13_md5aaaa"), a);
    // The second call gave the same text without a new job, so it was answered from the cached
    // file. This also needs Extract to leave that file on disk.
    EXPECT_EQ(stub.Jobs(), 1);
    EXPECT_EQ(Extract(second, nullptr, "0x1000_13_md5bbbb"), b);
    EXPECT_EQ(stub.Jobs(), 2);
    // With memory output nothing is cached.
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "yes"));
    // The same key twice and still two conversions, which takes the job count from 2 to 4.
    Extract(first, nullptr, "memory_key");
    Extract(first, nullptr, "memory_key");
    EXPECT_EQ(stub.Jobs(), 4);
}

// One content extracted as text and as XML gives two cache entries: the
// text form must never come back where the XML form is asked for.
TEST_F(TextExtract, TextAndXmlOfOneContentAreCachedApart)
{
    ASSERT_TRUE(SetOptionByName("EnableTextExtractCache", "yes"));
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    Stub stub;
    const std::string a = "a < b & c";
    CMemoryMedia media(a.data(), a.size());
    SFileTypeInfo row{};
    row.usType = 1;  // a row the engine writes XML for
    // Both forms are asked for under the same key, so the library has to keep them apart by
    // itself; a look-up by the key alone would give the text form for the second call.
    auto run = [&](const char* asXml) {
        EXPECT_TRUE(SetOptionByName("ExtractAsXml", asXml));
        CMediaBase* result = nullptr;
        cString charset;
        EXPECT_EQ(extractText(media, nullptr, result, charset, &row, nullptr, "0x1000_9_md5cccc", "doc"), 0x01D10000);
        if (!result)
            return std::string();
        const std::string text = qxtest_ReadFile(static_cast<const char*>(result->GetData()));
        // The holder frees the result object at the end of the call, but the file has to stay for
        // the repeated runs below.
        CMediaHolder holder(result, false);  // the cache keeps the file
        return text;
    };
    const std::string plain = run("no"), xml = run("yes");
    // One job for each form; the two runs that follow must not add another.
    EXPECT_EQ(stub.Jobs(), 2);
    EXPECT_NE(plain, xml);
    EXPECT_EQ(run("no"), plain);
    EXPECT_EQ(run("yes"), xml);
    EXPECT_EQ(stub.Jobs(), 2);
}

TEST_F(TextExtract, ALatin1PathReachesTheEngineByteForByte)
{
    // The byte E9 stands for the same letter in the name and in the content but is treated
    // differently. The content comes out in UTF-8 as C3 A9, while the path must keep the single
    // byte, or the engine would look for a file that does not exist.
    const std::string path = Write("caf\xE9.txt", "caf\xE9 au lait\n");
    CFileMedia media(path.c_str());
    int code = 0;
    const std::string text = Extract(media, &code);
    EXPECT_EQ(code, 0x01D10000);
    EXPECT_EQ(text, "caf\xC3\xA9 au lait\n");
    EXPECT_NE(Stub().Log().find("path=" + path + "\n"), std::string::npos);
}

TEST_F(TextExtract, EachJobCarriesTheCurrentMessageValues)
{
    const std::string html = "<html><body><p>see <a href=\"http://example.invalid/x\">here</a></p></body></html>";
    CMemoryMedia media(html.data(), html.size());
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 2 ask for the link targets, rounds 1 and 3 do not. The engine is not
        // restarted in between, so a job that kept the setting of the one before would fail here.
        const bool links = round % 2 == 0;
        ASSERT_TRUE(SetOptionByName("PP_ExtUrl", links ? "yes" : "no"));
        const std::string text = Extract(media);
        EXPECT_EQ(text.find("http://example.invalid/x") != std::string::npos, links) << round;
    }
}

TEST_F(TextExtract, ContainerMembersGetGeneratedNamesInsideTheFolder)
{
    // The member names are chosen to lead out of the folder, to be absolute, to be a mere
    // directory entry and to equal a generated name. The files must come out as item1.bin to
    // item4.bin in archive order. The entry sub/ takes no number, and the member called item1.bin
    // ends up as item4.bin.
    if (!Python("import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1] + '/box.zip', 'w') as z:\n"
                "    z.writestr('../escape.txt', 'one')\n"
                "    z.writestr('sub/dir/inner.txt', 'two')\n"
                "    z.writestr(sys.argv[1] + '/absolute.txt', 'three')\n"
                "    z.writestr('sub/', '')\n"
                "    z.writestr('item1.bin', 'four')\n"))
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(SetOptionByName("DLP_EnableScanContainerEmbedFile", "yes"));
    const std::string zip = qxtest_ReadFile(dir + "/box.zip");
    CMemoryMedia memory(zip.data(), zip.size());
    CFileMedia file((dir + "/box.zip").c_str());
    int round = 0;
    // The casts give both pointers the same type, which a braced list in a range loop needs.
    for (const CMediaBase* media : {static_cast<const CMediaBase*>(&memory), static_cast<const CMediaBase*>(&file)}) {
        // Each round gets a new name, because the extraction makes the folder itself and refuses
        // one that exists.
        const std::string out = dir + "/out" + std::to_string(++round);
        int err = 0;
        tagExtParams params{nullptr};
        ASSERT_TRUE(CTextExtractWrapper::ExtractContainerOneLayer(&err, *media, out.c_str(), params, nullptr)) << round;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(qxtest_Run("cd " + qxtest_Quote(out) + " && find . | sort"),
                  ".\n./item1.bin\n./item2.bin\n./item3.bin\n./item4.bin\n");
        EXPECT_EQ(qxtest_ReadFile(out + "/item1.bin"), "one");
        EXPECT_EQ(qxtest_ReadFile(out + "/item2.bin"), "two");
        EXPECT_EQ(qxtest_ReadFile(out + "/item3.bin"), "three");
        EXPECT_EQ(qxtest_ReadFile(out + "/item4.bin"), "four");
    }
    // Looks beside the output folders: escape.txt and absolute.txt would show up here if a member
    // name had been used as a path.
    EXPECT_EQ(qxtest_Run("cd " + qxtest_Quote(dir) + " && ls"), "box.zip\nengine.log\nmake.py\nout1\nout2\n");
    EXPECT_NE(Stub().Log().find("convert flags=4000"), std::string::npos);
}

TEST_F(TextExtract, ContainerFailures)
{
    tagExtParams params{nullptr};
    const std::string notZip = "PK\x03\x04 damaged";
    CMemoryMedia damaged(notZip.data(), notZip.size());
    Stub stub;
    // Returns success and code together so that one comparison covers both. start is what the
    // error variable holds before the call, which lets a test pretend that an earlier step has
    // failed.
    auto extract = [&](const std::string& folder, int start = 0) {
        int err = start;
        const bool ok = CTextExtractWrapper::ExtractContainerOneLayer(&err, damaged, folder.c_str(), params, nullptr);
        return std::make_pair(ok, static_cast<uint32_t>(err));
    };
    // Off: the folder is made, no job runs.
    EXPECT_EQ(extract(dir + "/off"), std::make_pair(true, 0u));
    EXPECT_EQ(qxtest_Run("ls -A " + qxtest_Quote(dir + "/off")), "");
    EXPECT_EQ(stub.Jobs(), 0);
    ASSERT_TRUE(SetOptionByName("DLP_EnableScanContainerEmbedFile", "yes"));
    // An existing folder, a missing parent, no folder at all, an earlier error.
    EXPECT_EQ(extract(dir + "/off"), std::make_pair(false, 0x81D11B05u));
    EXPECT_EQ(extract(dir + "/no/such"), std::make_pair(false, 0x81D11B05u));
    EXPECT_EQ(extract(""), std::make_pair(false, 0x81D11B05u));
    // An error that is already set comes back unchanged and stops the extraction; -5 is 0xFFFFFFFB
    // as an unsigned number.
    EXPECT_EQ(extract(dir + "/refused", -5), std::make_pair(false, static_cast<uint32_t>(-5)));
    // The refusals above happen before the engine is asked, so the job count has not moved.
    EXPECT_EQ(stub.Jobs(), 0);
    // The same code as for a damaged document in FailuresLeaveNoFiles; the locked case below
    // likewise shares the code of the encrypted one.
    EXPECT_EQ(extract(dir + "/damaged"), std::make_pair(false, 0x81D11318u));
    stub.F<void (*)(int32_t)>("txstub_SetForcedFailure")(17);
    EXPECT_EQ(extract(dir + "/locked"), std::make_pair(false, 0x81D11319u));
    EXPECT_EQ(stub.Jobs(), 2);
}

}  // namespace

namespace {

// Splits a text at white space and drops all of it, so that tools can be compared by their words
// whatever line breaks and indents they write.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r\n\f", at)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t\r\n\f", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After a last word that reaches the end of the text this is npos; the search from there
        // finds nothing and the loop ends.
        at = end;
    }
    return words;
}

// Splits at each single separator character and keeps empty pieces, so a carriage return followed
// by a line feed would give an empty line between them. A separator at the very end adds no empty
// line.
std::vector<std::string> Lines(const std::string& text, const char* separators = "\n")
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(separators, at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The documents of the tests below: OOXML by zipfile, a two-page PDF with a
// plain and a Flate stream, HTML in Latin-1 with its meta charset, and the
// words python3's html.parser finds in it.
const char kDocuments[] = R"PY(import sys, zipfile, zlib
from html.parser import HTMLParser
d = sys.argv[1]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
TYPES = '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>%s</Types>'
CORE = '<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>PropertyTitle</dc:title></cp:coreProperties>'
def rels(target, kind):
    return '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/%s" Target="%s"/></Relationships>' % (kind, target)
with zipfile.ZipFile(d + '/words.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', TYPES % '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>')
    z.writestr('_rels/.rels', rels('word/document.xml', 'officeDocument'))
    z.writestr('docProps/core.xml', CORE)
    z.writestr('word/document.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ' + W + '><w:body>'
        '<w:p w:rsidR="00A1"><w:r><w:t>First</w:t></w:r><w:r><w:t xml:space="preserve"> paragraph of </w:t></w:r><w:r><w:t>words</w:t></w:r></w:p>'
        '<w:p w:rsidR="00A1"><w:r><w:t>left</w:t><w:tab/><w:t>right</w:t><w:br/><w:t>after&amp;break</w:t></w:r></w:p>'
        '<w:p w:rsidR="00A1"><w:r><w:t>caf\u00e9 \u65e5\u672c</w:t></w:r></w:p></w:body></w:document>')
S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
cells = [['north', 'south'], ['big city', 'west'], ['\u00e9t\u00e9', 'last']]
with zipfile.ZipFile(d + '/cells.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', TYPES % '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
    z.writestr('_rels/.rels', rels('xl/workbook.xml', 'officeDocument'))
    z.writestr('xl/workbook.xml', '<?xml version="1.0" encoding="UTF-8"?><workbook ' + S + ' ' + R + '><sheets><sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    rows, k = '', 0
    for i, row in enumerate(cells):
        rows += '<row r="%d">' % (i + 1)
        for j, _ in enumerate(row):
            rows += '<c r="%s%d" t="s"><v>%d</v></c>' % ('AB'[j], i + 1, k)
            k += 1
        rows += '</row>'
    z.writestr('xl/worksheets/sheet1.xml', '<?xml version="1.0" encoding="UTF-8"?><worksheet ' + S + '><sheetData>' + rows + '</sheetData></worksheet>')
    strings = ''.join('<si><t>%s</t></si>' % c for row in cells for c in row)
    z.writestr('xl/sharedStrings.xml', '<?xml version="1.0" encoding="UTF-8"?><sst ' + S + ' count="6" uniqueCount="6">' + strings + '</sst>')
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
with zipfile.ZipFile(d + '/slides.pptx', 'w') as z:
    z.writestr('[Content_Types].xml', TYPES % '')
    z.writestr('docProps/core.xml', CORE)
    for n, text in ((10, 'tenth'), (2, 'second'), (1, 'first')):
        z.writestr('ppt/slides/slide%d.xml' % n, '<p:sld ' + A + '><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>' + text + '</a:t></a:r><a:br/><a:r><a:t>slide</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>')
    z.writestr('ppt/slides/_rels/slide1.xml.rels', rels('x', 'y'))
def pdf(path, pages):
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join('%d 0 R' % (4 + 2 * i) for i in range(len(pages))), len(pages))).encode(),
            b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    for i, (text, flate) in enumerate(pages):
        content = ('BT /F1 12 Tf 72 720 Td (%s) Tj ET' % text).encode()
        objs.append(('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>' % (5 + 2 * i)).encode())
        body, filt = (zlib.compress(content), ' /Filter /FlateDecode') if flate else (content, '')
        objs.append(('<< /Length %d%s >>\nstream\n' % (len(body), filt)).encode() + body + b'\nendstream')
    out, offsets = b'%PDF-1.4\n', []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += ('%d 0 obj\n' % (i + 1)).encode() + o + b'\nendobj\n'
    xref = len(out)
    out += ('xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)).encode()
    out += b''.join(('%010d 00000 n \n' % off).encode() for off in offsets)
    out += ('trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)).encode()
    open(path, 'wb').write(out)
pdf(d + '/two.pdf', [('Plain first page', False), ('Compressed second page', True)])
html = ('<!DOCTYPE html><html><head><meta charset="iso-8859-1"><title>T\xe9st page</title><style>p { color: red }</style>'
        '<script>var hidden = "no";</script></head><body><h1>Head&shy;line</h1><p>caf\xe9 &amp; cr&egrave;me &lt;b&gt; &#x263A; &#169;2024</p>'
        '<div>na&iuml;ve<br>end &quot;quoted&quot; &#65;&#66;C</div></body></html>')
open(d + '/page.html', 'wb').write(html.encode('latin-1'))
class Words(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip, self.text = 0, []
    def handle_starttag(self, tag, attrs):
        self.skip += tag in ('script', 'style')
    def handle_endtag(self, tag):
        self.skip -= tag in ('script', 'style')
    def handle_data(self, data):
        if not self.skip:
            self.text.append(data)
p = Words()
p.feed(html)
open(d + '/page.words', 'w', encoding='utf-8').write('\n'.join(' '.join(p.text).split()) + '\n')
)PY";

// Adds real documents, written into the scratch folder by the script above, to the started engine.
// Without python3 the tests are skipped.
class TextExtractDocuments : public TextExtract {
protected:
    void SetUp() override
    {
        // Has to come first, because it sets the scratch folder that the script is written to and
        // works in.
        TextExtract::SetUp();
        if (!Python(kDocuments))
            GTEST_SKIP() << "python3 is not installed";
    }
    std::string ExtractFile(const std::string& file, int* code = nullptr)
    {
        CFileMedia media((dir + "/" + file).c_str());
        return Extract(media, code);
    }
    // Runs a command inside the scratch folder. A command that fails is a test failure here, so
    // callers ask qxtest_HaveTool before they use one that may not be installed.
    std::string Tool(const std::string& command)
    {
        int status = -1;
        const std::string out = qxtest_Run("cd " + qxtest_Quote(dir) + " && " + command, &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }
};

TEST_F(TextExtractDocuments, DocxWordsEqualDocx2txt)
{
    ASSERT_TRUE(SetOptionByName("ExtractDocumentProperty", "no"));
    const std::string text = ExtractFile("words.docx");
    // The runs of a paragraph are joined as they stand, so First and the run that starts with a
    // blank meet without an extra gap. A tab element gives a tab, a break gives a line end, and
    // each paragraph ends its line.
    EXPECT_EQ(text, "First paragraph of words\nleft\tright\nafter&break\ncaf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n");
    if (!qxtest_HaveTool("docx2txt"))
        GTEST_SKIP() << "docx2txt is not installed";
    EXPECT_EQ(Words(text), Words(Tool("docx2txt words.docx -")));
    ASSERT_TRUE(SetOptionByName("ExtractDocumentProperty", "yes"));
    // With the option on, the title from the core properties follows the unchanged body as a line
    // of its own.
    EXPECT_EQ(ExtractFile("words.docx"), text + "PropertyTitle\n");
}

TEST_F(TextExtractDocuments, XlsxCellsEqualXlsx2csv)
{
    const std::string text = ExtractFile("cells.xlsx");
    // One cell per line, row by row. The sheet holds only numbers that point into the shared
    // strings, so the cell with the number 2 must give the third string, big city.
    EXPECT_EQ(Lines(text), (std::vector<std::string>{"north", "south", "big city", "west", "\xC3\xA9t\xC3\xA9", "last"}));
    if (!qxtest_HaveTool("xlsx2csv"))
        GTEST_SKIP() << "xlsx2csv is not installed";
    // Splitting the output at commas and line ends is enough, because no cell holds a comma, a
    // quote or a line break.
    EXPECT_EQ(Lines(text), Lines(Tool("xlsx2csv cells.xlsx"), ",\r\n"));
}

TEST_F(TextExtractDocuments, SlidesInNumericOrderAndPropertiesOnRequest)
{
    // The archive stores the slides in the order 10, 2, 1, and sorted as text slide10 would come
    // before slide2. Only a comparison by number gives this order. The title is there because the
    // option still has its default.
    EXPECT_EQ(ExtractFile("slides.pptx"), "first\nslide\nsecond\nslide\ntenth\nslide\nPropertyTitle\n");
    ASSERT_TRUE(SetOptionByName("ExtractDocumentProperty", "no"));
    EXPECT_EQ(ExtractFile("slides.pptx"), "first\nslide\nsecond\nslide\ntenth\nslide\n");
}

TEST_F(TextExtractDocuments, PdfAndItsQpdfCopies)
{
    // The second page is a compressed stream, so its line proves that the stream was unpacked.
    const std::string written = "Plain first page\nCompressed second page\n";
    int code = 0;
    EXPECT_EQ(ExtractFile("two.pdf", &code), written);
    EXPECT_EQ(code, 0x01D10000);
    if (!qxtest_HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    // The script computes the offsets of the cross-reference table by hand, so qpdf first confirms
    // that the file is well formed.
    Tool("qpdf --check two.pdf");
    Tool("qpdf --object-streams=generate two.pdf streams.pdf");
    Tool("qpdf --linearize two.pdf linear.pdf");
    Tool("qpdf --encrypt u o 256 -- two.pdf locked.pdf");
    // Encrypted too, but with an empty user password, which a reader can try without asking. This
    // copy must therefore read like the original, while locked.pdf must fail.
    Tool("qpdf --encrypt '' o 256 -- two.pdf open.pdf");
    for (const char* copy : {"streams.pdf", "linear.pdf", "open.pdf"}) {
        EXPECT_EQ(ExtractFile(copy, &code), written) << copy;
        EXPECT_EQ(code, 0x01D10000) << copy;
    }
    EXPECT_EQ(ExtractFile("locked.pdf", &code), "");
    // The same code as for the forced failure 17, reached this time by a document that really is
    // encrypted.
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11319u);
}

TEST_F(TextExtractDocuments, HtmlWordsEqualPythonsParser)
{
    const std::string text = ExtractFile("page.html");
    // The two words looked for occur only inside the script and the style element, whose content
    // is not text of the page.
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("color"), std::string::npos);
    // Covers a raw Latin-1 byte, a named, a hexadecimal and a decimal reference in one go, all
    // written as UTF-8: the byte E9 becomes C3 A9, and 263A becomes E2 98 BA.
    EXPECT_NE(text.find("caf\xC3\xA9 & cr\xC3\xA8me <b> \xE2\x98\xBA \xC2\xA9"), std::string::npos) << text;
    // The script writes one word per line, so splitting its file into lines gives the same kind of
    // list as Words gives for the text.
    EXPECT_EQ(Words(text), Lines(qxtest_ReadFile(dir + "/page.words")));
}

}  // namespace

namespace {

TEST_F(TextExtract, EightBitAndUtf16TextsEqualIconv)
{
    if (!qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "iconv is not installed";
    struct Case {
        const char* file;
        // A string object and not a plain pointer, because the UTF-16 bytes contain zeros that
        // would end a C string.
        std::string bytes;
        const char* from;
    };
    // The second text begins with the mark FF FE, which says that the low byte comes first. Its
    // last four bytes, E9 00 3A 26, are therefore U+00E9 and U+263A.
    for (const Case& c : {Case{"latin1.txt", "caf\xE9 na\xEFve \xA9 \xFF\n", "ISO-8859-1"},
                          Case{"utf16.txt", "\xFF\xFE"s + Utf16("wide text\n") + "\xE9\x00\x3A\x26"s, "UTF-16"}}) {
        const std::string path = Write(c.file, c.bytes);
        CFileMedia media(path.c_str());
        EXPECT_EQ(Extract(media), qxtest_Run("iconv -f " + std::string(c.from) + " -t UTF-8 " + qxtest_Quote(path)))
            << c.file;
    }
}

}  // namespace

namespace {

// One RTF document and the exact UTF-8 text that the extraction must make of it.
struct RtfCase {
    const char* name;
    std::string rtf;
    std::string text;
};

class TextExtractRtf : public TextExtract, public ::testing::WithParamInterface<RtfCase> {};

TEST_P(TextExtractRtf, StandInReader)
{
    const RtfCase& c = GetParam();
    CMemoryMedia media(c.rtf.data(), c.rtf.size());
    int code = 0;
    EXPECT_EQ(Extract(media, &code), c.text);
    EXPECT_EQ(code, 0x01D10000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextExtractRtf,
    ::testing::Values(
        RtfCase{"GroupsAndSkippedDestinations",
                "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red1;}{\\*\\generator X;}{\\info{\\title T}}Hello {\\b "
                "bold}\\par}",
                "Hello bold\n"},
        RtfCase{"UnknownStarredGroup", "{\\rtf1 a{\\*\\notaword b{c}d}e}", "ae"},
        RtfCase{"TabParAndEscapes", "{\\rtf1 a\\tab b\\par \\{x\\}\\\\}", "a\tb\n{x}\\"},
        RtfCase{"HexInCodePage1252", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\xC3\xA9 \xE2\x82\xAC"},
        RtfCase{"HexInCodePage1251", "{\\rtf1\\ansi\\ansicpg1251 \\'e0\\'e1}", "\xD0\xB0\xD0\xB1"},
        RtfCase{"UnicodeWithOneFallback", "{\\rtf1 \\u8364?x}", "\xE2\x82\xACx"},
        RtfCase{"UnicodeWithTwoFallbacks", "{\\rtf1{\\uc2\\u8364??x}y}", "\xE2\x82\xACxy"},
        RtfCase{"UnicodeWithoutFallback", "{\\rtf1\\uc0\\u233 e}", "\xC3\xA9" "e"},
        RtfCase{"HexFallbackCountsAsOne", "{\\rtf1 \\u233\\'e9x}", "\xC3\xA9x"},
        RtfCase{"NegativeSurrogatePair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        RtfCase{"UnbalancedEndIsKept", "{\\rtf1 open {\\b still", "open still"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextExtract, RtfWordsEqualUnrtfAndTheLibrarysReader)
{
    // Fonts, colours, styles, title and author must leave no words behind. The bookmark groups
    // vanish as well, but the word between them is ordinary text and has to stay.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "{\\stylesheet{\\s0 Normal;}}{\\*\\generator Writer;}{\\info{\\title Hidden title}{\\author Someone}}"
        "\\pard\\plain\\f0\\fs24 First {\\b bold} and {\\i italic} words.\\par\n"
        "caf\\'e9 cr\\'e8me na\\'efve\\tab after\\par\n"
        "{\\*\\bkmkstart mark}Marked{\\*\\bkmkend mark} text \\{braced\\}\\par}";
    const std::string path = Write("doc.rtf", rtf);
    CFileMedia media(path.c_str());
    const std::vector<std::string> ours = Words(Extract(media));
    EXPECT_EQ(ours, (std::vector<std::string>{"First", "bold", "and", "italic", "words.", "caf\xC3\xA9", "cr\xC3\xA8me",
                                              "na\xC3\xAFve", "after", "Marked", "text", "{braced}"}));
    // The library's reader, which needs ICU, is the second and independent one.
    const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
    // ICU is loaded once per process, so another test may already have done it; that counts as
    // success here.
    ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    CRtfTextConverter library;
    cString libraryText, charset;
    ASSERT_EQ(library.ConvertBuffer(rtf.data(), rtf.size(), libraryText, charset), 0);
    // Compared word by word, because the two readers need not agree on spaces and line ends.
    EXPECT_EQ(ours, Words(std::string(libraryText.data, static_cast<size_t>(libraryText.length))));
    if (!qxtest_HaveTool("unrtf") || !qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "unrtf or iconv is not installed";
    // unrtf writes Latin-1 and a header that ends in a line of dashes.
    const std::string out =
        qxtest_Run("unrtf --text " + qxtest_Quote(path) + " | iconv -f ISO-8859-1 -t UTF-8");
    const size_t body = out.find("-----------------\n");
    ASSERT_NE(body, std::string::npos) << out;
    // Skips the header: the 18 characters are the dashes searched for and the line end after them.
    EXPECT_EQ(ours, Words(out.substr(body + 18)));
}

}  // namespace
