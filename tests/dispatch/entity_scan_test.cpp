#include "dispatch/entity_scan_support.h"

#include "engine/QxScanSectionScan.h"
#include "int_common/src/PartCharset.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "platform/qx_pravix.h"
#include "support/standins.h"
#include "state/ClassifyInfo.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

// Twelve bytes, two for each letter. The conversion rows feed the same word as six windows-1251
// bytes and expect this form in the scan.
const char* const kPrivet = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // привет

class EntityScan : public EntityTest {};

TEST_F(EntityScan, ABodyIsScannedAndEvaluatedOncePerSeparatorSet)
{
    m.Add(ContentFilter({{"offer"}}));
    // The last argument gives this filter a separator set of its own, which is why two sets are
    // counted after Open() and the body goes through two rounds of scan and evaluation.
    m.Add(ContentFilter({{"deal"}}, 1, 1, 5, 1, "", 0, 0, "#"));
    Open();
    ASSERT_EQ(m.option->m_iSortedSeparatorCount, 2);
    EXPECT_EQ(Body("an offer, a deal#"), QX_ENTITY_OK);
    // The rounds must not be merged: set 0 is scanned and evaluated before set 1 is scanned. Both
    // scans get the whole text, and each filter still ends up with one event.
    EXPECT_EQ(Calls(),
              (std::vector<Call>{Scan("an offer, a deal#", 0), Eval(0), Scan("an offer, a deal#", 1), Eval(1)}));
    EXPECT_EQ(EventNames(0), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    EXPECT_EQ(EventNames(1), (std::vector<std::string>{"MAILBODY:CONTENT"}));
}

// A file entity is opened once, not once per separator set.
TEST_F(EntityScan, AFileIsReadOnceForAllSeparatorSets)
{
    m.Add(ContentFilter({{"offer"}}));
    m.Add(ContentFilter({{"deal"}}, 1, 1, 5, 1, "", 0, 0, "#"));
    Open();
    ASSERT_EQ(m.option->m_iSortedSeparatorCount, 2);
    // Static so that the lambda can count without a capture, and set to 0 by hand because a static
    // keeps its value when the test is repeated in one process.
    static int opens;
    opens = 0;
    SetFileReaderFactoryForTest([](const char* path) -> std::unique_ptr<CFileReadBuffer> {
        ++opens;
        return std::make_unique<CFileReadBuffer>(path);
    });
    CFileMedia medium(File("passes.txt", "an offer, a deal#").c_str());
    EXPECT_EQ(_processEntity(m.info, 1, 3, {}, &medium, nullptr, "utf-8", 0, -1, -1, -1), QX_ENTITY_OK);
    EXPECT_EQ(Calls(),
              (std::vector<Call>{Scan("an offer, a deal#", 0), Eval(0), Scan("an offer, a deal#", 1), Eval(1)}));
    EXPECT_EQ(opens, 1);
}

// A layer above zero reaches the evaluation as flag 4, and layer 0 as no flag. Only the last call
// is compared, so what was scanned before it does not matter here.
TEST_F(EntityScan, AMemberAboveLayerZeroIsEvaluatedAsNested)
{
    m.Add(ContentFilter({{"offer"}}, 1, 1, 5, 1, "", 1));
    Open();
    m.info->m_bNeedWholeContent = 1;
    m.info->m_bSkipAttachmentContent = 0;
    CMemoryMedia medium("offer", 5);
    for (int layer : {1, 0}) {
        Calls().clear();
        EXPECT_EQ(_processEntity(m.info, 0, 3, {}, &medium, "a.txt", "utf-8", layer, -1, -1, -1), QX_ENTITY_OK);
        EXPECT_EQ(Calls().back(), Eval(0, layer ? 4 : 0)) << layer;
    }
}

// One choice of scanParts and the exact calls it must lead to. Bit 1 asks for the fields, 2 for
// the content and 4 for the name, so 3, the default of Body(), means fields and content.
struct PartsRow {
    const char* name;
    int scanParts;
    std::vector<Call> want;
};

class EntityScanParts : public EntityScan, public testing::WithParamInterface<PartsRow> {};

TEST_P(EntityScanParts, TheBitsChooseFieldsNameAndContent)
{
    // The top bit makes the filter read the fields named in its list, here "x-note". The same bit
    // appears as kDlpOtherFields for the DLP filters.
    m.Add(ContentFilter({{"offer"}}, 0x80000000u, 1, 5, 1, "x-note", 1));
    Open();
    m.SetFields({"x-note"}, {{1}});
    m.info->m_bNeedWholeContent = 1;
    m.info->m_bSkipAttachmentContent = 0;
    // "x-note" stands second here but is expected with index 0, its place in the list given to
    // SetFields and not in the headers. "x-other" is in no such list and must not be scanned.
    const QxHeaderList headers{{"x-other", "no"}, {"x-note", "an offer"}};
    CMemoryMedia medium("body", 4);
    EXPECT_EQ(_processEntity(m.info, 0, GetParam().scanParts, headers, &medium, "n.txt", "utf-8", 0, -1, -1, -1),
              QX_ENTITY_OK);
    EXPECT_EQ(Calls(), GetParam().want);
}

// In the row with 5, which is 4 + 1, the fields win and the name is left out; the name is scanned
// only when the fields are not asked for. A name is recorded as a header with index -1, content as
// no header with index -1.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntityScanParts,
    testing::Values(PartsRow{"NameOnly", 4, {Scan("n.txt", 0, 1, -1), Eval()}},
                    PartsRow{"FieldsNotName", 5, {Scan("an offer", 0, 1, 0), Eval()}},
                    PartsRow{"FieldsAndContent", 3, {Scan("an offer", 0, 1, 0), Scan("body"), Eval()}},
                    PartsRow{"NameAndContent", 6, {Scan("n.txt", 0, 1, -1), Scan("body"), Eval()}}),
    [](const testing::TestParamInfo<PartsRow>& info) { return std::string(info.param.name); });

