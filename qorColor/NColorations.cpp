// NColorations.cpp (qorColor)

#include "NColorations.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NPath.h"
#include "NString.h"
#include "qorColorDefaults.h"

#include <list>
#include <memory>
#include <sstream>

// Manages a set of colorations and the working profiles stored with them. Loading walks the
// children of the root, turns each chosen coloration element and each working profile into an
// object owned by this set, and leaves the rest of the document in mData. Saving starts from that
// data and inserts the objects again, so both sides must agree on which element names are handled.
// PropagateWorkingProfiles is a separate step that a caller runs after loading to give colorations
// without a named profile the set's RGB or CMYK profile. Both lists hold raw pointers that Clear
// deletes, which is why copying clones the objects.
QOR_IMPLEMENT_CREATABLE_CLASS(NColorations, NColorBaseXML)

namespace {

const ColorDefault kSetDefaults[] = {
    {"Name", ""},
    {"UseCompositeChannels", "Y"},
};

const char kColoration[] = "Coloration";
const char kWorkingProfiles[] = "WorkingProfiles";
const char kProfile[] = "Profile";
// Returned when a file can't be loaded; the set is left untouched in that case.
const int kUnreadable = -39;
// Returned by ColorSubstitution when it is given no callback.
const int kSubstitutionRequired = -307;
// Returned by PropagateWorkingProfiles when something other than an int is thrown.
const int kUnexpected = -999;
// These two match the codes in spaceWord and are the spaces that propagation handles.
const unsigned kRGB = 1;
const unsigned kCMYK = 4;

// The word of a space code in working profiles' "Space"; empty for other codes.
std::string spaceWord(unsigned space)
{
    switch (space) {
    case 1: return "RGB";
    case 2: return "GRAY";
    case 3: return "LAB";
    case 4: return "CMYK";
    default: return "";
    }
}

std::string attributeText(NColorBaseXML& object, const char* name)
{
    NString text;
    // The result of the read isn't checked; callers look at whether the text is empty instead.
    object.AttributeForKey(name, text);
    return text.Data(4);
}

}   // namespace

NColorations::NColorations() : NColorations(0)
{
}

NColorations::NColorations(int engine) : mEngine(engine)
{
    _init();
}

NColorations::NColorations(NPath& file, int colorationIndex, NameResolver resolver,
                           void* context, int engine)
    : NColorations(engine)
{
    SetData(file, colorationIndex, resolver, context, engine);
}

NColorations::NColorations(const char* text, unsigned length, int colorationIndex,
                           NameResolver resolver, void* context, int engine)
    : NColorations(engine)
{
    try {
        NXML document;
        std::istringstream in(std::string(text, length));
        // If the text doesn't parse, the set stays empty with its defaults.
        if (document.LoadFromStream(in))
            _load(document, colorationIndex, resolver, context, engine);
    }
    catch (...) {
    }
}

// The engine goes through the constructor because _copySet doesn't set it. As the delegated
// constructor has finished by then, the destructor frees the clones made so far if the assignment
// throws.
NColorations::NColorations(const NColorations& other) : NColorations(other.mEngine)
{
    *this = other;
}

NColorations& NColorations::operator=(const NColorations& other)
{
    // On self-assignment Clear would delete the very objects that are about to be cloned.
    if (&other != this)
        _copySet(other);
    return *this;
}

NColorations::~NColorations()
{
    Clear();
}

void NColorations::_copySet(const NColorations& other)
{
    _copy(other);
    Clear();
    // Clones the objects rather than the pointers, since each set deletes its own.
    for (NColoration* coloration : other.mColorations)
        mColorations.push_back(new NColoration(*coloration));
    for (NProfile* profile : other.mWorkingProfiles)
        mWorkingProfiles.push_back(new NProfile(*profile));
}

std::string NColorations::MainKey()
{
    return "Colorations";
}

void NColorations::_init()
{
    fillDefaults(mDefaults, MainKey(), kSetDefaults);
}

int NColorations::SetData(NXML& element)
{
    // The index -1 selects all the colorations.
    return _load(element, -1, nullptr, nullptr, 0);
}

int NColorations::SetData(NXML& document, int colorationIndex, NameResolver resolver,
                          void* context, int engine)
{
    return _load(document, colorationIndex, resolver, context, engine);
}

int NColorations::SetData(NPath& file, int colorationIndex, NameResolver resolver,
                          void* context, int engine)
{
    NXML document;
    if (!document.LoadFromFile(file.Data(4), true))
        return kUnreadable;
    return _load(document, colorationIndex, resolver, context, engine);
}

