// PdfCmmStage.h (qorPDF)
// The colour stage after each band: source pixels converted by the colour-management module
// into the output profile (or into Lab).

#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qorpdf {

class PdfCmmStage
{
public:
    // From the source space (a KitSpace) through its input profile (bytes when not empty,
    // else alias) into the output profile bytes (or "@CIELAB" for Lab output), writing the
    // output format. Null when a profile does not load.
    // intent: 0 relative, 1 absolute, 2 perceptual, 3 saturation.
    static std::unique_ptr<PdfCmmStage> New(int sourceSpace, const std::string& inputBytes,
                                            const std::string& inputAlias,
                                            const std::string& outputBytes,
                                            const std::string& outputAlias, int outputFormat,
                                            int intent, bool blackPoint);
    ~PdfCmmStage();

    int Convert(const uint8_t* source, uint8_t* destination, long count) const;

    // The ICC bytes of an alias ("@sRGB"), empty when it does not load.
    static std::string AliasBytes(const std::string& alias);

private:
    PdfCmmStage() = default;
    void* mTransform = nullptr;
    int mSourceFormat = 0;
    int mOutputFormat = 0;
};

}  // namespace qorpdf