// All three parts are asked for with 7, yet with m_bNeedWholeContent at 0 neither the field, the
// name nor the content is scanned. The evaluation must still run.
TEST_F(EntityScan, AnAttachmentNobodyNeedsIsOnlyEvaluated)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    m.info->m_bNeedWholeContent = 0;
    CMemoryMedia medium("offer", 5);
    EXPECT_EQ(_processEntity(m.info, 0, 7, {{"subject", "offer"}}, &medium, "a.txt", "utf-8", 0, -1, -1, -1),
              QX_ENTITY_OK);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

// The filter's mask is 2 and lacks the body bit 1, so the scan is skipped, with one line at level
// 80 to say so. One separator set is in use, hence exactly one such line.
TEST_F(EntityScan, ABodyNoFilterReadsIsNotScannedButEvaluated)
{
    m.Add(ContentFilter({{"offer"}}, 2));  // the subject only
    Open();
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(Body("offer"), QX_ENTITY_OK);
    int said = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        said += line.level == 80 && line.text.rfind("skip content scanning #<", 0) == 0;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(EntityScan, TheMatchLimitOnTheFirstOfTwoFieldsStopsBeforeContentAndEvaluation)
{
    m.Add(ContentFilter({{"offer"}}, 0x80000001u, 1, 5, 1, "x-a;x-b"));
    Open();
    m.SetFields({"x-a", "x-b"}, {{1, 1}});
    // The 0 is meant for a second scan that must not come. If "x-b" were scanned after all, its
    // good status could hide the limit met on "x-a", and the call list would show two entries.
    ForcedStatus() = {QX_SCAN_STEP_LIMIT, 0};
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    EXPECT_EQ(Body("offer", 3, {{"x-a", "one"}, {"x-b", "two"}}), QX_ENTITY_MATCH_LIMIT);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("one", 0, 1, 0)}));
    int said = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        said += line.text.rfind("[Content Filter] Over max match count #<", 0) == 0;
    EXPECT_EQ(said, 1);
}

// Only the first scan has a forced status, and it is the content scan because no fields are
// passed. The limit becomes the result, and no evaluation follows in the list.
TEST_F(EntityScan, TheMatchLimitInTheContentSkipsThatEvaluation)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    ForcedStatus() = {QX_SCAN_STEP_LIMIT};
    EXPECT_EQ(Body("offer"), QX_ENTITY_MATCH_LIMIT);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("offer")}));
}

