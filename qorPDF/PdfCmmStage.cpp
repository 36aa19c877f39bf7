// PdfCmmStage.cpp (qorPDF)

#include "PdfCmmStage.h"

#include "PdfKit.h"
#include "qorCMM.h"

namespace qorpdf {

namespace {

// Our intents (relative, absolute, perceptual, saturation) as the module numbers them.
const int kCmmIntent[4] = {2, 3, 0, 1};

// Bytes win over the alias, which is not tried even when the bytes fail to load. With both empty
// the result is null, and New then makes no stage.
qorCMMProfile load(const std::string& bytes, const std::string& alias)
{
    if (!bytes.empty())
        return qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    return alias.empty() ? nullptr : qorCMM_LoadProfileFromFile(alias.c_str());
}

}  // namespace

std::unique_ptr<PdfCmmStage> PdfCmmStage::New(int sourceSpace, const std::string& inputBytes,
                                              const std::string& inputAlias,
                                              const std::string& outputBytes,
                                              const std::string& outputAlias, int outputFormat,
                                              int intent, bool blackPoint)
{
    qorCMMProfile input = load(inputBytes, inputAlias);
    qorCMMProfile output = load(outputBytes, outputAlias);
    std::unique_ptr<PdfCmmStage> stage;
    if (input && output) {
        const void* profiles[2] = {input, output};
        // One intent serves the single step between two profiles. An intent outside 0 to 3 is
        // treated as relative: 7 becomes index 0, which the module numbers 2.
        const int intents[1] = {kCmmIntent[intent >= 0 && intent < 4 ? intent : 0]};
        void* transform = qorCMM_CreateProfileColorTransEx(profiles, intents, 2,
                                                            blackPoint ? 1 : 0, 0);
        if (transform) {
            stage.reset(new PdfCmmStage);
            stage->mTransform = transform;
            // Source pixels are read as 8 bits per channel; a space that is neither CMYK nor gray
            // is read as RGB.
            stage->mSourceFormat = sourceSpace == kSpaceCMYK ? qorCMM_CMYK8
                                 : sourceSpace == kSpaceGray ? qorCMM_Gray8 : qorCMM_RGB8;
            stage->mOutputFormat = outputFormat;
        }
    }
    // Both handles are closed on every path, including when only one profile loaded; the stage
    // keeps just the transform, which its destructor closes.
    qorCMM_CloseProfile(&input);
    qorCMM_CloseProfile(&output);
    return stage;
}

PdfCmmStage::~PdfCmmStage()
{
    qorCMM_CloseTransform(&mTransform, nullptr);
}

int PdfCmmStage::Convert(const uint8_t* source, uint8_t* destination, long count) const
{
    return qorCMM_ConvertColors(mTransform, source, mSourceFormat, destination, mOutputFormat,
                                count, nullptr) == 0 ? 0 : -1;
}

std::string PdfCmmStage::AliasBytes(const std::string& alias)
{
    qorCMMProfile p = qorCMM_LoadProfileFromFile(alias.c_str());
    std::string bytes;
    int64_t size = 0;
    const void* data = nullptr;
    // Query 2 fills in the size and query 3 a pointer to the profile's data, so the bytes are
    // copied before the profile is closed.
    if (p && qorCMM_GetProfileInformation(p, 2, &size, sizeof size) == 0 &&
        qorCMM_GetProfileInformation(p, 3, &data, sizeof data) == 0 && data && size > 0)
        bytes.assign(static_cast<const char*>(data), size_t(size));
    qorCMM_CloseProfile(&p);
    return bytes;
}

}  // namespace qorpdf
