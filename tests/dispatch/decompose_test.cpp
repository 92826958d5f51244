// The decomposition callbacks on real archives through the
// virus-scan stand-in: names, limits, marks, keep rules, the .csv copy, the
// exception boundary and what the post-extract callback is handed, against
// the archivers' own listings.
#include "decompose_support.h"

#include <sstream>

#include "dispatch/DecomposeMarks.h"
#include "engine/QxScanSectionScan.h"
#include "platform/qxdebug/qxDebug.h"
#include "settings/GlobalVar.h"

namespace {

using namespace decomposetest;
using Strings = std::vector<std::string>;

// ---- Listings of the archivers ----

struct Listed {
    std::string name;
    int64_t size;
    bool encrypted;
};

std::vector<std::string> Words(const std::string& line, size_t fields, std::string& rest)
{
    std::istringstream in(line);
    std::vector<std::string> words(fields);
    for (std::string& w : words)
        in >> w;
    std::getline(in >> std::ws, rest);
    return words;
}

// zipinfo: permissions ("?" first for python's entries without a mode),
// version, system, size, type (upper case when enciphered), method, date,
// time, name; folders left out.
std::vector<Listed> ZipInfo(const std::string& path)
{
    std::vector<Listed> out;
    std::istringstream lines(qxtest_Run("zipinfo " + qxtest_Quote(path)));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || (line[0] != '-' && line[0] != '?') || line.back() == '/')
            continue;
        std::string name;
        const std::vector<std::string> w = Words(line, 8, name);
        out.push_back({name, std::stoll(w[3]), std::isupper(static_cast<unsigned char>(w[4][0])) != 0});
    }
    return out;
}

// bsdtar -tv: mode, links, owner, group, size, three date fields, name.
std::vector<Listed> TarListing(const std::string& path)
{
    std::vector<Listed> out;
    std::istringstream lines(qxtest_Run("bsdtar -tvf " + qxtest_Quote(path)));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '-')
            continue;
        std::string name;
        const std::vector<std::string> w = Words(line, 8, name);
        out.push_back({name, std::stoll(w[4]), false});
    }
    return out;
}

// 7z l -slt: the blocks after the archive's own.
std::vector<Listed> SevenZipListing(const std::string& path)
{
    std::vector<Listed> out;
    std::istringstream lines(qxtest_Run("7z l -slt " + qxtest_Quote(path)));
    bool members = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "----------")
            members = true;
        else if (members && line.rfind("Path = ", 0) == 0)
            out.push_back({line.substr(7), -1, false});
        else if (members && !out.empty() && line.rfind("Size = ", 0) == 0)
            out.back().size = std::stoll(line.substr(7));
        else if (members && !out.empty() && line == "Encrypted = +")
            out.back().encrypted = true;
    }
    return out;
}

class Decompose : public DecomposeTest {
protected:
    void SetDepth(const char* depth)
    {
        ASSERT_TRUE(SetSectionValue(nullptr, "MaxDeComposeDepth", depth, m.option->m_pQxScanOption));
    }
    std::string Entity() const { return m.info->m_strEntityName.data; }
    // nested.zip: a.txt, inner.zip holding c.txt with the needle.
    std::string Nested()
    {
        const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
        return Make("zip", "nested.zip", {{"a.txt", "nothing\n"}, {"inner.zip", qxtest_ReadFile(inner)}});
    }
};

