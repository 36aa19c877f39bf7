// PdfColorPlugin.h (qorPDF)
// Colour work handed to a host's callback: the output space (100), a source space (101),
// pixel runs (102), spot values (103) and the release (104).

#pragma once

#include "PdfKit.h"
#include "PdfRenderParams.h"
#include "qorPDF.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorpdf {

class PdfColorPlugin
{
public:
    // Asks code 100 with a zeroed description; the answer's kind and channel count go into
    // model and components (extra channel added), and the block's profile pointer is freed.
    // Returns the callback's result.
    static int DescribeOutput(qorPDF_ColorCallback fn, void* user, bool extraChannel,
                              int32_t& model, int32_t& components);

    // The plug-in: null when the callback refuses code 100 or answers more than 32 channels.
    // Otherwise made with the gray request (code 101) already asked.
    static std::unique_ptr<PdfColorPlugin> New(qorPDF_ColorCallback fn, void* user);
    ~PdfColorPlugin();      // code 104

    int OutputChannels() const { return mAnswer.channelCount; }
    // Spot values through code 103; a refused spot is left to the page.
    std::vector<PdfSpotPaint> Spots(const std::vector<std::string>& names) const;
    // Code 101 when the source space or depth differs from the last prepared one, then 102.
    // space is a KitSpace; profile bytes go in the request when not empty. 0 or -1.
    int Convert(int space, int bits, const std::string& profile, const uint8_t* source,
                uint8_t* destination, int32_t count);

private:
    PdfColorPlugin(qorPDF_ColorCallback fn, void* user) : mFn(fn), mUser(user) {}
    int _prepare(int space, int bits, const std::string& profile);
    bool _spot(const std::string& name, PdfSpotPaint& paint) const;

    qorPDF_ColorCallback mFn;
    void* mUser;
    qorPDF_CLR_SPACE mAnswer{};
    bool mGrayHandled = false;
    int mPreparedSpace = 0;
    int mPreparedBits = 0;
};

}  // namespace qorpdf
