// qorPdfSettingsFuzz.cpp (fuzz)
// Outside text as renderer settings: read into parameters, written as the options text and read
// back, and as spot-colour text.

#include "PdfOptionsText.h"
#include "PdfSettingsReader.h"
#include "PdfSpotList.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only documents: a short text could name a file of the machine.
    if (text.find('<') == std::string::npos)
        return 0;
    qorpdf::PdfRenderParams params;
    qorpdf::PdfSettingsReader::Apply(text, params);
    qorpdf::PdfColorOptions options;
    qorpdf::PdfOptionsText::Read(qorpdf::PdfOptionsText::Build(params) + text, options);
    qorpdf::PdfSpotList::Parse(params.spotText, params.spotCount, qorpdf::colourChannels(params));
    for (int channels : {1, 3, 4})
        qorpdf::PdfSpotList::Parse(text, 4, channels);
    return 0;
}