TEST_F(Decompose, NestedMembersAreNamedInsideTheirContainersAndTheNameComesBack)
{
    Keyword("needle");
    Open();
    const std::string nested = Nested();
    for (const char* backslash : {"no", "yes"}) {
        ASSERT_TRUE(SetOptionByName("DLP_EnableBackSlashPath", backslash));
        Reopen();
        entitytest::Calls().clear();
        QxTestDecompose d;
        EXPECT_EQ(Walk(nested, d), QX_DECOMPOSE_OK);
        const std::string want = std::string(backslash) == "no" ? "nested.zip(inner.zip\\c.txt):CONTENT"
                                                                 : "nested.zip\\inner.zip\\c.txt:CONTENT";
        EXPECT_EQ(EventEntities(), Strings{want});
        EXPECT_EQ(Entity(), "nested.zip");
        EXPECT_EQ(d.record.m_uLayer, 0u);
        EXPECT_EQ(d.record.m_uExtractCount, 3u);  // a.txt, inner.zip, c.txt
        EXPECT_EQ(d.record.zqd_Type, zqdt::kZip.sType);
        EXPECT_EQ(d.record.m_bZqapiExtractable, 1);
        EXPECT_EQ(std::string(m.info->m_strFileName.data), "c.txt");  // the last member's
        // The key grows by each member whose text was extracted: none here.
        EXPECT_EQ(d.record.m_strKey.find("_a.txt"), std::string::npos);
    }
    // The attachment is evaluated as itself, its members at layers 1 and 2
    // (a.txt, the name of inner.zip, c.txt) as nested entities.
    std::vector<int> flags;
    for (const entitytest::Call& c : entitytest::Calls())
        if (c.kind == 'e')
            flags.push_back(c.header);
    EXPECT_EQ(flags, (std::vector<int>{0, 4, 4, 4}));
}

// Fault: the two marks were never cleared, so in a.zip holding enc.zip then
// plain.zip, plain.zip was charged with enc.zip's password too.
TEST_F(Decompose, APasswordMarksOnlyTheArchiveThatHadItAndTheAttachment)
{
    Policy(FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    const std::string enc = Make("zip-P", "enc.zip", {{"secret.txt", "hidden words\n"}});
    const std::string plain = Make("zip", "plain.zip", {{"open.txt", "open words\n"}});
    const std::string a =
        Make("zip", "a.zip", {{"enc.zip", qxtest_ReadFile(enc)}, {"plain.zip", qxtest_ReadFile(plain)}});
    QxTestDecompose d;
    std::vector<int32_t> resultAfter;
    d.afterMember = [&](RESOURCE*, int) { resultAfter.push_back(d.record.m_nResult); };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_PASSWORD);
    // KeepExtractWhenFail turned enc.zip's 0x81D11315 into 0; plain.zip left it.
    EXPECT_EQ(resultAfter, (std::vector<int32_t>{0, 0}));
    Strings classes;
    for (const std::string& line : FaJournal())
        classes.push_back(line.substr(0, line.find('|', line.find('|') + 1)));
    // The containers' scans (open.txt goes to the content scan), the
    // attachment's last with the password of any depth.
    EXPECT_EQ(classes, (Strings{"enc.zip|4", "plain.zip|3", "a.zip|4"})) << ::testing::PrintToString(FaJournal());
    EXPECT_EQ(d.record.m_bPswCompress, 1);
    EXPECT_EQ(d.record.m_bExtractError, 0);
    EXPECT_EQ(d.faClass, QX_FILE_CLASS_ENCRYPTED_ARCHIVE);
    EXPECT_EQ(d.encrypted, Strings{"secret.txt"});
}

TEST_F(Decompose, DamageIsMarkedAndKeptWhenAsked)
{
    Keyword("needle");
    Open();
    const std::string whole = Make("zip", "whole.zip", {{"x.txt", std::string(3000, 'x')}});
    std::string cut = qxtest_ReadFile(whole);
    cut.resize(cut.size() / 2);
    const std::string outer = Make("zip", "outer.zip", {{"cut.zip", cut}, {"after.txt", "a needle after\n"}});
    for (const char* keep : {"no", "yes"}) {
        ASSERT_TRUE(SetOptionByName("KeepZipExtractErrorCode", keep));
        Reopen();
        QxTestDecompose d;
        EXPECT_EQ(Walk(outer, d), QX_DECOMPOSE_EXTRACT_ERROR) << keep;
        EXPECT_EQ(d.record.m_bExtractError, 1);
        EXPECT_EQ(d.record.m_nSavedError, std::string(keep) == "yes" ? QX_DECOMPOSE_EXTRACT_ERROR : 0);
        // The walk went on after the damaged member.
        EXPECT_EQ(EventEntities(), Strings{"outer.zip(after.txt):CONTENT"});
    }
    // A damaged attachment itself.
    QxTestDecompose d;
    EXPECT_EQ(Walk(Write("cut.zip", cut), d), QX_DECOMPOSE_EXTRACT_ERROR);
}

