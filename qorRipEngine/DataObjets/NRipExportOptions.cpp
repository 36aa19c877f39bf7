// NRipExportOptions.cpp (qorRipEngine)

#include "NRipExportOptions.h"

#include "NString.h"
#include "NStringTokenizer.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

namespace {

bool sameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// One whole number at the start of text (white space and a sign allowed, as "%d" reads it);
// false when there is none or it does not fit an int.
bool leadingInt(const char*& text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return false;
    value = static_cast<int>(n);
    text = end;
    return true;
}

// "<width>x<height>" at the start of text, both numbers needed.
bool tileSize(const std::string& text, int& width, int& height)
{
    const char* p = text.c_str();
    if (!leadingInt(p, width) || *p != 'x')
        return false;
    ++p;
    return leadingInt(p, height);
}

void tiffLayout(const std::string& option, std::vector<NRipExportOptions::Option>& out)
{
    if (option.find("tile") != std::string::npos) {
        const size_t comma = option.find(',');
        int width = 0, height = 0;
        if (comma != std::string::npos && tileSize(option.substr(comma + 1), width, height)) {
            out.emplace_back("TileWidth", std::to_string(width));
            out.emplace_back("TileHeight", std::to_string(height));
        }
    }
    else if (option.find("strip") != std::string::npos) {
        out.emplace_back("TileWidth", "0");
        out.emplace_back("TileHeight", "0");
    }
}

// Option 1 of the formats that read one; tif also reads options 2 and 3.
struct FormatOptions
{
    const char* extension;
    const char* first;
    bool layoutAndExtra;
};
const FormatOptions kFormats[] = {
    {"tif", "CompressionType", true},   {"tiff", "CompressionType", true},
    {"jpg", "CompressionValue", false}, {"jpeg", "CompressionValue", false},
    {"png", "CompressionValue", false},
};

const char* const kBitPackings[] = {nullptr, "onebit", "twobit", nullptr, "fourbit"};

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The bytes of one level of a TIFF: tiles padded to whole tiles, or rows; and its tiles or
// strips (at most one per row), whose offsets the directory holds.
struct LevelBytes
{
    uint64_t samples = 0;
    uint64_t chunks = 0;
};

LevelBytes levelBytes(uint64_t width, uint64_t height, uint64_t pixelBits, bool tiled,
                      uint64_t tileWidth, uint64_t tileHeight)
{
    if (!tiled)
        return {(width * pixelBits + 7) / 8 * height, height};
    const uint64_t tiles =
        (width + tileWidth - 1) / tileWidth * ((height + tileHeight - 1) / tileHeight);
    return {tiles * ((tileWidth * pixelBits + 7) / 8 * tileHeight), tiles};
}

// The samples and chunks of a TIFF of the page: every level of a pyramid (halved as the saver
// halves them, until one fits in a tile), tiles padded to whole tiles.
LevelBytes fileBytes(const NRipWriteSettings& s, int bits, bool tiled, int tileWidth,
                     int tileHeight, bool pyramid)
{
    if (s.width <= 0 || s.height <= 0 || s.bands <= 0 || bits <= 0 || tileWidth <= 0 ||
        tileHeight <= 0)
        return {};
    const uint64_t pixelBits = uint64_t(s.bands) * uint64_t(bits);
    const uint64_t tw = uint64_t(tileWidth), th = uint64_t(tileHeight);
    uint64_t width = uint64_t(s.width), height = uint64_t(s.height);
    LevelBytes total = levelBytes(width, height, pixelBits, tiled, tw, th);
    if (pyramid && !(width <= tw && height <= th)) {
        for (width /= 2, height /= 2; width > 0 && height > 0; width /= 2, height /= 2) {
            const LevelBytes level = levelBytes(width, height, pixelBits, tiled, tw, th);
            total.samples += level.samples;
            total.chunks += level.chunks;
            if (width <= tw && height <= th)
                break;
        }
    }
    return total;
}

// Whether the TIFF of the page may pass the 4 GiB that offsets of 32 bits reach: its bytes as
// fileBytes counts them, half as much again when compressed (LZW's worst: 12-bit codes for
// bytes), and room for the offset tables, the directories and the resources.
bool needsBigTiff(const NRipWriteSettings& s, int bits, bool tiled, int tileWidth,
                  int tileHeight, bool pyramid)
{
    const LevelBytes total = fileBytes(s, bits, tiled, tileWidth, tileHeight, pyramid);
    if (total.samples == 0)
        return false;
    const bool compressed = !s.compressionType.empty() && !sameText(s.compressionType, "none");
    const uint64_t data = compressed ? total.samples + total.samples / 2 : total.samples;
    const uint64_t kDirectoryRoom = 64ull << 20;
    return data + total.chunks * 16 + kDirectoryRoom > UINT32_MAX;
}

// The layout TiffOptions asks of the writer: tiles (a pyramid's always) and their size, and
// the bits a sample takes in the file.
struct TiffLayout
{
    bool pyramid;
    bool tiled;
    int tileWidth = 128;
    int tileHeight = 128;
    const char* packing;
    int packedBits;
};

TiffLayout layoutOf(const NRipWriteSettings& s)
{
    TiffLayout l;
    l.pyramid = sameText(s.extraParams, "pyramid");
    if (s.tileWidth != 0)
        l.tileWidth = s.tileWidth;
    if (s.tileWidth != 0 && s.tileHeight != 0)
        l.tileHeight = s.tileHeight;
    l.tiled = l.pyramid || (s.tileWidth != 0 && s.tileHeight != 0);
    const int bits = s.bitsPerComponent;
    l.packing = bits == 1 || bits == 2 || bits == 4 ? kBitPackings[bits] : "";
    l.packedBits = l.packing[0] ? bits : s.bitsPerSample;
    return l;
}

} // namespace

