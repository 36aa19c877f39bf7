// NRipTransformManager.cpp (qorRipEngine)

#include "NRipTransformManager.h"

#include "NColorConversion.h"
#include "NDuvEVEAssignTransform.h"
#include "NDuvEVEConvertTransform.h"
#include "NDuvEVETransform.h"
#include "NRImage.h"
#include "NRImageTIFF.h"
#include "NRipBandAdditionTransform.h"
#include "NRipBandCountTransform.h"
#include "NRipBandOrderTransform.h"
#include "NRipBitsPerComponentTransform.h"
#include "NRipBlurTransform.h"
#include "NRipCacheTransform.h"
#include "NRipCodeTransform.h"
#include "NRipColorationExTransform.h"
#include "NRipColorlayoutExTransform.h"
#include "NRipColorsamplerExTransform.h"
#include "NRipColorspecialExTransform.h"
#include "NRipCropTransform.h"
#include "NRipFlipTransform.h"
#include "NRipGammaTransform.h"
#include "NRipGradientTransform.h"
#include "NRipHSLTransform.h"
#include "NRipHalftoneTransform.h"
#include "NRipInkLimitTransform.h"
#include "NRipInvertTransform.h"
#include "NRipLayoutspecialTransform.h"
#include "NRipMapLutTransform.h"
#include "NRipObject.h"
#include "NRipPosterizeTransform.h"
#include "NRipProfileTransform.h"
#include "NRipQorRapportTransform.h"
#include "NRipReplaceColorTransform.h"
#include "NRipRotateTransform.h"
#include "NRipRuleTransform.h"
#include "NRipScaleTransform.h"
#include "NRipSharpenTransform.h"
#include "NRipTextTransform.h"
#include "NRipTexturizeTransform.h"
#include "NRipTransform.h"
#include "NRipVantelCMMTransform.h"
#include "NRipVantelTransform.h"
#include "NRipVirtualVisionTransform.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NRipJob.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "QorAffineArea.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"
#include "VError.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <strings.h>

QOR_IMPLEMENT_RUNTIME_CLASS(NRipTransformManager, NBaseObject)

