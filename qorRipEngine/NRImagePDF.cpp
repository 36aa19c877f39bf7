// NRImagePDF.cpp (qorRipEngine)

#include "NRImagePDF.h"

#include "NRipBaseObject.h"
#include "NRipJob.h"

#include "NDataContainerArray.h"
#include "NXML.h"
#include "QorVips.h"

#include <algorithm>
#include <memory>
#include <strings.h>

QOR_IMPLEMENT_CREATABLE_CLASS(NRImagePDF, NRImage)

namespace
{

const char* const kTrueWords[] = {"yes", "true", "on", "enabled", "1", "Y"};

// Settings of the job's output that are copied into the document, in this order.
const char* const kOutputSettings[] = {"Vector", "Image", "Text", "EtcPath", "MaxBandMemory"};

// An absent attribute reads as empty, which is no true word.
bool _isTrue(NDataContainer& object, const char* attribute)
{
    std::string value;
    object.GetMainAttributeByName(attribute, value);
    for (const char* word : kTrueWords)
        if (strcasecmp(value.c_str(), word) == 0)
            return true;
    return false;
}

double _number(NDataContainer& object, const char* attribute)
{
    NString value;
    object.GetMainAttributeByName(attribute, value);
    return value.DoubleValue();
}

// The settings document of one object as text, with the zero byte the loader expects.
std::string _settingsDocument(NDataContainer& job, NDataContainer& object, double dpi)
{
    NXML document;
    if (document.Create("RenderPdfSettings") != 0)
        throw std::runtime_error("settings document");
    auto set = [&](const char* name, const std::string& value) {
        document.SetValueForKey(std::string("RenderPdfSettings.") + name, value);
    };
    set("dpi", NString::StringWithDoubleFP(dpi));
    set("Colorspace", "RGB");
    set("BitsPerComponent", "8");
    set("Antialiasing", _isTrue(object, "antialiasing") ? "true" : "false");
    set("Overprint", _isTrue(object, "overprint") ? "true" : "false");
    if (const double convergence = _number(object, "shaderconvergence"))
        set("ShaderConvergence", NString::StringWithDoubleFP(convergence));
    if (const double ppi = _number(object, "shaderppi"))
        set("ShaderPPI", NString::StringWithDoubleFP(ppi));
    set("MaxBandMemory", "2");

    NDataContainerArray copies;
    for (const char* name : kOutputSettings) {
        auto copy = std::make_unique<NXML>();
        if (job.GetObjectForKey(std::string("Job.Output.RenderPdfSettings.") + name, *copy, -1) &&
            strcasecmp(copy->GetMainKey().c_str(), name) == 0)
            copies.push_back(copy.release());
    }
    if (!copies.empty())
        document.InsertObjectsIntoKey("RenderPdfSettings", copies);
    return document.GetAsString(0) + std::string(1, '\0');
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
    NDataContainerArray layout;
    if (!job.GetObjectsForKey("Job.Layout", layout))
        return false;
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
            std::string index;
            if (!object->GetMainAttributeByName("index", index))
                index = "0";
            double dpi = _number(*object, "resolution");
            if (dpi == 0)
                dpi = std::min(outputResX, outputResY);
            std::string encoded;
            QorVips::Encode64(_settingsDocument(job, *object, dpi), encoded);
            options = NString(index + "," + encoded);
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
        BuildOptions(*job, sourceId, jobElement->OutputResolutionX(),
                     jobElement->OutputResolutionY(), optionText);
        // Sources of one file with other pages or settings must stay apart in the cache.
        UpdateChecksum();
    }
    catch (...) {
    }
}
