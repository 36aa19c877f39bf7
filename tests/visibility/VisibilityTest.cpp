// VisibilityTest.cpp (visibility tests)
// Each shared library keeps its own singletons, and exports only its plain functions.

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

extern "C" {
// Probe libraries are tested in pairs: each library gets its own number, then both are read back
// through their plain functions. A last test lists what probe A exports and compares it with the
// names it is meant to show.
void probeA_SetValue(int);
int probeA_Value();
int probeA_InlineValue();
void probeB_SetValue(int);
int probeB_Value();
int probeB_InlineValue();
void probeC_SetValue(int);
int probeC_Value();
int probeC_InlineValue();
void probeD_SetValue(int);
int probeD_Value();
int probeD_InlineValue();
}

namespace {

// Runs nm and keeps the third field of each line. If the pipe can't be opened the set is empty,
// which fails the comparison below.
std::set<std::string> definedDynamicSymbols(const std::string& library)
{
    std::string command = std::string(NM_PROGRAM) + " -D --defined-only '" + library + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

} // namespace

TEST(Visibility, DeliverablesKeepTheirOwnSingletons)
{
    // Both are set before either is read: with a shared singleton, A would answer 22.
    probeA_SetValue(11);
    probeB_SetValue(22);
    EXPECT_EQ(probeA_Value(), 11);
    EXPECT_EQ(probeB_Value(), 22);
    EXPECT_EQ(probeA_InlineValue(), 11);
    EXPECT_EQ(probeB_InlineValue(), 22);
}

TEST(Visibility, HiddenStaticLibraryAloneKeepsSingletonsApart)
{
    probeC_SetValue(33);
    probeD_SetValue(44);
    EXPECT_EQ(probeC_Value(), 33);
    EXPECT_EQ(probeD_Value(), 44);
    EXPECT_EQ(probeC_InlineValue(), 33);
    EXPECT_EQ(probeD_InlineValue(), 44);
}

TEST(Visibility, DeliverableExportsOnlyItsInterface)
{
    std::set<std::string> names = definedDynamicSymbols(PROBE_A_PATH);
    // The sets must be equal, so a leaked template instantiation from _Names fails the test just
    // as a missing function does.
    std::set<std::string> expected = {"probeA_SetValue", "probeA_Value", "probeA_InlineValue",
                                     "probeA_Names"};
    EXPECT_EQ(names, expected);
}
