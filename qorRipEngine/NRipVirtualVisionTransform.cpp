// NRipVirtualVisionTransform.cpp (qorRipEngine)

#include "NRipVirtualVisionTransform.h"

#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NVTextureCache.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipJob.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"
#include "QorVTransform.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

// Dresses the panels of an image's model with textures or plain colours. Refactor reads the Panel,
// Group and Collection children into `records`, spreading groups and collections over the panels
// they cover, and stores the source image's size and resolution as attributes. Link works on a
// copy of those records: _prepareTexture supplies textures, convertColor brings colours into the
// input's space, and qorVirtualVision receives the finished list. Converted textures stay in
// `textureCache`, which the transform owns and frees in _dispose. Refactor must run before Link,
// since _params fails without a working copy.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVirtualVisionTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipVirtualVisionTransformException,
                                  "Virtual vision transformation error")

namespace
{

using Exception = NRipVirtualVisionTransformException;

const std::pair<int, int> kId(0, INT_MAX);
const std::pair<double, double> kRotation(0.0, 360.0);
const std::pair<double, double> kAnyReal(-DBL_MAX, DBL_MAX);
const std::pair<double, double> kPositive(0.0, DBL_MAX);
const char* const sPreviewModes[] = {"normal", "lowquality", "squares", nullptr};
const char* const sBackgrounds[] = {"image", "white", "transparent", nullptr};
const char* const sModes[] = {"disabled", "image", "color", nullptr};

const int kFlags = kValidatorReserved;
const int kFileFlags = kValidatorFileExists | kValidatorNotEmpty | kValidatorReserved;
// In each entry the group ID starts 256 bytes in and takes the last four: 256 + 4 = 260.
const size_t kPanelEntry = 260;
const size_t kPanelName = 256;
// One byte less than the array, so that a path of the greatest length still ends in a zero.
const size_t kMaxProfilePath = sizeof(vvTxtrPrms::profilePath) - 1;

QorOutOfRangeException outOfRange()
{
    return QorOutOfRangeException(QorOutOfRangeException::eCode);
}

QorArgumentNotValidException notValid()
{
    return QorArgumentNotValidException(QorArgumentNotValidException::eCode);
}

// One row of a table that is searched both ways: wordValue goes from text to number, wordOf from
// number to text.
struct Word
{
    const char* text;
    int value;
};

const Word kModeWords[] = {{"disabled", 0}, {"image", 1}, {"color", 2}};
// These numbers are what a record's `space` holds. They also index kSources, so the two tables
// must keep the same order.
const Word kSpaceWords[] = {{"RGB", 0}, {"HSB", 1}, {"CMYK", 2}, {"LAB", 3},
                            {"GRAY", 4}, {"HSL", 5}, {"XYZ", 6}};
// The bits here and in kBackgroundBits do not overlap, because flagsOf ORs one of each into a
// single number.
const Word kPreviewBits[] = {{"squares", 0x1}, {"normal", 0x2}, {"lowquality", 0x4}};
const Word kBackgroundBits[] = {{"image", 0x20}, {"white", 0x40}, {"transparent", 0x80}};

// What a colour record becomes in the input's space: the record's new space, the module's
// colour format and the standard profile of that space.
struct Target
{
    VipsInterpretation type;
    // A value from kSpaceWords, written into the record once its colour is converted.
    int space;
    int format;
    int standard;
    int textureSpace;   // the colour-space code of a texture conversion
};

// RGB and sRGB inputs are treated alike. An interpretation without a row here can take neither a
// colour nor a texture not yet cached.
const Target kTargets[] = {
    {VIPS_INTERPRETATION_LAB, 3, qorCMM_Lab8, 0, 2},
    {VIPS_INTERPRETATION_CMYK, 2, qorCMM_CMYK8, 7, 4},
    {VIPS_INTERPRETATION_RGB, 0, qorCMM_RGB8, 2, 0},
    {VIPS_INTERPRETATION_sRGB, 0, qorCMM_RGB8, 2, 0},
    {VIPS_INTERPRETATION_B_W, 4, qorCMM_Gray8, 3, 1},
};

// A colour record's own space: its format and the standard profile it comes from (-1: the
// space has no standard profile and is read over sRGB).
struct Source
{
    int format;
    int standard;
};

// Indexed by a record's `space`, 0 to 5. XYZ, number 6, has no row, and convertColor refuses it
// before it gets here.
const Source kSources[] = {
    {qorCMM_RGB8, 2}, {qorCMM_HSB8, -1}, {qorCMM_CMYK8, 7},
    {qorCMM_Lab8, 0}, {qorCMM_Gray8, 3}, {qorCMM_HSL8, -1},
};

// Null stands for an empty image as well as for an interpretation missing from kTargets; the
// callers treat both as a failure.
const Target* targetOf(const QorVImage& image)
{
    if (!image.image())
        return nullptr;
    for (const Target& t : kTargets)
        if (image.Type() == t.type)
            return &t;
    return nullptr;
}

// The first matching row wins and `missing` comes back when none does, so an unknown word is not
// an error here.
int wordValue(const Word* first, const Word* last, const std::string& text, int missing,
              bool withCase)
{
    for (const Word* w = first; w != last; ++w)
        if (withCase ? text == w->text : strcasecmp(text.c_str(), w->text) == 0)
            return w->value;
    return missing;
}

// Takes the table's length from its type, so a table can grow without a change at the calls.
template <size_t N>
int wordValue(const Word (&words)[N], const std::string& text, int missing, bool withCase)
{
    return wordValue(words, words + N, text, missing, withCase);
}

const char* wordOf(const Word* first, const Word* last, int value, const char* missing)
{
    for (const Word* w = first; w != last; ++w)
        if (w->value == value)
            return w->text;
    return missing;
}

// Halves away from zero, held to the int32 range.
int32_t rounded(double value)
{
    const double r = std::round(value);
    // The limits are applied while the value is still a double, because converting an out-of-range
    // double to int32_t is undefined. 3e9 becomes 2147483647.
    return int32_t(std::max(double(INT32_MIN), std::min(double(INT32_MAX), r)));
}

// A profile, a transform or a block of the system allocator, let go at the scope's end.
struct Profile
{
    // Runs on every way out of the scope, also when loading failed and the handle is still null.
    ~Profile() { qorCMM_CloseProfile(&handle); }
    qorCMMProfile handle = nullptr;
};

struct Transform
{
    ~Transform() { qorCMM_CloseTransform(&handle, nullptr); }
    qorCMMTransform handle = nullptr;
};

struct Block
{
    ~Block() { std::free(data); }
    void* data = nullptr;
    unsigned long size = 0;
};

// The group IDs of the panels of the image's model, in panel order; false when the image has
// no model or its model no panel.
bool readGroups(const QorVImage& image, std::vector<int32_t>& groups)
{
    Block block;
    // A block too short for its four leading bytes and one whole entry counts as having no panel,
    // so a true result means at least one group ID.
    if (NRipUtils::_getRsrcVirtualVisionInfo(image, &block.size, &block.data) != 0 ||
        !block.data || block.size < 4 + kPanelEntry)
        return false;
    // The division drops an incomplete entry at the end. A block of 524 bytes holds (524 - 4) /
    // 260 = 2 panels, and the second one's group ID lies at 4 + 260 + 256 = 520.
    const size_t panels = (block.size - 4) / kPanelEntry;
    const auto* bytes = static_cast<const unsigned char*>(block.data);
    groups.clear();
    for (size_t i = 0; i < panels; ++i) {
        int32_t group = 0;
        std::memcpy(&group, bytes + 4 + i * kPanelEntry + kPanelName, sizeof group);
        groups.push_back(group);
    }
    return true;
}

void readRapport(NDataContainer& rapport, vvTxtrPrms& p)
{
    // An attribute that is absent leaves the record's value as it was, so the defaults of
    // vvTxtrPrms hold.
    NString text;
    if (rapport.GetMainAttributeByName("direction", text))
        p.direction = text.IntValue();
    if (rapport.GetMainAttributeByName("fraction_high", text))
        p.fractionHigh = text.IntValue();
    if (rapport.GetMainAttributeByName("fraction_low", text))
        p.fractionLow = text.IntValue();
}

// The profile path as the module opens it: UTF-8 behind its byte-order mark.
std::string openablePath(const char* macRoman)
{
    return NString(macRoman, 0).DataBOM(4);
}

// The profile an image's "qor-icc-checksum" names in the module's cache, or null.
qorCMMProfile cachedProfileOf(const QorVImage& image)
{
    int checksum = 0;
    // The type query comes first because vips_image_get_int reports an error for an item the image
    // does not carry, and an image without a checksum is an ordinary case.
    if (!image.image() || vips_image_get_typeof(image.image(), "qor-icc-checksum") == 0 ||
        vips_image_get_int(image.image(), "qor-icc-checksum", &checksum) != 0)
        return nullptr;
    return qorCMM_GetProfileFromCache(uint32_t(checksum));
}

// Converts the colour of a record into the space of the input, in place; false on failure.
bool convertColor(vvTxtrPrms& params, const QorVImage& in, qorCMMProfile inputProfile)
{
    // Kept aside because `space` is overwritten below, while the source profile and source format
    // still depend on the old number.
    const int old = params.space;
    if (old < 0 || old > 5)
        return false;
    const Target* target = targetOf(in);
    if (!target)
        return false;
    // A failure after this point leaves the new space beside the unconverted colour. _link can
    // afford that: it passes a copy of the record and throws on false.
    params.space = target->space;

    Profile source;
    // The record's own profile file comes first. Without one, HSB and HSL are read over sRGB and
    // the other spaces take their standard profile.
    if (params.profilePath[0])
        source.handle = qorCMM_LoadProfileFromFile(openablePath(params.profilePath).c_str());
    else if (kSources[old].standard < 0)
        source.handle = qorCMM_LoadProfileFromFile("@sRGB");
    else
        source.handle = qorCMM_LoadStandardProfile(kSources[old].standard);
    Profile standard;
    // A profile from the caller stays the caller's to close; only one loaded here is put in
    // `standard` and closed at the end.
    if (!inputProfile)
        inputProfile = standard.handle = qorCMM_LoadStandardProfile(target->standard);
    if (!source.handle || !inputProfile)
        return false;

    // The order sets the direction: from the record's profile to the input's.
    const void* pair[2] = {source.handle, inputProfile};
    const int intents[1] = {2};
    Transform transform;
    transform.handle = qorCMM_CreateProfileColorTrans(pair, intents, 2, 1, 0, nullptr);
    // One colour is converted, with params.color as both input and output. An RGB record over a
    // CMYK image is read as qorCMM_RGB8 and written back as qorCMM_CMYK8.
    return transform.handle &&
           qorCMM_ConvertColors(transform.handle, params.color, kSources[old].format,
                                params.color, target->format, 1, nullptr) == 0;
}

// The global matrix's horizontal scale times the local one's; identities count as 1.
double scaleOf(const QorVTransform& global, const QorVTransform& local)
{
    // Only the horizontal scale counts; the vertical one is fetched because the call delivers
    // both. A global scale of 2 with a local one of 0.5 gives 1.0.
    double factor = 1.0, sx = 1.0, sy = 1.0;
    if (!global.qorIsIdentity()) {
        global.qorIsScaled(&sx, &sy);
        factor = sx;
    }
    if (!local.qorIsIdentity()) {
        local.qorIsScaled(&sx, &sy);
        factor *= sx;
    }
    return factor;
}

// The operation's flags of the three words; the transparency bit is the link's.
int flagsOf(const TRipVirtualVisionParams& params)
{
    // The words must already be in lower case, which _params sees to. "squares" with "white" gives
    // 0x1 | 0x40 = 0x41; an empty or unknown word adds no bit.
    int flags = wordValue(kPreviewBits, params.previewMode.Data(4), 0, true) |
                wordValue(kBackgroundBits, params.background.Data(4), 0, true);
    if (NRipTransformKind::IsFalse(params.shadows))
        flags |= NRipVirtualVisionTransform::kNoShadows;
    return flags;
}

bool converted(vvTxtrPrms& params, const QorVImage& in, qorCMMProfile inputProfile)
{
    // Exceptions become a plain false, so that _link can report each failed conversion the same
    // way, with the record's position.
    try {
        return convertColor(params, in, inputProfile);
    }
    catch (...) {
        return false;
    }
}

} // namespace