namespace
{

using ClassGetter = const NRuntimeClass* (*)();
using Maker = NRipTransform* (*)(const char* name, NRipBaseObject* owner);

// A transform made with `owner` as parent, so that its empty document shares the owner's name
// pool (a pool is costly to make); the manager becomes its parent once it is made.
template <class T>
NRipTransform* makeIn(const char* name, NRipBaseObject* owner)
{
    return new T(name, owner);
}

// The element names of the transform kinds. A kind whose class is not part of this build has
// no getter: loading its element fails with a report naming it.
struct Kind
{
    const char* name;
    ClassGetter cls;
    Maker make;
};

const Kind kDefaultFilters[NRipTransformManager::kTableSize] = {
    {"Flip", &NRipFlipTransform::GetThisClass, &makeIn<NRipFlipTransform>},
    {"Rotate", &NRipRotateTransform::GetThisClass, &makeIn<NRipRotateTransform>},
    {"Rapport", &NRipQorRapportTransform::GetThisClass, &makeIn<NRipQorRapportTransform>},
    {"Scale", &NRipScaleTransform::GetThisClass, &makeIn<NRipScaleTransform>},
    {"Halftone", &NRipHalftoneTransform::GetThisClass, &makeIn<NRipHalftoneTransform>},
    {"Coloration", &NRipColorationExTransform::GetThisClass,
     &makeIn<NRipColorationExTransform>},
    {"Colorsampler", &NRipColorsamplerExTransform::GetThisClass,
     &makeIn<NRipColorsamplerExTransform>},
    {"Colorspecial", &NRipColorspecialExTransform::GetThisClass,
     &makeIn<NRipColorspecialExTransform>},
    {"Colorlayout", &NRipColorlayoutExTransform::GetThisClass,
     &makeIn<NRipColorlayoutExTransform>},
    {"Profile", &NRipProfileTransform::GetThisClass, &makeIn<NRipProfileTransform>},
    {"Vantel", &NRipVantelTransform::GetThisClass, &makeIn<NRipVantelTransform>},
    {"BitsPerComponent", &NRipBitsPerComponentTransform::GetThisClass,
     &makeIn<NRipBitsPerComponentTransform>},
    {"BandAddition", &NRipBandAdditionTransform::GetThisClass,
     &makeIn<NRipBandAdditionTransform>},
    {"BandOrder", &NRipBandOrderTransform::GetThisClass, &makeIn<NRipBandOrderTransform>},
    {"Layoutspecial", &NRipLayoutspecialTransform::GetThisClass,
     &makeIn<NRipLayoutspecialTransform>},
    {"ConvertProfiles", &NDuvEVEConvertTransform::GetThisClass, &makeIn<NDuvEVEConvertTransform>},
    {"ConvertProfile", &NDuvEVEConvertTransform::GetThisClass, &makeIn<NDuvEVEConvertTransform>},
    {"AssignProfile", &NDuvEVEAssignTransform::GetThisClass, &makeIn<NDuvEVEAssignTransform>},
    {"MapLut", &NRipMapLutTransform::GetThisClass, &makeIn<NRipMapLutTransform>},
    {"Gamma", &NRipGammaTransform::GetThisClass, &makeIn<NRipGammaTransform>},
    {"VantelCMM", &NRipVantelCMMTransform::GetThisClass, &makeIn<NRipVantelCMMTransform>},
    {"Sharpen", &NRipSharpenTransform::GetThisClass, &makeIn<NRipSharpenTransform>},
    {"Texturize", &NRipTexturizeTransform::GetThisClass, &makeIn<NRipTexturizeTransform>},
    {"Blur", &NRipBlurTransform::GetThisClass, &makeIn<NRipBlurTransform>},
    {"VirtualVision", &NRipVirtualVisionTransform::GetThisClass,
     &makeIn<NRipVirtualVisionTransform>},
    {"Text", &NRipTextTransform::GetThisClass, &makeIn<NRipTextTransform>},
    {"Invert", &NRipInvertTransform::GetThisClass, &makeIn<NRipInvertTransform>},
    {"Gradient", &NRipGradientTransform::GetThisClass, &makeIn<NRipGradientTransform>},
    {"Rule", &NRipRuleTransform::GetThisClass, &makeIn<NRipRuleTransform>},
    {"DuvEVE", &NDuvEVETransform::GetThisClass, &makeIn<NDuvEVETransform>},
    {"Crop", &NRipCropTransform::GetThisClass, &makeIn<NRipCropTransform>},
    {"HueSaturation", &NRipHSLTransform::GetThisClass, &makeIn<NRipHSLTransform>},
    {"ReplaceColor", &NRipReplaceColorTransform::GetThisClass,
     &makeIn<NRipReplaceColorTransform>},
    {"Posterize", &NRipPosterizeTransform::GetThisClass, &makeIn<NRipPosterizeTransform>},
    {"Cache", &NRipCacheTransform::GetThisClass, &makeIn<NRipCacheTransform>},
    {"code", &NRipCodeTransform::GetThisClass, &makeIn<NRipCodeTransform>},
    {"InkLimit", &NRipInkLimitTransform::GetThisClass, &makeIn<NRipInkLimitTransform>},
    {"BandCount", &NRipBandCountTransform::GetThisClass, &makeIn<NRipBandCountTransform>},
    {"", nullptr, nullptr},
};

// Test stand-ins for the classes of the slots; null keeps the built-in class.
std::atomic<const NRuntimeClass*> kindStandIns[NRipTransformManager::kTableSize] = {};

// ---- Ordering rules -------------------------------------------------------------------------

enum Role
{
    kNone,
    kColorSpecial,
    kLayoutSpecial,
    kVantel,
    kVantelCMM,
    kProfile,
    kProfileConversion,
    kOutputEngine,
    kBitsPerComponent,
    kBandOrder,
    kBandAddition,
    kBandCount,
    kRepeat
};

// Roles are found by class name along the class's ancestry, so that the rules hold for kinds
// that land after this unit.
const struct
{
    const char* className;
    Role role;
} kRoles[] = {
    {"NRipColorspecialExTransform", kColorSpecial},
    {"NRipLayoutspecialTransform", kLayoutSpecial},
    {"NRipVantelTransform", kVantel},
    {"NRipVantelCMMTransform", kVantelCMM},
    {"NRipProfileTransform", kProfile},
    {"NDuvEVEConvertTransform", kProfileConversion},
    {"NDuvEVETransform", kOutputEngine},
    {"NRipBitsPerComponentTransform", kBitsPerComponent},
    {"NRipBandOrderTransform", kBandOrder},
    {"NRipBandAdditionTransform", kBandAddition},
    {"NRipBandCountTransform", kBandCount},
    {"NRipQorRapportTransform", kRepeat},
};

Role roleOf(const NRipTransform* t)
{
    for (const NRuntimeClass* c = t->GetRuntimeClass(); c;
         c = c->baseClassGetter ? c->baseClassGetter() : nullptr) {
        for (const auto& r : kRoles)
            if (c->name == r.className)
                return r.role;
        if (c == NRipTransform::GetThisClass())
            break;
    }
    return kNone;
}

bool isSeparation(Role r)
{
    return r == kVantel || r == kVantelCMM;
}

bool isSpecial(Role r)
{
    return r == kColorSpecial || r == kLayoutSpecial;
}

struct Entry
{
    NRipTransform* transform;
    Role role;
};
using Sequence = std::vector<Entry>;

template <class Test>
int frontMostBefore(const Sequence& s, size_t i, Test test)
{
    for (size_t k = 0; k < i; ++k)
        if (test(s[k].role))
            return int(k);
    return -1;
}

template <class Test>
int nearestAfter(const Sequence& s, size_t i, Test test)
{
    for (size_t k = i + 1; k < s.size(); ++k)
        if (test(s[k].role))
            return int(k);
    return -1;
}

void moveBefore(Sequence& s, size_t from, size_t to)
{
    const Entry e = s[from];
    s.erase(s.begin() + from);
    s.insert(s.begin() + (from < to ? to - 1 : to), e);
}

// Applies the rule of the transform at i; true when it moved a transform.
bool applyRule(Sequence& s, size_t i)
{
    const Role x = s[i].role;
    int k = -1;
    switch (x) {
    case kColorSpecial:
    case kLayoutSpecial:
        k = nearestAfter(s, i, isSeparation);
        if (k < 0)
            return false;
        moveBefore(s, size_t(k), i);
        return true;
    case kVantel:
    case kVantelCMM:
        k = frontMostBefore(s, i, [](Role r) { return isSpecial(r) || r == kRepeat; });
        break;
    case kProfile:
    case kProfileConversion:
        k = frontMostBefore(s, i, [](Role r) {
            return isSeparation(r) || r == kBitsPerComponent || r == kRepeat;
        });
        break;
    case kBandOrder:
        k = frontMostBefore(s, i, isSpecial);
        break;
    case kBandAddition:
    case kBandCount:
        k = frontMostBefore(s, s.size(), isSeparation);
        if (k < 0 || size_t(k) + 1 >= i)
            return false;
        moveBefore(s, i, size_t(k) + 1);
        return true;
    case kOutputEngine:
        k = frontMostBefore(s, i, [](Role r) { return r == kRepeat; });
        break;
    case kRepeat:
        k = nearestAfter(s, i, [](Role r) {
            return r == kOutputEngine || r == kProfileConversion || r == kProfile ||
                   isSeparation(r) || r == kBitsPerComponent;
        });
        if (k < 0)
            return false;
        moveBefore(s, size_t(k), i);
        return true;
    default:
        return false;
    }
    if (k < 0)
        return false;
    moveBefore(s, i, size_t(k));
    return true;
}

const int kSortStepLimit = 10000;

void reportVips(const vips::VError& e, bool withText)
{
    NErrorHandler::handle(withText ? QorVipsException(e.what(), QorVipsException::eCode)
                                   : QorVipsException(QorVipsException::eCode));
}

// A rounded pixel count, as the unit converter gives it.
// Held far beyond any image, so that sums of two positions or sizes stay in range.
int pixels(double points, double dpi)
{
    const double limit = 1e9;
    const double v = NUnitConvert::unit2unit(points, dpi, kUnitPoint, kUnitPixel);
    return int(std::lround(v > limit ? limit : (v >= -limit ? v : -limit)));
}

// The object's inside box of an image in the image's pixels, cut to the image; the whole image
// when the box gives no size.
VipsRect insideWindow(const QorVImage& image, NRipObject& object)
{
    const double dpiX = image.Xres() * 25.4;
    const double dpiY = image.Yres() * 25.4;
    const int left = pixels(object.GetInsideLeft(), dpiX);
    const int top = pixels(object.GetInsideTop(), dpiY);
    int width = pixels(object.GetInsideWidth(), dpiX);
    int height = pixels(object.GetInsideHeight(), dpiY);
    if (width == 0)
        width = image.Xsize();
    if (height == 0)
        height = image.Ysize();
    const int rotation = object.GetRotation();
    if (object.GetFullRapport() && (rotation == 90 || rotation == 270))
        std::swap(width, height);
    if (left + width > image.Xsize())
        width = image.Xsize() - left;
    if (top + height > image.Ysize())
        height = image.Ysize() - top;
    return VipsRect{left, top, width, height};
}

// The quarter turn (90, 180 or 270) the image layer makes exactly when it places `window` of
// a source through `local`, else 0.
int exactTurn(const QorVTransform& local, const VipsRect& window)
{
    double angle = 0;
    local.qorIsRotated(&angle);
    const int turn = int(360 - std::round(angle * 57.29577951308));
    if (turn != 90 && turn != 180 && turn != 270)
        return 0;
    // The image layer turns exactly where the placed area maps back to the source's corner.
    const VipsRect placed = qor_affine_forward_rect(local, window);
    const VipsRect need = qor_affine_invert_rect(
        local, VipsRect{placed.left, placed.top, std::max(placed.width, 1),
                        std::max(placed.height, 1)});
    return need.left == 0 && need.top == 0 ? turn : 0;
}

// A new transform of class `cls`; made in `owner`'s name pool when its kind has a maker.
std::unique_ptr<NBaseObject> newTransform(const NRuntimeClass* cls, NRipBaseObject* owner)
{
    if (owner) {
        for (const Kind& kind : kDefaultFilters)
            if (kind.make && kind.cls && kind.cls() == cls)
                return std::unique_ptr<NBaseObject>(kind.make(kind.name, owner));
    }
    return std::unique_ptr<NBaseObject>(cls->CreateObject());
}

} // namespace