// The normalised text is "_ ab ", five bytes for an input of two. The function is called directly,
// so the result is that of the scan itself.
TEST_F(EntityScan, NormalisingScansUnderscoreBlankTextBlank)
{
    m.Add(ContentFilter({{"ab"}}));
    Open();
    EXPECT_EQ(_DoNormalizeAndContFiltScan(m.info, "ab", 2, 0, 0), 0);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("_ ab ")}));
}

TEST_F(EntityScan, NormalisingWithoutMemoryIsTheStatusNotTheResult)
{
    m.Add(ContentFilter({{"ab"}}));
    Open();
    ASSERT_TRUE(SetOptionByName("EnableContentFilterNormalize", "yes"));
    // Fails each allocation that goes through the seam. The direct call reports this, while
    // _processEntity drops the status: Body() answers OK and evaluates with nothing scanned.
    DispatchAllocSeam().SetFault([](size_t) { return true; });
    EXPECT_EQ(_DoNormalizeAndContFiltScan(m.info, "ab", 2, 0, 0), QX_ENTITY_NO_MEMORY);
    EXPECT_EQ(Body("ab"), QX_ENTITY_OK);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(EntityScan, TheZeroWidthNonJoinerFollowsTheOptionOnEveryPass)
{
    m.Add(ContentFilter({{"ab"}}));
    Open();
    ASSERT_TRUE(SetOptionByName("EnableContentFilterNormalize", "yes"));
    ASSERT_TRUE(SetOptionByName("EnableIgnoreZeroWidthNonJoiner", "yes"));
    // The three bytes are U+200C in UTF-8. The literal is split because "b" is a hex digit and
    // would otherwise be read as part of the last escape.
    EXPECT_EQ(Body("a\xE2\x80\x8C" "b"), QX_ENTITY_OK);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    // Starts the second pass without the first one's event, so the empty list at the end shows the
    // option's effect. With "no" the character stays between the letters and "ab" does not match.
    m.OpenAgain();
    ASSERT_TRUE(SetOptionByName("EnableIgnoreZeroWidthNonJoiner", "no"));
    EXPECT_EQ(Body("a\xE2\x80\x8C" "b"), QX_ENTITY_OK);
    EXPECT_TRUE(EventNames().empty());
}

// The parts value 1 limits the run to the fields. With "b" in one field and "a" in the next there
// must be no event; with "a b" in a single field there must be one, which proves that the filter
// can match at all.
TEST_F(EntityScan, NearDoesNotPairWordsOfTwoFields)
{
    m.Add(ContentFilter({{"a .NEAR. b"}}, 0x80000000u, 1, 5, 1, "x-one;x-two"));
    Open();
    m.SetFields({"x-one", "x-two"}, {{1, 1}});
    EXPECT_EQ(Body("", 1, {{"x-one", "b"}, {"x-two", "a"}}), QX_ENTITY_OK);
    EXPECT_TRUE(EventNames().empty());
    m.OpenAgain();
    EXPECT_EQ(Body("", 1, {{"x-one", "a b"}}), QX_ENTITY_OK);
    EXPECT_FALSE(EventNames().empty());
}

TEST_F(EntityScan, AFileLosesItsByteOrderMarkOnlyWhenItHoldsOne)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    struct Row {
        std::string bytes, scanned;
    };
    // The second row is a file shorter than the mark: two of its three bytes are not a mark and
    // must be scanned as they are. The third row guards against cutting three bytes off plain
    // text.
    for (const Row& row : {Row{"\xEF\xBB\xBFoffer", "offer"}, Row{"\xEF\xBB", "\xEF\xBB"}, Row{"offer", "offer"}}) {
        Calls().clear();
        CFileMedia medium(File("bom.txt", row.bytes).c_str());
        EXPECT_EQ(_processEntity(m.info, 1, 3, {}, &medium, nullptr, "utf-8", 0, -1, -1, -1), QX_ENTITY_OK);
        EXPECT_EQ(Calls(), (std::vector<Call>{Scan(row.scanned), Eval()}));
    }
}

