// OffscreenReaderEnvironment.cpp (qorOlderLayer tests)
// Starts libvips with the package of the system's own operations once for the reader's tests.

#include "QorPackage.h"

#include <gtest/gtest.h>

// fontconfig keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

class OffscreenReaderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorOffscreenReader_tests"), 0);
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }
    void TearDown() override
    {
        qor_close_plugins();
        vips_shutdown();
    }
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new OffscreenReaderEnvironment);

} // namespace
