/*
 * Turns ini text into maps of sections and keys and writes such a map back as a file. Lines from a
 * file or from memory go through one line parser, which remembers the section it is in, so they
 * must arrive in their original order. File reads and saves hold a named mutex derived from the
 * path. The writable form collects changes in memory with a dirty flag, and its save fills a
 * temporary file and renames it over the target.
 */
#include "int_common/src/f_ini.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "int_common/src/QxError.h"
#include "int_common/src/ReadBuf.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "int_common/src/TempFileNames.h"
#include "platform/qx_file.h"
#include "int_common/src/NamedMutex.h"

namespace {

const char kBlanks[] = " \t\r\n";

// Applies the parse rules to one line; the current section starts as "".
class IniParser {
public:
    IniParser(QxIniSectionMap& map, bool lower) : map(map), lower(lower) {}

    // Expects the line already trimmed on the right. The first byte decides: blanks before ';' or
    // '[' are not skipped, so such a line counts as a key line and is dropped unless it holds '='.
    void Line(const cString& line)
    {
        if (line.length == 0 || line.data[0] == ';')
            return;
        if (line.data[0] == '[') {
            // The last ']' closes the name, so "[a]b]" names the section "a]b"; a header without
            // one is ignored and the current section stays.
            int32_t close = line.ReverseFind(']');
            if (close <= 0)
                return;
            current.Assign(line, 1, close - 1);
            current.Trim(kBlanks, false).Trim(kBlanks, true);
            if (lower)
                current.MakeLower();
            // Enters a section even when no key follows; a repeated header finds the old entry and
            // adds to it.
            map.try_emplace(current);
            return;
        }
        int32_t eq = line.Find('=');
        if (eq < 0)
            return;
        cString key, value;
        key.Assign(line, 0, eq);
        value.Assign(line, eq + 1, line.length - eq - 1);
        key.Trim(kBlanks, false).Trim(kBlanks, true);
        value.Trim(kBlanks, false).Trim(kBlanks, true);
        if (lower)
            key.MakeLower();
        // try_emplace keeps what is there, so of two equal keys in a section the first wins. Keys
        // before any header land in the section named "".
        map[current].try_emplace(std::move(key), std::move(value));
    }

private:
    QxIniSectionMap& map;
    bool lower;
    cString current;
};

// The map's nodes come from the standard allocator; running out of memory
// is reported as string memory is.
template <class F>
void withMapMemory(F&& f)
{
    try {
        f();
    } catch (const std::bad_alloc&) {
        QX_THROW(5);
    }
}

void readIniFile(const char* path, f_ini_mutex& mutex, QxIniSectionMap& map, bool lower)
{
    f_ini_lock lock(mutex);
    withMapMemory([&] {
        std::unique_ptr<f_read_text_file> file;
        try {
            file = std::make_unique<f_read_text_file>(path);
        } catch (const std::runtime_error&) {
            return;  // missing or unreadable: an empty map
        }
        IniParser parser(map, lower);
        cString line;
        while (file->ReadLine(line)) {
            line.TrimRight();
            parser.Line(line);
        }
    });
}

bool hasLineBreak(const cString& s)
{
    return std::strpbrk(s.data, "\r\n") != nullptr;
}

bool hasLineBreak(const QxIniSectionMap& map, const cString& comment)
{
    if (hasLineBreak(comment))
        return true;
    for (const auto& [section, keys] : map) {
        if (hasLineBreak(section))
            return true;
        for (const auto& [key, value] : keys)
            if (hasLineBreak(key) || hasLineBreak(value))
                return true;
    }
    return false;
}

bool writeIni(FILE* fp, const QxIniSectionMap& map, const cString& comment)
{
    cString line;
    // The comment goes out as it stands, with no ';' added, so it needs its own to be skipped when
    // read back.
    if (comment.length && (CFileHandler::Puts(comment.data, fp) < 0 || CFileHandler::Puts("\r\n", fp) < 0))
        return false;
    for (const auto& [section, keys] : map) {
        line = "[";
        line += section;
        line += "]\r\n";
        if (CFileHandler::Puts(line.data, fp) < 0)
            return false;
        for (const auto& [key, value] : keys) {
            line = key;
            line += '=';
            line += value;
            line += "\r\n";
            if (CFileHandler::Puts(line.data, fp) < 0)
                return false;
        }
    }
    return true;
}

}  // namespace

f_ini_mutex::f_ini_mutex(const char* path, int) : handle(nullptr), name(path ? path : "")
{
    // The NUL test matters because strchr also finds the terminator. Different spellings give
    // different mutexes: "a/b.ini" becomes "a.b.ini" but "a//b.ini" becomes "a..b.ini".
    for (int32_t i = 0; i < name.length; ++i)
        if (name.data[i] && std::strchr("\\/:*?\"<>|\r\n", name.data[i]))
            name.data[i] = '.';
    if (name.length == 0)
        name = "<<default>>";
    if (name.length > 259)
        name.Assign(cString(name), 0, 259);
    handle = qx_CreateNamedMutex(name.data);
}

f_ini_mutex::~f_ini_mutex()
{
    qx_CloseNamedMutex(handle);
}

void f_ini_mutex::Lock()
{
    qx_LockNamedMutex(handle);
}