TEST_F(EntityScan, AnEmptyCharsetFallsBackToTheDefault)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    EXPECT_EQ(Body("offer", 3, {}, 0, ""), QX_ENTITY_OK);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
}

TEST_F(EntityScan, WithoutAConverterTheCallThrows)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    // The converter is shared by the whole process and is loaded once per suite, so it has to be
    // loaded again before this test ends.
    CUtf8Converter::UnloadIcu();
    int code = 0;
    try {
        Body("offer", 3, {}, 0, "no-such-charset");
    } catch (const CQxError& e) {
        code = e.GetErrorCode();
    }
    ASSERT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0);
    // A call that returns normally leaves code at 0 and fails here. The empty call list shows that
    // the exception comes before the first scan or evaluation.
    EXPECT_EQ(code, static_cast<int>(0x81D11307u));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EntityScan, ATextLongerThanOneScanTakesIsRefusedNotReportedScanned)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    // The text has eight bytes, over the limit of four, so it is refused before the scan seam is
    // reached. After the limit is set back to 0 the same text passes.
    SetEntityTextLimitForTest(4);
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    EXPECT_EQ(Body("an offer"), QX_ENTITY_TEXT_TOO_LONG);
    EXPECT_TRUE(Calls().empty());
    int said = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        said += line.level == 20 && line.text.find("too long to scan") != std::string::npos;
    EXPECT_EQ(said, 1);
    SetEntityTextLimitForTest(0);
    EXPECT_EQ(Body("an offer"), QX_ENTITY_OK);
}

// Past one window the scan goes window by window; a set with a match of
// unbounded length could lose a hit that way, so the body is refused and
// named, and nothing is evaluated.
TEST_F(EntityScan, ABodyAnUnboundedMatchCouldStraddleWindowsIsRefused)
{
    // "b+" has no upper length, so no overlap between windows could be long enough for each
    // possible match. The plain word is there to show that its hit is not reported either once the
    // body is refused.
    m.Add(ContentFilter({{".REG. ab+c"}, {"offer"}}));
    Open();
    const std::string body = "an abbbbc offer";
    // The body has 15 bytes and fits exactly, so both terms give an event. With the window at 14,
    // one byte less, the same body is refused.
    qx_core_ScanSection_setWindowForTest(static_cast<uint32_t>(body.size()));
    EXPECT_EQ(Body(body), QX_ENTITY_OK);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT", "MAILBODY:CONTENT"}));
    m.OpenAgain();
    Calls().clear();
    qx_core_ScanSection_setWindowForTest(static_cast<uint32_t>(body.size() - 1));
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    EXPECT_EQ(Body(body), QX_ENTITY_TEXT_TOO_LONG);
    qx_core_ScanSection_setWindowForTest(0);
    // The seam notes a call before running the real scan, so the refused scan is still in the
    // list. What must be absent is the evaluation after it.
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan(body)}));
    EXPECT_TRUE(EventNames().empty());
    int said = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        said += line.level == 20 && line.text.find("too long to scan [MAILBODY]") != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST_F(EntityScan, ForcedTimeOutScansNothing)
{
    m.Add(ContentFilter({{"offer"}}));
    Open();
    Pravix::Close();
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    QxTestHold hold{qxtest_PravixLibrary()};
    Pravix::qx_TimerReset(1);
    hold.Function<void (*)(int)>("pravixstub_ForceTimeOut")(1);
    // Kept in a variable so that the timer, the forced time-out and the folder are put back before
    // anything is checked.
    const int result = Body("offer");
    Pravix::qx_TimerClear();
    hold.Function<void (*)(int)>("pravixstub_ForceTimeOut")(0);
    Pravix::Close();
    Pravix::SetFolder(nullptr);
    EXPECT_EQ(result, QX_ENTITY_TIME_OUT);
    EXPECT_TRUE(Calls().empty());
}