TEST_F(Decompose, APasswordWinsOverDamage)
{
    Open();
    const std::string enc = Make("zip-P", "enc.zip", {{"s.txt", "hidden\n"}});
    const std::string a = Make("zip", "a.zip", {{"enc.zip", qxtest_ReadFile(enc)}});
    zqapi->Function<void (*)(int)>("zqstub_InjectStatus")(ZQ_DAMAGED_ARCHIVE);
    QxTestDecompose d;
    d.afterMember = [&](RESOURCE*, int) { EXPECT_EQ(d.record.m_nResult, 0); };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_PASSWORD);
    EXPECT_EQ(d.record.m_bPswCompress, 1);
    EXPECT_EQ(d.record.m_bExtractError, 1);
}

// Fault: a member's entity-scan failure was dropped silently; it is kept
// (the first one) and returned after the walk, which goes on.
TEST_F(Decompose, AMemberScanFailureIsKeptAndTheWalkGoesOn)
{
    Keyword("needle");
    Open();
    const std::string a = Make("zip", "a.zip", {{"first.txt", "too many\n"}, {"second.txt", "a needle\n"},
                                                {"third.txt", "also failing\n"}});
    entitytest::ForcedStatus() = {QX_SCAN_STEP_LIMIT, -1, QX_SCAN_STEP_LIMIT};
    Capture(20);
    QxTestDecompose d;
    EXPECT_EQ(Walk(a, d), QX_ENTITY_MATCH_LIMIT);
    const std::string log = Log(20);
    EXPECT_EQ(d.record.m_nMemberScanError, QX_ENTITY_MATCH_LIMIT);
    EXPECT_EQ(d.record.m_nResult, QX_DECOMPOSE_OK);
    EXPECT_EQ(EventEntities(), Strings{"a.zip(second.txt):CONTENT"});
    EXPECT_EQ(ScannedTexts(), (Strings{"too many\n", "a needle\n", "also failing\n"}));
    EXPECT_NE(log.find("the entity scan of [a.zip(first.txt)] failed with 0x81d1131b"), std::string::npos) << log;
    EXPECT_EQ(log.find("a.zip(third.txt)] failed"), std::string::npos) << log;  // only the first
}

void ForceTimeOut(void* hold)
{
    static_cast<QxTestHold*>(hold)->Function<void (*)(int)>("pravixstub_ForceTimeOut")(1);
}

TEST_F(Decompose, ATimedOutMemberScanEndsTheDecomposition)
{
    Keyword("needle");
    Open();
    const std::string a = Make("zip", "a.zip", {{"one.txt", "a needle\n"}, {"two.txt", "a needle\n"}});
    Pravix::qx_TimerReset(1);
    zqapi->Function<void (*)(int, void (*)(void*), void*)>("zqstub_SetMemberHook")(0, ForceTimeOut, pravix.get());
    QxTestDecompose d;
    EXPECT_EQ(Walk(a, d), QX_ENTITY_TIME_OUT);
    EXPECT_EQ(d.record.m_nMemberScanError, 0);
    EXPECT_TRUE(EventEntities().empty());
    EXPECT_EQ(d.seen.size(), 1u);  // two.txt is never offered: the callback answered -1
    EXPECT_EQ(Entity(), "a.zip");
}

