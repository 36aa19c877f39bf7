// CVntClrSpace.h (vantelCMM)
// A workflow colour space: kind, stored format and channels, with the conversions between stored
// pixels and internal values; CVntClrSpace8/16/32 fix the format.

#pragma once

#include "CVntChannel.h"

// Describes how the channels of a pixel are laid out and converts them through virtual calls. The
// base class looks at its format on each call, while the 8, 16 and 32-bit subclasses answer with
// constants and refuse SetFormat. Copying a subclass object into a plain CVntClrSpace keeps its
// data, and from then on the base conversions apply.
enum vntColorspace { vntCsNone = 0, vntCsRGB = 1, vntCsCMYK = 2, vntCsLAB = 3, vntCsHSB = 4,
                     vntCsHSL = 5, vntCsList = 6 };
// The enumerators are neither bit depths nor ordered by size; GetNChannelBits translates them.
enum vntFormat { vntFmtNone = 0, vntFmt16 = 1, vntFmt8 = 2, vntFmt32 = 3 };

class CVntClrSpace
{
public:
    CVntClrSpace();
    CVntClrSpace(const CVntClrSpace& other);
    CVntClrSpace& operator=(const CVntClrSpace& other);
    virtual ~CVntClrSpace() = default;

    virtual int GetNChannels() const { return nChannels; }
    virtual int GetNChannelBits() const;
    virtual int GetChannelMaxValue() const;
    virtual int GetPixelSize() const { return pixelSize; }
    virtual int GetChannelSize() const;
    virtual vntColorspace GetColorSpace() const { return kind; }
    virtual vntFormat GetFormat() const { return format; }
    // Returns 0 on success; the fixed-format subclasses return -1 and change nothing.
    virtual int SetFormat(vntFormat newFormat);
    // values needs room for one int per channel. Entry i belongs to the channel at position i,
    // whose working pixel index is GetId(i).
    virtual void ConvertPixel(const void* stored, int* values) const;
    // Writes one channel at the given address, so the caller advances by the channel size between
    // channels.
    virtual void RevertChannelPixel(int value, void* stored) const;
    // Returns the channel's position in the stored pixel, or -1 when the space lacks it; position
    // 0 is a valid hit.
    virtual int FindColorPosition(int id) const;
    virtual int FindColorPosition(const CVntChannel& channel) const;
    virtual int GetId(int position) const;
    virtual CVntChannel GetChannel(int position) const;

    // Caller owns the result; an invalid space when the list is too long.
    static CVntClrSpace* parseClrSpace(const char* text, const char* bitsText);

    // channels may be null for a standard kind, which supplies its own ids; a list needs the
    // array.
    void SetData(vntColorspace kind, vntFormat format, int count, const CVntChannel* channels);
    bool IsValid() const { return kind != vntCsNone && format != vntFmtNone; }
    // Removes the channels of unknown tokens (id -1), which index no working pixel.
    void DropUnknownChannels();

protected:
    vntColorspace kind;
    int nChannels;
    vntFormat format;
    // Bytes per pixel, always the channel count times the channel size. Code that changes
    // nChannels or format must update it.
    int pixelSize;
    // Only the first nChannels entries count; later ones may hold leftovers from an earlier,
    // longer set.
    CVntChannel channels[kVntPixelChannels];
};

class CVntClrSpace8 : public CVntClrSpace
{
public:
    explicit CVntClrSpace8(const CVntClrSpace& space);
    int GetNChannelBits() const override { return 8; }
    int GetChannelMaxValue() const override { return 255; }
    int GetChannelSize() const override { return 1; }
    int SetFormat(vntFormat) override { return -1; }
    void ConvertPixel(const void* stored, int* values) const override;
    void RevertChannelPixel(int value, void* stored) const override;
};

class CVntClrSpace16 : public CVntClrSpace
{
public:
    explicit CVntClrSpace16(const CVntClrSpace& space);
    int GetNChannelBits() const override { return 16; }
    int GetChannelMaxValue() const override { return 65535; }
    int GetChannelSize() const override { return 2; }
    int SetFormat(vntFormat) override { return -1; }
    void ConvertPixel(const void* stored, int* values) const override;
    void RevertChannelPixel(int value, void* stored) const override;
};

class CVntClrSpace32 : public CVntClrSpace
{
public:
    explicit CVntClrSpace32(const CVntClrSpace& space);
    int GetNChannelBits() const override { return 32; }
    // The stored values are already on the internal scale, so the maximum is 8191.
    int GetChannelMaxValue() const override { return kVntMaxValue; }
    int GetChannelSize() const override { return 4; }
    int SetFormat(vntFormat) override { return -1; }
    void ConvertPixel(const void* stored, int* values) const override;
    void RevertChannelPixel(int value, void* stored) const override;
};
