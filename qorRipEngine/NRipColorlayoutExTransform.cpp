// NRipColorlayoutExTransform.cpp (qorRipEngine)

#include "NRipColorlayoutExTransform.h"

#include "NRColorations.h"
#include "NRImage.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorLayerServices.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <glib-object.h>
#include <vips/vips.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

// Draws a layout sheet in two phases. Refactor reads the attributes of the working copy into a
// TRequest, resolves the ids against the transform manager's sources, and has the layer's layout
// filter take its layout, coloration and properties and report type, size and profile. Link then
// asks that filter for an image and applies the owner's global matrix. The phases meet in
// `prepared`, the output fields and the shared sheet, which linked images hold too, so a new
// refactor or the end of the transform does not pull the filter from under them.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipColorlayoutExTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipColorlayoutExTransformException,
                                  "ColorLayout transformation error")

namespace
{

// Formats into a fixed buffer, so vsnprintf cuts a message longer than 1023 characters instead of
// overrunning it. The va_list is closed before the throw, because nothing after the throw runs.
[[noreturn]] void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw NRipColorlayoutExTransformException(text, NRipColorlayoutExTransformException::eCode);
}

const QorLayoutFilterCalls& layer()
{
    return qor_layer_services().layoutFilters;
}

// Every layout call the refactor and the sheet's end make.
bool layerPresent()
{
    // The calls are function pointers that the layer may leave null. _prepareFilter tests them
    // together before it uses the first, so a layer with gaps gives -1 and no half-built sheet.
    const QorLayoutFilterCalls& c = layer();
    return c.initColorLayout && c.getColorLayout && c.loadLYTColorLayout && c.endColorLayout &&
        c.initColorLayoutFilter && c.setLayoutColorLayoutFilter &&
        c.setColorationColorLayoutFilter && c.setPropertiesDOCColorLayoutFilter &&
        c.setPropertiesSYSColorLayoutFilter && c.doParametersColorLayoutFilter &&
        c.doFinishColorLayoutFilter && c.endColorLayoutFilter;
}

} // namespace

// The layout holder and the filter, ended when the transform and the last image drawn from
// them let go; the older layer's colorations they draw from live as long.
struct NRipColorlayoutExTransform::TSheet
{
    // A member, so it is destroyed after the destructor's body has run: the filter and the layout
    // are ended while the colorations they draw from still exist.
    std::shared_ptr<void> colorations;
    void* layout = nullptr;
    void* filter = nullptr;

    ~TSheet()
    {
        // Needs no check of the pointers: a sheet is made only after layerPresent() has answered
        // true.
        const QorLayoutFilterCalls& c = layer();
        // The filter goes first, since it was given the layout and may still refer to it; within
        // the filter, finish comes before end. Either pointer may be null when the preparation
        // stopped halfway.
        if (filter) {
            c.doFinishColorLayoutFilter(filter);
            c.endColorLayoutFilter(filter);
        }
        if (layout)
            c.endColorLayout(layout);
    }
};

// What the refactor reads and resolves before it prepares the filter.
struct NRipColorlayoutExTransform::TRequest
{
    // The initial values stand for missing attributes: an absent factor means 1.0, an absent
    // header means drawn, an absent body direction means horizontal.
    NString coloID;
    NString lytID;
    NString sysID;
    NString idatID;
    int specialColor = 0;
    int index = 0;
    double resolution = 0.0;
    double factor = 1.0;
    int header = 1;
    int bodyHorizontal = 1;
    int bodyCompact = 0;
    int bodyHideBack = 0;
    NRipTransformManager* manager = nullptr;
    NRColorations* source = nullptr;
    NPath idatPath;
    NPath layoutPath;
    NPath sysPath;
    NPath designFile;
    QorVImage* design = nullptr;
};

