// PdfPageColours.cpp (qorPDF)

#include "PdfPageColours.h"

#include "PdfKit.h"
#include "qorCMM.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace qorpdf {

namespace {

// Our intents (relative, absolute, perceptual, saturation) as the module numbers them.
const int kCmmIntent[4] = {2, 3, 0, 1};
// The engine's conversions use the module's high-resolution precalculation.
const unsigned long kHighResolution = 0x80;
// These are the first index of the source settings and of the transform caches, so the caller must
// fill its sources in this order. Where a transform is picked, a kind outside 0 to 3 is taken as a
// fill.
const int kImageKind = 0, kFillKind = 1, kStrokeKind = 2, kTextKind = 3;

// The slots run RGB, CMYK, grey, unlike the space constants, which equal channel counts. Whatever
// is neither RGB nor CMYK lands in the grey slot, so Colour and Pixels deal with Lab before a slot
// is asked for.
int slotOf(int space)
{
    return space == kSpaceRGB ? 0 : space == kSpaceCMYK ? 1 : 2;
}

int channelsOf(int space)
{
    if (space == kSpaceGray)
        return 1;
    return space == kSpaceRGB || space == PdfPageColours::kSpaceLab ? 3 : 4;
}

// A space that is neither grey nor RGB is taken as CMYK here too; Lab has a float format of its
// own in Colour.
int format16(int space)
{
    return space == kSpaceGray ? qorCMM_Gray16 : space == kSpaceRGB ? qorCMM_RGB16
                                                                    : qorCMM_CMYK16;
}

int format8(int space)
{
    return space == kSpaceGray ? qorCMM_Gray8 : space == kSpaceRGB ? qorCMM_RGB8 : qorCMM_CMYK8;
}

// A link whose input profile is the output profile: the colours are copied, as the engine
// copies a picture whose profile has the output profile's bytes.
char copyMark;
void* const kCopy = &copyMark;

void closeTransform(void*& transform)
{
    // The mark is the address of a char in this file, not something the module made, so it is
    // cleared before the module is asked to close the transform.
    if (transform == kCopy)
        transform = nullptr;
    qorCMM_CloseTransform(&transform, nullptr);
}

// Embedded bytes win over the alias. With neither, the result is null and _link makes no link. The
// caller closes the profile it gets.
qorCMMProfile load(const std::string& bytes, const std::string& alias)
{
    if (!bytes.empty())
        return qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    return alias.empty() ? nullptr : qorCMM_LoadProfileFromFile(alias.c_str());
}

}  // namespace

// Only stores the settings. Links are made on first use by _transform, _labTransform and
// _iccTransform, so a page without Lab colours builds no Lab link.
PdfPageColours::PdfPageColours(const std::string& outputBytes, const Source (&sources)[4][3])
    : mOutput(outputBytes)
{
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 3; ++s)
            mSources[k][s] = sources[k][s];
}

// The caches hold copy marks and nulls besides real transforms, which is why each entry goes
// through closeTransform. Kept images need a context to be dropped, so Release has to run before
// this, while there is one.
PdfPageColours::~PdfPageColours()
{
    for (auto& kind : mTransforms)
        for (void*& transform : kind)
            closeTransform(transform);
    for (auto& entry : mIccTransforms)
        closeTransform(entry.second);
    for (void*& transform : mLabTransforms)
        closeTransform(transform);
}

// CMYK counts only with an output profile: the formulas used without one lead to CMYK, where such
// a colour already is. The device asks this before it converts and passes a colour on as it stands
// when the answer is no.
bool PdfPageColours::Converts(int space) const
{
    return space == kSpaceRGB || space == kSpaceGray || space == kSpaceLab ||
           (space == kSpaceCMYK && !mOutput.empty());
}

void* PdfPageColours::_link(const std::string& input, const std::string& alias, int intent,
                            bool blackPoint)
{
    void* transform = nullptr;
    qorCMMProfile from = load(input, alias);
    qorCMMProfile to = load(mOutput, std::string());
    // Sending colours through a link from a profile to itself could still shift them by rounding,
    // so equal profiles get the mark and the values are copied.
    if (from && to && qorCMM_CompareProfiles(from, to) == 0) {
        transform = kCopy;
    }
    else if (from && to) {
        const void* profiles[2] = {from, to};
        // Two profiles make one step, hence one intent. Intent 1 becomes module number 3; a value
        // out of range counts as relative and becomes 2. With black point on, the flags below are
        // 0x81, otherwise 0x80.
        const int intents[1] = {kCmmIntent[intent >= 0 && intent < 4 ? intent : 0]};
        transform = qorCMM_CreateProfileColorTrans2(
            profiles, intents, 2, (blackPoint ? 1UL : 0UL) | kHighResolution, 0, 1, nullptr);
    }
    // Both handles are closed on each path, also when only one profile loaded or no transform came
    // of them. The transform outlives them in the caches.
    qorCMM_CloseProfile(&from);
    qorCMM_CloseProfile(&to);
    return transform;
}

