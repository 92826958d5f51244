// Ini text readers and writer. Sections and keys live in maps ordered by the
// bytes of their NUL-terminated names; reading and saving a file hold the
// file's named mutex, derived from the path text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "int_common/src/qxString.h"

struct QxNamedMutex;
class CMemReadBuffer;

using QxIniNameLess = cStringLess;
using QxIniKeyMap = std::map<cString, cString, QxIniNameLess>;
using QxIniSectionMap = std::map<cString, QxIniKeyMap, QxIniNameLess>;

class f_ini_mutex {
public:
    // The name is the path with \ / : * ? " < > | CR LF turned into '.',
    // "<<default>>" when empty, cut to 259 characters. The flag has no
    // effect. Without a mutex (creation failed) the file goes unlocked.
    f_ini_mutex(const char* path, int flag);
    ~f_ini_mutex();
    f_ini_mutex(const f_ini_mutex&) = delete;
    f_ini_mutex& operator=(const f_ini_mutex&) = delete;

    // Waits without time limit.
    void Lock();
    void Unlock();

    QxNamedMutex* handle;
    cString name;
};

// Holds an f_ini_mutex for a scope.
class f_ini_lock {
public:
    explicit f_ini_lock(f_ini_mutex& m) : m(m) { m.Lock(); }
    ~f_ini_lock() { m.Unlock(); }
    f_ini_lock(const f_ini_lock&) = delete;
    f_ini_lock& operator=(const f_ini_lock&) = delete;

private:
    f_ini_mutex& m;
};

// What the readers share: the map and its walk through two callbacks.
class QxIniReader {
public:
    virtual ~QxIniReader() = default;
    virtual void OnSection(const char* section, void* context);
    virtual void OnKey(const char* key, const char* value, void* context);

    // OnSection once per section, in map order.
    void EnumSections(void* context);
    // OnKey once per key of the section named exactly so, in map order.
    void EnumKeys(const char* section, void* context);

    QxIniSectionMap sections;
};

// Reads an ini file once, under its lock; never writes it. Without
// caseSensitive, section names and keys (not values) are lower-cased.
class f_ini : public QxIniReader {
public:
    // A file that cannot be opened leaves the map empty.
    f_ini(const char* path, int flag, bool caseSensitive);

    // The stored value, or defaultValue; section and key are lower-cased
    // first unless caseSensitive.
    const char* GetValue(const char* section, const char* key, const char* defaultValue);

    cString path;
    f_ini_mutex mutex;
    bool caseSensitive;
};

// Reads ini text in memory, names kept as written; no lock.
class f_ini_mem : public QxIniReader {
public:
    f_ini_mem(const char* data, uint32_t length);
    ~f_ini_mem() override;
    f_ini_mem(const f_ini_mem&) = delete;
    f_ini_mem& operator=(const f_ini_mem&) = delete;

    CMemReadBuffer* reader;
};

enum class QxIniSave {
    Saved,
    // A comment, section, key or value holds CR or LF; nothing written.
    BadText,
    // The file could not be written; the old one is left as it was.
    WriteFailed,
};

// Reads an ini file (names kept as written), takes changes in memory and
// writes the whole map back when something changed.
class f_ini_ex {
public:
    f_ini_ex(const char* path, int flag);
    // Saves when dirty; a failure is logged.
    ~f_ini_ex();
    f_ini_ex(const f_ini_ex&) = delete;
    f_ini_ex& operator=(const f_ini_ex&) = delete;

    // Sets dirty only when the key is new or its value differs.
    void SetValue(const char* section, const char* key, const char* value);
    // Under the file's lock, writes the comment line and every section into
    // a new file beside the target with CR LF line ends, then puts it in the
    // target's place. On failure the target stays as it was.
    QxIniSave Save();

    QxIniSectionMap sections;
    bool dirty;
    cString path;
    f_ini_mutex mutex;
    cString comment;  // first line when not empty
};

// Writes a text file (created or truncated); what it is given is written
// unchanged.
class f_write_text_file {
public:
    // Throws std::runtime_error "Open file error." for a null path or a
    // failed open.
    explicit f_write_text_file(const char* path);
    virtual ~f_write_text_file();
    f_write_text_file(const f_write_text_file&) = delete;
    f_write_text_file& operator=(const f_write_text_file&) = delete;

    // True when no file is open; false when the write fails.
    virtual bool Write(const char* text);

    FILE* fp;

protected:
    // For writers that own no file.
    f_write_text_file() : fp(nullptr) {}
};
