// NDrawer.h (qorOffscreen)
// The 2-D drawing interface on an offscreen bitmap: rectangles, lines, polygons, clipping, an
// origin, text in a chosen font and size, and drawing of one bitmap into another.

#pragma once

#include "NDrawerFontInfo.h"
#include "NPoint.h"
#include "NRGBColor.h"
#include "NRect.h"

#include <map>
#include <memory>
#include <string>

class NOffscreen;
struct NFontFace;
typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;

// Coordinates are whole bitmap pixels with y growing downward (row 0 is the top of the
// picture). Each operation works on the drawer's own state: it clips to the clip rectangle,
// moves by the origin, draws and leaves the bitmap's renderer state as it found it.
// A drawer made on a null offscreen keeps its state and draws nothing.
class NDrawer
{
public:
    explicit NDrawer(NOffscreen* offscreen);
    NDrawer(const NDrawer&) = delete;
    NDrawer& operator=(const NDrawer&) = delete;
    virtual ~NDrawer();

    // Clears the whole bitmap area (inside the clip) to transparent black.
    virtual void Clear();
    virtual void GetClipRect(NRect<long>& rect);
    // Replaces the clip (fixed in bitmap pixels with the origin of the moment); a rectangle
    // equal to the bounds removes clipping.
    virtual void SetClipRect(const NRect<long>& rect);
    virtual void GetOrigin(NPoint<long>& origin);
    // Later coordinates are moved by (h, v); a new origin replaces the old one.
    virtual void SetOrigin(const NPoint<long>& origin);
    virtual void SetRGBColor(const NRGBColor& colour);
    virtual void FillRect(NRect<long>& rect);
    // Bit 0 of flags turns anti-aliasing on for the stroke.
    virtual void DrawRect(NRect<long>& rect, float width, unsigned long flags);
    virtual void DrawLine(const NPoint<long>& from, const NPoint<long>& to, float width,
                          unsigned long flags);
    virtual void FillPolygon(const NPoint<long>* points, int count);
    // Style: 1 bold, 2 italic, 4 underline, 8 outline, 16 shadow, 32 condensed, 64 extended,
    // 128 oblique; other values are no style. Falls back to the plain name, then "Arial", then
    // the system's default face.
    virtual void SetTextFont(const char* name, int style);
    virtual void SetTextFont(int number, int style);
    virtual void SetTextSize(int size);
    virtual void GetFontInfo(NDrawerFontInfo* info);
    // Texts are C strings: UTF-8 when they read as UTF-8 beyond ASCII (NIsUTF8Text), shaped
    // with the face's fallback for scripts it lacks; otherwise Mac OS Roman. The width is
    // rounded to the nearest pixel.
    virtual long GetTextWidth(const char* text);
    // The cap line touches row v + 1; the text starts at column h.
    virtual void DrawText(const char* text, const NPoint<long>& point, unsigned long flags);
    // Wrapped in the rectangle and clipped to it; justification 0 and -2 left, -1 right,
    // anything else centred.
    virtual void DrawText(const char* text, const NRect<long>& rect, int justification,
                          unsigned long flags);
    // The whole bitmap, unscaled, with its top-left corner at the point.
    virtual void DrawImage(NOffscreen* image, const NPoint<long>& point);

private:
    cairo_t* _begin(bool translate = true);
    bool _deviceRectangle(cairo_t* cr, double x0, double y0, double x1, double y1) const;
    void _end();
    void _showLine(const std::string& text, double x, double baseline);
    double _advanceOf(unsigned char c) const;
    std::shared_ptr<const NFontFace> _select(const std::string& name, int style);
    PangoLayout* _layout(const std::string& text) const;
    void _showLayoutLine(PangoLayoutLine* line, double x, double baseline);
    void _showWrapped(const std::string& text, const NRect<long>& rect, int justification);

    NOffscreen* mOffscreen;
    cairo_t* mContext = nullptr;
    NRect<long> mBounds;
    NRect<long> mClip;
    NRect<long> mDeviceClip;
    bool mClipActive = false;
    NPoint<long> mOrigin{0, 0};
    NRGBColor mColour{0xFFFF, 0xFFFF, 0xFFFF};
    std::shared_ptr<const NFontFace> mFont;
    std::string mFontName;
    double mFontSize = 12.0;
    std::map<std::string, std::shared_ptr<const NFontFace>> mFontCache;
};
