// NRipColorationExTransform.cpp (qorRipEngine)

#include "NRipColorationExTransform.h"

#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NXML.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "qorCMM.h"
#include "qorColor.h"

#include <glib-object.h>
#include <vips/vips.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <vector>

// Recolours an image through a coloration picked by ID and index from a source object. Refactor
// does the expensive settling once: it chooses the colour space, ink scheme and profile, obtains
// the filter and loads the coloration's own transformations into the nested holder. Those results
// stay in members, and Link later reads them, running the nested lists before the coloration
// itself. A refactor therefore has to come before a link; with no filter settled, the link yields
// an empty image and Link returns 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipColorationExTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipColorationExTransformException,
                                  "Coloration transformation error")

namespace
{

const unsigned long kEightBitJob = 0x200000;
const unsigned int kAllStages = 0xFFFFFFFF;
const int kInkSchemeSpace = 9;

[[noreturn]] void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 characters are cut by vsnprintf, which still ends them with a
    // null. The throw leaves the caller at once, so code after a call to this helper can rely on
    // the condition it tested.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw NRipColorationExTransformException(text, NRipColorationExTransformException::eCode);
}

// The output type a source image's interpretation implies; 0 for one of no known space.
const struct
{
    VipsInterpretation interpretation;
    int space;
} kSourceSpaces[] = {
    {VIPS_INTERPRETATION_LAB, 3},  {VIPS_INTERPRETATION_LABQ, 3},  {VIPS_INTERPRETATION_LABS, 3},
    {VIPS_INTERPRETATION_RGB, 1},  {VIPS_INTERPRETATION_sRGB, 1},  {VIPS_INTERPRETATION_RGB16, 1},
    {VIPS_INTERPRETATION_CMYK, 4},
};

// A text attribute of the coloration, or false when it has none.
bool colorationText(void* coloration, const char* key, std::string& out)
{
    // The zeroed buffer means that a value shorter than 32 bytes ends in a null even if the call
    // writes only its characters. The length goes in as the buffer's capacity.
    char buffer[32] = {};
    unsigned long length = sizeof buffer;
    if (qorColor_GetAttribute(coloration, key, buffer, &length) != 0)
        return false;
    out = buffer;
    return true;
}

bool isY(const std::string& word)
{
    return strcasecmp(word.c_str(), "Y") == 0;
}

// The element text after an XML declaration, if it begins with one.
std::string withoutDeclaration(const std::string& text)
{
    // XML allows a declaration only at the very start of a document, so it must go before
    // _loadNested wraps the text in another element. Text with no closing mark comes back
    // unchanged.
    if (text.compare(0, 5, "<?xml") != 0)
        return text;
    const size_t end = text.find("?>");
    return end == std::string::npos ? text : text.substr(end + 2);
}

void releaseFilter(gpointer data)
{
    // Deletes the heap copy of the filter pointer that _link attaches to its result; GLib calls
    // this when the image object is finalized or the attached data is replaced.
    delete static_cast<QorColorFilterPtr*>(data);
}

} // namespace

// What a refactor settles before it stores it.
struct NRipColorationExTransform::TPrepared
{
    int index = 0;
    std::string coloID;
    int engine = 0;
    NRipBaseObject* owner = nullptr;
    NRipTransformManager* manager = nullptr;
    int space = 0;
    // Borrowed memory: it belongs either to the coloration or to sourceProfile, depending on which
    // settle method ran, so it has to be used before sourceProfile is closed.
    const void* profileData = nullptr;
    long long profileSize = 0;
    std::string schemeName;
    // An open handle that _refactor must close on success and failure alike; nothing closes it
    // when this struct goes out of scope.
    qorCMMProfile sourceProfile = nullptr;
};