TEST_F(Decompose, TheDepthEndsTheWalkUnlessItsErrorIsIgnored)
{
    Keyword("needle");
    Policy(FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    SetDepth("1");
    const std::string nested = Nested();
    {
        QxTestDecompose d;
        d.scanParts = 7;  // the member names too
        Capture(40);
        EXPECT_EQ(Walk(nested, d), QX_DECOMPOSE_LIMIT);
        const std::string log = Log(40);
        EXPECT_NE(log.find("[inner.zip] reaches MaxDepthOfDecomp 1"), std::string::npos) << log;
        EXPECT_NE(log.find("IgnoreDecompressDepthError set to no, return the error"), std::string::npos) << log;
        // The inner archive's name was scanned, then the walk stopped.
        EXPECT_EQ(ScannedTexts(), (Strings{"a.txt", "nothing\n", "inner.zip"}));
        for (const std::string& line : FaJournal())
            EXPECT_EQ(line.find("inner.zip|"), std::string::npos) << line;
        EXPECT_EQ(Entity(), "nested.zip");
    }
    ASSERT_TRUE(SetOptionByName("IgnoreDecompressDepthError", "yes"));
    entitytest::Calls().clear();
    PravixKnob("pravixstub_ClearFAJournal");
    QxTestDecompose d;
    EXPECT_EQ(Walk(nested, d), QX_DECOMPOSE_OK);
    EXPECT_EQ(ScannedTexts(), (Strings{"nothing\n"}));  // c.txt is never reached
    Strings names;
    for (const std::string& line : FaJournal())
        names.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(names, (Strings{"inner.zip", "nested.zip"}));  // a.txt went to the content scan
}

TEST_F(Decompose, DepthOverridesAboveFiftyFallBackToTheSettings)
{
    Open();
    struct Case {
        const char* value;
        uint32_t depth;
    } cases[] = {{"50", 50}, {"51", 5}, {"-1", 5}, {"0", 0}, {"7", 7}};
    EXPECT_EQ(QxDecomposeSettings::Depth(m.option->m_pQxScanOption), 5u);  // the settings copy
    for (const Case& c : cases) {
        SetDepth(c.value);
        EXPECT_EQ(QxDecomposeSettings::Depth(m.option->m_pQxScanOption), c.depth) << c.value;
    }
    // Depth 0: the attachment's own members are past it.
    SetDepth("0");
    QxTestDecompose d;
    EXPECT_EQ(Walk(Nested(), d), QX_DECOMPOSE_LIMIT);
    EXPECT_TRUE(d.seen.empty());
}

TEST_F(Decompose, TheExtractionLimitCountsMembersOfEveryDepth)
{
    Open();
    ASSERT_TRUE(SetOptionByName("Zqapi_NumLimitOfExtraction", "3"));
    ReadStartupLists(false);
    const std::string inner = Make("zip", "inner.zip", {{"i1.txt", "i1\n"}, {"i2.txt", "i2\n"}});
    const std::string a = Make("zip", "a.zip",
                               {{"m1.txt", "m1\n"}, {"inner.zip", qxtest_ReadFile(inner)}, {"m3.txt", "m3\n"},
                                {"m4.txt", "m4\n"}, {"m5.txt", "m5\n"}});
    QxTestDecompose d;
    std::vector<int> answers;
    d.afterMember = [&](RESOURCE*, int answer) { answers.push_back(answer); };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_LIMIT);
    // m1, inner.zip and i1 are taken; i2 (the fourth) fails and ends it.
    EXPECT_EQ(ScannedTexts(), (Strings{"m1\n", "i1\n"}));
    EXPECT_EQ(d.record.m_uExtractCount, 4u);
    EXPECT_EQ(answers, (std::vector<int>{0, -1}));  // inner.zip answers for its members; nothing follows
    ASSERT_TRUE(SetOptionByName("Zqapi_NumLimitOfExtraction", "2000"));
    ReadStartupLists(false);
    FreeStartupLists();
    FreeSeparators();
}

TEST_F(Decompose, TheTwoThousandFirstMemberFails)
{
    Open();
    std::vector<QxTestMember> members;
    for (int i = 0; i < 2001; ++i)
        members.emplace_back("m" + std::to_string(i) + ".txt", "x");
    const std::string a = Make("zip", "many.zip", members);
    QxTestDecompose d;
    int last = 0;
    size_t offered = 0;
    d.afterMember = [&](RESOURCE*, int answer) {
        last = answer;
        ++offered;
    };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_LIMIT);
    EXPECT_EQ(offered, 2001u);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(d.record.m_uExtractCount, 2001u);
}