void* PdfPageColours::_transform(int kind, int slot)
{
    if (kind < 0 || kind > 3)
        kind = kFillKind;
    // A null transform alone cannot tell "not tried yet" from "failed", so failures have their own
    // flag. Without it a bad profile would be loaded again for each colour of the page.
    if (mTransforms[kind][slot] || mFailed[kind][slot])
        return mTransforms[kind][slot];
    // Without an output profile the engine converts pictures by the module's formulas.
    if (mOutput.empty()) {
        mTransforms[kind][slot] = qorCMM_CreateDirectColorTrans(nullptr);
    }
    else {
        const Source& source = mSources[kind][slot];
        mTransforms[kind][slot] = _link(source.bytes, source.alias, source.intent,
                                        source.blackPoint);
    }
    mFailed[kind][slot] = !mTransforms[kind][slot];
    return mTransforms[kind][slot];
}

// Lab goes as a Lab picture does: through the Lab profile with the kind's RGB intent into the
// output profile, else by the module's formulas.
void* PdfPageColours::_labTransform(int kind)
{
    if (kind < 0 || kind > 3)
        kind = kFillKind;
    if (mLabTransforms[kind] || mLabFailed[kind])
        return mLabTransforms[kind];
    // The settings have no slot for Lab, so the RGB slot lends its intent and black point; its
    // profile is not used.
    const Source& source = mSources[kind][0];
    mLabTransforms[kind] = mOutput.empty() ? qorCMM_CreateDirectColorTrans(nullptr)
                                           : _link(std::string(), "@CIELAB", source.intent,
                                                   source.blackPoint);
    mLabFailed[kind] = !mLabTransforms[kind];
    return mLabTransforms[kind];
}

// An embedded profile takes the place of the kind's input profile, as a picture's does; the
// kind's intent and black-point setting stay.
void* PdfPageColours::_iccTransform(int kind, int slot, const std::string* profile)
{
    if (kind < 0 || kind > 3)
        kind = kFillKind;
    // The key is the address of the profile's bytes together with the kind: one profile used for
    // fills and for images gives two links, each with the intent of its kind.
    const auto key = std::make_pair(profile, kind);
    const auto found = mIccTransforms.find(key);
    if (found != mIccTransforms.end())
        return found->second;
    const Source& source = mSources[kind][slot];
    void* transform = _link(*profile, std::string(), source.intent, source.blackPoint);
    // A failed link is stored as null, so the next look-up finds it and does not try again;
    // _sourceTransform then falls back to the kind's own transform.
    mIccTransforms.emplace(key, transform);
    return transform;
}

// An embedded profile that reads yet does not link (cut short, say) is no profile: its colours
// go as device colours of its kind, as a picture whose profile cannot be read.
void* PdfPageColours::_sourceTransform(int kind, int space, const std::string* profile)
{
    void* transform = profile ? _iccTransform(kind, slotOf(space), profile) : nullptr;
    return transform ? transform : _transform(kind, slotOf(space));
}

const std::string* PdfPageColours::IccProfile(const fz_colorspace* cs) const
{
    // Without an output profile there is nothing to link an embedded profile to, so it is left
    // aside and the colour goes by the module's formulas.
    return mIcc && !mOutput.empty() ? mIcc->Profile(cs) : nullptr;
}

// Converts one colour into four values from 0 to 1. Device colours go through 16 bits: 0.5 becomes
// 32768 on the way in, and the result is divided by 65535 on the way out. On -1 the output is left
// as it was.
int PdfPageColours::Colour(int kind, int space, const float* in, float* out,
                           const std::string* profile)
{
    if (space == kSpaceLab) {
        void* transform = _labTransform(kind);
        float lab[3];
        uint16_t converted[4];
        // Lab has ranges of its own, L up to 100 and a and b with a sign, so NaN is replaced but
        // nothing is clamped to 0 to 1.
        for (int i = 0; i < 3; ++i)
            lab[i] = std::isnan(in[i]) ? 0.f : in[i];
        // A copy mark would mean that the output profile is itself the Lab profile, and three Lab
        // values cannot be handed on as CMYK.
        if (!transform || transform == kCopy ||
            qorCMM_ConvertColors(transform, lab, qorCMM_Lab32, converted,
                                 qorCMM_CMYK16, 1, nullptr) != 0)
            return -1;
        for (int i = 0; i < 4; ++i)
            out[i] = float(converted[i] / 65535.0);
        return 0;
    }
    void* transform = _sourceTransform(kind, space, profile);
    if (!transform)
        return -1;
    // The copy skips the 16-bit step, so values keep their float precision, but it clamps them and
    // replaces NaN just as the conversion below does.
    if (transform == kCopy) {
        for (int i = 0; i < 4; ++i)
            out[i] = i < channelsOf(space) && !std::isnan(in[i]) ? std::clamp(in[i], 0.f, 1.f)
                                                                 : 0.f;
        return 0;
    }
    uint16_t source[4], converted[4];
    for (int i = 0; i < channelsOf(space); ++i) {
        // NaN is tested first because clamp would let it through, and rounding NaN to an integer
        // has no defined result.
        const float v = std::isnan(in[i]) ? 0.f : std::clamp(in[i], 0.f, 1.f);
        source[i] = uint16_t(std::lround(v * 65535.0));
    }
    if (qorCMM_ConvertColors(transform, source, format16(space), converted, qorCMM_CMYK16, 1,
                             nullptr) != 0)
        return -1;
    for (int i = 0; i < 4; ++i)
        out[i] = float(converted[i] / 65535.0);
    return 0;
}