int NColorations::_load(NXML& document, int colorationIndex, NameResolver resolver,
                        void* context, int engine)
{
    // The children are read from the document; the data document takes a copy without the
    // loaded kinds, or the whole document when the load stops early.
    const std::list<std::string> loaded{kColoration, kWorkingProfiles};
    try {
        NDataContainerArray children;
        // A document without main attributes or children is kept whole and counts as a success.
        if (document.GetMainAttributesPtr() == nullptr ||
            !document.GetObjectsForKey(MainKey(), children)) {
            mData = document;
            return 0;
        }
        int counter = 0;
        for (NDataContainer* child : children) {
            NXML& element = *static_cast<NXML*>(child);
            const std::string name = element.GetMainKey();
            if (name == kColoration) {
                // The index counts coloration elements alone. With the children Coloration,
                // WorkingProfiles, Coloration, index 1 picks the last one. An index that matches
                // nothing still gives 0.
                if (colorationIndex == -1 || colorationIndex == counter) {
                    // Held by a unique_ptr until it has been read, so a coloration that fails is
                    // freed on return.
                    auto coloration = std::make_unique<NColoration>(engine);
                    if (const int result =
                            coloration->SetData(element, resolver, context, engine)) {
                        mData = document;
                        // The counter is the zero-based position in the document, which also holds
                        // when a single coloration was asked for.
                        _reportFailure(element, counter, coloration->FailedElement(), result);
                        return result;
                    }
                    mColorations.push_back(coloration.release());
                }
                // Advances for skipped colorations too; otherwise an index above 0 would never be
                // reached.
                ++counter;
            }
            else if (name == kWorkingProfiles) {
                // Working profiles are read whatever the index is, because they belong to the
                // whole set.
                _loadWorkingProfiles(element, engine);
            }
        }
        // Drops the loaded kinds from the kept copy, since _save inserts them again from the
        // objects and they would otherwise be written twice.
        mData.CloneWithout(document, loaded);
        return 0;
    }
    catch (...) {
    }
    mData = document;
    return -1;
}

// Names the element that stopped a load: the coloration by position and name, and the element
// inside it.
void NColorations::_reportFailure(NXML& element, int position, const std::string& failed,
                                  int code)
{
    // Stays empty for a coloration without a name. Position 2 named "Night" with the failed
    // element "Item" gives: Coloration 2 "Night": Item can't be read. With neither name nor
    // element it is: Coloration 2 can't be read.
    std::string name;
    element.GetMainAttributeByName("Name", name);
    std::string text = std::string(kColoration) + " " + std::to_string(position);
    if (!name.empty())
        text += " \"" + name + "\"";
    text += failed.empty() ? " can't be read" : ": " + failed + " can't be read";
    NErrorHandler::handle(QorRuntimeException(text, code));
}

// Appends a working profile per "Profile" child.
int NColorations::_loadWorkingProfiles(NXML& element, int engine)
{
    NDataContainerArray profiles;
    if (!element.GetObjectsForKey(element.GetMainKey(), profiles))
        return 0;
    for (NDataContainer* child : profiles) {
        // Children with other names are passed over.
        if (child->GetMainKey() == kProfile)
            mWorkingProfiles.push_back(new NProfile(*static_cast<NXML*>(child), engine));
    }
    return 0;
}

// The caller must delete the result. The index works as in loading: -1 writes all colorations, and
// one past the end writes none.
NXML* NColorations::Data(int colorationIndex)
{
    auto out = std::make_unique<NXML>();
    _save(*out, colorationIndex);
    return out.release();
}

void NColorations::_save(NXML& out, int colorationIndex)
{
    try {
        // The base must write first, because the inserts below need the root element and its key.
        NColorBaseXML::_save(out);
        const std::string root = out.GetMainKey();
        NDataContainerArray colorations;
        for (size_t i = 0; i < mColorations.size(); ++i) {
            if (colorationIndex == -1 || colorationIndex == static_cast<int>(i))
                colorations.push_back(mColorations[i]->Data());
        }
        if (!colorations.empty())
            out.InsertObjectsIntoKey(root, colorations);
        // Returns early so that no empty block is written.
        if (mWorkingProfiles.empty())
            return;
        NXML working;
        working.Create(kWorkingProfiles);
        for (NProfile* profile : mWorkingProfiles) {
            // Just the attributes of the profile's own element are carried over, into an element
            // named "Profile", which is the name _loadWorkingProfiles looks for. The temporary
            // element is freed at the end of each pass.
            std::unique_ptr<NXML> element(profile->Data());
            NXML entry;
            entry.Create(kProfile);
            if (std::list<NDataContainerAttributes>* attributes = element->GetMainAttributesPtr())
                entry.SetAttributesForKey(kProfile, *attributes);
            NDataContainerArray one;
            one.push_back(new NXML(entry));
            working.InsertObjectsIntoKey(kWorkingProfiles, one);
        }
        NDataContainerArray block;
        block.push_back(new NXML(working));
        out.InsertObjectsIntoKey(root, block);
    }
    catch (...) {
    }
}

