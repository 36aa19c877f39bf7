// NRipOutput.h (qorRipEngine)
// The output element ("Output"): resolution, space, bits, copies and the other plain values as
// options, the ten parts that configure profiles, encoder, inks, colour engines, settings
// folder, PDF rendering, output module and curves, and the output transformations.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"
#include "NRipOptionSet.h"
#include "NRipProfile.h"
#include "NString.h"

#include <memory>
#include <string>

class NDuvEVE;
class NRipBasePtrArray;
class NRipEncodingOptions;
class NRipInkset;
class NRipOutputMaplut;
class NRipRenderPdfSettings;
class NRipSettings;
class NRipTransformManager;
class NRipVantel;
class NRipVantelCMM;
class NRipWorkingProfiles;

// Contract:
// - Option set 0 belongs to container 0 (as loaded), option set 1 to container 1 (the working
//   copy). Option keys compare without case and keep their order of arrival.
// - The ten parts always exist, each parented to the output; the ...Addr() getters give the
//   part itself, the getters without Addr a new copy without parent that the caller owns.
// - The transformations exist from the first load on; they are neither refactored nor
//   unrefactored with the output (TransformManagerRefactor hands out refactored copies).
// - Refactor runs once until Unrefactor (or a load or Clear); a second call answers the first
//   result.
class NRipOutput : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipOutput)
public:
    NRipOutput();
    NRipOutput(NPath& folder, NBaseObject* parent, NRipProfileResolver resolver, void* data);
    NRipOutput(NDataContainer* data, NPath& folder, NBaseObject* parent,
               NRipProfileResolver resolver, void* userData);
    NRipOutput(const NRipOutput& source, NBaseObject* parent);
    NRipOutput(const NRipOutput&) = delete;
    ~NRipOutput() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    using NRipBaseObject::SetValueForKey;
    using NRipBaseObject::ValueForKey;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    // A key "Part.Attribute" names a part by its element name ("Output.Key" an option); a
    // plain key is an option first, then an attribute of the first part that has it.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    // The option `key` of option set `which`.
    bool ValueForKey(const std::string& key, NString& value, int which) override;
    bool SetValueForKey(const std::string& key, NString& value, int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipOutput& operator=(const NRipOutput& source);
    // Appends refactored copies of the output transformations to `manager`, then the output
    // module's own; the module's result.
    virtual int TransformManagerRefactor(NRipTransformManager* manager, unsigned long flags,
                                         NRipBasePtrArray* scope);
    // The schema against container `which` with option set `which` as elements; 0 or -1.
    virtual int Validate(int which);

    // The number of options as loaded.
    int Size() const;

    // Copies of the parts, without parent, owned by the caller.
    NRipWorkingProfiles* WorkingProfiles();
    NRipEncodingOptions* EncodingOptions();
    NRipOutputProfile* OutputProfile();
    NRipInkset* Inkset();
    NRipVantel* Vantel();
    NRipVantelCMM* VantelCMM();
    NRipSettings* RipSettings();
    NRipRenderPdfSettings* PdfSettings();
    NDuvEVE* DuvEVE();
    NRipOutputMaplut* OutputMaplut();

    // The parts themselves, owned by the output.
    NRipWorkingProfiles* WorkingProfilesAddr() { return workingProfiles.get(); }
    NRipEncodingOptions* EncodingOptionsAddr() { return encodingOptions.get(); }
    NRipOutputProfile* OutputProfileAddr() { return outputProfile.get(); }
    NRipInkset* InksetAddr() { return inkset.get(); }
    NRipVantel* VantelAddr() { return vantel.get(); }
    NRipVantelCMM* VantelCMMAddr() { return vantelCMM.get(); }
    NRipSettings* RipSettingsAddr() { return ripSettings.get(); }
    NRipRenderPdfSettings* PdfSettingsAddr() { return pdfSettings.get(); }
    NDuvEVE* DuvEVEAddr() { return duvEVE.get(); }
    NRipOutputMaplut* OutputMaplutAddr() { return outputMaplut.get(); }

    // Each part is assigned from the given element and keeps the output as parent.
    void SetWorkingProfiles(NRipWorkingProfiles& source);
    void SetEncodingOptions(NRipEncodingOptions& source);
    void SetOutputProfile(NRipOutputProfile& source);
    void SetInkset(NRipInkset& source);
    void SetVantel(NRipVantel& source);
    void SetVantelCMM(NRipVantelCMM& source);
    void SetRipSettings(NRipSettings& source);
    void SetPdfSettings(NRipRenderPdfSettings& source);
    void SetDuvEVE(NDuvEVE& source);
    void SetOutputMaplut(NRipOutputMaplut& source);

    // The host's requests. `space` is in and out: when it comes empty, the space read from
    // the profile is written into it. A host resolver that refuses the profile throws
    // QorNotFoundFileException to the caller.
    bool SetOutputProfile(NString& filename, NString& cmm, NString& space, NString& intent,
                          bool blackPoint, bool whiteProof, bool blackProof, bool hiResPreCalc,
                          bool loResPreCalc, NString& quality, bool gamutCheck);
    // Only the engine "qorvorsa" (without case) is taken; another engine changes nothing and
    // answers false.
    bool SetOutputDuvEVE(NString& engine, NString& filename, NString& curve, unsigned long flags);
    bool SetOutputBPC(int bitsPerComponent);

    // The folder goes to the output and to the parts that resolve files.
    void SetParentURL(NPath& folder);
    const NPath& ParentURL() const { return parentURL; }
    // Overlays `other`: encoder options, output profile and ink set when `other` has them,
    // then every option as loaded.
    void Merge(NRipOutput& other);
    // A new "PrintScheme" document, owned by the caller, with the working copies of the output
    // profile, ink set, colour engine, colour-engine files and curves that are not empty.
    NDataContainer* OutputScheme();

    void _init(NPath& folder, NRipProfileResolver resolver, void* data);
    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipOutput& source);
    void _dispose();

private:
    // The parts in their fixed order.
    NRipBaseObject* _part(int index) const;
    void _makeParts();
    void _clearParts();
    NRipOptionSet* _options(int which);
    void _loadOptions(NDataContainer& loaded);
    // The profile file a host request names: an alias as it is, else resolved against the
    // folder and the host's resolver.
    std::string _profilePath(const NString& filename);
    bool _readProfileSpace(const NString& filename, NString& space);

    NPath parentURL;
    NRipProfileResolver resolver = nullptr;
    void* resolverData = nullptr;
    NRipOptionSet options[2];
    std::unique_ptr<NRipWorkingProfiles> workingProfiles;
    std::unique_ptr<NRipEncodingOptions> encodingOptions;
    std::unique_ptr<NRipOutputProfile> outputProfile;
    std::unique_ptr<NRipInkset> inkset;
    std::unique_ptr<NRipVantel> vantel;
    std::unique_ptr<NRipVantelCMM> vantelCMM;
    std::unique_ptr<NRipSettings> ripSettings;
    std::unique_ptr<NRipRenderPdfSettings> pdfSettings;
    std::unique_ptr<NDuvEVE> duvEVE;
    std::unique_ptr<NRipOutputMaplut> outputMaplut;
    std::unique_ptr<NRipTransformManager> transformations;
    int refactorResult = 0;
};
