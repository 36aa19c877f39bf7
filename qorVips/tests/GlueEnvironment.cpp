// GlueEnvironment.cpp (qorVips tests)
// Starts libvips once for the start-up and format-glue tests, registers the recording
// formats, and shuts libvips down at the very end of the process.

#include "RecordingFormats.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

namespace
{

class GlueEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorVipsGlue_tests"), 0);
        registerRecordingFormats();
    }

    void TearDown() override { vips_shutdown(); }
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new GlueEnvironment);

} // namespace