// The macro gives Panel, Group and Collection the same eight rows, since _setData reads all three
// alike. A new attribute for them belongs in the macro, so that the three stay in step.
NRipValidationManager NRipVirtualVisionTransform::validations[] = {
    {"VirtualVision", "previewMode", kFlags, sPreviewModes, notValid()},
    {"VirtualVision", "background", kFlags, sBackgrounds, notValid()},
    {"VirtualVision", "shadows", kFlags, sYesNo, notValid()},
#define QOR_PANEL_ROWS(KEY)                                                                    \
    {KEY, "Id", kFlags, kId, outOfRange()},                                                    \
    {KEY, "mode", kFlags, sModes, notValid()},                                                 \
    {KEY, "textureID", kFlags, kId, outOfRange()},                                             \
    {KEY, "rotation", kFlags, kRotation, outOfRange()},                                        \
    {KEY, "offsetX", kFlags, kAnyReal, outOfRange()},                                          \
    {KEY, "offsetY", kFlags, kAnyReal, outOfRange()},                                          \
    {KEY, "scale", kFlags, kPositive, outOfRange()},                                           \
    {KEY, "repeat", kFlags, kPositive, outOfRange()},
    QOR_PANEL_ROWS("VirtualVision.Panel")
    QOR_PANEL_ROWS("VirtualVision.Group")
    QOR_PANEL_ROWS("VirtualVision.Collection")
#undef QOR_PANEL_ROWS
    {"VirtualVision.Panel.RapportInfo", "direction", kFlags, sDirection, notValid()},
    {"VirtualVision.Panel.RapportInfo", "fraction_high", kFlags, kPositive, outOfRange()},
    {"VirtualVision.Panel.RapportInfo", "fraction_low", kFlags, kPositive, outOfRange()},
    {"VirtualVision.Panel.Color", "Space", kFlags, sSpace, notValid()},
    {"VirtualVision.Panel.Color", "Filename", kFileFlags, NFile(),
     QorNotFoundFileException(QorNotFoundFileException::eCode)},
    {"VirtualVision.Panel.Color", "ProfileID", kFlags, kId, outOfRange()},
    {},
};

