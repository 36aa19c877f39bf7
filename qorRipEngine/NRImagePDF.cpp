// NRImagePDF.cpp (qorRipEngine)

#include "NRImagePDF.h"

#include "NRipBaseObject.h"
#include "NRipJob.h"

#include "NDataContainerArray.h"
#include "NXML.h"
#include "QorPdf.h"
#include "QorVImage.h"
#include "QorVips.h"

#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <strings.h>

QOR_IMPLEMENT_CREATABLE_CLASS(NRImagePDF, NRImage)

namespace
{

const char* const kTrueWords[] = {"yes", "true", "on", "enabled", "1", "Y"};

// Settings of the job's output that are copied into the document, in this order.
const char* const kOutputSettings[] = {"Vector", "Image", "Text", "EtcPath", "MaxBandMemory"};

// An object's attribute by name; false when it has none.
using Attribute = std::function<bool(const char* name, std::string& value)>;

// An absent attribute reads as empty, which is no true word.
bool _isTrue(const Attribute& attribute, const char* name)
{
    std::string value;
    attribute(name, value);
    for (const char* word : kTrueWords)
        if (strcasecmp(value.c_str(), word) == 0)
            return true;
    return false;
}

double _number(const Attribute& attribute, const char* name)
{
    std::string value;
    attribute(name, value);
    return NString(value).DoubleValue();
}

// The copies of the job's output settings that every settings document carries.
std::vector<NXML> _outputSettings(NDataContainer& job)
{
    std::vector<NXML> copies;
    for (const char* name : kOutputSettings) {
        NXML copy;
        if (job.GetObjectForKey(std::string("Job.Output.RenderPdfSettings.") + name, copy, -1) &&
            strcasecmp(copy.GetMainKey().c_str(), name) == 0)
            copies.push_back(copy);
    }
    return copies;
}

// Whether the job's page space is one of `names`.
bool _pageSpaceIs(NDataContainer& job, std::initializer_list<const char*> names)
{
    NXML space;
    if (!job.GetObjectForKey("Job.Output.Space", space, -1))
        return false;
    const std::string name = space.GetMainValue();
    for (const char* word : names)
        if (strcasecmp(name.c_str(), word) == 0)
            return true;
    return false;
}

// Whether the job's page has process or more colorants, where overprint can keep them.
bool _pageHasColorants(NDataContainer& job)
{
    return _pageSpaceIs(job, {"CMYK", "MULTICHANNEL", "NCHA5", "NCHA6", "NCHA7", "NCHA8"});
}

// What the settings document needs of the job's page.
NRImagePDF::PageColour _pageColour(NDataContainer& job)
{
    NRImagePDF::PageColour page;
    page.colorants = _pageHasColorants(job);
    page.multichannel = _pageSpaceIs(job, {"MULTICHANNEL"});
    page.cmyk = _pageSpaceIs(job, {"CMYK"});
    return page;
}

// The conversion of one source space of an object kind, as the page converts a picture of it.
void _setSourceSpaces(NXML& document, const char* kind, const NRImagePDF::PageColour& page)
{
    const std::string node = std::string("RenderPdfSettings.") + kind;
    document.SetValueForKey(node, std::string());
    const std::string intent = page.intent.empty() ? "relative" : page.intent;
    for (const char* space : {"RGB", "CMYK", "GRAY"}) {
        const std::string key = node + "." + space;
        document.SetValueForKey(key, std::string());
        document.SetAttributeForKey(key, "intent", intent);
        document.SetAttributeForKey(key, "bpc", page.blackPoint ? "yes" : "no");
    }
}

// The settings document of one object as text, with the zero byte the loader expects.
// A CMYK page takes the objects drawn in CMYK, each colour converted from its own space as a
// picture of that space is: into the output profile, which the drawn page then carries, or,
// without one, by the page's formulas, CMYK colours kept as they are. Overprint on another page
// with colorants is drawn in CMYK too, where the simulation keeps the colorants under a fill.
// A Multichannel page takes the drawn bands as its inks, so its objects are drawn in CMYK with
// overprint on or off. Everything else is drawn in RGB.
std::string _settingsDocument(const std::vector<NXML>& output, const Attribute& attribute,
                              double dpi, const NRImagePDF::PageColour& page)
{
    NXML document;
    if (document.Create("RenderPdfSettings") != 0)
        throw std::runtime_error("settings document");
    auto set = [&](const char* name, const std::string& value) {
        document.SetValueForKey(std::string("RenderPdfSettings.") + name, value);
    };
    set("dpi", NString::StringWithDoubleFP(dpi));
    const bool overprint = _isTrue(attribute, "overprint");
    set("Colorspace",
        page.cmyk || (overprint && page.colorants) || page.multichannel ? "CMYK" : "RGB");
    set("BitsPerComponent", "8");
    set("Antialiasing", _isTrue(attribute, "antialiasing") ? "true" : "false");
    set("Overprint", overprint ? "true" : "false");
    if (const double convergence = _number(attribute, "shaderconvergence"))
        set("ShaderConvergence", NString::StringWithDoubleFP(convergence));
    if (const double ppi = _number(attribute, "shaderppi"))
        set("ShaderPPI", NString::StringWithDoubleFP(ppi));
    set("MaxBandMemory", "2");
    if (page.cmyk) {
        if (!page.profile.empty())
            set("OutputProfile", page.profile);
        for (const char* kind : {"Image", "Vector", "Text"})
            _setSourceSpaces(document, kind, page);
    }

    NDataContainerArray copies;
    for (const NXML& setting : output)
        copies.push_back(new NXML(setting));
    if (!copies.empty())
        document.InsertObjectsIntoKey("RenderPdfSettings", copies);
    return document.GetAsString(0) + std::string(1, '\0');
}

// The option text of one object: its page index, "," and its settings document in Base64.
NString _optionText(const std::vector<NXML>& output, const Attribute& attribute,
                    double outputResX, double outputResY, const NRImagePDF::PageColour& page)
{
    std::string index;
    if (!attribute("index", index))
        index = "0";
    double dpi = _number(attribute, "resolution");
    if (dpi == 0)
        dpi = std::min(outputResX, outputResY);
    std::string encoded;
    QorVips::Encode64(_settingsDocument(output, attribute, dpi, page), encoded);
    return NString(index + "," + encoded);
}

} // namespace

