// TestMain.cpp (qorOffscreen tests)
// The font configuration of the tests, installed once for the binary.

#include "OffscreenTestSupport.h"

// fontconfig keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

const testing::Environment* const g_fonts =
    testing::AddGlobalTestEnvironment(new offscreentest::DejaVuFontsEnvironment);

} // namespace