void f_ini_mutex::Unlock()
{
    qx_UnlockNamedMutex(handle);
}

void QxIniReader::OnSection(const char*, void*)
{
}

void QxIniReader::OnKey(const char*, const char*, void*)
{
}

void QxIniReader::EnumSections(void* context)
{
    for (const auto& entry : sections)
        OnSection(entry.first.data, context);
}

// The name is compared as stored, without lower-casing, so a reader that lower-cased its names
// needs a lower-case section here.
void QxIniReader::EnumKeys(const char* section, void* context)
{
    auto it = sections.find(cString(section ? section : ""));
    if (it == sections.end())
        return;
    for (const auto& [key, value] : it->second)
        OnKey(key.data, value.data, context);
}

f_ini::f_ini(const char* path, int flag, bool caseSensitive)
    : path(path ? path : ""), mutex(path, flag), caseSensitive(caseSensitive)
{
    readIniFile(path, mutex, sections, !caseSensitive);
}

// The pointer returned belongs to the map and lasts as long as its entry. With a case-insensitive
// reader, "Port=80" under "[Main]" is found as "MAIN" and "port". A key stored with an empty value
// gives that empty value, not the default.
const char* f_ini::GetValue(const char* section, const char* key, const char* defaultValue)
{
    cString s(section ? section : ""), k(key ? key : "");
    if (!caseSensitive) {
        s.MakeLower();
        k.MakeLower();
    }
    auto it = sections.find(s);
    if (it == sections.end())
        return defaultValue;
    auto kt = it->second.find(k);
    return kt == it->second.end() ? defaultValue : kt->second.data;
}

f_ini_mem::f_ini_mem(const char* data, uint32_t length)
    : reader(new (std::nothrow) CMemReadBuffer(data ? data : "", data ? length : 0))
{
    if (!reader)
        return;
    try {
        IniParser parser(sections, false);
        cString line;
        withMapMemory([&] {
            while (reader->ReadLine(line)) {
                line.TrimRight();
                parser.Line(line);
            }
        });
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the buffer is
        // freed here.
        delete reader;
        throw;
    }
}

f_ini_mem::~f_ini_mem()
{
    delete reader;
}

f_ini_ex::f_ini_ex(const char* path, int flag) : dirty(false), path(path ? path : ""), mutex(path, flag)
{
    readIniFile(path, mutex, sections, false);
}

f_ini_ex::~f_ini_ex()
{
    // The result is dropped here; a caller that must know it calls Save first, which clears the
    // flag on success.
    if (dirty)
        Save();
}

void f_ini_ex::SetValue(const char* section, const char* key, const char* value)
{
    withMapMemory([&] {
        QxIniKeyMap& keys = sections[cString(section ? section : "")];
        auto [it, inserted] = keys.try_emplace(cString(key ? key : ""), value ? value : "");
        if (inserted) {
            dirty = true;
        } else if (std::strcmp(it->second.data, value ? value : "") != 0) {
            it->second = value ? value : "";
            dirty = true;
        }
    });
}

QxIniSave f_ini_ex::Save()
{
    // The text form has no escaping: a line break would start a new line.
    if (hasLineBreak(sections, comment)) {
        QX_LOG(QX_LOG_ERROR, "Refused to save %s: a name or value holds a line break", path.data);
        return QxIniSave::BadText;
    }
    if (path.length == 0)
        return QxIniSave::WriteFailed;
    f_ini_lock lock(mutex);
    cString temp;
    // The file is made beside the target so that rename stays within one file system and replaces
    // the target in one step.
    int fd = qx_OpenSiblingTempFile(path.data, "qxini", temp);
    if (fd < 0) {
        QX_LOG(QX_LOG_ERROR, "Cannot create a file beside %s, errno %d", path.data, errno);
        return QxIniSave::WriteFailed;
    }
    struct stat st;
    // The new file takes over the old one's permission bits, which the rename would otherwise
    // lose.
    if (stat(path.data, &st) == 0 && S_ISREG(st.st_mode))
        fchmod(fd, st.st_mode & 07777);
    FILE* fp = fdopen(fd, "wb");
    if (!fp)
        close(fd);
    // Data must reach the disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    bool ok = fp && writeIni(fp, sections, comment) && std::fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    if (fp && std::fclose(fp) != 0)
        ok = false;
    if (ok && std::rename(temp.data, path.data) != 0)
        ok = false;
    if (!ok) {
        QX_LOG(QX_LOG_ERROR, "Cannot save the ini file %s, errno %d", path.data, errno);
        unlink(temp.data);
        return QxIniSave::WriteFailed;
    }
    // Reached only after the rename, so a failed save stays dirty and the destructor tries again.
    dirty = false;
    return QxIniSave::Saved;
}

f_write_text_file::f_write_text_file(const char* path) : fp(nullptr)
{
    if (!path)
        throw std::runtime_error("Open file error.");
    fp = CFileHandler::Open(path, "wt");
    if (!fp)
        throw std::runtime_error("Open file error.");
}

f_write_text_file::~f_write_text_file()
{
    if (fp)
        CFileHandler::Close(fp);
}

bool f_write_text_file::Write(const char* text)
{
    if (!fp)
        return true;
    return CFileHandler::Puts(text ? text : "", fp) >= 0;
}