std::vector<std::string> NRipExportOptions::SplitTarget(const std::string& fileName)
{
    const NStringTokenizer tokens(fileName, ":");
    return std::vector<std::string>(tokens.Begin(), tokens.End());
}

std::vector<NRipExportOptions::Option> NRipExportOptions::TargetOptions(
    const std::string& extension, const std::vector<std::string>& tokens)
{
    std::vector<Option> out;
    for (const FormatOptions& format : kFormats) {
        if (!sameText(extension, format.extension))
            continue;
        if (tokens.size() > 1)
            out.emplace_back(format.first, tokens[1]);
        if (format.layoutAndExtra && tokens.size() > 2)
            tiffLayout(tokens[2], out);
        if (format.layoutAndExtra && tokens.size() > 3)
            out.emplace_back("ExtraParams", tokens[3]);
        break;
    }
    return out;
}

unsigned long long NRipExportOptions::TiffSampleBytes(const NRipWriteSettings& s)
{
    const TiffLayout l = layoutOf(s);
    return fileBytes(s, l.packedBits, l.tiled, l.tileWidth, l.tileHeight, l.pyramid).samples;
}

bool NRipExportOptions::TiffPyramid(const NRipWriteSettings& s)
{
    return layoutOf(s).pyramid;
}

std::string NRipExportOptions::TiffOptions(const NRipWriteSettings& s)
{
    const TiffLayout l = layoutOf(s);
    const bool pyramid = l.pyramid;
    const int tileWidth = l.tileWidth, tileHeight = l.tileHeight;
    const bool tiled = l.tiled;
    const std::string layout =
        tiled ? "tile:" + std::to_string(tileWidth) + "x" + std::to_string(tileHeight) : "strip";
    const char* packing = l.packing;
    const int packedBits = l.packedBits;
    const bool big = needsBigTiff(s, packedBits, tiled, tileWidth, tileHeight, pyramid);
    const char* photometric = sameText(s.photometric, "MinIsWhite")   ? "0"
                              : sameText(s.photometric, "MinIsBlack") ? "1"
                                                                      : "";
    const std::string fields[13] = {
        s.compressionType.empty() ? "none" : lower(s.compressionType),
        layout,
        pyramid ? "pyramid" : "",
        packing,
        "",
        "",
        s.byteOrder == "Macintosh" ? "Encoded Macintosh" : "Encoded IBM PC",
        s.split ? "split" : "",
        "",
        "",
        big ? "8" : "",
        "",
        photometric,
    };
    std::string text = ":";
    for (int n = 0; n < 13; ++n)
        text += (n ? "," : "") + fields[n];
    return text;
}

std::string NRipExportOptions::JpegOptions(const NRipWriteSettings& s)
{
    return ":" + std::to_string(s.compressionValue == 0 ? 75 : s.compressionValue);
}

std::string NRipExportOptions::PngOptions(const NRipWriteSettings& s)
{
    const int value = s.compressionValue == 0 ? 60 : s.compressionValue;
    const int level = value / 10 - 1;
    return ":" + std::to_string(level < 0 ? 0 : level);
}

std::string NRipExportOptions::PsdOptions()
{
    return ":,";
}
