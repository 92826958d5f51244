// Paths of the stand-in engines and their test API, reached only while the
// library under test has them loaded (dlopen with RTLD_NOLOAD).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "<stand-in folder>/lib<name>.so", e.g. name "zqapi64_noopt".
std::string qxtest_ZqapiLibrary(const char* name = "zqapi64");
// The same library by its Windows name, "<folder>/<name>.dll".
std::string qxtest_ZqapiDllName(const char* name = "zqapi64");
std::string qxtest_PravixFolder();
std::string qxtest_PravixLibrary();

// Whether the library at that path is loaded in this process.
bool qxtest_IsLoaded(const std::string& path);

// The call log of a loaded stand-in; "" when it is not loaded.
std::string qxtest_ZqapiLog(const std::string& path);
std::string qxtest_PravixLog();
// The lines of that journal that are calls of entry ("entry(...").
std::vector<std::string> qxtest_PravixJournal(const std::string& entry);
// The lines of a virus-scan stand-in's call log that are calls on one handle.
std::vector<std::string> qxtest_ZqapiCallsOn(const std::string& log, int64_t handle);
// Live engine handles of a loaded virus-scan stand-in; -1 when not loaded.
int qxtest_ZqapiLiveHandles(const std::string& path);

// Holds a stand-in loaded for the life of the object, so that knobs can be
// set before the library under test opens it and logs read after it closed
// it.
class QxTestHold {
public:
    explicit QxTestHold(const std::string& path);
    ~QxTestHold();
    QxTestHold(const QxTestHold&) = delete;
    QxTestHold& operator=(const QxTestHold&) = delete;

    void* Symbol(const char* name) const;
    template <class Fn>
    Fn Function(const char* name) const
    {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* m_handle;
};

// The folder of a text-extraction stand-in variant ("full", "nodebug",
// "noviewer") and its library there.
std::string qxtest_TextExtractFolder(const char* variant = "full");
std::string qxtest_TextExtractLibrary(const char* variant = "full");
