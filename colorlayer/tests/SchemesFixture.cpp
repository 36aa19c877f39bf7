// SchemesFixture.cpp (qorOlderLayer tests)

#include "SchemesFixture.h"

#include "URipInk.h"

#include <lcms2.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace Schemes {

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    // An output stream creates a missing file but not missing folders, so the folders have to come
    // first.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text can be read back as
    // soon as the call returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteProfile(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
}

qorTypes::TRipInkColors Inks(int16_t space, std::initializer_list<int> ids,
                             std::initializer_list<const char*> shortNames)
{
    qorTypes::TRipInkColors inks;
    URipInk::EmptyInkColors(&inks);
    inks.colorSpace = space;
    int i = 0;
    for (int id : ids)
        inks.id[i++] = static_cast<uint8_t>(id);
    inks.count = static_cast<int16_t>(i);
    i = 0;
    // Names fill the slots from 0 on their own and do not affect the count. At most three
    // characters are copied, so "Cyan" is stored as "Cya" with no terminator written.
    for (const char* name : shortNames)
        std::strncpy(inks.shortName[i++], name, 3);
    return inks;
}

} // namespace Schemes

void SchemesTest::SetUp()
{
    OlderLayerTest::SetUp();
    static int serial = 0;
    // The process id keeps parallel runs apart, and the serial keeps the tests within one run
    // apart.
    folder = std::filesystem::temp_directory_path()
             / ("qor-schemes-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    // A process id can be reused, so a folder left by an earlier run is emptied first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

void SchemesTest::TearDown()
{
    std::filesystem::remove_all(folder);
    OlderLayerTest::TearDown();
}