NColoration* NColorations::GetAt(unsigned index) const
{
    // The set still owns the object, so the pointer is valid until Clear, an assignment to this
    // set or its destruction.
    return index < mColorations.size() ? mColorations[index] : nullptr;
}

NColoration NColorations::operator[](unsigned index) const
{
    // Returns a copy, so changes to it don't reach the set. An index out of range gives a new
    // coloration with engine 0.
    return index < mColorations.size() ? NColoration(*mColorations[index]) : NColoration(0);
}

void NColorations::PushBack(NColoration* coloration)
{
    // Stores a clone, and the caller keeps ownership of its argument. Null is ignored.
    if (coloration != nullptr)
        mColorations.push_back(new NColoration(*coloration));
}

void NColorations::Clear()
{
    for (NColoration* coloration : mColorations)
        delete coloration;
    // The lists are emptied after the deletes so that a second call, such as the one from the
    // destructor, finds nothing to delete again. mData isn't touched.
    mColorations.clear();
    for (NProfile* profile : mWorkingProfiles)
        delete profile;
    mWorkingProfiles.clear();
}

NProfile* NColorations::_bySpace(unsigned space)
{
    const std::string word = spaceWord(space);
    for (NProfile* profile : mWorkingProfiles) {
        NString text;
        profile->AttributeForKey("Space", text);
        // The stored word is compared in upper case, so code 4 finds a profile whose "Space" is
        // "cmyk". The first match in list order is returned, still owned by the set.
        text.Uppercase();
        if (text.Data(4) == word)
            return profile;
    }
    return nullptr;
}

bool NColorations::WorkingProfileBySpace(NProfile& out, unsigned space)
{
    NProfile* found = _bySpace(space);
    if (found == nullptr)
        return false;
    // Copied out, so the caller's profile is independent of the set. It is left unchanged when
    // there is no match.
    out = *found;
    return true;
}

void NColorations::SetWorkingProfileBySpace(NProfile& profile, unsigned space)
{
    if (NProfile* found = _bySpace(space))
        *found = profile;
    else
        mWorkingProfiles.push_back(new NProfile(profile));
}

int NColorations::PropagateWorkingProfiles()
{
    try {
        // Start as plain profiles of their space and are used like that when the set has no
        // working profile for it.
        NProfile rgb(static_cast<int>(kRGB), mEngine);
        NProfile cmyk(static_cast<int>(kCMYK), mEngine);
        for (NProfile* working : mWorkingProfiles) {
            const int space = working->Space();
            // Grey and Lab working profiles have no target and are skipped. If two working
            // profiles share a space, the later one overwrites the earlier.
            NProfile* target = space == int(kRGB) ? &rgb : space == int(kCMYK) ? &cmyk : nullptr;
            if (target == nullptr)
                continue;
            NString name(attributeText(*working, "Name"), 4);
            NString spaceText(attributeText(*working, "Space"), 4);
            // A working profile has its name under "Name", while a profile reference is recognised
            // by "ProfileName", so the value moves to the other attribute.
            target->SetAttributeForKey("ProfileName", name);
            target->SetAttributeForKey("Space", spaceText);
        }
        for (NColoration* coloration : mColorations) {
            NProfile reference = coloration->Profile();
            // A reference with either a profile name or an alias was chosen on purpose and stays.
            // With neither, its space decides: CMYK or RGB is replaced, and other spaces are left
            // alone.
            if (attributeText(reference, "ProfileName").empty() &&
                attributeText(reference, "Alias").empty()) {
                if (reference.Space() == int(kCMYK))
                    coloration->SetProfile(cmyk);
                else if (reference.Space() == int(kRGB))
                    coloration->SetProfile(rgb);
            }
            // Passes the same two profiles down to the coloration's own contents, whether or not
            // its reference was replaced. A nonzero result stops here, with earlier colorations
            // already changed.
            if (const int result = coloration->PropagateWorkingProfiles(rgb, cmyk))
                return result;
        }
        return 0;
    }
    catch (int code) {
        // A thrown int is taken as a result code and returned as it is.
        return code;
    }
    catch (...) {
    }
    return kUnexpected;
}

void NColorations::Profiles(NDataContainerArray& out)
{
    for (NColoration* coloration : mColorations)
        coloration->Profiles(out);
}

int NColorations::ColorSubstitution(ColorSubstitutionCallback callback, void* context)
{
    if (callback == nullptr)
        return kSubstitutionRequired;
    for (NColoration* coloration : mColorations) {
        // The first nonzero result ends the loop, so the callback isn't offered the colorations
        // after it.
        if (const int result = coloration->ColorSubstitution(callback, context))
            return result;
    }
    return 0;
}
