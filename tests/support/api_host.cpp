#include "support/api_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "int_common/src/conv_icu.h"
#include "platform/qx_pravix.h"
#include "support/host_locks.h"
#include "support/scratch_dir.h"
#include "support/standins.h"

namespace {

// ICU stays loaded across clean-ups, as in a host process.
void HoldIcu()
{
    // A function's static is set once per process, so later tests reuse the handle, and it is
    // never closed.
    [[maybe_unused]] static void* const held = dlopen(kIcuCommonDefault, RTLD_NOW | RTLD_LOCAL);
    // Scans reach i18n too, whose caches point into the common library's heap.
    [[maybe_unused]] static void* const heldI18n = dlopen(kIcuI18nDefault, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void QxApiHost::SetUp()
{
    HoldIcu();
    Pravix::SetFolder(qxtest_PravixFolder().c_str());
    // A parameterised test's name holds '/': one folder, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    home = qxtest_ScratchDir("api_" + name);
    temp = home + "/temp";
    std::filesystem::create_directories(temp);
    // Points into the buffer of home, so home must not change while record is in use.
    record.HomePath = home.data();
    record.MaxDeComposeDepth = 20;
    record.MaxFrontScanSize = 10;
    record.MaxBackScanSize = 10;
    record.ExtractFileSizeLimit = 20;
    int code = 0;
    kvqx_hf_setOption(&code, nullptr, "TempPath", temp.c_str(), 0);
    ASSERT_EQ(code, 0);
    const std::string zqapi = qxtest_ZqapiDllName();
    kvqx_hf_staticInit(&code, &record, nullptr, 0, qxtest_HostLock, nullptr, zqapi.c_str(), nullptr);
    ASSERT_EQ(code, QX_OK);
}

void QxApiHost::TearDown()
{
    int code = 0;
    kvqx_hf_staticCleanup(&code);
    Pravix::SetFolder(nullptr);
}

tagQxData* QxApiHost::NewOption(const char* name, const char* charset)
{
    int code = 0;
    // The export takes the charset before the name, the reverse of this helper's order.
    tagQxData* option = kvqx_hf_allocScanOption(&code, const_cast<char*>(charset), const_cast<char*>(name));
    EXPECT_EQ(code, 0);
    return option;
}

int QxApiHost::ZulFiles() const
{
    int n = 0;
    // Looks only at the folder itself, not at subfolders; rfind with position 0 tests for a
    // prefix.
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        if (entry.path().filename().string().rfind("Zul", 0) == 0)
            ++n;
    return n;
}
