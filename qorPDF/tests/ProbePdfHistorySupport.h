// ProbePdfHistorySupport.h (qorPDF tests)
// What the probes of draw history share: readings with their band budgets, looks, a renderer of
// one page, and pages read in bands against the page read whole by a renderer of its own.

#pragma once

#include "ProbePdfImageBandsSupport.h"

#include <string>
#include <vector>

namespace imagebandprobe {
namespace {

// A reading with its band budget in MiB: rectangles of rows or columns as in the support header.
struct BudgetReading
{
    Reading reading;
    int bandMiB;
};

const BudgetReading kRows1{{"rows of 1 forward", false, 1, Reading::kForward}, 1};
const BudgetReading kRows3Reverse{{"rows of 3 reverse", false, 3, Reading::kReverse}, 1};
const BudgetReading kRows7Random{{"rows of 7 random", false, 7, Reading::kRandom}, 1};
const BudgetReading kRows64Reverse{{"rows of 64 reverse", false, 64, Reading::kReverse}, 1};
const BudgetReading kColumns3Random{{"columns of 3 random", true, 3, Reading::kRandom}, 1};
const BudgetReading kColumns7Reverse{{"columns of 7 reverse", true, 7, Reading::kReverse}, 1};
const BudgetReading kColumns64Forward{{"columns of 64 forward", true, 64, Reading::kForward}, 1};
const BudgetReading kBands2MiB{{"rows of 16 forward in 2 MiB bands", false, 16, Reading::kForward},
                               2};
const BudgetReading kBands2MiBRandom{
    {"rows of 16 random in 2 MiB bands", false, 16, Reading::kRandom}, 2};
const BudgetReading kColumns2MiB{
    {"columns of 64 reverse in 2 MiB bands", true, 64, Reading::kReverse}, 2};
const BudgetReading kRepeated5{{"rows of 5 read twice", false, 5, Reading::kRepeated}, 1};

const std::string kRgbLook = "";
const std::string kCmykLook = "<Colorspace>CMYK</Colorspace>";
const std::string kGrayLook = "<Colorspace>GRAY</Colorspace>";
const std::string kSpotLook = "<Colorspace>MC</Colorspace><NComponents>6</NComponents>";

inline std::string lookSettings(const std::string& look, int dpi)
{
    return "<Dpi>" + std::to_string(dpi) + "</Dpi>" + look + "<Antialiasing>yes</Antialiasing>";
}

// A renderer of one page of a file.
struct Renderer
{
    qorPDF_RENDERER* r = nullptr;
    Renderer(const std::string& path, const std::string& settings, int page = 0)
        : r(api().createRenderer(path.c_str(), settings.c_str(), page))
    {
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    ~Renderer() { api().closeRenderer(&r); }
    Page sizes() const
    {
        Page p;
        api().getSizes(r, nullptr, &p.channels, &p.bits, nullptr, nullptr, &p.width, &p.height,
                       &p.rowBytes);
        p.pixels.assign(p.rowBytes * size_t(p.height), 0);
        return p;
    }
};

// The page read whole by a renderer of its own.
inline bool whole(const std::string& path, const std::string& look, int dpi, Page& page,
                  int number = 0)
{
    const std::string s = lookSettings(look, dpi);
    Renderer h(path, settings(s, wholePageBudget(path, s)), number);
    if (!h.r)
        return false;
    page = h.sizes();
    return api().getRect(h.r, 0, 0, page.width, page.height, page.pixels.data()) == 0;
}

// The page read in each reading against the page read whole, every channel. The page read
// whole is left in all.
inline void bandsEqualWhole(const std::string& name, const std::string& path,
                            const std::string& look, int dpi,
                            const std::vector<BudgetReading>& readings, Page& all, int number = 0)
{
    SCOPED_TRACE(name + ", " + std::to_string(dpi) + " dpi, page " + std::to_string(number + 1));
    ASSERT_TRUE(whole(path, look, dpi, all, number));
    for (const BudgetReading& b : readings) {
        SCOPED_TRACE(b.reading.name);
        Renderer h(path, settings(lookSettings(look, dpi), b.bandMiB, b.reading.columns), number);
        ASSERT_NE(h.r, nullptr);
        Page banded = h.sizes();
        ASSERT_EQ(banded.rowBytes, all.rowBytes);
        ASSERT_EQ(banded.height, all.height);
        std::vector<bool> seen(size_t(b.reading.columns ? banded.width : banded.height), false);
        Difference repeat;
        for (const Strip& st : strips(b.reading, banded))
            ASSERT_TRUE(readStrip(h.r, st, banded, seen, b.reading.columns, repeat))
                << "rectangle refused at " << st.x << ", " << st.y;
        const Difference d = compare(banded, all);
        EXPECT_EQ(d.rows, 0) << "against the whole page: " << d.text();
        EXPECT_EQ(repeat.rows, 0) << "second reads against the first: " << repeat.text();
    }
}

inline void bandsEqualWhole(const std::string& name, const std::string& path,
                            const std::string& look, int dpi,
                            const std::vector<BudgetReading>& readings, int number = 0)
{
    Page all;
    bandsEqualWhole(name, path, look, dpi, readings, all, number);
}

} // namespace
} // namespace imagebandprobe
