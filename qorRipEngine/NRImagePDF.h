// NRImagePDF.h (qorRipEngine)
// A PDF or PostScript page rendered at a resolution: the page index and the rendering settings
// come from the job description and reach the PDF loader as the source's option text.

#pragma once

#include "NRImage.h"

#include "NXML.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NDataContainer;
class NRipBaseObject;
struct QorPdfFunctions;

class NRImagePDF : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImagePDF)
public:
    NRImagePDF();
    ~NRImagePDF() override;

    using NRImage::GetExtraData;
    using NRImage::operator=;
    using NRImage::Clone;

    // Closes the renders of the other objects too.
    int Close() override;
    // Opens as NRImage; a page index the loader cannot take, of a PDF or PostScript document,
    // is refused with the pages the document has.
    int Load(NRipBasePtrArray* scope) override;

    // Copies as NRImage; the copy has no option text until SetData.
    NRImagePDF& operator=(NRImagePDF& source);

    // The option text: page index, "," and the Base64 settings document.
    NString GetExtraData() override;

    // Builds the option text from the objects of `job` (a job description) that show the source
    // `sourceId`, at the output resolution of the job above the source, and recomputes the
    // checksum. Never throws; without a job nothing changes. Call before the image is opened.
    void SetData(NDataContainer* job, NString& sourceId);

    // The source as `object` (an object of the job that shows it) asks for it: this one when
    // the object's page and settings give this one's option text, else the render kept for
    // that option text, made at the first call and shared by every object that asks the same.
    // This one before SetData. Throws when the option text cannot be built.
    NRImagePDF* ForObject(NRipBaseObject& object);

    // What the drawing of a page needs of the job's output: the page's space, and on CMYK
    // pages the output profile file, intent word and black-point compensation.
    struct PageColour
    {
        bool colorants = false;     // CMYK, Multichannel or an ink set
        bool multichannel = false;
        bool cmyk = false;
        std::string profile;
        std::string intent;
        bool blackPoint = true;
    };

    // The option text for the last object of `job` that shows `sourceId`; objects without
    // "SourceID" are skipped. False, with `options` unchanged, when no object shows it.
    // Resolutions in pixels per inch, used when the object gives none. Without `page`, the
    // page's space comes from the description and no output profile is named.
    static bool BuildOptions(NDataContainer& job, const NString& sourceId, double outputResX,
                             double outputResY, NString& options);
    static bool BuildOptions(NDataContainer& job, const NString& sourceId, double outputResX,
                             double outputResY, const PageColour& page, NString& options);

private:
    // ": the document has N pages (indexes 0 to N-1)", or empty when the count is unknown.
    static std::string _pagesText(const QorPdfFunctions& pdf, const std::string& path);
    // On a Multichannel page, leaves the coverage band out of the opened CMYK page.
    void _dropCoverage();

    NString optionText;
    // What SetData took from the job, for the option texts of single objects.
    bool hasJob = false;
    double outputResX = 0, outputResY = 0;
    std::vector<NXML> outputSettings;
    PageColour pageColour;
    std::mutex variantsLock;
    std::map<std::string, std::unique_ptr<NRImagePDF>> variants;
};
