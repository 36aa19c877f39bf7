// SchemesFixture.h (qorOlderLayer tests)
// A temporary folder per test for print-scheme files, with helpers that write text files and
// lcms2 profiles into it, and small ink-set builders.

#pragma once

#include "CountingController.h"
#include "qorTypes.h"

#include <filesystem>
#include <string>

namespace Schemes {

// Writes text to a file, making its folders.
void WriteFile(const std::filesystem::path& path, const std::string& text);
std::string ReadFile(const std::filesystem::path& path);
// An sRGB ICC profile written by lcms2.
void WriteProfile(const std::filesystem::path& path);
// An ink set of count inks: id, short name and display colour per ink, the rest empty.
qorTypes::TRipInkColors Inks(int16_t space, std::initializer_list<int> ids,
                             std::initializer_list<const char*> shortNames);

} // namespace Schemes

// OlderLayerTest with a fresh temporary folder, removed afterwards.
class SchemesTest : public OlderLayerTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& relative) const { return (folder / relative).string(); }

    std::filesystem::path folder;
};