NRImagePDF::NRImagePDF() = default;
NRImagePDF::~NRImagePDF() = default;

NRImagePDF& NRImagePDF::operator=(NRImagePDF& source)
{
    if (&source != this) {
        NRImage::operator=(source);
        optionText = NString();
    }
    return *this;
}

NString NRImagePDF::GetExtraData()
{
    return optionText;
}

bool NRImagePDF::BuildOptions(NDataContainer& job, const NString& sourceId, double outputResX,
                              double outputResY, NString& options)
{
    return BuildOptions(job, sourceId, outputResX, outputResY, _pageColour(job), options);
}

bool NRImagePDF::BuildOptions(NDataContainer& job, const NString& sourceId, double outputResX,
                              double outputResY, const PageColour& colour, NString& options)
{
    NDataContainerArray layout;
    if (!job.GetObjectsForKey("Job.Layout", layout))
        return false;
    const std::vector<NXML> output = _outputSettings(job);
    bool built = false;
    for (NDataContainer* page : layout) {
        if (!page || strcasecmp(page->GetMainKey().c_str(), "Page") != 0)
            continue;
        NDataContainerArray objects;
        if (!page->GetObjectsForKey("Page.Objects", objects))
            continue;
        for (NDataContainer* object : objects) {
            NString id;
            // Objects without a source (blank objects) show nothing of this one.
            if (!object || !object->GetMainAttributeByName("SourceID", id) ||
                id.CompareNoCase(sourceId) != 0)
                continue;
            options = _optionText(
                output,
                [&](const char* name, std::string& value) {
                    return object->GetMainAttributeByName(name, value);
                },
                outputResX, outputResY, colour);
            built = true;
        }
    }
    return built;
}

void NRImagePDF::SetData(NDataContainer* job, NString& sourceId)
{
    try {
        if (!job || !parent)
            return;
        NBaseObject* owner = parent;
        if (!owner->IsKindOf(NRipJob::GetThisClass())) {
            auto* element = dynamic_cast<NRipBaseObject*>(owner);
            owner = element ? element->ParentKindOf(NRipJob::GetThisClass()) : nullptr;
        }
        if (!owner)
            return;
        auto* jobElement = static_cast<NRipBaseObject*>(owner);
        outputResX = jobElement->OutputResolutionX();
        outputResY = jobElement->OutputResolutionY();
        outputSettings = _outputSettings(*job);
        pageColour = _pageColour(*job);
        if (pageColour.cmyk) {
            pageColour.profile = jobElement->OutputProfileFilename().Data(4);
            pageColour.intent = jobElement->OutputProfileIntent().Data(4);
            pageColour.blackPoint = jobElement->OutputProfileBPC();
        }
        hasJob = true;
        BuildOptions(*job, sourceId, outputResX, outputResY, pageColour, optionText);
        // Sources of one file with other pages or settings must stay apart in the cache.
        UpdateChecksum();
    }
    catch (...) {
    }
}

