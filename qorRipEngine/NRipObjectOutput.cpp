// NRipObjectOutput.cpp (qorRipEngine)
// The second half of the placed object's refactor: the job's automatic output transforms in
// their order, the placement matrix, the exchange with a repetition's locator and the schema.

#include "NRipObject.h"
#include "NRipObjectLengths.h"

#include "NColorConversion.h"
#include "NRipCacheTransform.h"
#include "NRipJob.h"
#include "NRipLocator.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"

#include "NUnitConvert.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The kinds that make their own image, found by class name along the ancestry, so that they
// count once their classes land.
const char* const kLayoutImageKinds[] = {"NRipColorlayoutExTransform", "NRipColorlayoutTransform",
                                         "NRipLayoutspecialTransform"};

bool isNamedKind(const NRipTransform* transform, const char* className)
{
    for (const NRuntimeClass* c = transform->GetRuntimeClass(); c;
         c = c->baseClassGetter ? c->baseClassGetter() : nullptr) {
        if (c->name == className)
            return true;
        if (c == NRipTransform::GetThisClass())
            break;
    }
    return false;
}

// Space codes of the output settings.
enum Space
{
    kMultichannel = 0,
    kGray = 1,
    kLab = 3,
    kCmyk = 4,
    kRgb = 6,
    kNcha5 = 14
};

const struct
{
    VipsInterpretation interpretation;
    int space;
} kImageSpaces[] = {
    {VIPS_INTERPRETATION_LAB, kLab},      {VIPS_INTERPRETATION_LABQ, kLab},
    {VIPS_INTERPRETATION_LABS, kLab},     {VIPS_INTERPRETATION_CMYK, kCmyk},
    {VIPS_INTERPRETATION_RGB, kRgb},      {VIPS_INTERPRETATION_sRGB, kRgb},
    {VIPS_INTERPRETATION_RGB16, kRgb},    {VIPS_INTERPRETATION_B_W, kGray},
    {VIPS_INTERPRETATION_GREY16, kGray},
};

// A multiband image takes the five- to eight-channel space its output profile names, else
// MULTICHANNEL; a profile that cannot be read is not reported.
int multibandSpace(const NString& profile)
{
    if (profile.Empty())
        return kMultichannel;
    qorCMMProfile handle = qorCMM_LoadProfileFromFile(profile.Data(4).c_str());
    if (!handle)
        return kMultichannel;
    int32_t code = -1;
    const bool known = qorCMM_GetProfileInformation(handle, 1, &code, sizeof code) == 0;
    qorCMM_CloseProfile(&handle);
    return known && code >= 5 && code <= 8 ? code + 9 : kMultichannel;
}

// The colour channels a conversion into the space gives; 0 for an unknown space.
int spaceChannels(int space)
{
    switch (space) {
    case kGray:
        return 1;
    case kLab:
    case kRgb:
        return 3;
    case kCmyk:
        return 4;
    default:
        return space >= kNcha5 && space <= kNcha5 + 3 ? space - kNcha5 + 5 : 0;
    }
}

int imageSpace(const QorVImage& image, NRipJob& job)
{
    const int type = image.Type();
    if (type == VIPS_INTERPRETATION_MULTIBAND)
        return multibandSpace(job.OutputProfileFilename());
    for (const auto& row : kImageSpaces)
        if (row.interpretation == type)
            return row.space;
    return -1;
}

// Adopting: the transform joins manager 1, refactored with the pass's flags and scope (its
// result is not looked at), at the end of the main list.
class Adopter
{
public:
    Adopter(NRipTransformManager& manager, unsigned long flags, NRipBasePtrArray* scope)
        : manager(manager), flags(flags), scope(scope)
    {
    }

    void operator()(NRipTransform* made)
    {
        std::unique_ptr<NRipTransform> transform(made);
        if (!transform)
            return;
        transform->SetParent(&manager);
        transform->Refactor(flags, scope);
        manager.AddTransform(transform.release(), -1);
    }

    void sort()
    {
        if (manager.Sort() != 0)
            throw QorRefactorFailedException("Sorting filters failed",
                                             QorRefactorFailedException::eCode);
    }

private:
    NRipTransformManager& manager;
    unsigned long flags;
    NRipBasePtrArray* scope;
};

// The transforms of the output map LUTs, adopted in list order when the job gives them.
void adoptMapLuts(NRipJob& job, Adopter& adopt)
{
    std::vector<NRipTransform*> list;
    const int result = job.CheckOutputMapLut(list);
    std::vector<std::unique_ptr<NRipTransform>> owned(list.begin(), list.end());
    if (result != 0)
        return;
    for (std::unique_ptr<NRipTransform>& transform : owned)
        adopt(transform.release());
}

// Colour engines, their map LUTs, the output profile, the ink order and an outside colour
// module after the ink order; then the sort. True when one of them converts the colours.
bool adoptOutputTransforms(NRipJob& job, Adopter& adopt)
{
    bool converts = false;
    if (NRipTransform* vantel = job.CheckVantel()) {
        adopt(vantel);
        adopt(job.CheckVantelBandDifference(nullptr));
        adoptMapLuts(job, adopt);
        converts = true;
    }
    if (NRipTransform* engine = job.CheckVantelCMM()) {
        adopt(engine);
        adopt(job.CheckVantelCMMBandDifference());
        adoptMapLuts(job, adopt);
        converts = true;
    }
    std::unique_ptr<NRipTransform> outsideModule(job.CheckOutputCMMEngine());
    if (!outsideModule) {
        if (NRipTransform* profile = job.CheckOutputProfile()) {
            adopt(profile);
            converts = true;
        }
    }
    else {
        converts = true;
    }
    adopt(job.CheckInkset());
    adopt(outsideModule.release());
    adopt.sort();
    return converts;
}

} // namespace