NRipVirtualVisionTransform::NRipVirtualVisionTransform()
    : NRipTransform("VirtualVision", nullptr, validations)
{
}

NRipVirtualVisionTransform::NRipVirtualVisionTransform(const std::string& elementName,
                                                       NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipVirtualVisionTransform::~NRipVirtualVisionTransform()
{
    _dispose();
}

void NRipVirtualVisionTransform::_dispose()
{
    // The cache holds plain pointers that belong to this object. The images the link's working
    // records point to come from these entries, so the cache must not be emptied while a link is
    // using them.
    for (NVTextureCache* entry : textureCache)
        delete entry;
    textureCache.clear();
}

// ---- Copying --------------------------------------------------------------------------------

void NRipVirtualVisionTransform::Clone(NRipBaseObject& source)
{
    // Only a source of this same class brings records and textures along; another kind gets the
    // base class's copy. No exception leaves this method.
    try {
        if (auto* same = dynamic_cast<NRipVirtualVisionTransform*>(&source))
            _copy(*same);
        else
            NRipTransform::Clone(source);
    }
    catch (...) {
    }
}

NRipVirtualVisionTransform& NRipVirtualVisionTransform::operator=(
    NRipVirtualVisionTransform& source)
{
    // Self-assignment must not reach _copy, whose _dispose would empty the very cache it is about
    // to read.
    if (&source != this)
        Clone(source);
    return *this;
}

void NRipVirtualVisionTransform::_copy(const NRipVirtualVisionTransform& source)
{
    NRipTransform::_copy(source);
    // Emptied first, so that a copy never keeps records of its own from before.
    records = source.records;
    // The old entries are freed before new ones are added. Each copy gets a QorVImage of its own,
    // so that either transform can drop its cache without touching the other's.
    _dispose();
    for (const NVTextureCache* entry : source.textureCache)
        textureCache.push_back(new NVTextureCache(
            entry->textureID, new QorVImage(*entry->image), entry->ratio));
    // The cast is there because copy() takes a non-const array.
    children.copy(const_cast<NDataContainerArray&>(source.children));
}

// ---- Refactor -------------------------------------------------------------------------------

int NRipVirtualVisionTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // With a working copy present the records have been built already, and a second call leaves
    // them alone.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    // Without a successful base step there is no sound working copy to read, so _refactor is not
    // entered.
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

NRipObject* NRipVirtualVisionTransform::_object() const
{
    // The object is reached through the manager's parent; null when there is no manager or its
    // parent is of another kind.
    NRipTransformManager* manager = _manager();
    return manager ? dynamic_cast<NRipObject*>(manager->GetParent()) : nullptr;
}

bool NRipVirtualVisionTransform::_sourceImage(QorVImage& image) const
{
    // Climbs from the object to its job and asks there for the object's source image. If either is
    // missing the answer is false and `image` is not touched.
    NRipObject* object = _object();
    auto* job = object ? dynamic_cast<NRipJob*>(object->ParentKindOf(NRipJob::GetThisClass()))
                       : nullptr;
    return job && job->GetSourceImagebyID(object->GetSourceId(), image);
}

int NRipVirtualVisionTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    // A refactor starts from no records, so that a panel removed since the last one is gone.
    records.clear();
    try {
        // Has to come before any attribute or child is read, as both may contain variable
        // references.
        NRipTransformKind::VariablePass(*this, scope);
        NDataContainer* working = _getById(1);
        if (!working)
            return -1;

        QorVImage source;
        // A missing source image is no failure yet: zeros are stored, and elements of kind Panel
        // still work. Group and Collection need the image's model and fail without it.
        const bool found = _sourceImage(source);
        NString resolution, width, height;
        // libvips counts resolution in pixels per millimetre, so 25.4 turns it into pixels per
        // inch: 11.811 becomes about 300.
        resolution.InitWithDoubleFP(found ? source.Xres() * 25.4 : 0.0);
        width.InitWithInt(found ? source.Xsize() : 0);
        height.InitWithInt(found ? source.Ysize() : 0);
        // These three attributes carry the source's measures to the link, where _params reads them
        // back.
        SetAttributeAsSpelled("originalResolution", resolution, 1);
        SetAttributeAsSpelled("originalSizeX", width, 1);
        SetAttributeAsSpelled("originalSizeY", height, 1);

        children.release();
        working->GetObjectsForKey(working->GetMainKey(), children);
        // Counted in a pass of its own because _expand needs the total already for the first
        // Collection it meets.
        size_t collections = 0;
        for (NDataContainer* child : children)
            if (child && strcasecmp(child->GetMainKey().c_str(), "Collection") == 0)
                ++collections;

        // The model is read at most once, at the first Group or Collection; a document with
        // nothing but panels never asks for it.
        bool read = false;
        std::vector<int32_t> groups;
        std::vector<int32_t> distinct;
        for (NDataContainer* child : children) {
            if (!child)
                continue;
            const std::string key = child->GetMainKey();
            const bool panel = strcasecmp(key.c_str(), "Panel") == 0;
            const bool group = strcasecmp(key.c_str(), "Group") == 0;
            const bool collection = strcasecmp(key.c_str(), "Collection") == 0;
            if (!panel && !group && !collection)
                continue;
            QorVTexture record;
            // A single unreadable element ends the whole refactor with -1. The records gathered
            // before it stay in the list.
            if (_setData(child, panel ? "Panel" : group ? "Group" : "Collection", &record) != 0)
                return -1;
            // A panel's Id already is the panel's number, so the record goes in unchanged.
            if (panel) {
                records.push_back(record);
                continue;
            }
            if (!read && !(found && readGroups(source, groups)))
                return -1;
            read = true;
            // `distinct` is passed in so that all collections of this refactor share one numbering
            // of the groups.
            _expand(record, collection, groups, distinct, collections);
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

void NRipVirtualVisionTransform::_expand(const QorVTexture& record, bool collection,
                                         const std::vector<int32_t>& groups,
                                         std::vector<int32_t>& distinct, size_t collections)
{
    const int32_t k = record.params.id;
    if (!collection) {
        // For a Group the Id is a group ID, and each panel in that group gets a copy numbered with
        // its own index. With groups {5, 7, 5}, a Group with Id 5 yields records for panels 0 and
        // 2.
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == k) {
                records.push_back(record);
                records.back().params.id = int32_t(i);
            }
        return;
    }
    // Built at the first Collection, in the order in which the groups first appear among the
    // panels. A collection's Id is a position in this list, not a group ID.
    if (distinct.empty())
        for (int32_t g : groups)
            if (std::find(distinct.begin(), distinct.end(), g) == distinct.end())
                distinct.push_back(g);
    // A collection without a matching group adds no record and is not an error.
    if (k < 0 || size_t(k) >= distinct.size())
        return;
    // Groups beyond the first `collections` entries are folded into the first group.
    const auto folded = distinct.begin() + long(std::min(collections, distinct.size()));
    // With groups {5, 7, 9, 7} and two collections, `distinct` is {5, 7, 9} and 9 is folded into
    // 5. Collection 0 then covers panels 0 and 2, collection 1 covers panels 1 and 3.
    for (size_t i = 0; i < groups.size(); ++i) {
        const bool beyond = std::find(folded, distinct.end(), groups[i]) != distinct.end();
        const int32_t effective = beyond ? distinct[0] : groups[i];
        if (distinct[size_t(k)] == effective) {
            records.push_back(record);
            records.back().params.id = int32_t(i);
        }
    }
}

// ---- Element records ------------------------------------------------------------------------

int NRipVirtualVisionTransform::_setData(NDataContainer* element, const std::string& key,
                                         QorVTexture* record)
{
    try {
        // Only attributes that are present overwrite the record; the rest keep the values a new
        // QorVTexture starts with.
        vvTxtrPrms& p = record->params;
        NString text;
        if (element->GetMainAttributeByName("Id", text))
            p.id = text.IntValue();
        if (element->GetMainAttributeByName("mode", text)) {
            // Lowered because the table is searched with case; a word it does not know becomes 0,
            // disabled.
            text.Lowercase();
            p.mode = wordValue(kModeWords, text.Data(4), 0, true);
        }
        if (element->GetMainAttributeByName("textureID", text))
            record->textureID = text.IntValue();
        if (element->GetMainAttributeByName("rotation", text))
            p.rotation = text.DoubleValue();
        if (element->GetMainAttributeByName("offsetX", text))
            p.offsetX = text.IntValue();
        if (element->GetMainAttributeByName("offsetY", text))
            p.offsetY = text.IntValue();
        if (element->GetMainAttributeByName("scale", text))
            p.scale = text.DoubleValue();
        // "none" is the one value acted on here; with another value the record's default stays.
        if (element->GetMainAttributeByName("repeat", text) && text.CompareNoCase("none") == 0)
            p.repeat = 0;

        // The child's key starts with the element's own name, which lets one method serve panels,
        // groups and collections.
        std::unique_ptr<NDataContainer> child = NewContainerLike(*element);
        if (element->GetObjectForKey(key + ".RapportInfo", *child, -1))
            readRapport(*child, p);
        // A fresh container, so that nothing read for RapportInfo is still there when Color is
        // looked up.
        child = NewContainerLike(*element);
        if (element->GetObjectForKey(key + ".Color", *child, -1))
            _setColor(*child, p);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipVirtualVisionTransform::_setColor(NDataContainer& color, vvTxtrPrms& p)
{
    NString text;
    // The spelling must match the table exactly, capitals included; otherwise the space stays as
    // it was.
    if (color.GetMainAttributeByName("Space", text))
        p.space = wordValue(kSpaceWords, text.Data(4), p.space, true);
    NString path(std::string(), 4);
    NPath url;
    NRipTransformManager* manager = _manager();
    // Filename has precedence, and ProfileID is looked up only without it. If the manager does not
    // know the ID the path stays empty, and convertColor falls back on a profile chosen by the
    // colour's space.
    if (!color.GetMainAttributeByName("Filename", path) &&
        color.GetMainAttributeByName("ProfileID", text) && manager &&
        manager->GetSourceURLbyID(text, url))
        path = NString(url.Data(4), 4);
    // The path is kept in Mac OS Roman and never cut.
    if (!path.Convert(0))
        throw Exception(NString::StringWithFormat("Profile path %s has no Mac OS Roman form",
                                                  path.Data(4).c_str()));
    // Measured after the conversion, since Mac OS Roman takes one byte per character and the limit
    // is in bytes. A path that is too long throws, because a shortened one would name another
    // file.
    if (path.Length() > kMaxProfilePath)
        throw Exception(
            NString::StringWithFormat("Profile path longer than %zu bytes", kMaxProfilePath));
    // Clearing the whole array supplies the closing zero and removes the rest of a longer earlier
    // path.
    std::memset(p.profilePath, 0, sizeof p.profilePath);
    std::memcpy(p.profilePath, path.Data().data(), path.Length());
    // An element without text leaves the record's colour as it is.
    const std::string components = color.GetMainValue();
    if (!components.empty())
        NString(components, 4).FilterColorValue(p.color, sizeof p.color);
}

int NRipVirtualVisionTransform::_getData(NDataContainer* container, QorVTexture* record)
{
    try {
        // The counterpart of _setData: it writes a record out as a Panel element, with the names
        // and words that _setData reads.
        const vvTxtrPrms& p = record->params;
        if (container->Create("Panel") != 0)
            return -1;
        const std::string kPanel = "Panel";
        const std::pair<const char*, std::string> attributes[] = {
            {"Id", NString::StringWithFormat("%d", p.id)},
            {"mode", wordOf(kModeWords, kModeWords + 3, p.mode, "disabled")},
            {"textureID", NString::StringWithFormat("%d", record->textureID)},
            {"rotation", NString::StringWithDoubleFP(p.rotation)},
            {"offsetX", NString::StringWithFormat("%d", p.offsetX)},
            {"offsetY", NString::StringWithFormat("%d", p.offsetY)},
            {"scale", NString::StringWithDoubleFP(p.scale)},
        };
        for (const auto& a : attributes)
            container->SetAttributeForKey(kPanel, a.first, a.second);
        // Written only when off, because _setData acts on "none" alone.
        if (p.repeat == 0)
            container->SetAttributeForKey(kPanel, "repeat", "none");

        std::unique_ptr<NDataContainer> rapport = NewDocumentLike(*container, "RapportInfo");
        rapport->SetAttributeForKey("RapportInfo", "direction",
                                    NString::StringWithFormat("%d", p.direction));
        rapport->SetAttributeForKey("RapportInfo", "fraction_high",
                                    NString::StringWithFormat("%d", p.fractionHigh));
        rapport->SetAttributeForKey("RapportInfo", "fraction_low",
                                    NString::StringWithFormat("%d", p.fractionLow));
        if (!container->SetObjectForKey(kPanel + ".RapportInfo", *rapport))
            return -1;

        // The number of colour values to write: four for CMYK, one for GRAY, three for the others.
        const int components = p.space == 2 ? 4 : p.space == 4 ? 1 : 3;
        std::unique_ptr<NDataContainer> color = NewDocumentLike(*container, "Color");
        color->SetValueForKey("Color",
                              NString::StringWithFilterColor(p.color, (unsigned char)components));
        // A number outside the table is written as "RGB".
        color->SetAttributeForKey(
            "Color", "Space",
            wordOf(kSpaceWords, kSpaceWords + sizeof kSpaceWords / sizeof *kSpaceWords, p.space,
                   "RGB"));
        // An empty path leaves the attribute out. Otherwise the stored Mac OS Roman text is given
        // back in the encoding the document uses.
        if (p.profilePath[0])
            color->SetAttributeForKey("Color", "Filename", NString(p.profilePath, 0).Data(4));
        if (!container->SetObjectForKey(kPanel + ".Color", *color))
            return -1;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipVirtualVisionTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipVirtualVisionParams*>(record);
        *params = TRipVirtualVisionParams();
        // The two arrays run in parallel: the i-th key fills the i-th word. Lower case is needed
        // because flagsOf compares with case.
        NString* words[] = {&params->previewMode, &params->background, &params->shadows};
        const char* keys[] = {"previewMode", "background", "shadows"};
        for (int i = 0; i < 3; ++i) {
            AttributeForKey(keys[i], *words[i], 1);
            words[i]->Lowercase();
        }
        AttributeForKey("originalResolution", &params->originalResolution, 1);
        int size = 0;
        // The record's default is replaced only when the attribute could be read, so a leftover in
        // `size` never gets through.
        if (AttributeForKey("originalSizeX", &size, 1))
            params->originalSizeX = size;
        if (AttributeForKey("originalSizeY", &size, 1))
            params->originalSizeY = size;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Link -----------------------------------------------------------------------------------

void NRipVirtualVisionTransform::_prepareTexture(QorVTexture& record, int position,
                                                 const QorVImage& in, const QorVImage& source,
                                                 void* inputProfile)
{
    try {
        record.image = nullptr;
        double r = 1.0;
        // The texture ID alone decides. A hit brings the reduction ratio too, because each record
        // using the texture must have its own offsets adjusted by it.
        for (const NVTextureCache* entry : textureCache)
            if (entry->textureID == record.textureID) {
                record.image = entry->image;
                r = entry->ratio;
                break;
            }
        if (!record.image) {
            QorVImage texture;
            if (!_manager()->GetSourceImagebyID(NString(std::to_string(record.textureID), 4),
                                                texture))
                throw -1;
            // The larger ratio is used, so that the reduced texture still spans the source both
            // ways. A 2000 x 1000 source with a 4000 x 4000 texture gives max(0.5, 0.25) = 0.5 and
            // a 2000 x 2000 texture.
            r = std::max(double(source.Xsize()) / texture.Xsize(),
                         double(source.Ysize()) / texture.Ysize());
            // Textures are reduced but never enlarged; a ratio of 1 or more leaves them alone.
            if (r < 1.0) {
                QorVTransform reduce;
                reduce.qorScale(r, r);
                texture = texture.qorAffine(reduce, 3);
            }
            const Target* target = targetOf(in);
            if (!target)
                throw -1;
            // Without an input profile these stay null and 0, and the conversion gets only the
            // target's space code to go by.
            const void* data = nullptr;
            int64_t size = 0;
            if (inputProfile &&
                (qorCMM_GetProfileInformation(inputProfile, 3, &data, sizeof data) != 0 ||
                 qorCMM_GetProfileInformation(inputProfile, 2, &size, sizeof size) != 0))
                throw -1;
            char* profiles[1] = {static_cast<char*>(const_cast<void*>(data))};
            unsigned long sizes[1] = {(unsigned long)(size)};
            int intents[1] = {2};
            int spaces[1] = {target->textureSpace};
            auto image = std::make_unique<QorVImage>(
                texture.qorProfilesCMM(profiles, sizes, intents, spaces, 1, 1, 0));
            auto entry = std::make_unique<NVTextureCache>(record.textureID, image.get(), r);
            // The entry has taken over the image by now, so the smart pointer lets go of it;
            // otherwise it would be freed twice.
            image.release();
            // Added before the release below, so that an exception while the list grows still
            // frees the entry.
            textureCache.push_back(entry.get());
            record.image = entry.release()->image;
        }
        // The offsets refer to the unreduced texture and must shrink with it: 100 at a ratio of
        // 0.5 becomes 50. fractionHigh follows only when fractionLow is 0; otherwise the pair
        // stays as read.
        if (r < 1.0) {
            record.params.offsetX = rounded(record.params.offsetX * r);
            record.params.offsetY = rounded(record.params.offsetY * r);
            if (record.params.fractionLow == 0)
                record.params.fractionHigh = rounded(record.params.fractionHigh * r);
        }
    }
    catch (...) {
        // Whatever went wrong above, the bare -1 included, leaves as one exception naming the
        // texture and the record's position.
        throw Exception(NString::StringWithFormat("Prepare textureID %d exception on panel %d",
                                                  record.textureID, position));
    }
}

QorVImage NRipVirtualVisionTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipVirtualVisionParams params;
        if (_params(&params) != 0)
            throw -1;
        // Preparing a record changes its offsets, colour and image pointer. On the originals, a
        // second link would scale and convert values already adjusted.
        std::vector<QorVTexture> working = records;
        NRipObject* object = _object();
        if (!object)
            throw -1;

        NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
            const QorVTransform global = object->GetGlobalMatrix();
            const QorVTransform local = object->GetLocalMatrix();
            const NString sourceId = object->GetSourceId();
            QorVImage source;
            // The original image is needed besides the input because texture reduction is measured
            // against its size.
            if (!_manager()->GetSourceImagebyID(sourceId, source))
                throw Exception(NString::StringWithFormat("Can't find the original sourceID %s",
                                                          sourceId.Data(4).c_str()));
            double offX = 0.0, offY = 0.0;
            const double factor = scaleOf(global, local);
            // The offset comes from the local matrix alone, whereas the scale combines both
            // matrices.
            local.qorIsTranslated(&offX, &offY);
            int flags = flagsOf(params);

            Profile input;
            // The profile is held for the whole loop, as each texture and colour is converted
            // towards it, and is closed when the lambda ends.
            input.handle = cachedProfileOf(in);
            for (size_t p = 0; p < working.size(); ++p) {
                QorVTexture& record = working[p];
                // Mode 1 needs a texture unless its ID is -1, and mode 2 needs its colour
                // converted. Other records go on as they are. The number in the messages is the
                // position in the list, not the panel's Id.
                if (record.params.mode == 1 && record.textureID != -1)
                    _prepareTexture(record, int(p), in, source, input.handle);
                else if (record.params.mode == 2 && !converted(record.params, in, input.handle))
                    throw Exception(
                        NString::StringWithFormat("Prepare color exception on panel %d", int(p)));
            }
            // This bit depends on the input image, not on the settings, which is why flagsOf does
            // not set it.
            if (NRipUtils::_getTransparencyIndex(in) != -1)
                flags |= kTransparency;
            result = in.qorVirtualVision(working, nullptr, params.originalResolution,
                                         params.originalSizeX, params.originalSizeY, factor,
                                         offX, offY, flags);
        });
    }
    catch (...) {
        // _postLink runs on the failing path as well, so that each _preLink that returned is
        // matched by one; the exception then travels on to the caller.
        _postLink(result);
        throw;
    }
    _postLink(result);
    return result;
}

int NRipVirtualVisionTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    // An invalid result without an exception is reported as 1; exceptions from _link are not
    // caught here.
    return out.isValid() ? 0 : 1;
}
