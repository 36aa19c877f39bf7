// PdfPsConverter.h (qorPDF)
// PostScript and EPS turned into PDF, one conversion at a time, cached per file version.

#pragma once

#include <string>

namespace qorpdf {

class PdfPsConverter
{
public:
    // The path of a PDF made from the PostScript file (EPS cropped to its box when it has one);
    // empty on failure. The same file, size and modification time give the same PDF.
    static std::string Convert(const std::string& path, bool epsCrop);

    // The "-sOutputFile=" argument for a path: "%" doubled.
    static std::string OutputArgument(const std::string& path);
};

}  // namespace qorpdf
