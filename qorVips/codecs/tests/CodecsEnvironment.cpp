// CodecsEnvironment.cpp (qorVips codecs tests)
// Starts libvips once for the binary and installs the codec classes.

#include "QorCodecs.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

namespace
{

class CodecsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init(QOR_TEST_PROGRAM), 0);
        // Fixtures are rewritten under one name: no load may come from the cache.
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
    }

    void TearDown() override { vips_shutdown(); }
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new CodecsEnvironment);

} // namespace