TEST_F(Decompose, ANamelessTextStreamIsSkippedButANamedOneIsScanned)
{
    Keyword("needle");
    Open();
    QxTestDecompose nameless;
    EXPECT_EQ(Walk(Make("gz-n", "note.gz", {{"note.txt", "a needle\n"}}), nameless), QX_DECOMPOSE_OK);
    EXPECT_EQ(nameless.seen, (std::vector<QxTestSeenMember>{{"NONAMEFL", 9, ZQ_RESOURCE_FILE}}));
    EXPECT_TRUE(ScannedTexts().empty());
    EXPECT_TRUE(EventEntities().empty());
    EXPECT_EQ(nameless.record.m_uExtractCount, 1u);  // counted all the same
    int answer = 0;
    QxTestDecompose named;
    named.afterMember = [&](RESOURCE*, int a) { answer = a; };
    EXPECT_EQ(Walk(Make("gz", "named.gz", {{"note.txt", "a needle\n"}}), named), QX_DECOMPOSE_OK);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(EventEntities(), Strings{"named.gz(note.txt):CONTENT"});
    // The nameless member's own answer is the success code.
    ForceType("NONAMEFL", 18, 0, 0);
    QxTestDecompose again;
    again.afterMember = [&](RESOURCE*, int a) { answer = a; };
    Walk(Make("gz-n", "again.gz", {{"x", "text\n"}}), again);
    EXPECT_EQ(answer, QX_DECOMPOSE_OK);
}

// Fault: the stand-in never makes paths of member names; the callback's own
// naming keeps the last component only, and nothing lands outside the
// temporary folder.
TEST_F(Decompose, MemberNamesKeepTheirLastComponent)
{
    for (const char* word : {"w1", "w2", "w3", "w4", "w5"})
        Keyword(word);  // an event each: a filter fires once per message
    Open();
    const std::string a = Make("zip", "a.zip", {{"../escape.txt", "w1\n"}, {"/abs.txt", "w2\n"},
                                                {"a/../../x.txt", "w3\n"}, {"dir/sub\\report.txt", "w4\n"},
                                                {"c:\\win\\path.txt", "w5\n"}});
    QxTestDecompose d;
    Strings cut;
    d.afterMember = [&](RESOURCE* member, int) { cut.push_back(member->pszSecond); };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_OK);
    EXPECT_EQ(cut, (Strings{"escape.txt", "abs.txt", "x.txt", "report.txt", "path.txt"}));
    EXPECT_EQ(EventEntities(), (Strings{"a.zip(escape.txt):CONTENT", "a.zip(abs.txt):CONTENT", "a.zip(x.txt):CONTENT",
                                        "a.zip(report.txt):CONTENT", "a.zip(path.txt):CONTENT"}));
    // Nothing was written by a member's name, here or above.
    for (const auto& entry : fs::recursive_directory_iterator(base))
        EXPECT_EQ(entry.path().parent_path().string().find(temp), std::string::npos) << entry.path();
    for (const char* name : {"escape.txt", "abs.txt", "x.txt", "report.txt", "path.txt"}) {
        EXPECT_FALSE(fs::exists(fs::path(base).parent_path() / name)) << name;
        EXPECT_FALSE(fs::exists(fs::path(base) / name)) << name;
    }
    EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST_F(Decompose, TheMembersOfferedAreThoseTheArchiversList)
{
    Open();
    const std::vector<QxTestMember> members = {
        {"a.txt", "first\n"}, {"b c.txt", std::string(5000, 'b')}, {"dir/d.txt", ""}, {"e.bin", "\x01\x02\x03"}};
    struct Case {
        const char* kind;
        const char* file;
        std::vector<Listed> (*list)(const std::string&);
    } cases[] = {
        {"zip", "l.zip", ZipInfo},
        {"tar", "l.tar", TarListing},
        {"7z", "l.7z", SevenZipListing},
        {"zip-P", "lp.zip", ZipInfo},
        {"7z-p", "lp.7z", SevenZipListing},
    };
    for (const char* smart : {"no", "yes"}) {
        ASSERT_TRUE(SetOptionByName("Zqapi_SmartExtract", smart));
        for (const Case& c : cases) {
            const std::string path = Make(c.kind, c.file, members);
            QxTestDecompose d;
            Walk(path, d);
            std::vector<QxTestSeenMember> listed;
            Strings encrypted;
            for (const Listed& l : c.list(path)) {
                if (l.encrypted)
                    encrypted.push_back(l.name);
                else
                    listed.push_back({l.name, l.size, 0});
            }
            ASSERT_FALSE(listed.empty() && encrypted.empty()) << c.kind;
            std::vector<QxTestSeenMember> seen = d.seen;
            for (QxTestSeenMember& s : seen)
                s.kind = 0;
            EXPECT_EQ(seen, listed) << c.kind << " smart " << smart;
            EXPECT_EQ(d.encrypted, encrypted) << c.kind;
        }
    }
}