// Converts a run of packed 8-bit pixels without alpha, count of them, into four bytes each. Lab is
// refused, as no 8-bit format is chosen for it here; convertedImage leaves such pictures alone.
int PdfPageColours::Pixels(int kind, int space, const uint8_t* in, uint8_t* out, long count,
                           const std::string* profile)
{
    if (space == kSpaceLab)
        return -1;
    void* transform = _sourceTransform(kind, space, profile);
    if (!transform)
        return -1;
    if (transform == kCopy) {
        // The output takes four bytes a pixel, so only a source of four channels can be copied
        // byte for byte.
        if (channelsOf(space) != 4)
            return -1;
        std::memcpy(out, in, size_t(count) * 4);
        return 0;
    }
    return qorCMM_ConvertColors(transform, in, format8(space), out, qorCMM_CMYK8, count,
                                nullptr) == 0 ? 0 : -1;
}

void PdfPageColours::SetPainted(const std::vector<std::string>& names)
{
    mPainted = names;
}

// Names are compared exactly, including case; a null name matches nothing.
bool PdfPageColours::Painted(const char* name) const
{
    return name && std::find(mPainted.begin(), mPainted.end(), name) != mPainted.end();
}

// The search is by address. That works because each entry holds a reference to the original: its
// address cannot pass to another image while the entry exists.
fz_image* PdfPageColours::Kept(const fz_image* original) const
{
    for (const auto& image : mImages)
        if (image.first == original)
            return image.second;
    return nullptr;
}

// Takes over one reference to each image and adds none itself. Release drops both, so an image
// entered as its own conversion must come with two references.
void PdfPageColours::Keep(fz_image* original, fz_image* converted)
{
    mImages.emplace_back(original, converted);
}

// Asks and records in one step: the first call for a shading gives false, later ones true. Calling
// it for a shading that is then left unconverted would keep it unconverted for good.
bool PdfPageColours::NoteShade(const void* shade)
{
    if (std::find(mShades.begin(), mShades.end(), shade) != mShades.end())
        return true;
    mShades.push_back(shade);
    return false;
}

// Emptying the list makes a second call harmless. The transforms stay, since closing them takes no
// context; the destructor does that.
void PdfPageColours::Release(fz_context* ctx)
{
    for (auto& image : mImages) {
        fz_drop_image(ctx, image.first);
        fz_drop_image(ctx, image.second);
    }
    mImages.clear();
}

// ---- ICC-based spaces ------------------------------------------------------------------------

namespace {

// The name our ICC-based spaces carry, by which a space kept by the interpreter from an earlier
// page of the document is known again.
const char kIccName[] = "ICCBased (embedded profile)";

// The kind of a profile's colours from its header: grey, RGB or CMYK, else none.
enum fz_colorspace_type profileType(const std::string& bytes, int& n)
{
    n = 0;
    // An ICC header is 128 bytes, followed by a four-byte tag count. Anything shorter cannot be a
    // profile, and the test keeps the reads below inside the string.
    if (bytes.size() < 132)
        return FZ_COLORSPACE_NONE;
    // The header names the profile's colour space in four characters at byte 16; "RGB " is padded
    // with a space.
    const char* space = bytes.data() + 16;
    if (std::memcmp(space, "GRAY", 4) == 0)
        n = 1;
    else if (std::memcmp(space, "RGB ", 4) == 0)
        n = 3;
    else if (std::memcmp(space, "CMYK", 4) == 0)
        n = 4;
    return n == 1 ? FZ_COLORSPACE_GRAY : n == 3 ? FZ_COLORSPACE_RGB
                                       : n == 4 ? FZ_COLORSPACE_CMYK : FZ_COLORSPACE_NONE;
}

bool isIccArray(fz_context* ctx, pdf_obj* obj)
{
    return pdf_is_array(ctx, obj) &&
           pdf_name_eq(ctx, pdf_array_get(ctx, obj, 0), PDF_NAME(ICCBased));
}

bool ours(fz_context* ctx, fz_colorspace* cs)
{
    return cs && std::strcmp(fz_colorspace_name(ctx, cs), kIccName) == 0;
}

// Entries that lead away from what the page draws.
bool leadsAway(fz_context* ctx, pdf_obj* key)
{
    // Parent alone would lead up into the page tree and from there to the other pages, so that
    // preparing one page could walk the whole document.
    for (pdf_obj* name : {PDF_NAME(Parent), PDF_NAME(P), PDF_NAME(A), PDF_NAME(AA),
                          PDF_NAME(Dest), PDF_NAME(Prev), PDF_NAME(Next), PDF_NAME(First),
                          PDF_NAME(Last), PDF_NAME(Annots), PDF_NAME(StructParent)})
        if (pdf_name_eq(ctx, key, name))
            return true;
    return false;
}

}  // namespace

