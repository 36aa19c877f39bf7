// NGradientNoEngineTest.cpp (qorColor tests)
// The ink conversion of a gradient in a process without separation engines.

#include "NGradient.h"

#include "NInkScheme.h"

#include <gtest/gtest.h>

#include <string>

// Converting a gradient with a print scheme that carries a Vantel element must return -301 when no
// engine is present and must leave the gradient equal to the copy taken just before; two attribute
// sets of the element are tried, each labelled by its own text.
TEST(NGradientNoEngine, InkConversionReportsTheEngineMissing)
{
    const double red[] = {1, 0, 0};
    const std::string vantels[] = {
        R"(<Vantel BaseConfig="B" ExtraParams="E"/>)",
        R"(<Vantel Version="2" Configuration="w.xml" Variables="v.xml"/>)",
    };
    for (const std::string& vantel : vantels) {
        SCOPED_TRACE(vantel);
        const std::string text = "<PrintScheme><InkSet><Ink/></InkSet>" + vantel + "</PrintScheme>";
        NInkScheme scheme(text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0);
        NGradient gradient(256, NColor(1, 3, red));
        const NGradient before = gradient;
        EXPECT_EQ(gradient.Convert(&scheme), -301);
        EXPECT_TRUE(gradient == before);
    }
}