TEST_F(Decompose, EngineHeldMembersAreReadWholeOrTheMemberFails)
{
    Keyword("needle");
    Open();
    ASSERT_TRUE(SetOptionByName("Zqapi_SmartExtract", "yes"));
    const std::string nested = Nested();
    QxTestDecompose d;
    EXPECT_EQ(Walk(nested, d), QX_DECOMPOSE_OK);
    ASSERT_EQ(d.seen.size(), 2u);
    EXPECT_EQ(d.seen[0].kind, ZQ_RESOURCE_MEMORY);
    EXPECT_EQ(EventEntities(), Strings{"nested.zip(inner.zip\\c.txt):CONTENT"});
    EXPECT_EQ(m.info->m_uiEntitySize, 14u);  // the last member's size
    zqapi->Function<void (*)(uint32_t)>("zqstub_SetShortRead")(1);
    QxTestDecompose shortRead;
    EXPECT_EQ(Walk(nested, shortRead), QX_DECOMPOSE_SHORT_READ);
    EXPECT_EQ(shortRead.seen.size(), 1u);
    EXPECT_EQ(Entity(), "nested.zip");
}

TEST_F(Decompose, OnlyFileAttributesAreScannedForAFileAttributeOnlyMessage)
{
    Keyword("needle");
    Policy(FaPolicy("<FileAttribute id=\"1\" extension=\"txt\"/>"));
    Open();
    m.info->m_bFileAttributeOnly = 1;
    QxTestDecompose d;
    EXPECT_EQ(Walk(Nested(), d), QX_DECOMPOSE_OK);
    EXPECT_TRUE(entitytest::Calls().empty());  // no scan, no evaluation
    Strings names;
    for (const std::string& line : FaJournal())
        names.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(names, (Strings{"a.txt", "c.txt", "inner.zip", "nested.zip"}));
    EXPECT_EQ(d.record.m_strKey.find("_c.txt"), std::string::npos);
}

// Fault: the .csv copy was never removed, and a target that existed was
// not told from a copy of ours.
TEST_F(Decompose, ACsvMemberIsReadFromACopyThatIsRemovedAgain)
{
    Keyword("needle");
    Policy(FaPolicy("<FileAttribute id=\"1\" extension=\"csv\"/>"));
    Open();
    const std::string a = Make("zip", "a.zip", {{"list.csv", "a,needle,row\n"}});
    for (bool targetExists : {false, true}) {
        Reopen();
        QxTestDecompose d;
        std::string extracted, copy;
        d.beforeMember = [&](RESOURCE* member) {
            extracted = member->pszFirst;
            copy = extracted.substr(0, extracted.size() - 4) + ".csv";
            if (targetExists)
                qxtest_WriteFile(copy, "someone else's\n");
        };
        d.afterMember = [&](RESOURCE* member, int) {
            // The path text names the copy, or again the extracted file when
            // the copy failed; the copy itself is gone.
            EXPECT_EQ(std::string(member->pszFirst), targetExists ? extracted : copy);
            EXPECT_EQ(fs::exists(copy), targetExists);
        };
        Capture(80);
        EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_OK);
        const std::string log = Log(80);
        EXPECT_EQ(EventEntities(), Strings{"a.zip(list.csv):CONTENT"});
        // The type query read the copy, or the extracted file when the copy failed.
        const std::string read = "get type for file " + (targetExists ? extracted : copy);
        EXPECT_NE(log.find(read), std::string::npos) << log;
        const std::string failed = "fail to copy file from " + extracted + " to " + copy;
        EXPECT_EQ(log.find(failed) != std::string::npos, targetExists) << log;
        if (targetExists) {
            EXPECT_EQ(qxtest_ReadFile(copy), "someone else's\n");  // never written, never removed
            fs::remove(copy);
        }
    }
}