// The space of the array's profile stream, made once per stream. An earlier page's space kept
// by the interpreter under key is taken again. Null for a profile that is not grey, RGB or
// CMYK, does not match /N, or does not load: the interpreter reads those as it does.
fz_colorspace* PdfIccSpaces::_space(fz_context* ctx, pdf_obj* array, fz_colorspace* kept)
{
    pdf_obj* stream = pdf_array_get(ctx, array, 1);
    if (!pdf_is_stream(ctx, stream))
        return nullptr;
    const int num = pdf_to_num(ctx, stream);
    // The space found may be null: a profile refused once is refused for each later array over the
    // same stream, without reading it again.
    for (const Space& space : mSpaces)
        if (space.stream == num)
            return space.cs;
    // The entry goes in before the profile is read, so that a failure is remembered as well. The
    // reference to it stays valid because nothing more is added to the list before this method
    // returns.
    mSpaces.push_back(Space{num, nullptr, std::string()});
    Space& space = mSpaces.back();
    fz_buffer* buffer = nullptr;
    // fz_try is built on setjmp, so a local changed inside it has no certain value after an error
    // unless it is marked this way. The drop below relies on it.
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = pdf_load_stream(ctx, stream);
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, buffer, &data);
        space.profile.assign(reinterpret_cast<const char*>(data), size);
    }
    fz_always(ctx)
        fz_drop_buffer(ctx, buffer);
    fz_catch(ctx)
    {
        // Running out of memory says nothing about the profile, so that error goes on to the
        // caller. Any other one leaves the bytes empty, and profileType then finds no type.
        if (fz_caught(ctx) == FZ_ERROR_MEMORY)
            fz_rethrow(ctx);
        space.profile.clear();
    }
    int n = 0;
    const enum fz_colorspace_type type = profileType(space.profile, n);
    // A missing or differing /N stops the load. The load itself is a trial: the handle is closed
    // at once, and _link loads the kept bytes again when it needs them.
    qorCMMProfile profile = type != FZ_COLORSPACE_NONE &&
                                    pdf_dict_get_int(ctx, stream, PDF_NAME(N)) == n
                                ? qorCMM_LoadProfileFromBuffer(space.profile.data(),
                                                               long(space.profile.size()))
                                : nullptr;
    if (!profile) {
        space.profile.clear();
        return nullptr;
    }
    qorCMM_CloseProfile(&profile);
    // Profile compares addresses, so the space the interpreter already holds must be the very one
    // listed here. Testing the type as well keeps out a space of the same name with another number
    // of channels. Release drops the reference added.
    if (ours(ctx, kept) && fz_colorspace_type(ctx, kept) == type)
        space.cs = fz_keep_colorspace(ctx, kept);
    else
        space.cs = fz_new_colorspace(ctx, type, type == FZ_COLORSPACE_CMYK
                                                    ? FZ_COLORSPACE_HAS_CMYK : 0, n, kIccName);
    return space.cs;
}

