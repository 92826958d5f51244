#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qx_dedoz.h"

namespace {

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
        if (p && dladdr(p, &where)) {
            EXPECT_NE(where.dli_fbase, own.dli_fbase) << hidden << " comes from the product";
        }
    }
}

}  // namespace