TEST_F(Decompose, AMessageMemberIsScannedPartByPart)
{
    Keyword("needle");
    Open();
    const std::string mail = "From: a@b\r\nTo: c@d\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                             "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                             "--B\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"part.txt\"\r\n\r\n"
                             "a needle in the part\r\n--B--\r\n";
    QxTestDecompose d;
    EXPECT_EQ(Walk(Make("zip", "a.zip", {{"mail.eml", mail}}), d), QX_DECOMPOSE_OK);
    const Strings events = EventEntities();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(ScannedTexts());
    // The parts are scanned before the message member takes its nested name
    // (the MIME scan comes first): they are named under its container.
    EXPECT_EQ(events[0], "a.zip(part.txt):CONTENT");
    SetDepth("1");
    Reopen();
    QxTestDecompose deep;
    EXPECT_EQ(Walk(Make("zip", "b.zip", {{"mail.eml", mail}}), deep), QX_DECOMPOSE_LIMIT);
    EXPECT_TRUE(EventEntities().empty());
}

TEST_F(Decompose, APreExtractAfterAFailureRefusesButMarksTheContainer)
{
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_nResult = QX_DECOMPOSE_LIMIT;
    char first[] = "a", second[] = "b";
    EXPECT_EQ(_preExtractCallback(0, first, second, &e), -1);
    EXPECT_EQ(e.m_bZqapiExtractable, 1);
    e.m_nResult = QX_DECOMPOSE_OK;
    e.m_bZqapiExtractable = 0;
    EXPECT_EQ(_preExtractCallback(0, first, second, &e), 0);
    EXPECT_EQ(e.m_bZqapiExtractable, 1);
    EXPECT_EQ(_preExtractCallback(0, first, second, nullptr), 0);
    // A failed record refuses every member at once, untouched.
    RESOURCE member{first, second, 0, ZQ_RESOURCE_FILE};
    e.m_nResult = QX_DECOMPOSE_LIMIT;
    EXPECT_EQ(_postExtractCallback(0, &member, &e), -1);
    EXPECT_EQ(e.m_uExtractCount, 0u);
    EXPECT_EQ(_postExtractCallback(0, &member, nullptr), -1);
}

TEST_F(Decompose, TheProcessFileCallbackActsOnlyAtStageOneWithAResult)
{
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    ZQPFCB block{};
    block.pParameter = &e;
    struct Case {
        int stage, result, status;
        uint8_t password, damage;
    } cases[] = {
        {1, 0, ZQ_PSW_ZIP, 1, 0}, {1, 0, ZQ_DAMAGED_ARCHIVE, 0, 1}, {0, 0, ZQ_PSW_ZIP, 0, 0},
        {2, 0, ZQ_PSW_ZIP, 0, 0}, {1, -1, ZQ_PSW_ZIP, 0, 0},           {1, 5, ZQ_PSW_ZIP, 1, 0},
        {1, 0, -7, 0, 0},
    };
    for (const Case& c : cases) {
        e.m_bPswCompress = e.m_bExtractError = 0;
        block.pfcb_status = c.status;
        int result = c.result;
        EXPECT_EQ(_processFileCallback(0, &block, c.stage, &result), 0);
        EXPECT_EQ(e.m_bPswCompress, c.password) << c.stage << " " << c.result << " " << c.status;
        EXPECT_EQ(e.m_bExtractError, c.damage) << c.stage << " " << c.result << " " << c.status;
    }
    int result = 0;
    block.pParameter = nullptr;
    EXPECT_EQ(_processFileCallback(0, &block, 1, &result), 0);
    EXPECT_EQ(_processFileCallback(0, nullptr, 1, &result), 0);
    EXPECT_EQ(_processFileCallback(0, &block, 1, nullptr), 0);
}

