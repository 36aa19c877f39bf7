// LayoutTestSupport.h (qorOlderLayer tests)
// A drawer that records what the layout elements ask of it, an image reader that makes its
// pictures in memory, and a temporary folder per test.

#pragma once

#include "CStRWGWorldPtr.h"

#include "NDrawer.h"
#include "NOffscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class RecordingDrawer : public NDrawer
{
public:
    struct Call
    {
        std::string what;           // "fill", "frame", "text", "image", "colour", "font", "size"
        NRect<long> rect{};         // fill, frame, text (in bitmap pixels: origin added)
        std::string text;           // text; font name
        long value = 0;             // frame width x 10; text justification; size; font style
        NRGBColor colour{};         // colour
        NOffscreen* image = nullptr;

        explicit Call(std::string kind, NRect<long> r = NRect<long>{0, 0, 0, 0})
            : what(std::move(kind)), rect(r)
        {
        }
    };

    RecordingDrawer() : NDrawer(nullptr) {}

    void SetRGBColor(const NRGBColor& colour) override
    {
        Call c("colour");
        c.colour = colour;
        calls.push_back(c);
    }
    void FillRect(NRect<long>& rect) override { calls.push_back(Call("fill", moved(rect))); }
    void DrawRect(NRect<long>& rect, float width, unsigned long) override
    {
        Call c("frame", moved(rect));
        c.value = static_cast<long>(width * 10.0f);
        calls.push_back(c);
    }
    void SetTextFont(const char* name, int style) override
    {
        Call c("font");
        c.text = name;
        c.value = style;
        calls.push_back(c);
    }
    void SetTextFont(int, int) override {}
    void SetTextSize(int size) override
    {
        Call c("size");
        c.value = size;
        calls.push_back(c);
    }
    // Six pixels a character.
    long GetTextWidth(const char* text) override
    {
        return 6 * static_cast<long>(std::string(text).size());
    }
    void DrawText(const char* text, const NRect<long>& rect, int justification,
                  unsigned long) override
    {
        Call c("text", moved(rect));
        c.text = text;
        c.value = justification;
        calls.push_back(c);
    }
    void DrawImage(NOffscreen* image, const NPoint<long>& p) override
    {
        Call c("image", moved(NRect<long>{p.v, p.h, p.v + image->GetHeight(),
                                          p.h + image->GetWidth()}));
        c.image = image;
        calls.push_back(c);
    }
    void GetOrigin(NPoint<long>& origin) override { origin = mOrigin; }
    void SetOrigin(const NPoint<long>& origin) override { mOrigin = origin; }
    void GetClipRect(NRect<long>& rect) override { rect = mClip; }
    void SetClipRect(const NRect<long>& rect) override { mClip = rect; }

    std::vector<Call> Of(const std::string& what) const
    {
        std::vector<Call> found;
        for (const Call& c : calls) {
            if (c.what == what)
                found.push_back(c);
        }
        return found;
    }

    std::vector<Call> calls;
    NPoint<long> mOrigin{0, 0};
    NRect<long> mClip{0, 0, 10000, 10000};

private:
    NRect<long> moved(const NRect<long>& r) const
    {
        return NRect<long>{r.top + mOrigin.v, r.left + mOrigin.h, r.bottom + mOrigin.v,
                           r.right + mOrigin.h};
    }
};

// Answers every path with a picture of the given size and resolution and remembers the paths.
class PictureReader : public CStRWGWorldPtr
{
public:
    PictureReader(long width, long height, int ppi) : mWidth(width), mHeight(height), mPpi(ppi)
    {
    }
    ~PictureReader() override
    {
        if (sStRWGWorldPtr == this)
            sStRWGWorldPtr = nullptr;
    }
    int CustomReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes) override
    {
        paths.push_back(path);
        if (fail)
            return -19;
        offscreen[0] = new NOffscreen(mWidth, mHeight, 0);
        *hRes = mPpi << 16;
        *vRes = mPpi << 16;
        return 0;
    }

    std::vector<std::string> paths;
    bool fail = false;

private:
    long mWidth;
    long mHeight;
    int mPpi;
};

// A folder of its own for one test, removed with its files afterwards.
class LayoutTempFolder
{
public:
    LayoutTempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/layoutXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const char* made = mkdtemp(name.data());
        path = made ? made : "";
    }
    ~LayoutTempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};