// Entity scans with DLP filters over the DLP engine's stand-in, whose
// journal shows every scan it was asked for.
class EntityScanDlp : public DlpEntityTest {
protected:
    // The log is cleared after the base has set up the policy engine, so that the journal a test
    // reads starts with its own scans.
    void SetUp() override
    {
        DlpEntityTest::SetUp();
        Knob("pravixstub_ClearLog");
        Conversions().clear();
    }
    void TearDown() override
    {
        Knob("pravixstub_ClearLog");
        DlpEntityTest::TearDown();
    }
    void Knob(const char* name) { hold.Function<void (*)()>(name)(); }

    // The modes of the conversions the entity scan asked for.
    static std::vector<int>& Conversions()
    {
        // Static because the conversion seam is a plain function without access to the fixture.
        // The list outlives a test, so SetUp empties it.
        static std::vector<int> modes;
        return modes;
    }
    // Notes the mode, then hands over to the real conversion and returns its result unchanged, so
    // the scans that follow work on real text. The base TearDown takes the seam out again.
    static CMediaBase* CountConversion(const CMediaBase& media, cString& charset, bool& converted, bool& utf8Text,
                                       int mode)
    {
        Conversions().push_back(mode);
        return _convertContent2UTF8(media, charset, converted, utf8Text, mode);
    }
};

constexpr uint32_t kDlpBody = 0x1;
constexpr uint32_t kDlpOtherFields = 0x80000000u;

// The two listed fields are scanned in order, then the body, each once; "subject" is not in the
// tab-separated list and is passed over. Compliance ids must use ScanMemory alone, so the other
// two journals stay empty.
TEST_F(EntityScanDlp, ComplianceIdsScanEachDlpFieldThenTheContentOnce)
{
    const uint32_t ids[] = {4};
    m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "c", kDlpBody | kDlpOtherFields, "x-acct\tx-card", 0, ids, 1,
                                       nullptr, nullptr, 0, 0));
    OpenWithEngine();
    const QxHeaderList headers{{"x-acct", "acct one"}, {"subject", "not a dlp field"}, {"x-card", "card two"}};
    EXPECT_EQ(Body("the body", 3, headers), QX_ENTITY_OK);
    const std::vector<std::string> scans = qxtest_PravixJournal("ScanMemory");
    ASSERT_EQ(scans.size(), 3u);
    // The comma after each text belongs to the comparison: it marks the end of the argument, so a
    // longer text with the same beginning would not pass.
    const char* const texts[] = {"ScanMemory(acct one,", "ScanMemory(card two,", "ScanMemory(the body,"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(scans[i].rfind(texts[i], 0), 0u) << scans[i];
    EXPECT_TRUE(qxtest_PravixJournal("ScanMemory2").empty());
    EXPECT_TRUE(qxtest_PravixJournal("ScanMemory3").empty());
}

struct FaLimitRow {
    const char* name;
    int64_t limit;
    int64_t size;
    const char* attributes;  // notSupported, class, type and size as the stand-in notes them
};

class EntityScanFaLimit : public EntityScanDlp, public testing::WithParamInterface<FaLimitRow> {};

// The entity comes with class 2, type 7 and a size of 100. Within the limit the engine gets these
// three values; otherwise each is replaced by -1, but the scan itself still takes place.
TEST_P(EntityScanFaLimit, VersionThreeGetsClassTypeAndSizeOnlyWithinTheLimit)
{
    const FaLimitRow& row = GetParam();
    m.Add(qx_fs_ComposeDLPFilter3Option("utf-8", "v3", 0, "", 0x1, "PCI", 0));
    OpenWithEngine();
    ASSERT_EQ(m.info->m_bDlpScansAttachment, 1);
    m.info->m_llFaSizeLimit = row.limit;
    CMemoryMedia medium("a card", 6);
    EXPECT_EQ(_processEntity(m.info, 0, 3, {}, &medium, "a.txt", "utf-8", 0, 2, 7, row.size), QX_ENTITY_OK);
    const std::vector<std::string> scans = qxtest_PravixJournal("ScanMemory3");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_NE(scans[0].find(row.attributes), std::string::npos) << scans[0];
}

