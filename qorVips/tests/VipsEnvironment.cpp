// VipsEnvironment.cpp (qorVips tests)
// Starts libvips and registers the package once for every test of a binary; the binary's
// name comes from its build file.

#include "QorPackage.h"

#include <gtest/gtest.h>

namespace
{

class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init(QOR_TEST_PROGRAM), 0);
        vips_cache_set_max(10000);
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }

    void TearDown() override
    {
        qor_close_plugins();
        vips_shutdown();
    }
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

} // namespace
