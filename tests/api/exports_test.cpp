/*
 * Checks which symbols the built shared library offers to a program that loads it. Two tests open
 * the library at run time, each through its own scoped handle, and look names up by string: one
 * calls an export through the pointer it gets, the other compares load addresses to see who
 * defines a name. The third reads the file's dynamic symbol table with nm and compares it, in both
 * directions, with the checked-in list.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "qx_dedoz.h"

namespace {

// RTLD_LOCAL keeps the symbols out of the global scope, so lookups have to go through this handle,
// and pointers from dlsym end with it.
struct Library {
    void* handle = dlopen(QX_PRODUCT_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
};

TEST(Exports, NumberOfLocksThroughTheSharedLibrary)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto query = reinterpret_cast<uint32_t (*)(QxESync)>(dlsym(lib.handle, "kvqx_queryNumberOfLocks"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(QxESync_Mutex), 3u);
    EXPECT_EQ(query(QxESync_RwLock), 6u);
    EXPECT_EQ(query(static_cast<QxESync>(2)), 0u);
    EXPECT_EQ(query(static_cast<QxESync>(-1)), 0u);
}

// Nothing but the kvqx_ interface leaves the library: no C++ names, and above
// all no global operator new/delete that would take over the host's heap.
TEST(Exports, OnlyInterfaceNamesAreExported)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    Dl_info own{};
    ASSERT_NE(dladdr(dlsym(lib.handle, "kvqx_queryNumberOfLocks"), &own), 0);
    for (const char* hidden : {"_Znwm", "_ZdlPv", "_ZN7cStringC1EPKc", "qxDebugWrite"}) {
        void* p = dlsym(lib.handle, hidden);
        Dl_info where{};
        // dlsym on a handle also searches the library's dependencies, so operator new may be found
        // in the C++ runtime. Only a base address equal to the product's own is a leak.
        if (p && dladdr(p, &where)) {
            EXPECT_NE(where.dli_fbase, own.dli_fbase) << hidden << " comes from the product";
        }
    }
}

// The names the product defines are exactly the 125 of the export list.
TEST(Exports, DefinedNamesAreTheExportList)
{
    std::set<std::string> listed;
    std::ifstream list(QX_TEST_SOURCE_DIR "/../api/exports.txt");
    ASSERT_TRUE(list) << "api/exports.txt";
    for (std::string line; std::getline(list, line);)
        listed.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(listed.size(), 125u);

    FILE* nm = popen("nm -D --defined-only '" QX_PRODUCT_PATH "' 2>/dev/null", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> defined;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, nm)) {
        std::istringstream fields(buffer);
        std::string address, kind, name;
        // A defined symbol prints as address, kind and name; T is a global function, so exported
        // data is not compared.
        if (fields >> address >> kind >> name && kind == "T")
            defined.insert(name);
    }
    int status = pclose(nm);
    // The shell's message is discarded, so a failing status with no names read is the sign to
    // skip.
    if (status != 0 && defined.empty())
        GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(defined, listed);
}

}  // namespace