// The limit is inclusive: 100 against 100 passes the details on, 99 does not. A limit of 0
// withholds them too and does not mean unlimited.
INSTANTIATE_TEST_SUITE_P(Rows, EntityScanFaLimit,
                         testing::Values(FaLimitRow{"AtTheLimit", 100, 100, ",0,2,7,100,"},
                                         FaLimitRow{"BelowTheLimit", 4096, 100, ",0,2,7,100,"},
                                         FaLimitRow{"AboveTheLimit", 99, 100, ",0,-1,-1,-1,"},
                                         FaLimitRow{"NoLimit", 0, 100, ",0,-1,-1,-1,"}),
                         [](const testing::TestParamInfo<FaLimitRow>& info) { return info.param.name; });

struct ConversionRow {
    const char* name;
    // Serves twice: it chooses the DLP filter to add and is also the mode expected in the one
    // conversion.
    int dlp;  // 0 none, 1 compliance ids, 2 template names
    size_t dlpScans;
};

class EntityScanConversion : public EntityScanDlp, public testing::WithParamInterface<ConversionRow> {};

// The DLP scan converts first, with the DLP kind as its mode; the keyword
// pass scans that same text.
TEST_P(EntityScanConversion, OneConversionServesTheDlpAndTheKeywordScans)
{
    const ConversionRow& row = GetParam();
    const uint32_t ids[] = {4};
    m.Add(ContentFilter({{kPrivet}}));
    if (row.dlp == 1)
        m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "c", kDlpBody, "", 0, ids, 1, nullptr, nullptr, 0, 0));
    if (row.dlp == 2)
        m.Add(qx_fs_ComposeDLPFilter2Option("utf-8", "v2", kDlpBody, "", 0, "T", 0));
    OpenWithEngine();
    SetEntityConvertSeam(CountConversion);
    // Ten bytes in windows-1251 that become sixteen in UTF-8, so a scan of the unconverted text
    // could not equal the expected call.
    const std::string cp1251 = "a \xEF\xF0\xE8\xE2\xE5\xF2 b";
    EXPECT_EQ(Body(cp1251, 3, {}, 0, "windows-1251"), QX_ENTITY_OK);
    // A list of one element checks both things at once: a second conversion for the keyword pass
    // would add an entry, and a wrong mode would change this one.
    EXPECT_EQ(Conversions(), std::vector<int>{row.dlp});
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("a " + std::string(kPrivet) + " b"), Eval()}));
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    // The kind of filter decides which engine call is used, so both journals are added up and the
    // row needs only a total.
    const size_t dlpScans = qxtest_PravixJournal("ScanMemory").size() + qxtest_PravixJournal("ScanMemory2").size();
    EXPECT_EQ(dlpScans, row.dlpScans);
}

INSTANTIATE_TEST_SUITE_P(Rows, EntityScanConversion,
                         testing::Values(ConversionRow{"ComplianceIds", 1, 1}, ConversionRow{"TemplateNames", 2, 1},
                                         ConversionRow{"KeywordsOnly", 0, 0}),
                         [](const testing::TestParamInfo<ConversionRow>& info) { return info.param.name; });

TEST_F(EntityScanDlp, AForcedTimeOutReachesNoScanOfEither)
{
    const uint32_t ids[] = {4};
    m.Add(ContentFilter({{"offer"}}));
    m.Add(qx_fs_ComposeDLPFilterOption("utf-8", "c", kDlpBody | kDlpOtherFields, "x-acct", 0, ids, 1, nullptr,
                                       nullptr, 0, 0));
    OpenWithEngine();
    Pravix::qx_TimerReset(1);
    hold.Function<void (*)(int)>("pravixstub_ForceTimeOut")(1);
    // Cleared after the time-out is forced, and read before it is lifted, so the journal covers
    // Body() alone. An empty one means that neither the field nor the body reached the engine.
    Knob("pravixstub_ClearLog");
    const int result = Body("an offer", 3, {{"x-acct", "acct one"}});
    const std::string journal = qxtest_PravixLog();
    hold.Function<void (*)(int)>("pravixstub_ForceTimeOut")(0);
    Pravix::qx_TimerClear();
    EXPECT_EQ(result, QX_ENTITY_TIME_OUT);
    EXPECT_EQ(journal, "");
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(EventNames().empty());
}

}  // namespace