// The interpreter looks a space up by its object before reading it: each ICC-based array,
// named through an indirect object (direct ones are made indirect, so that the look-up is
// this document's), is given our space there.
int PdfIccSpaces::Prepare(fz_context* ctx, pdf_document* doc, pdf_obj* page)
{
    // Numbers of the objects already met. Objects of a PDF can refer to each other in circles, and
    // without this set the walk would not end. The stack beside it replaces recursion, so deep
    // nesting does not use up the call stack.
    std::set<int> seen;
    std::vector<pdf_obj*> todo;
    auto give = [&](pdf_obj* ref, pdf_obj* array) {
        // The look-up returns a reference of its own, which is dropped below whether or not an
        // error occurs.
        fz_colorspace* kept = static_cast<fz_colorspace*>(
            pdf_find_item(ctx, fz_drop_colorspace_imp, ref));
        fz_colorspace* cs = nullptr;
        fz_try(ctx)
        {
            cs = _space(ctx, array, kept);
            // Nothing is stored when the profile was refused or the kept space was taken over.
            // Otherwise an older space under this key is removed first, so that the interpreter's
            // look-up finds ours.
            if (cs && kept != cs) {
                if (kept)
                    pdf_remove_item(ctx, fz_drop_colorspace_imp, ref);
                pdf_store_item(ctx, ref, cs, 1000);
            }
        }
        fz_always(ctx)
            fz_drop_colorspace(ctx, kept);
        fz_catch(ctx)
            fz_rethrow(ctx);
    };
    // A value of a container: an ICC-based array, or a container to look into.
    auto look = [&](pdf_obj* container, int index, pdf_obj* key, pdf_obj* value) {
        if (pdf_is_indirect(ctx, value)) {
            if (!seen.insert(pdf_to_num(ctx, value)).second)
                return;
            pdf_obj* resolved = pdf_resolve_indirect(ctx, value);
            if (isIccArray(ctx, resolved))
                give(value, resolved);
            else if (pdf_is_dict(ctx, resolved) || pdf_is_array(ctx, resolved))
                todo.push_back(resolved);
            return;
        }
        if (isIccArray(ctx, value)) {
            pdf_obj* ref = pdf_add_object(ctx, doc, value);
            fz_try(ctx)
            {
                // The container now points at the numbered array instead of holding it, so the
                // interpreter comes to it by the reference under which the space is stored.
                // Dictionaries pass a key, arrays only an index.
                if (key)
                    pdf_dict_put(ctx, container, key, ref);
                else
                    pdf_array_put(ctx, container, index, ref);
                // The new number counts as met, so a later visit to this reference does not handle
                // the array a second time.
                seen.insert(pdf_to_num(ctx, ref));
                give(ref, pdf_resolve_indirect(ctx, ref));
            }
            fz_always(ctx)
                pdf_drop_obj(ctx, ref);
            fz_catch(ctx)
                fz_rethrow(ctx);
        }
        else if (pdf_is_dict(ctx, value) || pdf_is_array(ctx, value)) {
            todo.push_back(value);
        }
    };
    // A temporary array gathers the starting points: the resources, which may be inherited from
    // the page tree, the page's group and the annotations' appearances. The walk skips Annots, so
    // the appearances have to be added by hand.
    pdf_obj* root = pdf_new_array(ctx, doc, 3);
    fz_try(ctx)
    {
        pdf_array_push(ctx, root, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
        pdf_array_push(ctx, root, pdf_dict_get(ctx, page, PDF_NAME(Group)));
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0; i < pdf_array_len(ctx, annots); ++i)
            pdf_array_push(ctx, root, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i),
                                                   PDF_NAME(AP)));
        todo.push_back(root);
        while (!todo.empty()) {
            pdf_obj* container = todo.back();
            todo.pop_back();
            if (pdf_is_dict(ctx, container)) {
                for (int i = 0; i < pdf_dict_len(ctx, container); ++i) {
                    pdf_obj* key = pdf_dict_get_key(ctx, container, i);
                    if (!leadsAway(ctx, key))
                        look(container, i, key, pdf_dict_get_val(ctx, container, i));
                }
            }
            else {
                for (int i = 0; i < pdf_array_len(ctx, container); ++i)
                    look(container, i, nullptr, pdf_array_get(ctx, container, i));
            }
        }
    }
    fz_always(ctx)
        pdf_drop_obj(ctx, root);
    // Spaces given before the error stay in the interpreter's store and in the list; only the rest
    // of the walk is given up.
    fz_catch(ctx)
        return -1;
    return 0;
}

const std::string* PdfIccSpaces::Profile(const fz_colorspace* cs) const
{
    // Entries of refused profiles have a null space, so without this test a null argument would
    // match one of them and return its empty bytes.
    if (!cs)
        return nullptr;
    for (const Space& space : mSpaces)
        if (space.cs == cs)
            return &space.profile;
    return nullptr;
}

// Drops the list's own references; the interpreter's store holds others. The profile strings go
// too, so addresses got from Profile, among them the keys of mIccTransforms, must not be used
// afterwards.
void PdfIccSpaces::Release(fz_context* ctx)
{
    for (Space& space : mSpaces)
        fz_drop_colorspace(ctx, space.cs);
    mSpaces.clear();
}

// ---- The device ------------------------------------------------------------------------------

namespace {

// Stands in front of another device: calls are passed on to the target, with paint colours,
// shadings and images turned into CMYK beforehand where the page's settings convert them. The
// per-page state, such as transforms and converted images, lives in colours, so devices made later
// for other bands can use it again.
struct ColoursDevice
{
    fz_device super;
    fz_device* target;
    PdfPageColours* colours;
    int inMask;     // inside a luminosity mask's definition, whose colours stay as drawn
    bool overprint; // the page simulates overprint; else overprint flags change nothing
};

ColoursDevice* self(fz_device* dev)
{
    // The cast holds only because super is the first member of the struct.
    return reinterpret_cast<ColoursDevice*>(dev);
}

// Gives 0 for a missing space and for types without a direct conversion, such as separations and
// indexed spaces. Callers test for 0 before they convert.
int kitSpace(fz_context* ctx, fz_colorspace* cs)
{
    if (!cs)
        return 0;
    switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY: return kSpaceGray;
    case FZ_COLORSPACE_RGB: return kSpaceRGB;
    case FZ_COLORSPACE_CMYK: return kSpaceCMYK;
    case FZ_COLORSPACE_LAB: return PdfPageColours::kSpaceLab;
    default: return 0;
    }
}