NRImagePDF* NRImagePDF::ForObject(NRipBaseObject& object)
{
    if (!hasJob)
        return this;
    // The working copy of the object, with its variables resolved, else the object as loaded.
    const auto attribute = [&object](const char* name, std::string& value) {
        NString text;
        if (!object.AttributeForKey(name, text, 1) && !object.AttributeForKey(name, text, 0))
            return false;
        value = text.Data(4);
        return true;
    };
    const NString options = _optionText(outputSettings, attribute, outputResX, outputResY,
                                        pageColour);
    const std::string key = options.Data(4);
    if (key == optionText.Data(4))
        return this;
    std::lock_guard<std::mutex> lock(variantsLock);
    std::unique_ptr<NRImagePDF>& variant = variants[key];
    if (!variant) {
        auto made = std::make_unique<NRImagePDF>();
        made->SetParent(parent);
        made->SetFileName(GetFileName());
        made->optionText = options;
        made->pageColour = pageColour;
        made->UpdateChecksum();
        variant = std::move(made);
    }
    return variant.get();
}

int NRImagePDF::Load(NRipBasePtrArray* scope)
{
    const int result = NRImage::Load(scope);
    if (result == 0) {
        _dropCoverage();
        return result;
    }
    if (loadFailure.compare(0, 15, "the page index ") != 0)
        return result;
    try {
        const std::string path = GetFileName().Data(4);
        if (const QorPdfFunctions* pdf = qor_pdf_library())
            loadFailure += _pagesText(*pdf, path);
    }
    catch (...) {
    }
    return result;
}

// The loader gives the drawn colours and then the page's coverage. A Multichannel page takes
// every band of an image as an ink, and a CMYK page of an ink set adds its further inks after
// the image's bands: there the coverage would print as one more ink, so the drawn CMYK keeps
// the four colours alone, as a CMYK picture has them.
void NRImagePDF::_dropCoverage()
{
    if (!(pageColour.multichannel || pageColour.cmyk) || !image ||
        image->Type() != VIPS_INTERPRETATION_CMYK ||
        image->Bands() != 5)
        return;
    const QorVImage colours = image->extract_bands(0, 4);
    _keepImage(colours);
}

// A PDF document gives its page count (its page box says it is one). PostScript counts the pages
// it converts into: a renderer of a page index below the first is refused with that count once
// its pixels are asked for, and the conversion is kept for the pages that are drawn after.
std::string NRImagePDF::_pagesText(const QorPdfFunctions& pdf, const std::string& path)
{
    static const char kPages[] = ": the document has ";
    double box[4];
    if (!pdf.getBoundingBox || !pdf.getPages || !pdf.createRenderer || !pdf.lastFailure)
        return std::string();
    if (pdf.getBoundingBox(path.c_str(), box, 0) == 1) {
        const int count = pdf.getPages(path.c_str());
        if (count < 1)
            return std::string();
        return kPages + (count == 1 ? std::string("1 page (index 0)")
                                    : std::to_string(count) + " pages (indexes 0 to " +
                                          std::to_string(count - 1) + ")");
    }
    qorPDF_RENDERER* renderer = pdf.createRenderer(path.c_str(), nullptr, -1);
    if (!renderer)
        return std::string();
    // Without settings a pixel has four channels of 8 bits.
    unsigned char pixel[4];
    std::string refusal;
    if (pdf.getRect(renderer, 0, 0, 1, 1, pixel) != 0)
        refusal = pdf.lastFailure();
    pdf.closeRenderer(&renderer);
    const size_t at = refusal.find(kPages);
    return at == std::string::npos ? std::string() : refusal.substr(at);
}

int NRImagePDF::Close()
{
    {
        std::lock_guard<std::mutex> lock(variantsLock);
        for (auto& variant : variants)
            variant.second->Close();
    }
    return NRImage::Close();
}
