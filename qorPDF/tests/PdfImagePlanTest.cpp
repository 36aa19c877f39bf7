// PdfImagePlanTest.cpp (qorPDF tests)
// The band layer learns decodes of its own only for pages whose draws of one image, plain or in
// pattern cells, decode more than one subsampling level or area; pages that repeat an image at
// one size inside the page keep the interpreter's own path.

#include "PdfFixtures.h"
#include "PdfImageBands.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A gray image of w x h pixels, uncompressed.
std::string grayImage(int w, int h)
{
    std::string samples(size_t(w) * size_t(h), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = char((i * 7 + i / size_t(w) * 3) & 0xFF);
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
           std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
           std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream";
}

TEST(PdfImagePlan, OnlyImagesWhoseDrawsDecodeDifferentlyAreLearnt)
{
    struct Case
    {
        const char* name;
        std::string content;
        bool learnt;
    };
    // At 150 dpi the 400 x 300 image drawn 40 x 30 points is read at a quarter of its size,
    // 150 x 112 points at full size.
    std::string inside, cut;
    for (int i = 0; i < 20; ++i) {
        const std::string at = std::to_string(i % 5 * 40) + " " + std::to_string(i / 5 * 32);
        inside += "q 40 0 0 30 " + at + " cm /A Do Q ";
        cut += "q 40 0 0 30 " + at + " cm 1 0 0 1 -0.5 -0.5 cm /A Do Q ";
    }
    const std::vector<Case> cases = {
        {"one size, many placements inside the page", inside, false},
        {"one size, many placements, some cut by the page's edge", cut, true},
        {"one size, straight and turned",
         "q 40 0 0 30 10 10 cm /A Do Q q 0 40 -30 0 100 60 cm /A Do Q", false},
        {"two images, each at a size of its own",
         "q 40 0 0 30 10 10 cm /A Do Q q 150 0 0 112 40 40 cm /B Do Q", false},
        {"one image at two sizes", "q 40 0 0 30 10 10 cm /A Do Q q 150 0 0 112 40 40 cm /A Do Q",
         true},
        {"one image at two sizes, the larger first",
         "q 150 0 0 112 40 40 cm /A Do Q q 40 0 0 30 10 10 cm /A Do Q", true},
        // The pattern's cell draws the image 40 x 30 points.
        {"in a pattern's cells, filled twice", "/Pattern cs /P scn 0 0 90 70 re f "
                                               "/Pattern cs /P scn 100 80 90 70 re f", false},
        {"in a pattern's cells and plain at their size inside the page",
         "/Pattern cs /P scn 0 0 200 160 re f q 40 0 0 30 10 10 cm /A Do Q", false},
        {"in a pattern's cells and plain larger",
         "/Pattern cs /P scn 0 0 200 160 re f q 150 0 0 112 40 40 cm /A Do Q", true},
    };
    const std::string cell = "q 40 0 0 30 0 0 cm /A Do Q";
    const std::string pattern =
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 30] /XStep 40 "
        "/YStep 30 /Resources << /XObject << /A 5 0 R >> >> /Length " +
        std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream";
    FixtureFolder folder;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    fz_register_document_handlers(ctx);
    for (const Case& c : cases) {
        FixturePage page;
        page.width = 200;
        page.height = 160;
        page.content = c.content;
        page.resources = "/XObject << /A 5 0 R /B 6 0 R >> /Pattern << /P 7 0 R >>";
        const std::string path = folder.write(
            "plan.pdf", pdfText({page}, "", {grayImage(400, 300), grayImage(400, 300), pattern}));
        fz_document* doc = nullptr;
        fz_page* pg = nullptr;
        fz_display_list* list = nullptr;
        qorpdf::BandImagePlan* plan = nullptr;
        bool failed = false;
        fz_var(doc);
        fz_var(pg);
        fz_var(list);
        fz_var(plan);
        fz_try(ctx)
        {
            doc = fz_open_document(ctx, path.c_str());
            pg = fz_load_page(ctx, doc, 0);
            list = fz_new_display_list_from_page(ctx, pg);
            const float zoom = 150.0f / 72;
            const float ctm[6] = {zoom, 0, 0, zoom, 0, 0};
            plan = qorpdf::newBandImagePlan(ctx, list, ctm, 417, 333);
        }
        fz_always(ctx)
        {
            fz_drop_display_list(ctx, list);
            fz_drop_page(ctx, pg);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx)
            failed = true;
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(plan != nullptr, c.learnt) << c.name;
        qorpdf::dropBandImagePlan(ctx, plan);
    }
    fz_drop_context(ctx);
}

} // namespace
