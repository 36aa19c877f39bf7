// NDrawerThreadTest.cpp (qorOffscreen tests)

#include "NDrawer.h"
#include "NOffscreen.h"

#include "OffscreenTestSupport.h"

#include <thread>

using offscreentest::Pixels;

namespace
{

// Draws one fixed page of text per seed, so that pages drawn by two threads at once can be
// compared, pixel by pixel, with pages drawn one after the other. Fonts, styles, sizes and
// justifications change from step to step, which keeps both threads switching fonts.
void drawPage(NOffscreen& off, int seed)
{
    NDrawer* d = off.BeginDrawer();
    for (int i = 0; i < 20; ++i) {
        // The largest components, 18000 for seed 2 and 57000 for i = 19, fit 16 bits.
        d->SetRGBColor(NRGBColor{uint16_t(seed * 9000), uint16_t(i * 3000), 0x4000});
        d->SetTextFont(i % 2 ? "Arial" : "DejaVu Sans", i % 3 == 0 ? 1 : 0);
        d->SetTextSize(9 + i % 5);
        d->DrawText("Wrapped text of a page, drawn twice.",
                    NRect<long>{long(i * 7), long(seed * 3), long(i * 7 + 40), 150}, i % 3 - 1,
                    0);
        d->DrawText("line", NPoint<long>{long(i * 9), 5}, 0);
    }
    off.EndDrawer(d);
}

} // namespace

// Two threads drawing text on their own offscreens give what one thread gives.
TEST(NDrawerThreads, ConcurrentTextMatchesASequentialRun)
{
    NOffscreen a1(160, 200, 0), b1(160, 200, 0);
    drawPage(a1, 1);
    drawPage(b1, 2);
    // Repeated, since a single run may miss an unlucky interleaving.
    for (int round = 0; round < 3; ++round) {
        NOffscreen a2(160, 200, 0), b2(160, 200, 0);
        std::thread ta([&] { drawPage(a2, 1); });
        std::thread tb([&] { drawPage(b2, 2); });
        // Both threads hold references to the bitmaps and must end before these are read or
        // destroyed.
        ta.join();
        tb.join();
        EXPECT_TRUE(Pixels(a2) == Pixels(a1));
        EXPECT_TRUE(Pixels(b2) == Pixels(b1));
    }
}
