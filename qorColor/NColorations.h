// NColorations.h (qorColor)
// The coloration set of one design (root "Colorations" of an XCM document): its colorations in
// order, the working profiles that stand in where colorations and gradients name no profile,
// and the set's own attributes and other children.

#pragma once

#include "NColorBaseXML.h"
#include "NColoration.h"
#include "NProfile.h"
#include "qorColor.h"

#include <vector>

class NDataContainerArray;
class NPath;

class NColorations : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NColorations)
public:
    using List = std::vector<NColoration*>;

    NColorations();
    explicit NColorations(int engine);
    NColorations(NPath& file, int colorationIndex, NameResolver resolver, void* context,
                 int engine);
    NColorations(const char* text, unsigned length, int colorationIndex, NameResolver resolver,
                 void* context, int engine);
    NColorations(const NColorations& other);
    NColorations& operator=(const NColorations& other);
    ~NColorations() override;

    std::string MainKey() override;
    int SetData(NXML& element) override;
    using NColorBaseXML::Data;
    using NColorBaseXML::SetData;
    // The whole document: -1 every coloration, otherwise only the one at that position.
    virtual NXML* Data(int colorationIndex);
    // Loads (appending) every coloration, or only the one at colorationIndex.
    virtual int SetData(NXML& document, int colorationIndex, NameResolver resolver,
                        void* context, int engine);
    // -39 when the file cannot be read or parsed.
    virtual int SetData(NPath& file, int colorationIndex, NameResolver resolver, void* context,
                        int engine);

    int Engine() const { return mEngine; }
    void SetEngine(int engine) { mEngine = engine; }

    size_t Size() const { return mColorations.size(); }
    NColoration* GetAt(unsigned index) const;
    NColoration operator[](unsigned index) const;
    List::const_iterator Begin() const { return mColorations.begin(); }
    List::const_iterator End() const { return mColorations.end(); }
    // Appends a copy; the caller keeps its coloration.
    void PushBack(NColoration* coloration);
    void Clear();

    size_t WorkingProfilesSize() const { return mWorkingProfiles.size(); }
    // The first working profile whose "Space" (upper-cased) is the space's word.
    bool WorkingProfileBySpace(NProfile& out, unsigned space);
    // Replaces that working profile, or appends a copy when there is none.
    void SetWorkingProfileBySpace(NProfile& profile, unsigned space);
    // Hands the RGB and CMYK working profiles down to the colorations: 0, the first non-zero
    // result of a coloration, a thrown integer, or -999 for another exception.
    int PropagateWorkingProfiles();
    void Profiles(NDataContainerArray& out);
    // -307 without a callback; otherwise the first non-zero result of a coloration.
    int ColorSubstitution(ColorSubstitutionCallback callback, void* context);

protected:
    void _init() override;
    int _load(NXML& document, int colorationIndex, NameResolver resolver, void* context,
              int engine);
    void _save(NXML& out, int colorationIndex);
    void _clear() { Clear(); }
    void _copySet(const NColorations& other);

private:
    int _loadWorkingProfiles(NXML& element, int engine);
    void _reportFailure(NXML& element, int position, const std::string& failed, int code);
    NProfile* _bySpace(unsigned space);

    int mEngine = 0;
    List mColorations;
    std::vector<NProfile*> mWorkingProfiles;
};
