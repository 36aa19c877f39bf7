// NRipRenderPdfSettingsTest.cpp (qorRipEngine tests)
// The PDF-render options: the twin of the encoder options under their own element name.

#include "NRipRenderPdfSettings.h"

#include "SettingsTestSupport.h"

namespace {

class NRipRenderPdfSettingsTest : public JobModelTest
{
};

} // namespace

TEST_F(NRipRenderPdfSettingsTest, OptionsUnderTheirOwnName)
{
    NRipRenderPdfSettings settings;
    ASSERT_EQ(load(settings, "<RenderPdfSettings><AntiAlias>yes</AntiAlias><Note/>"
                             "</RenderPdfSettings>"),
              0);
    // The empty "Note" counts as an option too.
    EXPECT_EQ(settings.Size(), 2);
    NString value;
    // The key joins element name and option name with a dot and ignores case. Index 1 finds the
    // value although nothing was refactored.
    ASSERT_TRUE(settings.ChildAttributeForKey("renderpdfsettings.antialias", value, 1));
    EXPECT_EQ(value.Data(), "yes");
    // The first part must be this element's own name; the encoder options' name finds nothing
    // here.
    EXPECT_FALSE(settings.ChildAttributeForKey("OutputEncodingOptions.AntiAlias", value, 0));
    EXPECT_EQ(saved(settings, 0),
              "<RenderPdfSettings><AntiAlias>yes</AntiAlias><Note/></RenderPdfSettings>");

    // The copy keeps both options and the element name.
    NRipRenderPdfSettings copy(settings, nullptr);
    EXPECT_EQ(copy.Size(), 2);
    EXPECT_EQ(copy.MainKey(), "RenderPdfSettings");
}
