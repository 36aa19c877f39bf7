// NDuvEVETransformTest.cpp (qorRipEngine tests)

#include "NDuvEVETransform.h"

#include "NRipGradientTransform.h"
#include "NRipRuleTransform.h"
#include "NRipTextTransform.h"
#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include <vips/vips.h>

#include <memory>
#include <string>

using NDuvEVETransformTest = TransformTest;

// Goes from name to index and from index to class, the two steps by which a kind is found, so an
// unknown name or an index that has shifted shows as a wrong class pointer.
TEST_F(NDuvEVETransformTest, ManagerMakesTheMarkKindsByName)
{
    const std::pair<const char*, const NRuntimeClass*> kinds[] = {
        {"DuvEVE", NDuvEVETransform::GetThisClass()},
        {"Text", NRipTextTransform::GetThisClass()},
        {"Rule", NRipRuleTransform::GetThisClass()},
        {"Gradient", NRipGradientTransform::GetThisClass()},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.first);
        EXPECT_EQ(NRipTransformManager::KindClass(NRipTransformManager::KindIndex(k.first)),
                  k.second);
    }
    // By runtime class a rule is also a text transform, so a check for the text class accepts
    // both.
    EXPECT_TRUE(NRipRuleTransform::GetThisClass()->IsDerivedFrom(
        NRipTextTransform::GetThisClass()));
    EXPECT_STREQ(NDuvEVETransformException("x").name(), "DuvEVE transformation error");
    EXPECT_EQ(NDuvEVETransformException("x").code(), 1500);
}

// Link can end in three ways: 0 with the pixels unchanged, 1, or a thrown integer. An empty
// Filename asks for no module; then flags="1" lets the image through, while "0" or no flags fails
// with 1. A module that cannot be loaded and a missing Filename attribute both throw.
TEST_F(NDuvEVETransformTest, LinkPassesOnlyWithFlagOneAndNoModule)
{
    struct Case
    {
        const char* element;
        int link;           // -2: the integer -1 leaves Link
        const char* report; // empty: none
        // Compared as a part of the buffer, not as the whole. Null means the buffer is not looked
        // at, not that it has to be empty.
        const char* buffer; // expected in libvips' error buffer, or null
    };
    const Case cases[] = {
        {R"(<DuvEVE flags="1" Filename=""/>)", 0, "", nullptr},
        {R"(<DuvEVE flags="0" Filename=""/>)", 1, "VIPS error: nscmm_gen: NSCMM support disabled\n",
         "NSCMM support disabled"},
        {R"(<DuvEVE Filename=""/>)", 1, "VIPS error: nscmm_gen: NSCMM support disabled\n", nullptr},
        {R"(<DuvEVE flags="1" Filename="/opt/module.dll"/>)", -2,
         "DuvEVE transformation error: Can't load DuvEVE module",
         "qor_nscmm: Can't load qorDuvEveDll library"},
        {R"(<DuvEVE flags="1"/>)", -2,
         "DuvEVE transformation error: Source file name not found", nullptr},
    };
    const QorVImage in = rampImage(8, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // libvips appends messages to one buffer for the whole process, so text from an earlier
        // case could satisfy the search below.
        vips_error_clear();
        std::unique_ptr<NDuvEVETransform> t(loadedTransform<NDuvEVETransform>(c.element));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        // Matches no expected outcome, so it cannot be mistaken for one.
        int result = -3;
        try {
            result = t->Link(in, out);
        }
        catch (int code) {
            // A plain int is thrown, so it needs a handler of just that type.
            EXPECT_EQ(code, -1);
            result = -2;
        }
        EXPECT_EQ(result, c.link);
        if (c.link == 0) {
            EXPECT_EQ(pixelsOf(out), pixelsOf(in));
        }
        if (*c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
        }
        if (c.buffer) {
            EXPECT_NE(std::string(vips_error_buffer()).find(c.buffer), std::string::npos)
                << vips_error_buffer();
        }
        handler.reports.clear();
    }
    // The cases above leave messages behind in the shared buffer; they must not reach the next
    // test.
    vips_error_clear();
}