bool NRipObject::_holdsLayoutImageKind()
{
    if (!transformManager1)
        return false;
    for (NRipTransform* transform : *transformManager1->GetTransformationsPtr())
        for (const char* kind : kLayoutImageKinds)
            if (transform && isNamedKind(transform, kind))
                return true;
    return false;
}

// The object's image with no placement and no page zoom. Transforms that scale by the
// object's matrices (a scale to a size, for one) would otherwise fold the last placement and the
// view into the image the placement is measured on: a refactor at a zoom then keeps a placement
// made for that zoom, and each later refactor answers the one before, so the placement swings
// further at every zoom change until the image outgrows what libvips can address.
QorVImage NRipObject::_unplacedImage()
{
    const QorVTransform local = GetLocalMatrix();
    const QorVTransform global = GetGlobalMatrix();
    SetLocalMatrix(QorVTransform());
    SetGlobalMatrix(QorVTransform());
    QorVTransform identity;
    QorVImage image;
    try {
        image = CreateImage(&identity);
    }
    catch (...) {
        SetLocalMatrix(local);
        SetGlobalMatrix(global);
        throw;
    }
    SetLocalMatrix(local);
    SetGlobalMatrix(global);
    return image;
}

int NRipObject::_refactorOutput(unsigned long flags, NRipBasePtrArray* scope,
                                 NRipLocator* locator)
{
    if (auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass()))) {
        if (!transformManager1)
            throw -1;
        NRipTransformManager& manager = *transformManager1;
        Adopter adopt(manager, flags, scope);

        // A picture the object makes itself is clipped and not repeated.
        if (_holdsLayoutImageKind()) {
            SetAttributeForKey("scale", "clip", 1);
            SetAttributeForKey("repeat", "none", 1);
        }
        const bool outputConverts = adoptOutputTransforms(*job, adopt);

        // The placement, from the object's image through its whole chain.
        const QorVImage image = _unplacedImage();
        if (!image.isValid())
            throw QorRefactorFailedException("Image error", QorRefactorFailedException::eCode);
        const QorVTransform placement = ComputeMatrix(const_cast<QorVImage*>(&image));
        SetLocalMatrix(placement);
        SetOriginalLocalMatrix(placement);

        // Coded 8-bit Lab counts its colour bands, not its packed ones.
        int bands = image.Bands();
        // A multichannel image names its transparency band in its channel map.
        const int transparency = TransparencyBand(image);
        if ((image.Type() == VIPS_INTERPRETATION_LAB || image.Type() == VIPS_INTERPRETATION_LABQ) &&
            image.Coding() == VIPS_CODING_LABQ && image.BandFmt() == QorVImage::FMTUCHAR)
            bands = transparency < 0 ? 3 : 4;

        const int outputSpace = job->OutputSpace();
        if (outputSpace == -1)
            throw QorInvalidOutputSpaceException(QorInvalidOutputSpaceException::eCode);
        const int outputBits = job->OutputBPC();
        if (outputBits == -1)
            throw QorInvalidOutputBitsPerComponentException(
                QorInvalidOutputBitsPerComponentException::eCode);
        job->CheckInksFitSpace();
        if (image.Bbits() != outputBits)
            adopt(job->CheckBitsPerComponent());

        const int space = imageSpace(image, *job);

        if (std::unique_ptr<NRipTransform> repeat{job->CheckRapport(this)}) {
            const NRuntimeClass* cache = NRipCacheTransform::GetThisClass();
            if ((job->Flags() & kJobRapportCache) && !manager.Find(cache))
                adopt(dynamic_cast<NRipTransform*>(cache->CreateObject()));
            adopt(repeat.release());
            adopt.sort();
        }

        if (outputSpace != kMultichannel && outputSpace != space) {
            adopt(job->CheckOutputSpace(outputSpace));
            adopt.sort();
            // The conversion gives the channels of the output space, and keeps a transparency
            // band after them; inks an ink set adds beyond them are added below.
            const int converted = spaceChannels(outputSpace);
            bands = (converted > 0 ? converted : job->OutputChannels()) +
                    (transparency >= 0 ? 1 : 0);
        }
        else if (outputSpace == kMultichannel && space == kLab && !outputConverts) {
            // A multichannel page takes RGB, CMYK and grey samples as they are, but Lab samples
            // are signed or packed: nothing converts them to inks, so they reach the page as an
            // RGB picture of them does.
            adopt(job->CheckOutputSpace(kRgb));
            adopt.sort();
            bands = spaceChannels(kRgb) + (transparency >= 0 ? 1 : 0);
        }
        adopt(job->CheckBandDifference(this, bands, transparency));
    }

    // The repetition places the object and learns its size.
    if (locator) {
        NString left;
        NString top;
        AttributeForKey("left", left, 1);
        AttributeForKey("top", top, 1);
        const double movedLeft = NUnitConvert::unit2eps(left.Data(4), kUnitNone) + locator->x;
        const double movedTop = NUnitConvert::unit2eps(top.Data(4), kUnitNone) + locator->y;
        SetAttributeForKey("left", NRipObjectLengths::pointsText(movedLeft, false).c_str(), 1);
        SetAttributeForKey("top", NRipObjectLengths::pointsText(movedTop, false).c_str(), 1);
        NString width;
        NString height;
        AttributeForKey("width", width, 1);
        AttributeForKey("height", height, 1);
        locator->width = NUnitConvert::unit2eps(width.Data(4), kUnitNone);
        locator->height = NUnitConvert::unit2eps(height.Data(4), kUnitNone);
    }
    return Validate(1);
}