// A separation colour the page converts through its alternate: the alternate's values, true.
// Spots given their page values, and separations the page takes as they are, stay.
bool alternateOf(fz_context* ctx, fz_device* dev, fz_colorspace* cs, const float* color,
                 int& space, float* values, fz_colorspace*& base)
{
    ColoursDevice* d = self(dev);
    if (fz_colorspace_type(ctx, cs) != FZ_COLORSPACE_SEPARATION || !cs->u.separation.eval)
        return false;
    base = cs->u.separation.base;
    space = kitSpace(ctx, base);
    if (!space || !d->colours->Converts(space))
        return false;
    for (int i = 0; i < cs->n; ++i)
        if (d->colours->Painted(fz_colorspace_colorant(ctx, cs, i)))
            return false;
    // The tint function fills base->n values: one spot at full tint over a CMYK alternate might
    // give 0, 1, 0.5, 0, and these are converted in place of the tint.
    cs->u.separation.eval(ctx, cs->u.separation.tint, color, cs->n, values, base->n);
    return true;
}

// The process colorants an overprinting colour paints, one bit each (C 1, M 2, Y 4, K 8): a
// DeviceCMYK colour under OPM 1 paints those it gives ink, a separation those its alternate
// gives ink; any other colour paints all four.
int paintedColorants(fz_context* ctx, fz_colorspace* cs, const float* values, bool separation,
                     fz_color_params params)
{
    // The values are those before conversion. An overprinting separation whose alternate gives 0,
    // 0.5, 1, 0 yields 2 + 4 = 6, magenta and yellow; without the overprint flag the answer is 15.
    if (!params.op || !(separation || (params.opm == 1 && fz_colorspace_is_device_cmyk(ctx, cs))))
        return 15;
    int painted = 0;
    for (int i = 0; i < 4; ++i)
        painted |= values[i] != 0 ? 1 << i : 0;
    return painted;
}

// The colour as the page takes it: cs and color point at the converted CMYK when it converts.
// Overprinting keeps the colorants the source colour leaves, as drawn without conversion: the
// converted colour is handed on under OPM 1 with those colorants at zero (the draw device
// leaves zero colorants of a DeviceCMYK colour under OPM 1), the others at least just above.
void convertColour(fz_context* ctx, fz_device* dev, int kind, fz_colorspace*& cs,
                   const float*& color, fz_color_params& params, float out[FZ_MAX_COLORS])
{
    ColoursDevice* d = self(dev);
    if (d->inMask || !color || !cs)
        return;
    int space = kitSpace(ctx, cs);
    float alternate[FZ_MAX_COLORS];
    const float* values = color;
    fz_colorspace* own = cs;
    const bool separation = !space && alternateOf(ctx, dev, cs, color, space, alternate, own);
    if (separation)
        values = alternate;
    if (!space || !d->colours->Converts(space))
        return;
    // A failed conversion ends the drawing with an error, so no band comes out with converted and
    // unconverted colours side by side.
    if (d->colours->Colour(kind, space, values, out, d->colours->IccProfile(own)) != 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the page's colours cannot be converted");
    // Only a CMYK source says which process colorants it leaves alone. RGB, grey or Lab values
    // have no such meaning one by one, so they paint all four.
    const int painted = d->overprint && space == kSpaceCMYK
                            ? paintedColorants(ctx, own, values, separation, params) : 15;
    if (painted != 15) {
        const float least = 1e-6f;     // paints, yet rounds to no ink
        // With painted at 6, a converted 0.1, 0.4, 0, 0.2 becomes 0, 0.4, 0.000001, 0: cyan and
        // black under it stay, while yellow is still replaced although it converted to nothing.
        for (int i = 0; i < 4; ++i)
            out[i] = painted & (1 << i) ? std::max(out[i], least) : 0.f;
        params.opm = 1;
    }
    cs = fz_device_cmyk(ctx);
    // The colour now points into the caller's array, so that array must live until the target has
    // been called. The painting functions below keep it in their own frame for this reason.
    color = out;
}

void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    float out[FZ_MAX_COLORS];
    convertColour(ctx, dev, kFillKind, cs, color, params, out);
    fz_fill_path(ctx, self(dev)->target, path, evenOdd, ctm, cs, color, alpha, params);
}

void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params params)
{
    float out[FZ_MAX_COLORS];
    convertColour(ctx, dev, kStrokeKind, cs, color, params, out);
    fz_stroke_path(ctx, self(dev)->target, path, stroke, ctm, cs, color, alpha, params);
}

void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm,
              fz_rect scissor)
{
    // A clip is shape without colour, so this and the other clip calls go to the target unchanged.
    fz_clip_path(ctx, self(dev)->target, path, evenOdd, ctm, scissor);
}

void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_stroke_path(ctx, self(dev)->target, path, stroke, ctm, scissor);
}

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
              fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    float out[FZ_MAX_COLORS];
    convertColour(ctx, dev, kTextKind, cs, color, params, out);
    fz_fill_text(ctx, self(dev)->target, text, ctm, cs, color, alpha, params);
}

void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params params)
{
    float out[FZ_MAX_COLORS];
    // Outlined text takes the text settings, not those of strokes.
    convertColour(ctx, dev, kTextKind, cs, color, params, out);
    fz_stroke_text(ctx, self(dev)->target, text, stroke, ctm, cs, color, alpha, params);
}

void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
              fz_rect scissor)
{
    fz_clip_text(ctx, self(dev)->target, text, ctm, scissor);
}

