// CLytNDrawer.cpp (qorOlderLayer)

#include "CLytNDrawer.h"

#include "NDrawer.h"
#include "NOffscreen.h"

#include <cstdlib>
#include <exception>

namespace
{

// No exception leaves a drawer: a thrown integer is the result, anything else -108.
template <class Body>
int guarded(Body body)
{
    try {
        return body();
    }
    catch (int code) {
        return code;
    }
    catch (short code) {
        // Handlers do not convert numbers, so a thrown short would miss the int handler and end as
        // -108.
        return code;
    }
    catch (...) {
        return -108;
    }
}

// Ends the drawer on every path.
class DrawerScope
{
public:
    // The offscreen is only borrowed and must outlive the scope. BeginDrawer's result can be null,
    // so callers test Drawer() first.
    explicit DrawerScope(NOffscreen* offscreen)
        : mOffscreen(offscreen), mDrawer(offscreen->BeginDrawer())
    {
    }
    // A copy would end the same drawer twice.
    DrawerScope(const DrawerScope&) = delete;
    DrawerScope& operator=(const DrawerScope&) = delete;
    ~DrawerScope()
    {
        if (mDrawer)
            mOffscreen->EndDrawer(mDrawer);
    }
    NDrawer* Drawer() const { return mDrawer; }

private:
    NOffscreen* mOffscreen;
    NDrawer* mDrawer;
};

}

CLytNDrawer::CLytNDrawer()
{
    // A virtual call in a constructor reaches this class's version, not an override in a subclass.
    InitLytNDrawer();
}

CLytNDrawer::~CLytNDrawer()
{
    DisposeLytNDrawer();
}

void CLytNDrawer::InitLytNDrawer()
{
    mOffscreen = nullptr;
    mWidth = 0;
    mHeight = 0;
}

void CLytNDrawer::DisposeLytNDrawer()
{
    delete mOffscreen;
    mOffscreen = nullptr;
    // Zeroed sizes go with the null offscreen, so the state stays consistent if creating the next
    // one throws.
    mWidth = 0;
    mHeight = 0;
}

NOffscreen* CLytNDrawer::GetOffscreen()
{
    return mOffscreen;
}

int CLytNDrawer::UpdateOffscreen(const NRect<long>& rect, void* data, NRGBColor* background)
{
    return guarded([&] {
        // Absolute values give a rectangle with swapped edges a positive size.
        const long width = std::labs(rect.right - rect.left);
        const long height = std::labs(rect.bottom - rect.top);
        if (!mOffscreen || width != mWidth || height != mHeight) {
            DisposeLytNDrawer();
            mOffscreen = new NOffscreen(width, height, 0);
            mWidth = width;
            mHeight = height;
        }
        // The scope ends the drawer before guarded turns an exception from UpdateDraw into a code.
        DrawerScope scope(mOffscreen);
        NDrawer* drawer = scope.Drawer();
        if (!drawer)
            return -108;
        drawer->Clear();
        if (background) {
            // The background is in offscreen pixels from (0, 0), unlike rect, which is in page
            // pixels.
            NRect<long> all{0, 0, height, width};
            drawer->SetRGBColor(*background);
            drawer->FillRect(all);
        }
        return UpdateDraw(rect, drawer, data);
    });
}

int CLytNDrawer::DrawOffscreen(long h, long v, NDrawer* target)
{
    return guarded([&] {
        // With no target or no offscreen yet, nothing is drawn and the result is still 0.
        if (target && mOffscreen)
            target->DrawImage(mOffscreen, NPoint<long>{v, h});
        return 0;
    });
}

void CLytNDrawer::_drawCellEdges(NDrawer* drawer, const NRGBColor& colour, long w, long h)
{
    drawer->SetRGBColor(colour);
    // The last pixels inside the cell are used: for 100 by 50, the right edge is at 99 and the
    // bottom edge at 49.
    drawer->DrawLine(NPoint<long>{h - 1, w - 1}, NPoint<long>{0, w - 1}, 1.0f, 0);
    drawer->DrawLine(NPoint<long>{h - 1, 0}, NPoint<long>{h - 1, w - 1}, 1.0f, 0);
}
