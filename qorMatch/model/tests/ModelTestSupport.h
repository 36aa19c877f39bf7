// ModelTestSupport.h (qormatch_model tests)
// What the model tests share: the user defaults registered as the application registers them,
// a captured log, and Lab helpers.

#pragma once

#include "ColorMath.h"
#include "Defaults.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CapturingLogger : public Logger
{
public:
    void log(const std::string& line) override { lines.push_back(line); }
    bool contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Installs fresh defaults and a captured log for each test; an unexpected log line fails it.
class ModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        defaults.registerDefaults({{"qorCMM_Render_Method", int64_t(3)},
                                   {"CMM_Engine", std::string("lcms")},
                                   {"deltaEType", int64_t(0)},
                                   {"minimumDeltaE", 1.0},
                                   {"maximumDeltaE", 4.0}});
        Defaults::setStandard(&defaults);
        Logger::setShared(&logger);
    }

    void TearDown() override
    {
        Defaults::setStandard(nullptr);
        Logger::setShared(nullptr);
        EXPECT_TRUE(logger.lines.empty()) << "unexpected log: " << logger.lines.front();
    }

    Defaults defaults;
    CapturingLogger logger;
};

// A Lab colour from decoded values.
inline Color labColor(double L, double a, double b)
{
    return ColorMath::CIELabColorWithL(L / 100, (a + 128) / 255, (b + 128) / 255);
}

inline std::vector<double> decoded(const Color& color)
{
    double c[4];
    ColorMath::getCIELabComponents(color, c);
    return {c[0], c[1], c[2]};
}