NRipValidationManager NRipColorationExTransform::validations[] = {
    {"Coloration", "coloID", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Coloration", "index", kValidatorRequired | kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Coloration", "enable", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipColorationExTransform::NRipColorationExTransform()
    : NRipTransform("Coloration", nullptr, validations), nested("Coloration", nullptr)
{
}

NRipColorationExTransform::NRipColorationExTransform(const std::string& elementName,
                                                     NBaseObject* parent)
    : NRipTransform(elementName, parent, validations), nested("Coloration", nullptr)
{
}

NRipColorationExTransform::~NRipColorationExTransform()
{
    // The profile handle is a plain resource with no owner class, so it is released by hand here.
    _closeProfile();
}

NRipColorationExTransform& NRipColorationExTransform::operator=(NRipColorationExTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRipColorationExTransform::_closeProfile()
{
    if (profile)
        qorCMM_CloseProfile(&profile);
    // Clearing the member makes a repeated call do nothing, which matters because both _refactor
    // and the destructor call this.
    profile = nullptr;
}

int NRipColorationExTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Settling happens once: when the working copy already exists, the members from the earlier
    // refactor are kept and 0 is returned.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipColorationExTransform::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    TPrepared p;
    try {
        // Variables are replaced before any attribute is read, so enable, coloID and index may
        // themselves come from variables.
        NRipTransformKind::VariablePass(*this, scope);
        NString enable;
        // A disabled coloration is not an error. The return comes before the profile, scheme and
        // filter are touched, so those members stay as they were.
        if (AttributeForKey("enable", enable, 1) && NRipTransformKind::IsFalse(enable))
            return 0;
        NString coloID;
        NString index;
        AttributeForKey("coloID", coloID, 1);
        std::string indexText;
        if (AttributeForKey("index", index, 1)) {
            // The text is kept beside the number because the range check further down needs the
            // original digits.
            indexText = index.Data(4);
            p.index = NString::IntValue(indexText);
        }
        p.coloID = coloID.Data(4);

        p.manager = _manager();
        if (!p.manager)
            return -1;
        p.owner = p.manager->GetParent();
        // Both this method and _settleFromSource rely on the owner being an NRipObject; the latter
        // casts to it without checking again.
        if (!p.owner || !p.owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        p.engine = p.owner->WorkingCMM();
        auto* job = static_cast<NRipJob*>(p.owner->ParentKindOf(NRipJob::GetThisClass()));
        // Without a job, or with a job lacking the flag, the depth is 16.
        const int bits = job && (job->Flags() & kEightBitJob) ? 8 : 16;

        NRObject* found = p.manager->GetSourceObjectByID(coloID);
        if (!found)
            fail("Invalid ID %s", p.coloID.c_str());
        if (!found->IsKindOf(NRColorations::GetThisClass()))
            throw -1;
        auto* source = static_cast<NRColorations*>(found);
        // The old profile is released only once the new source has been found, so a bad ID leaves
        // it in place.
        _closeProfile();
        depth = bits;
        if (source->LoadColorations() != 0)
            throw -1;
        // An index past the int range reads as 0: it chooses no coloration, not the first.
        if (NRipValidator::pastInt(indexText))
            fail("Coloration index %s not found from sourceID %s", indexText.c_str(),
                 p.coloID.c_str());
        coloration = source->GetColoration(p.index);
        if (!coloration)
            fail("Coloration index %i not found from sourceID %s", p.index, p.coloID.c_str());

        std::string copySource;
        // The default covers a coloration that has CopySource but not UseSourceProfile. Both must
        // read Y, in either case, for the source image to decide; "Y" with "N" goes to the
        // coloration's own settings.
        std::string useSourceProfile = "N";
        const bool hasCopy = colorationText(coloration, "CopySource", copySource);
        if (hasCopy)
            colorationText(coloration, "UseSourceProfile", useSourceProfile);
        if (hasCopy && isY(copySource) && isY(useSourceProfile))
            _settleFromSource(p);
        else
            _settleFromColoration(p);

        space = p.space;
        // An earlier scheme copy is left to the source's cache, which keeps its pointer.
        inkScheme = nullptr;
        // A named ink scheme overrides the space the settle method chose: a p.space of 4 is
        // replaced by 9 in the member, while the profile data stays in use.
        if (!p.schemeName.empty()) {
            space = kInkSchemeSpace;
            inkScheme = qorColor_GetInkSchemeByName(p.schemeName.c_str());
            if (!inkScheme)
                fail("Coloration index %d from sourceID %s returns ink scheme '%s' load error",
                     p.index, p.coloID.c_str(), p.schemeName.c_str());
        }
        // This load must come before the close below, since the data may lie inside sourceProfile.
        // No data leaves the member null, as _closeProfile set it, and _link then passes no
        // profile.
        if (p.profileData)
            profile = qorCMM_LoadProfileFromBuffer(p.profileData, long(p.profileSize));
        if (p.sourceProfile)
            qorCMM_CloseProfile(&p.sourceProfile);

        filter = source->GetColorFilter(p.index, inkScheme, unsigned(space),
                                        static_cast<unsigned short>(depth), p.engine,
                                        kAllStages);
        if (!filter) {
            // The cache kept nothing, so nothing else holds the scheme copy.
            if (inkScheme)
                qorColor_DeleteInkScheme(&inkScheme);
            inkScheme = nullptr;
            fail("Coloration index %d from sourceID %s returns prepare filter error", p.index,
                 p.coloID.c_str());
        }
        // The nested lists come last, so they are loaded only for a coloration whose filter could
        // be prepared.
        _loadNested(*source, flags, scope);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // Errors thrown after the source profile was opened and before its regular close arrive here
    // with the handle still held.
    if (p.sourceProfile)
        qorCMM_CloseProfile(&p.sourceProfile);
    return -1;
}

void NRipColorationExTransform::_settleFromColoration(TPrepared& p)
{
    // The buffers have fixed-width types because each query is given the exact byte size of its
    // target.
    int32_t colorSpace = 0;
    char scheme[512] = {};
    int64_t size = 0;
    const void* data = nullptr;
    const struct
    {
        int query;
        void* buffer;
        unsigned long size;
        const char* failure;
    } queries[] = {
        {1, &colorSpace, sizeof colorSpace,
         "Coloration index %i from sourceID %s returns color space error"},
        {12, scheme, sizeof scheme,
         "Coloration index %i from sourceID %s returns ink scheme error"},
        {5, &size, sizeof size,
         "Coloration index %i from sourceID %s returns profile buffer size error"},
        {6, &data, sizeof data,
         "Coloration index %i from sourceID %s returns profile buffer pointer error"},
    };
    // The queries run in table order and the first that fails decides the message; p is filled
    // only after all four have succeeded.
    for (const auto& q : queries)
        if (qorColor_GetColorationInformation(coloration, q.query, q.buffer, q.size) != 0)
            fail(q.failure, p.index, p.coloID.c_str());
    // Guarantees an end for a name that fills the whole buffer. An empty name means that no ink
    // scheme is loaded.
    scheme[sizeof scheme - 1] = '\0';
    p.space = colorSpace;
    p.schemeName = scheme;
    p.profileSize = size;
    p.profileData = data;
}

void NRipColorationExTransform::_settleFromSource(TPrepared& p)
{
    auto* object = static_cast<NRipObject*>(p.owner);
    QorVImage image;
    // The colour comes from the source image itself, fetched by the object's source ID, and not
    // from the image later passed to Link.
    if (!p.manager->GetSourceImagebyID(object->GetSourceId(), image) || !image.isValid())
        fail("Coloration index %i from sourceID %s returns original image error", p.index,
             p.coloID.c_str());
    p.space = 0;
    for (const auto& s : kSourceSpaces)
        if (image.Type() == s.interpretation)
            p.space = s.space;
    // An interpretation outside the table is taken as type 1 if it has at least 3 bands: a
    // MULTIBAND image of 4 bands gets 1, while a B_W image of one band fails.
    if (p.space == 0) {
        if (image.Bands() < 3)
            fail("Coloration index %i from sourceID %s returns image space error", p.index,
                 p.coloID.c_str());
        p.space = 1;
    }

    int checksum = 0;
    // The type is asked first because vips_image_get_int records a libvips error when the field is
    // missing.
    if (vips_image_get_typeof(image.image(), "qor-icc-checksum") != 0 &&
        vips_image_get_int(image.image(), "qor-icc-checksum", &checksum) == 0) {
        // The metadata field is a signed int while the cache key is unsigned, so a stored -1 looks
        // up 4294967295.
        p.sourceProfile = qorCMM_GetProfileFromCache(static_cast<uint32_t>(checksum));
    }
    else if (p.space == 3) {
        // A Lab image without an embedded profile needs none: the profile data stays null and the
        // coloration is given no source profile.
        return;
    }
    else {
        // With no embedded profile the owner's working profile stands in, and a built-in name is
        // used when that path is empty.
        NPath working = p.space == 4 ? p.owner->WorkingCMYKProfile() : p.owner->WorkingRGBProfile();
        std::string text = working.Data(4);
        if (text.empty())
            text = p.space == 4 ? "@EuroscaleCoated" : "@sRGB";
        p.sourceProfile = qorCMM_LoadProfileFromFile(NString(text, 4).DataBOM(4).c_str());
    }
    // One check serves both ways of getting the handle, a cache miss as well as a file that does
    // not load.
    if (!p.sourceProfile)
        fail("Coloration index %i from sourceID %s returns original profile error", p.index,
             p.coloID.c_str());
    int64_t size = 0;
    const void* data = nullptr;
    if (qorCMM_GetProfileInformation(p.sourceProfile, 2, &size, sizeof size) != 0)
        fail("Coloration index %i from sourceID %s returns original profile buffer size error",
             p.index, p.coloID.c_str());
    if (qorCMM_GetProfileInformation(p.sourceProfile, 3, &data, sizeof data) != 0)
        fail("Coloration index %i from sourceID %s returns original profile buffer pointer error",
             p.index, p.coloID.c_str());
    // The coloration itself is told about the profile before _refactor asks for the filter, which
    // is prepared from that coloration.
    if (qorColor_ColorationColorProfile(coloration, p.sourceProfile, p.engine) != 0)
        fail("Coloration index %i from sourceID %s returns set source profile error", p.index,
             p.coloID.c_str());
    p.profileSize = size;
    p.profileData = data;
}

// The coloration's own "Transformations", loaded into nested manager 0 and refactored into 1;
// without them the earlier lists stay.
void NRipColorationExTransform::_loadNested(NRColorations& source, unsigned long flags,
                                            NRipBasePtrArray* scope)
{
    unsigned long length = 0;
    // The null buffer makes this a size request. A failure here means the coloration has no such
    // list, which is allowed, whereas a failure of the second call is an error.
    if (qorColor_GetColorationXMLObject(coloration, source.GetColorations(), "Transformations",
                                        nullptr, &length) != 0)
        return;
    // The extra zeroed byte ends the text even when the XML fills the reported length exactly.
    std::vector<char> text(length + 1, '\0');
    unsigned long capacity = text.size();
    if (qorColor_GetColorationXMLObject(coloration, source.GetColorations(), "Transformations",
                                        text.data(), &capacity) != 0)
        throw -1;
    // The lists are read from under the holder's element, as an object's are.
    NXML document;
    if (!document.SetAsString("<Coloration>" + withoutDeclaration(text.data()) + "</Coloration>"))
        throw -1;
    // Manager 0 is emptied first, so that lists of an earlier coloration do not mix with the new
    // ones.
    nested.ResetTransformationManager(0);
    NRipTransformManager* lists = nested.GetTransformationManager(0);
    if (!lists || lists->SetData(&document) != 0)
        throw -1;
    // A transformable refactors once per working copy: a later refactor goes on from it.
    const int result = nested.GetData(1) ? nested._refactor(flags, scope)
                                         : nested.Refactor(flags, scope);
    if (result != 0)
        throw -1;
}

int NRipColorationExTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    auto* engine = static_cast<int*>(record);
    *engine = 0;
    // The engine is asked from the owner on each link instead of being kept from the refactor. A
    // missing manager returns -1 quietly, without an exception.
    try {
        NRipTransformManager* manager = _manager();
        if (!manager)
            return -1;
        NRipBaseObject* owner = manager->GetParent();
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        *engine = owner->WorkingCMM();
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The colour bands through the nested lists; bands past them are set aside and joined again
// at the depth of the result.
QorVImage NRipColorationExTransform::_applyNested(const QorVImage& in)
{
    // A CMYK image of 6 bands counts 4 colours: bands 0 to 3 go through the lists, and bands 4 and
    // 5 wait in extra. If the lists return 3 bands, the joined image has 5.
    const int colours = NRipUtils::_getBandsBySpace(in);
    const int bands = in.Bands();
    // Only images that are used are made: an empty one is a new libvips object.
    const bool split = bands > colours && colours > 0;
    std::optional<QorVImage> extra;
    if (split)
        extra = in.extract_bands(colours, bands - colours);
    const QorVImage working = split ? in.extract_bands(0, colours) : in;
    QorVImage result;
    if (nested.GetTransformationManager(1)->Apply(working, result, nullptr) != 0)
        throw -1;
    if (!extra)
        return result;
    // The lists may change the depth, so the bands set aside are brought to that of the result
    // before joining.
    if (qor_bits(extra->image()) != qor_bits(result.image()))
        extra = extra->qorBpc(qor_bits(result.image()));
    return result.bandjoin(*extra);
}

QorVImage NRipColorationExTransform::_link(const QorVImage& in)
{
    _preLink(in);
    // Set only by a link that succeeds: an empty image is a new libvips object, so one is made
    // only for a failure.
    std::optional<QorVImage> result;
    // A return inside the lambda leaves only the lambda, so this flag carries the profile failure
    // out to the method.
    bool noProfile = false;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        QorVImage working = in;
        // Manager 1 holds the refactored lists; where it does not exist, the input goes to the
        // coloration directly.
        if (nested.GetTransformationManager(1))
            working = _applyNested(in);
        int engine = 0;
        if (_params(&engine) != 0)
            throw -1;
        int64_t size = 0;
        void* data = nullptr;
        if (profile && (qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) != 0 ||
                        qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) != 0)) {
            noProfile = true;
            return;
        }
        // Leaving result unset is enough to signal failure, because the check after the guard
        // turns that into an empty image.
        if (!filter)
            return;
        // Without a profile, data is null and size 0. The scheme, space and depth are those the
        // filter was prepared with, so these members must not change separately from it.
        QorVImage out = working.qorColoration(filter.get(), coloration, inkScheme, data,
                                              int(size), space, depth, engine);
        // The stage reads the filter while the image lives, whatever the cache does since.
        g_object_set_data_full(G_OBJECT(out.image()), "qor-coloration-filter",
                               new QorColorFilterPtr(filter), releaseFilter);
        // An uncoded 8-bit Lab result is converted to libvips' LabQ form. The filter is attached
        // before this step, to the image that the conversion reads from.
        if (out.Type() == VIPS_INTERPRETATION_LAB && out.Coding() == VIPS_CODING_NONE &&
            int(out.BandFmt()) == VIPS_FORMAT_UCHAR)
            out = out.qorLabPS2LabQ();
        result = std::move(out);
    });
    // Failures leave before _postLink, so that call sees only images that were really produced.
    if (noProfile || !result)
        return QorVImage();
    _postLink(*result);
    // The explicit move is needed because the dereferenced optional is an lvalue and would
    // otherwise be copied.
    return std::move(*result);
}

int NRipColorationExTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
