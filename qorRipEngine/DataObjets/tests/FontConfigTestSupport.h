// FontConfigTestSupport.h (qorRipEngine tests)
// Engines and jobs make a font registry: fontconfig reads a configuration of the tests' own,
// written before fontconfig starts, so that the system's configuration and font cache are
// neither read nor written.

#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace enginetest
{

class FontConfigEnvironment : public testing::Environment
{
public:
    // The folder is made under /tmp with the name `prefix` and a unique suffix.
    explicit FontConfigEnvironment(std::string prefix) : prefix(std::move(prefix)) {}

    void SetUp() override
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const std::string config = folder + "/fonts.conf";
        std::ofstream out(config, std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << folder
            << "/cache</cachedir></fontconfig>\n";
        out.close();
        ASSERT_TRUE(out) << config;
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;

private:
    std::string prefix;
};

}  // namespace enginetest
