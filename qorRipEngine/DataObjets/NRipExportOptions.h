// NRipExportOptions.h (qorRipEngine)
// The texts of a page export: the encoding options that a target's ":" options set, and the
// option texts that the image writers read after the file name.

#pragma once

#include <string>
#include <utility>
#include <vector>

// What a page write reads from the job's output settings and the image.
struct NRipWriteSettings
{
    std::string compressionType;
    int compressionValue = 0;
    std::string byteOrder;
    int tileWidth = 0;
    int tileHeight = 0;
    std::string extraParams;
    std::string photometric;
    int bitsPerComponent = 8;
    bool split = false;
    // The image: its size, bands and bits per sample.
    long long width = 0;
    long long height = 0;
    int bands = 0;
    int bitsPerSample = 8;
};

class NRipExportOptions
{
public:
    using Option = std::pair<std::string, std::string>;

    // The file name of a target split at ":": the name first, then its options. A trailing
    // empty option is dropped; empty options inside stay.
    static std::vector<std::string> SplitTarget(const std::string& fileName);
    // The encoding options (key, value) that options 1 to 3 of `tokens` (token 0 is the file
    // name) set for a file of `extension` (compared without case); later options are ignored.
    static std::vector<Option> TargetOptions(const std::string& extension,
                                             const std::vector<std::string>& tokens);

    // The bytes of the samples of an uncompressed TIFF of the page as TiffOptions writes it:
    // tiles padded to whole tiles, and every level of a pyramid.
    static unsigned long long TiffSampleBytes(const NRipWriteSettings& settings);
    // Whether the TIFF is a pyramid, whose levels its writer makes in the temporary folder.
    static bool TiffPyramid(const NRipWriteSettings& settings);

    // The text after the file name for each writer, ":" included.
    static std::string TiffOptions(const NRipWriteSettings& settings);
    static std::string JpegOptions(const NRipWriteSettings& settings);
    static std::string PngOptions(const NRipWriteSettings& settings);
    static std::string PsdOptions();
};