NRipTransformManager::NRipTransformManager() = default;

NRipTransformManager::~NRipTransformManager()
{
    _clear(pre);
    _clear(main);
    _clear(post);
}

void NRipTransformManager::_clear(List& list)
{
    for (NRipTransform* t : list)
        delete t;
    list.clear();
}

// ---- Name table -----------------------------------------------------------------------------

int NRipTransformManager::KindIndex(const std::string& elementName)
{
    if (elementName.empty())
        return -1;
    for (int i = 0; i < kTableSize; ++i)
        if (strcasecmp(elementName.c_str(), kDefaultFilters[i].name) == 0)
            return i;
    return -1;
}

const char* NRipTransformManager::KindName(int index)
{
    return index >= 0 && index < kTableSize ? kDefaultFilters[index].name : nullptr;
}

const NRuntimeClass* NRipTransformManager::KindClass(int index)
{
    if (index < 0 || index >= kTableSize)
        return nullptr;
    if (const NRuntimeClass* standIn = kindStandIns[index].load())
        return standIn;
    if (!kDefaultFilters[index].cls)
        return nullptr;
    return kDefaultFilters[index].cls();
}

const NRuntimeClass* NRipTransformManager::SetKindClassForTesting(int index,
                                                                  const NRuntimeClass* cls)
{
    if (index < 0 || index >= kTableSize - 1)
        return nullptr;
    return kindStandIns[index].exchange(cls);
}

