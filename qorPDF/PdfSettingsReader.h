// PdfSettingsReader.h (qorPDF)
// Reads a "RenderPdfSettings" text (or the file it names) into render parameters.

#pragma once

#include "PdfRenderParams.h"

#include <cstdint>
#include <string>

namespace qorpdf {

class PdfSettingsReader
{
public:
    // Applies the settings to params, which hold the defaults. False when the text is neither a
    // document nor the path of one, or has no "RenderPdfSettings" element: params are unchanged
    // then, apart from the dropped extra channel.
    static bool Apply(const std::string& settings, PdfRenderParams& params);

    // A regular file of at most maxBytes read whole; false (and out empty) otherwise.
    static bool ReadSmallFile(const std::string& path, int64_t maxBytes, std::string& out);

    // Strict readers: the whole trimmed text must be the number.
    static bool ParseInt(const std::string& text, int64_t& value);
    static bool ParseDouble(const std::string& text, double& value);
};

}  // namespace qorpdf