void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_stroke_text(ctx, self(dev)->target, text, stroke, ctm, scissor);
}

void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    fz_ignore_text(ctx, self(dev)->target, text, ctm);
}

// A shading of function colours has its table (and background) converted in place, once: the
// page's display list is drawn in CMYK only.
void convertShade(fz_context* ctx, fz_device* dev, fz_shade* shade)
{
    ColoursDevice* d = self(dev);
    const int space = kitSpace(ctx, shade->colorspace);
    // NoteShade comes last in the test so that only a shading about to be converted is recorded.
    // One met first inside a mask is not noted and can still be converted when the page itself
    // draws it.
    if (d->inMask || !space || !d->colours->Converts(space) || !shade->use_function ||
        d->colours->NoteShade(shade))
        return;
    const int n = channelsOf(space);
    const std::string* profile = d->colours->IccProfile(shade->colorspace);
    float out[4];
    for (auto& entry : shade->function) {
        // An entry holds n colour values and then alpha. For an RGB source alpha sits at index 3,
        // which the converted black overwrites, so it is saved first and put back at index 4.
        const float alpha = entry[n];
        if (d->colours->Colour(kFillKind, space, entry, out, profile) != 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page's colours cannot be converted");
        std::copy(out, out + 4, entry);
        entry[4] = alpha;
    }
    if (shade->use_background) {
        if (d->colours->Colour(kFillKind, space, shade->background, out, profile) != 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page's colours cannot be converted");
        std::copy(out, out + 4, shade->background);
    }
    // The shading is CMYK from here on, a space that may itself convert, so only the record made
    // by NoteShade keeps the next band from converting the table again.
    fz_colorspace* old = shade->colorspace;
    shade->colorspace = fz_keep_colorspace(ctx, fz_device_cmyk(ctx));
    fz_drop_colorspace(ctx, old);
}

void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    convertShade(ctx, dev, shade);
    fz_fill_shade(ctx, self(dev)->target, shade, ctm, alpha, params);
}

// The image's pixels converted into CMYK, made once per image of the page. Images with
// transparency in their own pixels (colour keys) are drawn as they are.
fz_image* convertedImage(fz_context* ctx, fz_device* dev, fz_image* image)
{
    ColoursDevice* d = self(dev);
    fz_colorspace* cs = image->colorspace;
    // An image mask has no colours of its own; fillImageMask converts the paint that goes through
    // it.
    if (d->inMask || !cs || image->imagemask)
        return image;
    // An indexed image is judged by the space of its palette, because its pixels are expanded into
    // that space before they are converted.
    fz_colorspace* base = fz_colorspace_is_indexed(ctx, cs) ? cs->u.indexed.base : cs;
    const int space = kitSpace(ctx, base);
    if (!space || space == PdfPageColours::kSpaceLab || !d->colours->Converts(space))
        return image;
    if (fz_image* kept = d->colours->Kept(image))
        return kept;
    fz_pixmap* pix = nullptr;
    fz_pixmap* expanded = nullptr;
    fz_pixmap* cmyk = nullptr;
    fz_image* made = nullptr;
    fz_var(pix);
    fz_var(expanded);
    fz_var(cmyk);
    fz_var(made);
    fz_try(ctx)
    {
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        if (fz_colorspace_is_indexed(ctx, fz_pixmap_colorspace(ctx, pix)))
            expanded = fz_convert_indexed_pixmap_to_base(ctx, pix);
        fz_pixmap* src = expanded ? expanded : pix;
        // When the decoded pixels carry alpha or are in another space than the image announced,
        // nothing is made, and the image is kept below as its own conversion so that it is not
        // decoded again to find this out.
        if (fz_pixmap_alpha(ctx, src) == 0 && kitSpace(ctx, fz_pixmap_colorspace(ctx, src)) ==
                                                  space) {
            const int w = fz_pixmap_width(ctx, src), h = fz_pixmap_height(ctx, src);
            cmyk = fz_new_pixmap(ctx, fz_device_cmyk(ctx), w, h, nullptr, 0);
            fz_set_pixmap_resolution(ctx, cmyk, src->xres, src->yres);
            const std::string* profile = d->colours->IccProfile(base);
            const unsigned char* from = fz_pixmap_samples(ctx, src);
            unsigned char* to = fz_pixmap_samples(ctx, cmyk);
            // Rows are converted one at a time because a stride may be longer than the pixels of a
            // row.
            for (int y = 0; y < h; ++y)
                if (d->colours->Pixels(kImageKind, space,
                                       from + ptrdiff_t(y) * fz_pixmap_stride(ctx, src),
                                       to + ptrdiff_t(y) * fz_pixmap_stride(ctx, cmyk), w,
                                       profile) != 0)
                    fz_throw(ctx, FZ_ERROR_GENERIC, "the page's colours cannot be converted");
            // Transparency held in a separate mask goes over to the new image; only the colours
            // differ.
            made = fz_new_image_from_pixmap(ctx, cmyk, image->mask);
            made->interpolate = image->interpolate;
        }
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, cmyk);
        fz_drop_pixmap(ctx, expanded);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
    // The reference from making the image passes to the list, which also holds the original. The
    // caller gets a borrowed pointer and must not drop it.
    d->colours->Keep(fz_keep_image(ctx, image), made ? made : fz_keep_image(ctx, image));
    return made ? made : image;
}

void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
               fz_color_params params)
{
    fz_fill_image(ctx, self(dev)->target, convertedImage(ctx, dev, image), ctm, alpha, params);
}