// ---- Copy -----------------------------------------------------------------------------------

NRipTransformManager& NRipTransformManager::operator=(NRipTransformManager& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRipTransformManager::Clone(NRipTransformManager& source)
{
    const std::pair<List*, List*> lists[] = {
        {&source.main, &main}, {&source.pre, &pre}, {&source.post, &post}};
    for (const auto& l : lists) {
        for (NRipTransform* t : *l.first) {
            std::unique_ptr<NBaseObject> made = newTransform(t->GetRuntimeClass(), parent);
            auto* copy = dynamic_cast<NRipTransform*>(made.get());
            if (!copy)
                continue;
            made.release();
            copy->Clone(*t);
            copy->SetParent(this);
            l.second->push_back(copy);
        }
    }
}

// ---- Lists ----------------------------------------------------------------------------------

void NRipTransformManager::_insert(List& list, NRipTransform* transform, int position)
{
    if (!transform)
        return;
    if (position == -1 || position >= int(list.size()))
        list.push_back(transform);
    else if (position < 0)
        list.insert(list.begin(), transform);
    else
        list.insert(list.begin() + position, transform);
}

void NRipTransformManager::AddTransform(NRipTransform* transform, int position)
{
    _insert(main, transform, position);
}

void NRipTransformManager::AddPreTransform(NRipTransform* transform, int position)
{
    _insert(pre, transform, position);
}

void NRipTransformManager::AddPostTransform(NRipTransform* transform, int position)
{
    _insert(post, transform, position);
}

NRipTransform* NRipTransformManager::Find(const NRuntimeClass* kind)
{
    for (NRipTransform* t : main)
        if (t->GetRuntimeClass() == kind)
            return t;
    return nullptr;
}

// ---- Loading and exporting ------------------------------------------------------------------

int NRipTransformManager::SetData(NDataContainer* data)
{
    if (!data)
        return -1;
    return _load(data, main);
}

int NRipTransformManager::SetPreTransformations(NDataContainer* data)
{
    if (!data)
        return -1;
    _clear(pre);
    return 0;
}

int NRipTransformManager::SetPostTransformations(NDataContainer* data)
{
    if (!data)
        return -1;
    _clear(post);
    _load(data, post);
    return 0;
}

int NRipTransformManager::_load(NDataContainer* data, List& list)
{
    try {
        const std::string key =
            parent ? parent->MainKey() + ".Transformations" : std::string("Transformations");
        NDataContainerArray children;
        data->GetObjectsForKey(key, children);
        for (NDataContainer* child : children) {
            const int index = KindIndex(child->GetMainKey());
            if (index < 0)
                continue;
            const NRuntimeClass* cls = KindClass(index);
            if (!cls)
                throw QorNotImplementedException(
                    "Transform kind not available in this build", child->GetMainKey());
            std::unique_ptr<NBaseObject> made = newTransform(cls, parent);
            auto* transform = dynamic_cast<NRipTransform*>(made.get());
            if (!transform)
                throw QorBadCastException(cls->name);
            transform->SetParent(this);
            if (transform->SetData(child) != 0)
                return -1;
            made.release();
            list.push_back(transform);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

NDataContainer* NRipTransformManager::GetData()
{
    try {
        auto xml = std::make_unique<NXML>();
        xml->Create("Transformations");
        NDataContainerArray items;
        for (NRipTransform* t : main)
            if (NDataContainer* copy = t->GetData(0))
                items.push_back(copy);
        if (!items.empty() && !xml->InsertObjectsIntoKey("Transformations", items))
            return nullptr;
        return xml.release();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return nullptr;
}

// ---- Ordering -------------------------------------------------------------------------------

int NRipTransformManager::Sort()
{
    try {
        Sequence s;
        s.reserve(main.size());
        for (NRipTransform* t : main)
            s.push_back({t, roleOf(t)});
        if (s.empty())
            return 0;
        size_t i = 0;
        for (int steps = 1;; ++steps) {
            i = applyRule(s, i) ? 0 : i + 1;
            if (steps >= kSortStepLimit)
                return -1;
            if (i >= s.size())
                break;
        }
        for (size_t k = 0; k < s.size(); ++k)
            main[k] = s[k].transform;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Applying -------------------------------------------------------------------------------

// Links every enabled transform of the three lists in turn; throws what a link throws.
int NRipTransformManager::_run(QorVImage& image)
{
    for (List* list : {&pre, &main, &post}) {
        for (NRipTransform* t : *list) {
            if (!t->IsEnabled())
                continue;
            QorVImage next;
            if (t->Link(image, next) != 0)
                return -1;
            image = next;
        }
    }
    return 0;
}

int NRipTransformManager::Apply(const QorVImage& in, QorVImage& out, QorVTransform*)
{
    try {
        QorVImage current = in;
        if (_run(current) != 0)
            return -1;
        out = current;
        return 0;
    }
    catch (const vips::VError& e) {
        reportVips(e, false);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipTransformManager::Apply(const NRObject* source, QorVImage& out, QorVTransform* matrix)
{
    enum Placement { kNowhere, kBefore, kAfter };
    try {
        auto* object = parent && parent->IsKindOf(NRipObject::GetThisClass())
                           ? static_cast<NRipObject*>(parent)
                           : nullptr;
        if (!object || !source || !source->IsKindOf(NRImage::GetThisClass()))
            return -1;
        const bool hasSource = !object->GetSourceId().Data().empty();

        Placement placement = kNowhere;
        QorVTransform rotationOnly;
        QorVTransform* m = matrix;
        // A clipped object placed only for the page view's zoom keeps its source's own level.
        bool zoomedClip = false;
        double sx = 1, sy = 1, a = 0, tx = 0, ty = 0;
        if (matrix) {
            matrix->qorIsScaled(&sx, &sy);
            matrix->qorIsRotated(&a);
            matrix->qorIsTranslated(&tx, &ty);
            // NaN compares unequal to 0 and is never below 1, as wanted.
            const int scaleMode = object->GetRepeatMode() == 1 ? 0 : object->GetScaleMode();
            if (scaleMode == 0)
                placement = kBefore;
            else if (scaleMode == 1)
                placement = kAfter;
            else if (scaleMode == 2) {
                if (a != 0)
                    rotationOnly.qorRotate(a);
                // Drawn at its own size, a clipped object still takes the page view's zoom,
                // unless a scale or rotate transform of its chain applies it.
                if (!_zoomedInChain())
                    rotationOnly = object->Zoomed(rotationOnly);
                if (!rotationOnly.qorIsIdentity()) {
                    m = &rotationOnly;
                    placement = kBefore;
                    zoomedClip = a == 0;
                }
            }
            else if (Find(NRipRotateTransform::GetThisClass()))
                placement = kAfter;
            else if (_mirroredAsPlaced(*object, sx, sy, a))
                placement = kAfter;
            else if (sx < 1 || sy < 1 || a != 0 || tx != 0 || ty != 0)
                placement = kBefore;
            else
                placement = kAfter;
        }
        if (placement == kBefore && !hasSource)
            placement = kNowhere;
        // A scale transform that places the object resamples the source once, by its own
        // factor, the placement and the page's zoom together: the source reaches it at its own
        // pixels, only cut to the inside box, and nothing is placed after it. Placed here too,
        // a preview's source would be shrunk before the scale enlarges it again.
        const bool placedByScale = placement != kNowhere && hasSource && _placedByScale(*object);
        // So does an unturned repeated tile whose chain scales it. A repeated tile is placed
        // as at full size whatever the page view's zoom: its repeat applies the zoom to the
        // repeated image, whose period is rarely a whole number of zoomed pixels.
        bool tileAtFullSize = false;
        if (placement == kBefore && NRipScaleTransform::SizesRepeatedTile(*object)) {
            if (a == 0 && _scaledInChain())
                placement = kNowhere;
            else if (_zoomed(*object)) {
                rotationOnly = object->GetLocalMatrix();
                m = &rotationOnly;
                tileAtFullSize = true;
                // A pyramid level is chosen as at full size too.
                sx = sy = 1;
                a = tx = ty = 0;
                m->qorIsScaled(&sx, &sy);
                m->qorIsRotated(&a);
                m->qorIsTranslated(&tx, &ty);
            }
        }

        auto* image = static_cast<NRImage*>(const_cast<NRObject*>(source));
        QorVImage* got = image->GetImage(nullptr);
        if (!got)
            return -1;
        // What this placement derives from the source, it derives from a view of its own:
        // libvips walks an image's list of derived images each time a region is made on it, so
        // a source placed many times would cost with the square of its placements. A
        // placement that derives nothing shows the source itself.
        const QorVImage shared = *got;
        const QorVImage own = shared.qorView();
        QorVImage current = own;

        if (placedByScale) {
            const VipsRect window = insideWindow(current, *object);
            if (window.left >= 0 && window.top >= 0 && window.width > 0 && window.height > 0 &&
                (window.left != 0 || window.top != 0 || window.width != current.Xsize() ||
                 window.height != current.Ysize()))
                current =
                    current.extract_area(window.left, window.top, window.width, window.height);
        } else if (placement == kBefore) {
            // A turned placement rarely puts the source's corner at a whole pixel: the zoom
            // keeps the part of a pixel the page at full size puts it off. A quarter turn that
            // the page makes exactly, after scaling the source, is made so here too: its
            // zoomed scale is placed as an unturned object's, then the source is turned.
            int turn = 0;
            if (m == matrix && a != 0 && _zoomed(*object)) {
                const QorVTransform local = object->GetLocalMatrix();
                const VipsRect window = insideWindow(current, *object);
                turn = exactTurn(local, window);
                if (turn != 0) {
                    double localX = 1, localY = 1;
                    local.qorIsScaled(&localX, &localY);
                    QorVTransform scale;
                    scale.qorScale(localX, localY);
                    *m = object->Zoomed(scale);
                }
                else {
                    const int area[] = {window.left, window.top, window.width, window.height};
                    *m = object->Zoomed(local, 1, 1, area);
                }
            }
            // A pyramid level is chosen for the box's placement, which a clipped object does
            // not take: its zoom is applied to the pixels it shows at full size.
            if (!zoomedClip && image->IsKindOf(NRImageTIFF::GetThisClass())) {
                auto* tiff = static_cast<NRImageTIFF*>(image);
                // The level belongs to this placement alone: the shared source goes back to
                // its own page, so that the page after a preview, or another object, never
                // starts from a reduced level.
                const int ownPage = tiff->GetPage();
                QorVImage base = current;
                QorVImage level;
                if (tiff->IsPyramid() && tiff->GetPyramid(sx, sy) == 0 &&
                    (got = image->GetImage(nullptr)))
                    level = *got;
                tiff->SetPage(ownPage);
                if (level.isValid()) {
                    level = level.qorView();
                    // The level's placement takes the page view's zoom as the object's own
                    // placement does: placed at full size, a preview would show a corner.
                    // The zoomed placement's move is the zoom's own: the object's move is
                    // taken before the zoom instead.
                    QorVTransform page = object->ComputeMatrix(&level);
                    if (object->GetRepeatMode() == 1) {
                        // A repeated tile's inside box is measured on the source's own page,
                        // in points (a level keeps the page's resolution): its matrix is the
                        // page's, after the level's reduction is undone.
                        QorVTransform enlarge;
                        enlarge.qorScale(double(base.Xsize()) / level.Xsize(),
                                         double(base.Ysize()) / level.Ysize());
                        page = object->ComputeMatrix(&base).mul(enlarge);
                    }
                    if (a != 0)
                        page.qorRotate(a);
                    if (_zoomed(*object) && !tileAtFullSize) {
                        double localX = 0, localY = 0;
                        object->GetLocalMatrix().qorIsTranslated(&localX, &localY);
                        if (localX != 0 || localY != 0)
                            page.qorTranslate(localX, localY);
                        page = object->Zoomed(page);
                    }
                    else if (tx != 0 || ty != 0)
                        page.qorTranslate(tx, ty);
                    *m = page;
                    current = level;
                }
            }
            // A placement that failed has been reported; it fails the call.
            if (!m->qorIsIdentity() && !(current = _affine(current, m)).isValid())
                return -1;
            if (turn == 90)
                current = current.rot90();
            else if (turn == 180)
                current = current.rot180();
            else if (turn == 270)
                current = current.rot270();
        }
        if (_run(current) != 0)
            return -1;
        if (placement == kAfter && !placedByScale && !matrix->qorIsIdentity() &&
            !(current = _affine(current, matrix)).isValid())
            return -1;
        out = current.image() == own.image() ? shared : current;
        return 0;
    }
    catch (const vips::VError& e) {
        reportVips(e, true);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

bool NRipTransformManager::_zoomed(NRipObject& object)
{
    double zoomX = 1, zoomY = 1;
    object.GetGlobalMatrix().qorIsScaled(&zoomX, &zoomY);
    return std::round(zoomX * 10000) != 10000 || std::round(zoomY * 10000) != 10000;
}

bool NRipTransformManager::_mirroredAsPlaced(NRipObject& object, double sx, double sy, double a)
{
    // A flip mirrors the sub-pixel move of the placement it follows: a zoomed object whose
    // page places it after its chain is placed after its flip too, in the same order.
    bool flipped = false;
    for (List* list : {&pre, &main, &post})
        for (NRipTransform* t : *list)
            if (t && t->IsEnabled() && t->IsKindOf(NRipFlipTransform::GetThisClass()))
                flipped = true;
    if (!flipped || !_zoomed(object))
        return false;
    double zoomX = 1, zoomY = 1;
    object.GetGlobalMatrix().qorIsScaled(&zoomX, &zoomY);
    double localX = 0, localY = 0;
    object.GetLocalMatrix().qorIsTranslated(&localX, &localY);
    return !(sx / zoomX < 1 || sy / zoomY < 1 || a != 0 || localX != 0 || localY != 0);
}

bool NRipTransformManager::_zoomedInChain()
{
    for (List* list : {&pre, &main, &post})
        for (NRipTransform* t : *list)
            if (t && t->IsEnabled() &&
                (t->IsKindOf(NRipScaleTransform::GetThisClass()) ||
                 t->IsKindOf(NRipRotateTransform::GetThisClass())))
                return true;
    return false;
}

bool NRipTransformManager::_placedByScale(NRipObject& object)
{
    return NRipScaleTransform::PlacesObject(object) && _scaledInChain();
}

bool NRipTransformManager::_scaledInChain()
{
    for (List* list : {&pre, &main, &post})
        for (NRipTransform* t : *list)
            if (t && t->IsEnabled() && t->IsKindOf(NRipScaleTransform::GetThisClass()))
                return true;
    return false;
}

QorVImage NRipTransformManager::_affine(const QorVImage& image, QorVTransform* m)
{
    auto* object = parent && parent->IsKindOf(NRipObject::GetThisClass())
                       ? static_cast<NRipObject*>(parent)
                       : nullptr;
    if (!m || !object || m->qorIsIdentity())
        return image;
    try {
        const int interpolation = object->GetInterpolationMethod();
        if (object->GetRepeatMode() == 1)
            return ResampleKeepingTransparency(
                image, [&](const QorVImage& in) { return in.qorAffine(*m, interpolation); });

        VipsRect window = qor_affine_forward_rect(*m, insideWindow(image, *object));
        window.width = std::max(window.width, 1);
        window.height = std::max(window.height, 1);
        return ResampleKeepingTransparency(image, [&](const QorVImage& in) {
            return in.qorAffine(*m, window.left, window.top, window.width, window.height,
                                interpolation);
        });
    }
    catch (const vips::VError& e) {
        reportVips(e, true);
    }
    catch (...) {
    }
    return QorVImage();
}

// ---- Source look-ups ------------------------------------------------------------------------

NRipBaseObject* NRipTransformManager::_job() const
{
    // The job is reached through the element base: its look-ups are virtual there.
    return parent ? dynamic_cast<NRipBaseObject*>(parent->ParentKindOf(NRipJob::GetThisClass()))
                  : nullptr;
}

bool NRipTransformManager::GetSourceImagebyID(NString id, QorVImage& image)
{
    NRipBaseObject* job = _job();
    if (auto* owner = dynamic_cast<NRipJob*>(job))
        return owner->GetSourceImagebyID(id, image);
    return job ? job->SourceImagebyID(id, image, nullptr) : false;
}

bool NRipTransformManager::GetSourceImagebyURL(const NPath& path, QorVImage& image)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceImagebyURL(path, image) : false;
}

bool NRipTransformManager::GetSourceURLbyID(const NString& id, NPath& path)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceURLbyID(id, path) : false;
}

NString NRipTransformManager::GetSourceIDbyURL(const NPath& path)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceIDbyURL(path) : NString(std::string(), 4);
}

const NRuntimeClass* NRipTransformManager::GetSourceTypeById(const NString& id)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceTypeById(id) : nullptr;
}

int NRipTransformManager::GetSourceDataById(const NString& id, NString& data)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceDataById(id, data) : -1;
}

NString NRipTransformManager::GetSourceDataEncodingById(const NString& id)
{
    auto* job = dynamic_cast<NRipJob*>(_job());
    return job ? job->GetSourceDataEncodingById(id) : NString(std::string(), 4);
}

NRObject* NRipTransformManager::GetSourceObjectByID(const NString& id)
{
    NRipBaseObject* job = _job();
    return job ? job->GetSourceObjectByID(id) : nullptr;
}
