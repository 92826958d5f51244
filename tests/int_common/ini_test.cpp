/*
 * Tests the INI readers, the INI and plain text writers, and the named lock for INI files. A table
 * feeds the same text to the memory and file readers and compares a flat dump of the section map.
 * The save tests look at bytes, mode, inode and folder contents on disk, and check that a refused
 * or failed save leaves the old file alone. f_ini_ex also saves a changed map when it is
 * destroyed, which some tests rely on and others switch off by clearing dirty. The lock tests
 * probe the lock file with flock from outside.
 */
#include "int_common/src/f_ini.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "int_common/src/qxLog.h"
#include "int_common/src/NamedMutex.h"
#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/case_names.h"

namespace {

// Initialised before main, and so before the first test can create a lock file.
const bool g_lockFilesInScratch = qxtest_LockFilesInScratch();

using namespace std::string_literals;

// "[section]key=value;key=value" lines, in map order.
std::string dump(const QxIniSectionMap& map)
{
    // Follows the map's own order, so comparing dumps also checks the sorting. Keys that come
    // before any section header show under an empty name, as [].
    std::string out;
    for (const auto& [section, keys] : map) {
        out += "[" + std::string(section.data) + "]";
        for (const auto& [key, value] : keys)
            out += std::string(key.data) + "=" + value.data + ";";
        out += "\n";
    }
    return out;
}



struct ParseCase {
    std::string text;
    std::string asWritten;  // f_ini_mem, f_ini case-sensitive
    std::string lowered;    // f_ini
};

// gtest finds this overload by itself and shows the input text of a failing case instead of the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, MemoryAndFileReadersAgree)
{
    const ParseCase& c = GetParam();
    f_ini_mem mem(c.text.data(), static_cast<uint32_t>(c.text.size()));
    EXPECT_EQ(dump(mem.sections), c.asWritten);

    std::string dir = qxtest_ScratchDir("ini_parse");
    std::string path = dir + "/p.ini";
    qxtest_WriteFile(path, c.text);
    EXPECT_EQ(dump(f_ini(path.c_str(), 0, true).sections), c.asWritten);
    EXPECT_EQ(dump(f_ini(path.c_str(), 0, false).sections), c.lowered);
    EXPECT_EQ(dump(f_ini_ex(path.c_str(), 0).sections), c.asWritten);
    // CR LF line ends read the same.
    std::string crlf;
    for (char ch : c.text)
        crlf += ch == '\n' ? "\r\n"s : std::string(1, ch);
    qxtest_WriteFile(path, crlf);
    EXPECT_EQ(dump(f_ini(path.c_str(), 0, true).sections), c.asWritten);
}

// The dumps show the rules. Blanks around names and values go, the first = splits a line (k = a =
// b gives the value a = b), and the last ] ends a section name, so [ a]b ] is a]b. A ; or [ counts
// only in the first column: " ;x=1" is a key named ;x. Lines without = and an unclosed [open are
// skipped and the current section goes on. A repeated key keeps its first value, and lowering can
// cause the repeat: Key = A and then key=B leave key=A.
INSTANTIATE_TEST_SUITE_P(
    Table, IniParse,
    testing::Values(ParseCase{"[Sec]\nKey = A\nkey=B\n", "[Sec]Key=A;key=B;\n", "[sec]key=A;\n"},
                    ParseCase{"[ a]b ]\n", "[a]b]\n", "[a]b]\n"},
                    ParseCase{" ;x=1\n;y=2\n", "[];x=1;\n", "[];x=1;\n"},
                    ParseCase{"=v\nk=\nk2\n", "[]=v;k=;\n", "[]=v;k=;\n"},
                    ParseCase{"k = a = b\n", "[]k=a = b;\n", "[]k=a = b;\n"},
                    ParseCase{"K=1\n[S]\n", "[]K=1;\n[S]\n", "[]k=1;\n[s]\n"},
                    ParseCase{"[s]\n[open\nk=v\n", "[s]k=v;\n", "[s]k=v;\n"},
                    ParseCase{"[s]\nk=first\nk=second\n[t]\n[s]\nk=third\nV=Mixed Case\n",
                              "[s]V=Mixed Case;k=first;\n[t]\n", "[s]k=first;v=Mixed Case;\n[t]\n"},
                    ParseCase{"[]\nk=v\n", "[]k=v;\n", "[]k=v;\n"},
                    ParseCase{"\t[s]\n\tk\t=\t v \t\n", "[]k=v;\n", "[]k=v;\n"},
                    ParseCase{"[b]\n[B]\n[a]\n[\"a b\"]\n[\"a\"]\n", "[\"a b\"]\n[\"a\"]\n[B]\n[a]\n[b]\n",
                              "[\"a b\"]\n[\"a\"]\n[a]\n[b]\n"},
                    ParseCase{"", "", ""}), QxCaseNames());

TEST(IniFile, GetValueLowersItsArgumentsUnlessCaseSensitive)
{
    std::string dir = qxtest_ScratchDir("ini_get");
    std::string path = dir + "/g.ini";
    qxtest_WriteFile(path, "[SeC]\nKeY=VaLuE\n");
    f_ini folded(path.c_str(), 0, false);
    EXPECT_STREQ(folded.GetValue("SEC", "KEY", "d"), "VaLuE");
    EXPECT_STREQ(folded.GetValue("sec", "other", "d"), "d");
    // The default is handed back as given, null included, also when the whole section is missing.
    EXPECT_STREQ(folded.GetValue("none", "key", nullptr), nullptr);
    f_ini exact(path.c_str(), 0, true);
    EXPECT_STREQ(exact.GetValue("SeC", "KeY", "d"), "VaLuE");
    EXPECT_STREQ(exact.GetValue("sec", "key", "d"), "d");

    // A missing file and a null path both read as an empty map, not as an error.
    f_ini missing((dir + "/none.ini").c_str(), 0, false);
    EXPECT_TRUE(missing.sections.empty());
    f_ini null(nullptr, 0, false);
    EXPECT_TRUE(null.sections.empty());
}

// Records the callbacks it receives.
template <class Base>
struct Recorder : Base {
    using Base::Base;
    std::string log;
    void OnSection(const char* section, void* context) override
    {
        log += "[" + std::string(section) + "]";
        // Called from inside the section callback, so each section's keys land right behind its
        // name in the log. this-> is needed because Base depends on the template parameter.
        this->EnumKeys(section, context);
    }
    void OnKey(const char* key, const char* value, void* context) override
    {
        // The tests pass the address of log as context, so a ? in the log means that the pointer
        // did not arrive unchanged.
        log += std::string(key) + "=" + value + (context == &log ? ";" : "?");
    }
};

TEST(IniFile, CallbacksRunInByteOrder)
{
    std::string text = "[b]\nz=1\na=2\n[B]\nx=3\n[a]\n";
    // Capitals have lower byte values than small letters, so B comes before a.
    std::string expected = "[B]x=3;[a][b]a=2;z=1;";
    Recorder<f_ini_mem> mem(text.data(), static_cast<uint32_t>(text.size()));
    mem.EnumSections(&mem.log);
    EXPECT_EQ(mem.log, expected);

    std::string dir = qxtest_ScratchDir("ini_enum");
    std::string path = dir + "/e.ini";
    qxtest_WriteFile(path, text);
    Recorder<f_ini> exact(path.c_str(), 0, true);
    exact.EnumSections(&exact.log);
    EXPECT_EQ(exact.log, expected);

    // EnumKeys takes the section as given: the lowered map has no "B".
    Recorder<f_ini> folded(path.c_str(), 0, false);
    folded.EnumKeys("B", &folded.log);
    EXPECT_EQ(folded.log, "");
    // Lowering merges [B] into [b], so x=3 appears among the keys of b.
    folded.EnumKeys("b", &folded.log);
    EXPECT_EQ(folded.log, "a=2;x=3;z=1;");
    folded.EnumKeys(nullptr, &folded.log);
}

TEST(IniFile, SaveSortsDropsCommentsAndWritesCrLf)
{
    std::string dir = qxtest_ScratchDir("ini_save");
    std::string path = dir + "/s.ini";
    qxtest_WriteFile(path, "; old comment\n[b]\nunknown line\nx = 1\n[a]\n");
    {
        f_ini_ex ini(path.c_str(), 0);
        // Becomes the first line of the saved file. The old comment and the line without = never
        // entered the map, so saving drops them.
        ini.comment = "; Written by test";
        ini.SetValue("b", "Y", "two words");
        ini.SetValue("", "k", "v");
        // There is no call to Save: the file is written when ini is destroyed at the end of this
        // block.
        EXPECT_TRUE(ini.dirty);
    }
    EXPECT_EQ(qxtest_ReadFile(path), "; Written by test\r\n"
                             "[]\r\n"
                             "k=v\r\n"
                             "[a]\r\n"
                             "[b]\r\n"
                             "Y=two words\r\n"
                             "x=1\r\n");
    // One entry, the INI file itself, so saving leaves no helper file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(IniFile, SaveKeepsTheModeOfTheFile)
{
    std::string dir = qxtest_ScratchDir("ini_mode");
    std::string path = dir + "/m.ini";
    qxtest_WriteFile(path, "[a]\n");
    // Differs from the usual 0644 of a new file, so finding it again shows that the save carried
    // it over.
    chmod(path.c_str(), 0640);
    {
        f_ini_ex ini(path.c_str(), 0);
        ini.SetValue("a", "k", "v");
        EXPECT_EQ(ini.Save(), QxIniSave::Saved);
        EXPECT_FALSE(ini.dirty);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(qxtest_ReadFile(path), "[a]\r\nk=v\r\n");
}

TEST(IniFile, UnchangedValueLeavesTheFileAlone)
{
    std::string dir = qxtest_ScratchDir("ini_unchanged");
    std::string path = dir + "/u.ini";
    qxtest_WriteFile(path, "[s]\nk=v\n");
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        f_ini_ex ini(path.c_str(), 0);
        ini.SetValue("s", "k", "v");
        EXPECT_FALSE(ini.dirty);
    }
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Inode and time together rule out both a replacement by a new file and a rewrite in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(qxtest_ReadFile(path), "[s]\nk=v\n");
}

class IniRefusal : public testing::TestWithParam<int> {};

TEST_P(IniRefusal, LineBreaksAreRefusedAndNothingIsWritten)
{
    std::string dir = qxtest_ScratchDir("ini_refuse");
    std::string path = dir + "/r.ini";
    qxtest_WriteFile(path, "[s]\nk=old\n");
    f_ini_ex ini(path.c_str(), 0);
    // A valid change comes first, so there is something to write, and one bad text must hold back
    // the good change as well.
    ini.SetValue("s", "k", "new");
    // The break sits in turn in a section name, a key, a value, a value with a lone CR, and the
    // comment. Written out, such text would read back as lines of its own, in case 0 as a section
    // named evil.
    switch (GetParam()) {
    case 0: ini.SetValue("s\r\n[evil]", "k", "v"); break;
    case 1: ini.SetValue("s", "k\n", "v"); break;
    case 2: ini.SetValue("s", "k", "x\r\n[evil]\r\nk=v"); break;
    case 3: ini.SetValue("s", "k2", "x\r"); break;
    case 4: ini.comment = "; one\n[evil]"; break;
    }
    EXPECT_EQ(ini.Save(), QxIniSave::BadText);
    // The refused changes still count as unsaved.
    EXPECT_TRUE(ini.dirty);
    EXPECT_EQ(qxtest_ReadFile(path), "[s]\nk=old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, IniRefusal, testing::Values(0, 1, 2, 3, 4));

TEST(IniFile, ImplicitSaveFailureIsLogged)
{
    std::string dir = qxtest_ScratchDir("ini_implicit");
    std::string path = dir + "/i.ini";
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    {
        // Nobody sees the result of the save made on destruction, so the log line is where its
        // failure shows, with the path to tell which file it was.
        f_ini_ex ini(path.c_str(), 0);
        ini.SetValue("s", "k", "a\nb");
    }
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, QX_LOG_ERROR);
    EXPECT_NE(lines[0].text.find(path), std::string::npos) << lines[0].text;
    EXPECT_FALSE(std::filesystem::exists(path));
}

void expectSameFile(const std::string& a, const std::string& b)
{
    // cmp gives a judgement independent of the test's own file reader; the direct comparison runs
    // either way.
    if (qxtest_HaveTool("cmp")) {
        int status = -1;
        qxtest_Run("cmp " + qxtest_Quote(a) + " " + qxtest_Quote(b), &status);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(qxtest_ReadFile(a), qxtest_ReadFile(b));
}

TEST(IniFile, FailedWritesLeaveTheOldFile)
{
    std::string dir = qxtest_ScratchDir("ini_fsize");
    std::string path = dir + "/f.ini", copy = dir + "/copy";
    qxtest_WriteFile(path, "[s]\nk=old\n");
    qxtest_WriteFile(copy, qxtest_ReadFile(path));
    // The limit on file size holds for a whole process, and its hard part cannot be raised again
    // without privilege, so it is set in a child. The exit code brings the result back: 0 when
    // Save reported WriteFailed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes beyond 64 bytes fail with EFBIG instead of a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code;
        {
            f_ini_ex ini(path.c_str(), 0);
            // 4000 characters go far beyond the 64 bytes allowed, so the write fails part of the
            // way.
            ini.SetValue("s", "k", std::string(4000, 'n').c_str());
            code = ini.Save() == QxIniSave::WriteFailed ? 0 : 1;
            // Keeps the destructor from trying the failed save once more.
            ini.dirty = false;
        }
        // Skips the exit handlers and stream buffers inherited from the test runner, which the
        // parent will run and flush itself.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectSameFile(path, copy);
    // The INI file and its copy; nothing half-written stays in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

TEST(IniFile, FolderThatIsAFileFailsTheSave)
{
    std::string dir = qxtest_ScratchDir("ini_notdir");
    std::string file = dir + "/plain";
    qxtest_WriteFile(file, "x");
    // The path runs through a plain file, so no file can be created there.
    f_ini_ex ini((file + "/x.ini").c_str(), 0);
    ini.SetValue("s", "k", "v");
    EXPECT_EQ(ini.Save(), QxIniSave::WriteFailed);
    ini.dirty = false;
    EXPECT_EQ(qxtest_ReadFile(file), "x");

    for (const char* none : {"", static_cast<const char*>(nullptr)}) {
        f_ini_ex unnamed(none, 0);
        unnamed.SetValue("s", "k", "v");
        EXPECT_EQ(unnamed.Save(), QxIniSave::WriteFailed);
        unnamed.dirty = false;
    }
    // A folder in the target's place.
    f_ini_ex folder(dir.c_str(), 0);
    folder.SetValue("s", "k", "v");
    EXPECT_EQ(folder.Save(), QxIniSave::WriteFailed);
    folder.dirty = false;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(IniWriteTextFile, WritesTextUnchanged)
{
    std::string dir = qxtest_ScratchDir("ini_text");
    std::string path = dir + "/t.txt";
    {
        f_write_text_file w(path.c_str());
        EXPECT_TRUE(w.Write("a\r\n"));
        EXPECT_TRUE(w.Write("b\n"));
    }
    EXPECT_EQ(qxtest_ReadFile(path), "a\r\nb\n");
    std::string missingDir = dir + "/none/t.txt";
    // A null path and a missing folder both make the constructor throw the same text, so no writer
    // without an open file comes into being.
    for (const char* bad : {static_cast<const char*>(nullptr), missingDir.c_str()}) {
        try {
            f_write_text_file w(bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Open file error.");
        }
    }
}

TEST(IniMutex, NameFromPath)
{
    struct Case {
        const char* path;
        std::string name;
    };
    std::string longPath(300, 'p');
    // Backslash, slash, colon, the other listed signs, CR and LF each become a dot, while blanks
    // stay; names end after 259 characters. Different paths can therefore share a name, and with
    // it a lock, as paths that are null or empty do.
    const Case cases[] = {
        {"C:\\dir\\x.ini", "C..dir.x.ini"},
        {"", "<<default>>"},
        {nullptr, "<<default>>"},
        {"/a/b c/d.ini", ".a.b c.d.ini"},
        {"\\/:*?\"<>|\r\n", "..........."},
        {longPath.c_str(), std::string(259, 'p')},
    };
    for (const Case& c : cases) {
        f_ini_mutex m(c.path, 0);
        EXPECT_EQ(std::string(m.name.data, static_cast<size_t>(m.name.length)), c.name)
            << (c.path ? c.path : "(null)");
    }
}

// TMPDIR for the lock files of one test.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& dir)
    {
        const char* old = std::getenv("TMPDIR");
        // Tells a variable that was unset from one that was empty, so the destructor can restore
        // either state.
        had = old != nullptr;
        // Copied before setenv, which may invalidate the text that getenv returned.
        if (old)
            saved = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had;
    std::string saved;
};

TEST(IniMutex, LockFileIsHeldAgainstOtherProcesses)
{
    if (!qxtest_HaveTool("flock"))
        GTEST_SKIP() << "flock not installed";
    std::string dir = qxtest_ScratchDir("ini_lock");
    // Set before the mutex is made, because the lock file's folder follows TMPDIR, and declared
    // first so that it outlives the mutex.
    ScopedTmpDir tmp(dir);
    std::string path = dir + "/held.ini";
    f_ini_mutex m(path.c_str(), 0);
    ASSERT_NE(m.handle, nullptr);
    std::string lockFile = qx_NamedMutexPath(m.name.data);
    EXPECT_EQ(lockFile.rfind(dir + "/qxini-", 0), 0u) << lockFile;
    // 1 for the slash, 6 for "qxini-" and 32 for the rest of the file name.
    EXPECT_EQ(lockFile.size(), dir.size() + 1 + 6 + 32);
    // With -n flock does not wait: it exits with 1 while the lock is held elsewhere, and otherwise
    // runs true, which gives 0.
    std::string probe = "flock -n " + qxtest_Quote(lockFile) + " true";
    int status = -1;
    m.Lock();
    qxtest_Run(probe, &status);
    EXPECT_EQ(status, 1);
    m.Unlock();
    qxtest_Run(probe, &status);
    EXPECT_EQ(status, 0);

    struct stat st;
    ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at a lock file is not followed: no lock then.
    std::string other = dir + "/other.ini";
    // Made just to learn the name that belongs to this path.
    f_ini_mutex name(other.c_str(), 0);
    std::string otherLock = qx_NamedMutexPath(name.name.data);
    qx_CloseNamedMutex(name.handle);
    // The handle is closed already and must not stay in the object.
    name.handle = nullptr;
    // symlink fails when the name is taken, so the lock file just created has to go first.
    unlink(otherLock.c_str());
    ASSERT_EQ(symlink((dir + "/target").c_str(), otherLock.c_str()), 0);
    EXPECT_EQ(qx_CreateNamedMutex(name.name.data), nullptr);
    // Opening through the link would have created the target, so its absence shows that the link
    // was not followed.
    EXPECT_FALSE(std::filesystem::exists(dir + "/target"));
}

TEST(IniMutex, SameNameExcludesWithinOneProcess)
{
    std::string dir = qxtest_ScratchDir("ini_lock_same");
    ScopedTmpDir tmp(dir);
    QxNamedMutex* a = qx_CreateNamedMutex("one name");
    QxNamedMutex* b = qx_CreateNamedMutex("one name");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    qx_LockNamedMutex(a);
    std::string lockFile = qx_NamedMutexPath("one name");
    // flock locks belong to the open file, not to the process, so this separate open competes with
    // the lock held through a.
    int fd = open(lockFile.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    qx_UnlockNamedMutex(a);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Released again so that the probe does not block the lock taken through b.
    flock(fd, LOCK_UN);
    close(fd);
    qx_LockNamedMutex(b);
    qx_UnlockNamedMutex(b);
    qx_CloseNamedMutex(a);
    qx_CloseNamedMutex(b);
}

}  // namespace
