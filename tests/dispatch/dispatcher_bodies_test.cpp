// Bodies in the charsets mail carries, through both dispatcher entries: each
// keyword event lies at the keyword's offset in the body as iconv turns it
// into UTF-8, and the card number in every body gives the event of a
// version 3 DLP filter whose template the DLP stand-in finds with a policy
// of our own.
#include "dispatch/entity_scan_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "settings/qx_Str2Pair.h"
#include "state/ClassifyInfo.h"
#include "support/standins.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

const std::string kCyrillic = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // привет
const std::string kJapanese = "\xE6\x9D\xB1\xE4\xBA\xAC";                          // 東京
const std::string kCard = "4111111111111111";

// A card number (validator 4) and the template that asks for one.
const char* const kPolicy = R"xml(<Policy>
  <Entity id="1" name="Card" validator="4" search="0" family="utf8"
          expression="(?&lt;![0-9])([0-9]{16})(?![0-9])"/>
  <Template id="1" name="PCI"><Use entity="1" min="1"/></Template>
</Policy>)xml";

// The output of iconv over input; false when iconv is missing or fails.
bool Iconv(const std::string& input, const std::string& from, const std::string& to, std::string* out)
{
    const std::string dir = qxtest_ScratchDir("dispatcher_bodies");
    const std::string in = dir + "/iconv_in.bin";
    std::ofstream(in, std::ios::binary) << input;
    FILE* pipe = popen(("iconv -f " + from + " -t " + to + " '" + in + "' 2>/dev/null").c_str(), "r");
    if (!pipe) {
        std::remove(in.c_str());
        return false;
    }
    out->clear();
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out->append(chunk, n);
    const int status = pclose(pipe);
    std::remove(in.c_str());
    return status == 0;
}

struct BodyCase {
    const char* name;
    const char* encoding;  // iconv's name of the body's bytes; "UTF-8" as written
    const char* declared;  // the Content-Type charset; "" for none
    const char* bom;       // bytes put before the encoded text
    bool fromFile;
    bool cyrillic, japanese;  // the keywords the body holds
};

void PrintTo(const BodyCase& b, std::ostream* os) { *os << b.name; }

class Bodies : public DlpEntityTest {
protected:
    const char* Policy() const override { return kPolicy; }
    void SetUp() override
    {
        DlpEntityTest::SetUp();
        m.Add(ContentFilter({{kCyrillic}, {kJapanese}}));
        m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", 1, "", 0, "PCI", 0));
        OpenWithEngine();
        record = {4, m.info};
        cell = &record;
        optor = {&cell, 1};
        headers = allocStr2PairLink();
        ASSERT_NE(headers, nullptr);
    }
    void TearDown() override
    {
        freeStr2PairLink(headers);
        if (!path.empty())
            std::remove(path.c_str());
        DlpEntityTest::TearDown();
    }

    // The body through the file entry (written to a scratch file) or the
    // memory entry.
    int Scan(const std::string& name, const std::string& bytes, bool fromFile)
    {
        signed char flag = 0;
        if (!fromFile)
            return dispatcher.ScanContentFromMemory(&optor, 1, headers, bytes.data(), bytes.size(), nullptr,
                                                    nullptr, flag);
        path = qxtest_ScratchDir("dispatcher_bodies") + "/" + name + ".txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return dispatcher.ScanContentFromFile(&optor, 1, headers, path.c_str(), nullptr, flag);
    }
    std::vector<std::string> Names(uint32_t slot)
    {
        std::vector<std::string> names;
        for (const evaltest::Ev& e : evaltest::EventsOf(m.info, slot))
            names.push_back(e.name);
        return names;
    }

    CFilterDispatcher dispatcher;
    tagQxData record{};
    void* cell = nullptr;
    tagSaaSOptor optor{};
    tagQxSStr2PairLink* headers = nullptr;
    std::string path;
};