// Fault: an exception unwound through the engine's frames.
TEST_F(Decompose, AnAllocationFailureInTheNestedNameEndsTheWalkWithItsCode)
{
    Keyword("needle");
    Open();
    SetDecomposeFaultForTest(QxDecomposeFault::NestedName);
    QxTestDecompose d;
    std::vector<int> answers;
    d.afterMember = [&](RESOURCE*, int answer) { answers.push_back(answer); };
    EXPECT_EQ(Walk(Nested(), d), QX_DECOMPOSE_NO_MEMORY);
    EXPECT_EQ(answers, std::vector<int>{-1});
    EXPECT_EQ(d.record.m_nResult, QX_DECOMPOSE_NO_MEMORY);
    EXPECT_EQ(d.record.m_uLayer, 0u);
    EXPECT_EQ(Entity(), "nested.zip");
    EXPECT_TRUE(EventEntities().empty());
}

}  // namespace

namespace {

using namespace decomposetest;

// Sizes of 4 GiB and more, and 0xFFFFFFFF itself, are kept as 0xFFFFFFFE
// (0xFFFFFFFF is "unknown"): a sparse member file handed to the callback
// directly (outside an engine call its nested wrapper is uninitialised, so
// the member is of no known type and only sized and named).
TEST_F(DecomposeTest, AMemberOfFourGigabytesOrMoreHasTheSaturatedSize)
{
    Open();
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_nResult = QX_DECOMPOSE_OK;
    e.m_pClassifyInfo = m.info;
    struct Case {
        uint64_t size;
        uint32_t kept;
    } cases[] = {{0xFFFFFFFEull, 0xFFFFFFFEu}, {0xFFFFFFFFull, 0xFFFFFFFEu}, {5ull << 30, 0xFFFFFFFEu}, {7, 7}};
    for (const Case& c : cases) {
        const std::string path = in + "/big.bin";
        {
            std::ofstream(path, std::ios::binary).close();
        }
        fs::resize_file(path, c.size);
        char name[] = "dir/big.bin";
        RESOURCE member{const_cast<char*>(path.c_str()), name, 0, ZQ_RESOURCE_FILE};
        m.info->m_uiEntitySize = 0;
        EXPECT_EQ(_postExtractCallback(0, &member, &e), 0);
        EXPECT_EQ(m.info->m_uiEntitySize, c.kept) << c.size;
        EXPECT_STREQ(name, "big.bin");
        fs::remove(path);
    }
}

}  // namespace

namespace {

using namespace decomposetest;

std::string DocumentXml(const std::string& text)
{
    return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
           "<w:r><w:t>" +
           text + "</w:t></w:r></w:p></w:body></w:document>";
}

TEST_F(DecomposeTest, ExtractedMembersAreScannedAndGrowTheKey)
{
    Keyword("alpha");
    Keyword("beta");
    Open();
    const std::string one = Make("zip", "one.docx", {{"[Content_Types].xml", "<Types/>"},
                                                     {"word/document.xml", DocumentXml("alpha words")}});
    const std::string two = Make("zip", "two.docx", {{"[Content_Types].xml", "<Types/>"},
                                                     {"word/document.xml", DocumentXml("beta words")}});
    const std::string a = Make("zip", "a.zip", {{"one.docx", qxtest_ReadFile(one)}, {"plain.txt", "text\n"},
                                                {"two.docx", qxtest_ReadFile(two)}});
    QxTestDecompose d;
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_OK);
    EXPECT_EQ(EventEntities(), (std::vector<std::string>{"a.zip(one.docx):CONTENT", "a.zip(two.docx):CONTENT"}));
    const std::string key = a + "_" + std::to_string(qxtest_ReadFile(a).size());
    EXPECT_EQ(d.record.m_strKey, key + "_one.docx_two.docx");  // plain.txt is read as it is
    EXPECT_GT(m.info->pScanSection->dPerformance[1], 0.0);      // extraction time counted
}

}  // namespace