// The two numeric entries carry their inclusive-looking pairs as limits, 0 and 999999 for the
// coloration and 0 and 999 for the index. The constructors pass the array without a length, so
// keep the empty last entry.
NRipValidationManager NRipColorlayoutExTransform::validations[] = {
    {"Colorlayout", "coloID", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Colorlayout", "index", kValidatorRequired | kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Colorlayout", "enable", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipColorlayoutExTransform::NRipColorlayoutExTransform()
    : NRipTransform("Colorlayout", nullptr, validations)
{
}

NRipColorlayoutExTransform::NRipColorlayoutExTransform(const std::string& elementName,
                                                       NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipColorlayoutExTransform::~NRipColorlayoutExTransform()
{
    // The base knows nothing of the sheet and the profile; the profile is a raw handle that has to
    // be closed here.
    _dispose();
}

// Sheet and profile stay behind on purpose: the profile has one owner, and a handle copied to a
// second transform would be closed twice. Assigning to itself does nothing.
NRipColorlayoutExTransform& NRipColorlayoutExTransform::operator=(
    NRipColorlayoutExTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRipColorlayoutExTransform::_dispose()
{
    // Drops this transform's reference only. The two raw pointers point into the sheet, so they
    // are cleared with it and cannot outlive it here.
    sheet.reset();
    colorLayout = nullptr;
    layoutFilter = nullptr;
    // The handle is nulled after closing, so a second call, or a later _prepareFilter, finds
    // nothing to close.
    if (profile)
        qorCMM_CloseProfile(&profile);
    profile = nullptr;
}

int NRipColorlayoutExTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // A working copy already exists, so the sources are not resolved and the filter is not built
    // again. Whether a link may draw is told by `prepared`, not by this 0.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipColorlayoutExTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    // Cleared before anything can fail, so each early return or exception leaves the transform
    // unable to draw, even if an earlier refactor had left a sheet.
    prepared = false;
    try {
        // Has to come before _readRequest, which reads the attributes this pass works on.
        NRipTransformKind::VariablePass(*this, scope);
        TRequest r;
        _readRequest(r);
        r.manager = _manager();
        if (!r.manager)
            return -1;
        NRipBaseObject* owner = r.manager->GetParent();
        // A job above the owner sets the resolution and replaces the value read from the
        // "resolution" attribute; without a job the attribute's value stays.
        if (owner) {
            auto* job = static_cast<NRipJob*>(owner->ParentKindOf(NRipJob::GetThisClass()));
            if (job)
                r.resolution = job->OutputResolutionX();
        }
        _resolvePaths(r);
        // Guards the static_cast in _resolveDesign, which takes the manager's parent as an
        // NRipObject without a test of its own.
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            return -1;
        _resolveDesign(r);
        const int result = _prepareFilter(r);
        prepared = result == 0;
        return result;
    }
    catch (const NException& e) {
        // An NException is reported to the error handler. The plain `throw -1` used for sources of
        // the wrong kind lands in the catch-all below and gives the same -1 without a report.
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipColorlayoutExTransform::_readRequest(TRequest& r)
{
    // Coloration and layout are required and stop the refactor. The answers for sysID and idatID
    // are ignored on purpose: an empty string marks them as not given, and _resolvePaths tests for
    // that.
    if (!AttributeForKey("coloID", r.coloID, 1))
        fail("Coloration ID not valid");
    if (r.coloID.Empty())
        fail("Empty coloration ID");
    if (!AttributeForKey("lytID", r.lytID, 1))
        fail("Layout ID not valid");
    AttributeForKey("sysID", r.sysID, 1);
    AttributeForKey("idatID", r.idatID, 1);
    // One string serves all the optional attributes. It is looked at only after a successful read,
    // so a missing key cannot pick up the previous key's value.
    NString word;
    if (AttributeForKey("specialcolor", word, 1))
        r.specialColor = word.IntValue();
    if (AttributeForKey("index", word, 1))
        r.index = word.IntValue();
    if (AttributeForKey("resolution", word, 1))
        r.resolution = word.DoubleValue();
    // The attribute is a percentage: "150" becomes 1.5, "50" becomes 0.5.
    if (AttributeForKey("factor", word, 1))
        r.factor = word.DoubleValue() / 100.0;
    // Switches that are on by default need a word for false, and those off by default need a word
    // for true, so an unrecognised word leaves the default in both cases.
    if (AttributeForKey("header", word, 1) && NRipTransformKind::IsFalse(word))
        r.header = 0;
    // "V" or "v" turns the body vertical; other words keep it horizontal.
    if (AttributeForKey("bodyDir", word, 1) && strcasecmp(word.Data(4).c_str(), "V") == 0)
        r.bodyHorizontal = 0;
    if (AttributeForKey("bodyCompact", word, 1) && NRipTransformKind::IsTrue(word))
        r.bodyCompact = 1;
    if (AttributeForKey("bodyHideBack", word, 1) && NRipTransformKind::IsTrue(word))
        r.bodyHideBack = 1;
}

void NRipColorlayoutExTransform::_resolvePaths(TRequest& r)
{
    NRObject* found = r.manager->GetSourceObjectByID(r.coloID);
    if (!found)
        fail("Invalid ID %s", r.coloID.Data(4).c_str());
    // The kind is tested before the static_cast below, which would otherwise treat a foreign
    // source as colorations. The same pattern guards the other casts of found sources.
    if (!found->IsKindOf(NRColorations::GetThisClass()))
        throw -1;
    r.source = static_cast<NRColorations*>(found);
    // Without an idatID the path stays empty and goes on to the colorations source in that form.
    if (!r.idatID.Empty()) {
        NRObject* data = r.manager->GetSourceObjectByID(r.idatID);
        if (!data)
            fail("Invalid ID %s", r.idatID.Data(4).c_str());
        if (!data->IsKindOf(NRUrl::GetThisClass()))
            throw -1;
        r.idatPath = static_cast<NRUrl*>(data)->GetFileName();
    }
    if (!r.manager->GetSourceURLbyID(r.lytID, r.layoutPath))
        fail("Invalid ID %s", r.lytID.Data(4).c_str());
    // An empty sysID is accepted, but one that is given and cannot be found is an error.
    if (!r.sysID.Empty() && !r.manager->GetSourceURLbyID(r.sysID, r.sysPath))
        fail("Invalid ID %s", r.sysID.Data(4).c_str());
}

// The object's own source: the design document whose properties fill the sheet's fields.
void NRipColorlayoutExTransform::_resolveDesign(TRequest& r)
{
    auto* object = static_cast<NRipObject*>(r.manager->GetParent());
    const NString id = object->GetSourceId();
    NRObject* found = r.manager->GetSourceObjectByID(id);
    if (!found)
        fail("Invalid ID %s", id.Data(4).c_str());
    if (!found->IsKindOf(NRImage::GetThisClass()))
        throw -1;
    auto* image = static_cast<NRImage*>(found);
    r.designFile = image->GetFileName();
    if (r.designFile.Empty())
        fail("Empty file name");
    // The image may be null, and _prepareFilter then hands the filter a null picture; the file
    // name above is required either way.
    r.design = image->GetImage(nullptr);
}

int NRipColorlayoutExTransform::_prepareFilter(TRequest& r)
{
    // Both values are rounded to single precision before the filter sees them: a factor of 10
    // percent, 0.1, arrives as about 0.1000000015. The `resolution` member set further down keeps
    // the unrounded value.
    double factor = double(float(r.factor));
    double sheetResolution = double(float(r.resolution));
    short type = -1;
    void* profileData = nullptr;
    unsigned long profileSize = 0;
    if (profile)
        qorCMM_CloseProfile(&profile);
    profile = nullptr;

    // Loading comes before GetColoration, and both must be given the same path, since the path
    // says which data the index refers to.
    if (r.source->LoadColorsampler(r.idatPath) != 0)
        fail("Can't load colorations sourceID %s", r.coloID.Data(4).c_str());
    void* coloration = r.source->GetColoration(r.idatPath, r.index);
    if (!coloration || !layerPresent())
        return -1;

    // A refactor again makes a new sheet; images drawn from the earlier one keep it.
    const QorLayoutFilterCalls& c = layer();
    // Made before the layer's objects, so whatever has been created is ended by the sheet's
    // destructor if a later step returns or throws.
    sheet = std::make_shared<TSheet>();
    sheet->colorations = r.source->ColorsamplerHolder(r.idatPath);
    sheet->layout = colorLayout = c.initColorLayout();
    void* layout = c.getColorLayout(colorLayout);
    std::string layoutPath = r.layoutPath.DataBOM(4);
    c.loadLYTColorLayout(colorLayout, &layoutPath[0]);
    sheet->filter = layoutFilter = c.initColorLayoutFilter();
    if (!layoutFilter)
        return -1;

    // Local copies, because the calls take writable character pointers. For an empty string, &s[0]
    // points at its terminator, so the call gets an empty text and not a null.
    std::string designFile = r.designFile.Data(4);
    std::string sysPath = r.sysPath.Data(4);
    int items = 0;
    int width = 0;
    int height = 0;
    int header = r.header;
    int body = r.bodyHorizontal;
    int compact = r.bodyCompact;
    int hideBack = r.bodyHideBack;
    // The steps form a chain: the first nonzero result skips the rest and becomes the refactor's
    // result. Parameters come last, when layout, coloration and properties are in place.
    int result = c.setLayoutColorLayoutFilter(layoutFilter, layout);
    if (result == 0)
        result = c.setColorationColorLayoutFilter(layoutFilter, coloration);
    if (result == 0)
        result = c.setPropertiesDOCColorLayoutFilter(
            layoutFilter, r.design ? r.design->image() : nullptr, &designFile[0]);
    if (result == 0)
        result = c.setPropertiesSYSColorLayoutFilter(layoutFilter, &sysPath[0]);
    if (result == 0)
        result = c.doParametersColorLayoutFilter(layoutFilter, r.specialColor, 0, &factor,
                                                 &sheetResolution, &header, &body, &compact,
                                                 &hideBack, &type, &width, &height, &items,
                                                 &profileData, &profileSize);
    // The buffer may have been filled before the failure, so it is freed on this path as well;
    // free accepts null.
    if (result != 0) {
        std::free(profileData);
        return result;
    }
    if (profileData) {
        profile = qorCMM_LoadProfileFromBuffer(profileData, long(profileSize));
        std::free(profileData);
    }
    outputType = type;
    outputWidth = width;
    outputHeight = height;
    resolution = r.resolution;
    // `type` started at -1, so a filter that reports success without setting a type is caught
    // here. The size checks work the same way for width and height left at 0.
    if (outputType == -1)
        fail("Invalid layout output type");
    if (outputWidth < 1)
        fail("Invalid layout output width");
    if (outputHeight < 1)
        fail("Invalid layout output height");
    return 0;
}

// The result is assigned inside the guarded step, so leaving that step early leaves an empty
// image, which Link reports as 1.
QorVImage NRipColorlayoutExTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        NRipTransformManager* manager = _manager();
        NRipBaseObject* owner = manager ? manager->GetParent() : nullptr;
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        const QorVTransform global = static_cast<NRipObject*>(owner)->GetGlobalMatrix();
        int64_t size = 0;
        void* data = nullptr;
        // Size and data of the profile are fetched in two queries, and both must succeed. Without
        // a profile they stay 0 and null and the sheet is drawn without one.
        if (profile && (qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) != 0 ||
                        qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) != 0))
            throw -1;
        if (!prepared || !sheet || !layoutFilter)
            return;
        QorVImage out = in.qorColorLayout(layoutFilter, data, int(size), outputType, outputWidth,
                                          outputHeight, resolution, nullptr, nullptr);
        // The filter draws while the image lives, whatever becomes of this transform.
        g_object_set_data_full(G_OBJECT(out.image()), "qor-colorlayout-sheet",
                               new std::shared_ptr<TSheet>(sheet), [](gpointer data) {
                                   delete static_cast<std::shared_ptr<TSheet>*>(data);
                               });
        result = out;
        // An identity matrix is skipped, which saves a resampling that would change nothing.
        if (!global.qorIsIdentity())
            result = result.qorAffine(global, 0);
        // Tested on the final image, after any affine step: uncoded 8-bit Lab is converted to
        // LabS, and other types and formats pass through as they are.
        if (result.Type() == VIPS_INTERPRETATION_LAB && result.Coding() == VIPS_CODING_NONE &&
            int(result.BandFmt()) == VIPS_FORMAT_UCHAR)
            result = result.qorLabPS2LabS();
    });
    _postLink(result);
    return result;
}

int NRipColorlayoutExTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