class DispatcherBodies : public Bodies, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DispatcherBodies, EachKeywordIsFoundWhereItLiesInTheBodyAsUtf8)
{
    const BodyCase& b = GetParam();
    std::string utf8 = "Re:";
    if (b.cyrillic)
        utf8 += " " + kCyrillic;
    utf8 += " and";
    if (b.japanese)
        utf8 += " " + kJapanese;
    utf8 += " " + kCard + " end\n";
    std::string bytes = utf8;
    if (std::string(b.encoding) != "UTF-8" && !Iconv(utf8, "UTF-8", b.encoding, &bytes))
        GTEST_SKIP() << "iconv cannot make " << b.encoding;
    bytes = b.bom + bytes;
    std::string expectedText;
    ASSERT_TRUE(Iconv(bytes, b.encoding, "UTF-8", &expectedText));

    std::vector<evaltest::Ev> expected;
    for (const std::string* kw : {&kCyrillic, &kJapanese}) {
        if ((kw == &kCyrillic && !b.cyrillic) || (kw == &kJapanese && !b.japanese))
            continue;
        const size_t at = expectedText.find(*kw);
        ASSERT_NE(at, std::string::npos);
        expected.push_back({"MAILBODY:CONTENT", "", static_cast<uint32_t>(at), static_cast<uint32_t>(kw->size())});
    }

    if (*b.declared) {
        const std::string charset = std::string("charset\t") + b.declared;
        ASSERT_TRUE(addStr2Pair(headers, "content-type\ttext/plain", charset.c_str()));
    }
    EXPECT_EQ(Scan(b.name, bytes, b.fromFile), QX_ENTITY_OK);
    std::vector<evaltest::Ev> got = evaltest::EventsOf(m.info, 0);
    for (evaltest::Ev& e : got)
        e.rule.clear();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Names(1), (std::vector<std::string>{"MAILBODY:CONTENT"}));
}

// UTF-16LE is undeclared: the charset comes from the BOM.
const BodyCase kBodies[] = {
    {"Utf8Memory", "UTF-8", "utf-8", "", false, true, true},
    {"Utf8File", "UTF-8", "utf-8", "", true, true, true},
    {"Windows1251Memory", "WINDOWS-1251", "windows-1251", "", false, true, false},
    {"Windows1251File", "WINDOWS-1251", "windows-1251", "", true, true, false},
    {"ShiftJisMemory", "SHIFT_JIS", "shift_jis", "", false, true, true},
    {"ShiftJisFile", "SHIFT_JIS", "shift_jis", "", true, true, true},
    {"EucJpDeclaredShiftJisMemory", "EUC-JP", "shift_jis", "", false, true, true},
    {"EucJpDeclaredShiftJisFile", "EUC-JP", "shift_jis", "", true, true, true},
    {"Utf16LeBomMemory", "UTF-16LE", "", "\xFF\xFE", false, true, true},
    {"Utf16LeBomFile", "UTF-16LE", "", "\xFF\xFE", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Charsets, DispatcherBodies, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

// A document the writer saved (tests/dispatch/rtf/make_fixtures.sh) is
// scanned as its text.
TEST_F(Bodies, AnRtfBodyGivesBothKeywordEventsAndTheDlpEvent)
{
    std::ifstream in(std::string(QX_TEST_SOURCE_DIR) + "/dispatch/rtf/writer_body.rtf", std::ios::binary);
    std::ostringstream rtf;
    rtf << in.rdbuf();
    ASSERT_NE(rtf.str().find("{\\rtf1"), std::string::npos);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        m.OpenAgain();
        record = {4, m.info};
        EXPECT_EQ(Scan("writer_body", rtf.str(), fromFile), QX_ENTITY_OK);
        EXPECT_EQ(Names(0), (std::vector<std::string>{"MAILBODY:CONTENT", "MAILBODY:CONTENT"}));
        EXPECT_EQ(Names(1), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    }
}

}  // namespace
