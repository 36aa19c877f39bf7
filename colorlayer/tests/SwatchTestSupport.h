// SwatchTestSupport.h (qorOlderLayer tests)
// A drawn sheet whose pixels the tests read, a colour converter with two fixed answers over the
// base formulas, and an image reader of small picture files the tests write.

#pragma once

#include "CStConvertColor.h"
#include "CStRWGWorldPtr.h"
#include "NString.h"

#include "NDrawer.h"
#include "NOffscreen.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using Argb = std::array<uint8_t, 4>;

// A mode-0 bitmap with its drawer, cleared; pixels by logical row (0 at the top).
class Sheet
{
public:
    Sheet(long width, long height) : mOffscreen(width, height, 0)
    {
        drawer = mOffscreen.BeginDrawer();
        drawer->Clear();
    }
    ~Sheet() { mOffscreen.EndDrawer(drawer); }

    Argb At(long x, long y)
    {
        const auto* base = static_cast<const uint8_t*>(mOffscreen.BeginBaseAddressAccess());
        const uint8_t* p = base + (mOffscreen.GetHeight() - 1 - y) * mOffscreen.GetByteWidth()
                           + x * 4;
        const Argb pixel{p[0], p[1], p[2], p[3]};
        mOffscreen.EndBaseAddressAccess();
        return pixel;
    }

    std::vector<uint8_t> Bytes()
    {
        const auto* base = static_cast<const uint8_t*>(mOffscreen.BeginBaseAddressAccess());
        std::vector<uint8_t> bytes(base, base + mOffscreen.GetByteWidth() * mOffscreen.GetHeight());
        mOffscreen.EndBaseAddressAccess();
        return bytes;
    }

    // Pixels that are not transparent.
    long Inked()
    {
        long n = 0;
        const std::vector<uint8_t> bytes = Bytes();
        for (size_t i = 0; i < bytes.size(); i += 4)
            n += bytes[i] != 0;
        return n;
    }

    NDrawer* drawer = nullptr;

private:
    NOffscreen mOffscreen;
};

inline Argb Opaque(uint8_t r, uint8_t g, uint8_t b)
{
    return Argb{255, r, g, b};
}

// The base formulas, except: a profile "Broken" fails, a target profile "Tint" gives kTint,
// and a soft proof gives the Lab black kProofed and keeps its arguments.
class TintConverter : public CStConvertColor
{
public:
    static constexpr unsigned char kTint[4] = {0, 200, 0, 0};
    static constexpr unsigned char kProofed[4] = {0, 128, 128, 0};

    struct Proof
    {
        short from;
        std::string fromProfile, toProfile, proofProfile;
        short intent;
        int blackPoint, whitePaper, blackInk, gamutMarks;
        const unsigned char* gamutColor;
    };

    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override
    {
        if ((srcProfile && std::string(srcProfile) == "Broken")
            || (dstProfile && std::string(dstProfile) == "Broken"))
            return false;
        if (dstProfile && std::string(dstProfile) == "Tint") {
            std::memcpy(color, kTint, 4);
            return true;
        }
        if (softProof) {
            proofs.push_back({srcSpace, srcProfile ? srcProfile : "", dstProfile ? dstProfile : "",
                              proofProfile ? proofProfile : "", intent, blackPoint, whitePaper,
                              blackInk, gamutMarks, gamutColor});
            std::memcpy(color, kProofed, 4);
            return dstSpace == 3;
        }
        return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, srcProfile,
                                                   dstProfile, intent, blackPoint, proofProfile,
                                                   whitePaper, blackInk, softProof, gamutMarks,
                                                   gamutColor);
    }
    using CStConvertColor::CustomConvertColor;

    std::vector<Proof> proofs;
};

// Reads picture files of the text "r g b width height" as an opaque bitmap of that colour at
// 72 pixels per inch; anything else is not found. Keeps the paths it was asked for. Made, it
// is the current reader.
class FilePictureReader : public CStRWGWorldPtr
{
public:
    ~FilePictureReader() override
    {
        if (sStRWGWorldPtr == this)
            sStRWGWorldPtr = nullptr;
    }

    int CustomReadAsGW(std::string path, void** offscreen, int* hRes, int* vRes) override
    {
        const std::string plain = NString::RemoveBOMEncoding(path);
        paths.push_back(plain);
        std::ifstream in(plain);
        int r = 0, g = 0, b = 0;
        long w = 0, h = 0;
        if (!(in >> r >> g >> b >> w >> h) || w <= 0 || h <= 0)
            return -43;
        auto* picture = new NOffscreen(w, h, 0);
        NDrawer* d = picture->BeginDrawer();
        d->SetRGBColor(NRGBColor{static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257),
                                 static_cast<uint16_t>(b * 257)});
        NRect<long> all{0, 0, h, w};
        d->FillRect(all);
        picture->EndDrawer(d);
        offscreen[0] = picture;
        *hRes = 72 << 16;
        *vRes = 72 << 16;
        return 0;
    }

    static void Write(const std::string& path, int r, int g, int b, long w, long h)
    {
        std::ofstream(path) << r << ' ' << g << ' ' << b << ' ' << w << ' ' << h;
    }

    std::vector<std::string> paths;
};
