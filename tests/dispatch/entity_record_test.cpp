/*
 * Tests the record that accompanies a file while it is taken apart, and the small decisions made
 * around it: when the text engine is asked for a type, how its answer is translated, and how
 * nested members are named. Failures meet in the record as well. Marks are kept per nested call, a
 * member's scan error is stored apart from the walk's own result, and the callback boundary turns
 * exceptions into a code in the record. Several of these decisions read global options, so the
 * option table has to exist before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "dispatch/CallbackBoundary.h"
#include "dispatch/DecomposeMarks.h"
#include "dispatch/EntityRecord.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "state/ClassifyInfo.h"

namespace {

// Gives each test a fresh option table, so a value set by one test cannot reach the next.
class EntityRecord : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitOptionVariables()); }
    void TearDown() override { FreeOptionVariables(); }
};

TEST_F(EntityRecord, InitialValuesAreZeroNullOrEmptyButTheType)
{
    tagSFileEntityInfo e;
    // Dirties the plain fields in one go and stops before m_strKey, an object whose inner state
    // must not be overwritten bytewise; the fields from there on are set by hand. The length is an
    // offset from the start of the record, so it fits only while m_nResult is the first field.
    std::memset(static_cast<void*>(&e.m_nResult), 0x5A, offsetof(tagSFileEntityInfo, m_strKey));
    e.m_strKey = "stale key";
    e.m_pTextOutput = &e;
    e.m_uEmbedScanLayer = 9;
    e.m_nSavedError = -1;
    e.m_bZqapiExtractable = 1;
    e.zqd_Type = 3;
    e.m_nMemberScanError = -1;
    EXPECT_EQ(InitFileEntityInfo(&e), &e);
    EXPECT_EQ(e.m_nResult, 0);
    EXPECT_EQ(e.m_bPswCompress, 0);
    EXPECT_EQ(e.m_bExtractError, 0);
    EXPECT_EQ(e.m_pClassifyInfo, nullptr);
    EXPECT_EQ(e.m_uScanParts, 0u);
    EXPECT_EQ(e.m_pHeaders, nullptr);
    EXPECT_EQ(e.m_pszCharset, nullptr);
    EXPECT_EQ(e.m_uExtractCount, 0u);
    EXPECT_EQ(e.m_uLayer, 0u);
    EXPECT_EQ(e.m_pszFileName, nullptr);
    EXPECT_EQ(e.m_strKey, "");
    EXPECT_EQ(e.m_pTextOutput, nullptr);
    EXPECT_EQ(e.m_uEmbedScanLayer, 0u);
    EXPECT_EQ(e.m_nSavedError, 0);
    EXPECT_EQ(e.m_bZqapiExtractable, 0);
    // The one field that does not start at zero, because 0 would be read as a type.
    EXPECT_EQ(e.zqd_Type, 0xFFFF);
    EXPECT_EQ(e.m_nMemberScanError, 0);
    EXPECT_EQ(InitFileEntityInfo(nullptr), nullptr);
}

TEST_F(EntityRecord, TextEngineIsAskedOnlyForDoubtfulAnswers)
{
    // Type 5/0 is doubtful with any extension, and 0xFFFE only while the option is on; 0xFFFF is
    // not asked about even then. 28/1 needs jpg, jpeg or gif, and 1/0 needs vsd. Extensions are
    // compared with their case, so "JPG" does not count.
    struct Case {
        uint16_t type, subtype;
        const char* extension;
        bool unknownOption;
        bool asked;
    } cases[] = {
        {5, 0, "exe", false, true},     {5, 1, "exe", false, false},   {5, 0, nullptr, false, true},
        {0xFFFE, 0xFFFF, "", false, false}, {0xFFFE, 0xFFFF, "", true, true}, {0xFFFF, 0xFFFF, "", true, false},
        {28, 1, "jpg", false, true},    {28, 1, "jpeg", false, true},  {28, 1, "gif", false, true},
        {28, 1, "JPG", false, false},   {28, 1, "png", false, false},  {28, 0, "jpg", false, false},
        {28, 1, nullptr, false, false}, {1, 0, "vsd", false, true},    {1, 0, "VSD", false, false},
        {1, 1, "vsd", false, false},    {4003, 0, "vsd", true, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetOptionByName("EnableRecognizeForUnknownFileByDt", c.unknownOption ? "yes" : "no"));
        const _QxZqapiCheckResult check{c.type, c.subtype, 121};
        EXPECT_EQ(NeedRecognizeTypeByDt(check, c.extension), c.asked)
            << c.type << "/" << c.subtype << " " << (c.extension ? c.extension : "(null)") << " " << c.unknownOption;
    }
}

TEST_F(EntityRecord, TextEngineAnswersBecomeVirusScanTypes)
{
    // Rows are looked up by type, so the expectations follow the table if its order changes. The
    // check below makes sure that the text row is a real one and not 121, the index that the
    // unknown results carry.
    const uint32_t text = FindFileTypeIndex(18, -1);
    const uint32_t rtf = FindFileTypeIndex(6008, -1);
    const uint32_t docx = FindFileTypeIndex(4045, 0);
    ASSERT_LT(text, 121u);
    struct Case {
        int type, cls;
        const char* extension;
        bool converted;
        _QxZqapiCheckResult after;
    } cases[] = {
        // A mapped document of class 1, 6 or 2 takes its row.
        {1, 1, "com", true, {18, 0xFFFF, int32_t(text)}},
        {47, 6, "exe", true, {18, 0xFFFF, int32_t(text)}},
        {12, 2, nullptr, true, {6008, 0xFFFF, int32_t(rtf)}},
        {91, 1, "x", true, {4045, 0, int32_t(docx)}},
        // Another class, or no mapped document: a .com (any case) keeps its
        // COM type, anything else becomes unknown.
        {1, 3, "com", false, {5, 0, 12}},
        {999, 1, "COM", false, {5, 0, 12}},
        {-1, -1, "Com", false, {5, 0, 12}},
        {999, 1, "exe", true, {0xFFFE, 0xFFFF, 121}},
        {1, 3, "", true, {0xFFFE, 0xFFFF, 121}},
        {1, 3, nullptr, true, {0xFFFE, 0xFFFF, 121}},
    };
    for (const Case& c : cases) {
        int type = c.type, cls = c.cls;
        // Starts as type 5/0 with index 12, so a kept type can be told from a converted one. The
        // answer is false just where it is kept.
        _QxZqapiCheckResult check{5, 0, 12};
        EXPECT_EQ(ConvertDtType2Zqdt(type, cls, check, c.extension), c.converted) << c.type << "/" << c.cls;
        EXPECT_EQ(check.usType, c.after.usType) << c.type << "/" << c.cls;
        EXPECT_EQ(check.usSubType, c.after.usSubType) << c.type << "/" << c.cls;
        EXPECT_EQ(check.nFileTypeIndex, c.after.nFileTypeIndex) << c.type << "/" << c.cls;
        // The inputs are handed over as variables and must come back unchanged.
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(cls, c.cls);
    }
}

TEST_F(EntityRecord, NestedNamesInParenthesesOrWithBackslashes)
{
    // Only the parent's last character decides. If it is ")", that character is dropped and the
    // child goes inside the existing pair: "a.zip(b.doc)" and "c.xls" give "a.zip(b.doc\c.xls)".
    // Otherwise a new pair is opened. The backslash form just joins the two names, whatever the
    // parent looks like.
    struct Case {
        const char* parent;
        const char* child;
        const char* parenthesised;
        const char* backslashed;
    } cases[] = {
        {"a.zip", "b.doc", "a.zip(b.doc)", "a.zip\\b.doc"},
        {"a.zip(b.doc)", "c.xls", "a.zip(b.doc\\c.xls)", "a.zip(b.doc)\\c.xls"},
        {"a.zip(b.zip\\c.zip)", "d.txt", "a.zip(b.zip\\c.zip\\d.txt)", "a.zip(b.zip\\c.zip)\\d.txt"},
        {"", "x.txt", "(x.txt)", "\\x.txt"},
        {")", "x", "\\x)", ")\\x"},
    };
    QxScanOption* set = qx_core_ScanOption_alloc();
    ASSERT_NE(set, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(SetOptionByName("DLP_EnableBackSlashPath", "no"));
        EXPECT_STREQ(MakeNestedFileName(c.parent, c.child, nullptr).data, c.parenthesised);
        // A scan option without a value of its own follows the global one, just like a null
        // pointer.
        EXPECT_STREQ(MakeNestedFileName(c.parent, c.child, set).data, c.parenthesised);
        ASSERT_TRUE(SetOptionByName("DLP_EnableBackSlashPath", "yes"));
        EXPECT_STREQ(MakeNestedFileName(c.parent, c.child, nullptr).data, c.backslashed);
    }
    // The scan option's own value wins over the global one.
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_EnableBackSlashPath", "no", set));
    EXPECT_STREQ(MakeNestedFileName("a.zip", "b", set).data, "a.zip(b)");
    ASSERT_TRUE(SetOptionByName("DLP_EnableBackSlashPath", "no"));
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_EnableBackSlashPath", "yes", set));
    EXPECT_STREQ(MakeNestedFileName("a.zip", "b", set).data, "a.zip\\b");
    qx_core_ScanOption_free(set);
}

TEST_F(EntityRecord, MarksOfANestedCallAreJudgedAloneAndKeptForTheAttachment)
{
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_bPswCompress = 1;  // an earlier sibling
    {
        // The constructor puts the record's marks aside and clears them, so Judge() sees only what
        // the nested call sets. The destructor joins the saved marks with the new ones: the
        // password mark comes from the earlier sibling, the extract mark from inside the block.
        QxNestedDecomposeMarks nested(e);
        EXPECT_EQ(e.m_bPswCompress, 0);
        EXPECT_EQ(nested.Judge(), 0);
        e.m_bExtractError = 1;
        EXPECT_EQ(nested.Judge(), QX_DECOMPOSE_EXTRACT_ERROR);
        e.m_bPswCompress = 1;
        EXPECT_EQ(nested.Judge(), QX_DECOMPOSE_PASSWORD);  // the password wins over -82
        // Cleared so that the 1 expected after the block can only come from the saved mark.
        e.m_bPswCompress = 0;
    }
    EXPECT_EQ(e.m_bPswCompress, 1);
    EXPECT_EQ(e.m_bExtractError, 1);
    // The saved marks come back also when the nested call unwinds.
    tagSFileEntityInfo f;
    InitFileEntityInfo(&f);
    f.m_bExtractError = 1;
    try {
        QxNestedDecomposeMarks nested(f);
        throw std::runtime_error("unwinds");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(f.m_bExtractError, 1);
    EXPECT_EQ(f.m_bPswCompress, 0);
}

TEST_F(EntityRecord, AfterTheWalkTheFirstMemberScanFailureIsReturned)
{
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    // A member's error replaces a result of QX_DECOMPOSE_OK or 0. A failure of the walk itself,
    // such as QX_DECOMPOSE_LIMIT, is kept and hides the member's error.
    e.m_nResult = QX_DECOMPOSE_OK;
    EXPECT_EQ(ResultAfterWalk(e), QX_DECOMPOSE_OK);
    e.m_nMemberScanError = static_cast<int32_t>(0x81D1131Bu);
    EXPECT_EQ(ResultAfterWalk(e), static_cast<int32_t>(0x81D1131Bu));
    e.m_nResult = 0;
    EXPECT_EQ(ResultAfterWalk(e), static_cast<int32_t>(0x81D1131Bu));
    e.m_nResult = QX_DECOMPOSE_LIMIT;
    EXPECT_EQ(ResultAfterWalk(e), QX_DECOMPOSE_LIMIT);
}

// Adds a record tied to a real message state, since the boundary restores the entity name in that
// state and the layer in the record.
class CallbackBoundary : public EntityRecord {
protected:
    void SetUp() override
    {
        EntityRecord::SetUp();
        tagQxSGlobalMsgInfo message{0, 0};
        set = qx_core_ScanOption_alloc();
        ASSERT_NE(set, nullptr);
        info = new CClassifyInfo(&message, 1, nullptr, createScanSection(set));
        ASSERT_NE(info, nullptr);
        InitFileEntityInfo(&e);
        e.m_pClassifyInfo = info;
        e.m_nResult = QX_DECOMPOSE_OK;
    }
    void TearDown() override
    {
        // Reverse order of creation: the state holds a section made from the scan option, so it
        // goes first, and the option table goes last.
        delete info;
        qx_core_ScanOption_free(set);
        EntityRecord::TearDown();
    }
    QxScanOption* set = nullptr;
    CClassifyInfo* info = nullptr;
    tagSFileEntityInfo e;
};

TEST_F(CallbackBoundary, EveryExceptionBecomesACodeAndTheNameAndLayerComeBack)
{
    struct Case {
        const char* name;
        void (*raise)();
        int32_t code;
    } cases[] = {
        {"library", [] { QX_THROW(0x1307); }, static_cast<int32_t>(0x81D11307u)},
        {"memory of a string", [] { QX_THROW(5); }, QX_DECOMPOSE_NO_MEMORY},
        {"bad_alloc", [] { throw std::bad_alloc(); }, QX_DECOMPOSE_NO_MEMORY},
        {"other", [] { throw std::runtime_error("x"); }, QX_DECOMPOSE_CALLBACK_FAILED},
        {"not an exception class", [] { throw 7; }, QX_DECOMPOSE_CALLBACK_FAILED},
    };
    const std::string longName(2000, 'p');  // beyond the inline buffer
    for (const Case& c : cases) {
        for (const std::string& parent : {std::string("a.zip"), longName}) {
            e.m_nResult = QX_DECOMPOSE_OK;
            e.m_uLayer = 2;
            info->m_strEntityName = parent.c_str();
            // The body changes name and layer before it throws, as a nested member would, so the
            // checks below can see both put back. The fail value -1 differs from the 0 of the
            // body's return, which is not reached.
            const int answer = RunCallbackBoundary("test", &e, -1, [&] {
                info->m_strEntityName = "a.zip(b.zip\\c.txt)";
                e.m_uLayer = 3;
                c.raise();
                return 0;
            });
            EXPECT_EQ(answer, -1) << c.name;
            EXPECT_EQ(e.m_nResult, c.code) << c.name;
            EXPECT_EQ(e.m_uLayer, 2u) << c.name;
            EXPECT_EQ(std::string(info->m_strEntityName.data), parent) << c.name;
        }
    }
    // Without an exception nothing is touched; the answer is the body's.
    e.m_nResult = QX_DECOMPOSE_OK;
    // The layer stays at 5: name and layer are put back only after an exception, and a body that
    // returns normally has to undo its own changes.
    EXPECT_EQ(RunCallbackBoundary("test", &e, -1, [&] {
                  e.m_uLayer = 5;
                  return 7;
              }),
              7);
    EXPECT_EQ(e.m_uLayer, 5u);
    EXPECT_EQ(e.m_nResult, QX_DECOMPOSE_OK);
    // Without a record the answer is still the fail value.
    EXPECT_EQ(RunCallbackBoundary("test", nullptr, 0, []() -> int { throw std::bad_alloc(); }), 0);
}

}  // namespace