void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    float out[FZ_MAX_COLORS];
    convertColour(ctx, dev, kFillKind, cs, color, params, out);
    fz_fill_image_mask(ctx, self(dev)->target, image, ctm, cs, color, alpha, params);
}

void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                   fz_rect scissor)
{
    fz_clip_image_mask(ctx, self(dev)->target, image, ctm, scissor);
}

void popClip(fz_context* ctx, fz_device* dev)
{
    fz_pop_clip(ctx, self(dev)->target);
}

void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
               const float* bc, fz_color_params params)
{
    // A count rather than a flag, since masks can nest: with two open, the first endMask leaves it
    // at 1 and colours still pass unconverted.
    ++self(dev)->inMask;
    fz_begin_mask(ctx, self(dev)->target, area, luminosity, cs, bc, params);
}

void endMask(fz_context* ctx, fz_device* dev)
{
    // The count falls at the end of the mask's definition, not when its clip is popped: what is
    // drawn through the mask afterwards is page content and is converted.
    --self(dev)->inMask;
    fz_end_mask(ctx, self(dev)->target);
}

// Groups blend in the page's CMYK: converted colours would go through a group's RGB and back
// by the interpreter's formulas.
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                int knockout, int blendmode, float alpha)
{
    const int space = kitSpace(ctx, cs);
    // Without a space of its own the group takes that of what it is drawn on. Inside a mask the
    // space stays, because the colours drawn there are not converted either.
    if (!self(dev)->inMask && space && self(dev)->colours->Converts(space))
        cs = nullptr;
    fz_begin_group(ctx, self(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}

void endGroup(fz_context* ctx, fz_device* dev)
{
    fz_end_group(ctx, self(dev)->target);
}

int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep,
              float ystep, fz_matrix ctm, int id)
{
    // The result tells the caller whether the target already has this tile and its content can be
    // skipped, so it must be handed back as it is.
    return fz_begin_tile_id(ctx, self(dev)->target, area, view, xstep, ystep, ctm, id);
}

void endTile(fz_context* ctx, fz_device* dev)
{
    fz_end_tile(ctx, self(dev)->target);
}

void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear)
{
    fz_render_flags(ctx, self(dev)->target, set, clear);
}

void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* spaces)
{
    fz_set_default_colorspaces(ctx, self(dev)->target, spaces);
}

void beginLayer(fz_context* ctx, fz_device* dev, const char* name)
{
    fz_begin_layer(ctx, self(dev)->target, name);
}

void endLayer(fz_context* ctx, fz_device* dev)
{
    // Layer calls and render flags carry no colour, yet they have to be passed on so that the
    // target sees the same sequence of calls as without this device.
    fz_end_layer(ctx, self(dev)->target);
}

// The target is closed by its owner, after this one.
void closeDevice(fz_context*, fz_device*)
{
}

}  // namespace

fz_device* newPageColoursDevice(fz_context* ctx, fz_device* target, PdfPageColours* colours,
                               bool overprint)
{
    // The library skips a call whose handler is null, so a handler left out of this list would
    // keep that call from the target without an error.
    ColoursDevice* d = fz_new_derived_device(ctx, ColoursDevice);
    // Both pointers are borrowed: nothing here keeps or drops them, so they must outlive the
    // device.
    d->target = target;
    d->colours = colours;
    d->inMask = 0;
    d->overprint = overprint;
    // Whoever draws reads the hints from the device it is given, so the target's have to show
    // through this one.
    d->super.hints = target->hints;
    d->super.close_device = closeDevice;
    d->super.fill_path = fillPath;
    d->super.stroke_path = strokePath;
    d->super.clip_path = clipPath;
    d->super.clip_stroke_path = clipStrokePath;
    d->super.fill_text = fillText;
    d->super.stroke_text = strokeText;
    d->super.clip_text = clipText;
    d->super.clip_stroke_text = clipStrokeText;
    d->super.ignore_text = ignoreText;
    d->super.fill_shade = fillShade;
    d->super.fill_image = fillImage;
    d->super.fill_image_mask = fillImageMask;
    d->super.clip_image_mask = clipImageMask;
    d->super.pop_clip = popClip;
    d->super.begin_mask = beginMask;
    d->super.end_mask = endMask;
    d->super.begin_group = beginGroup;
    d->super.end_group = endGroup;
    d->super.begin_tile = beginTile;
    d->super.end_tile = endTile;
    d->super.render_flags = renderFlags;
    d->super.set_default_colorspaces = setDefaultColorspaces;
    d->super.begin_layer = beginLayer;
    d->super.end_layer = endLayer;
    return &d->super;
}

}  // namespace qorpdf
