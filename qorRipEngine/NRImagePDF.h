// NRImagePDF.h (qorRipEngine)
// A PDF or PostScript page rendered at a resolution: the page index and the rendering settings
// come from the job description and reach the PDF loader as the source's option text.

#pragma once

#include "NRImage.h"

class NDataContainer;

class NRImagePDF : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImagePDF)
public:
    NRImagePDF();
    ~NRImagePDF() override;

    using NRImage::GetExtraData;
    using NRImage::operator=;
    using NRImage::Clone;

    // Copies as NRImage; the copy has no option text until SetData.
    NRImagePDF& operator=(NRImagePDF& source);

    // The option text: page index, "," and the Base64 settings document.
    NString GetExtraData() override;

    // Builds the option text from the objects of `job` (a job description) that show the source
    // `sourceId`, at the output resolution of the job above the source, and recomputes the
    // checksum. Never throws; without a job nothing changes. Call before the image is opened.
    void SetData(NDataContainer* job, NString& sourceId);

    // The option text for the last object of `job` that shows `sourceId`; objects without
    // "SourceID" are skipped. False, with `options` unchanged, when no object shows it.
    // Resolutions in pixels per inch, used when the object gives none.
    static bool BuildOptions(NDataContainer& job, const NString& sourceId, double outputResX,
                             double outputResY, NString& options);

private:
    NString optionText;
};
