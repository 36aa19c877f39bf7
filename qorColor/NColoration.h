// NColoration.h (qorColor)
// One colourway of a multichannel design (element "Coloration"): its channel items, with the
// coloration's information, profile, proofing, ink settings and tone curve, a cache of
// converted gradients and the colour transforms that must live as long as it does.

#pragma once

#include "NColorBaseXML.h"
#include "NColorCurve.h"
#include "NColorationItem.h"
#include "NGradientCache.h"
#include "NInformation.h"
#include "NInkSetting.h"
#include "NProfile.h"
#include "NProofing.h"
#include "qorColor.h"

#include <cstdint>
#include <vector>

class NDataContainerArray;
class NInkScheme;

class NColoration : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NColoration)
public:
    using Items = std::vector<NColorationItem*>;

    NColoration();
    explicit NColoration(int engine);
    NColoration(NXML& element, NameResolver resolver, void* context, int engine);
    NColoration(const char* text, unsigned length, NameResolver resolver, void* context,
                int engine);
    NColoration(const NColoration& other);
    // Copies everything but the retained transforms.
    NColoration& operator=(const NColoration& other);
    ~NColoration() override;

    std::string MainKey() override;
    // The coloration with its items, then the non-empty "IData", "ProfileInfo",
    // "ProofingInfo", "InkSettings", "Curve". Items without an ID of their own are given the
    // lowest IDs no other item holds first.
    NXML* Data() override;
    int SetData(NXML& element) override;
    void UpdateChecksum(NChecksum* checksum) override;
    using NColorBaseXML::SetData;
    virtual int SetData(NXML& element, NameResolver resolver, void* context, int engine);

    int Engine() const { return mEngine; }
    void SetEngine(int engine) { mEngine = engine; }
    uint32_t Checksum();

    // 0 all items, 1 not "Disable", 2 with a channel (not -2), 3 both, 4 one more than the
    // highest channel number; 0 for other kinds.
    unsigned Size(int kind) const;
    NColorationItem* GetAt(unsigned index) const;
    NColorationItem operator[](unsigned index) const;
    Items::const_iterator Begin() const { return mItems.begin(); }
    Items::const_iterator End() const { return mItems.end(); }
    // Appends a copy whose "ID" is its position; the caller keeps its item.
    void PushBack(NColorationItem* item);
    // Removes and destroys the item; an index outside the items does nothing.
    void Erase(unsigned index);
    void Clear();

    NIData Information() const { return mInformation; }
    NProfile Profile() const { return mProfile; }
    NProofing Proofing() const { return mProofing; }
    NInkSetting InkSetting() const { return mInkSetting; }
    NColorCurve Curve() const { return mCurve; }
    NIData* InformationAddr() { return &mInformation; }
    NProfile* ProfileAddr() { return &mProfile; }
    NProofing* ProofingAddr() { return &mProofing; }
    NInkSetting* InkSettingAddr() { return &mInkSetting; }
    NColorCurve* CurveAddr() { return &mCurve; }
    void SetInformation(NInformation& information);
    void SetProfile(NProfile& profile) { mProfile = profile; }
    void SetProofing(NProofing& proofing) { mProofing = proofing; }
    void SetInkSetting(NInkSetting& setting) { mInkSetting = setting; }
    void SetCurve(NColorCurve& curve) { mCurve = curve; }

    // Every distinct profile reference of the items' gradients, then the coloration's profile
    // and proofing.
    void Profiles(NDataContainerArray& out);
    void SetMonitorProfile(void* profile);
    // Keeps the transform unless one of equal checksum is kept (then it is closed at once).
    void RetainTransform(void* transform);
    size_t RetainedTransforms() const { return mTransforms.size(); }
    NGradient* GradientProfileAddr(NGradient* gradient, NProfile* profile, int engine,
                                   void** transformOut);
    NGradient* GradientInkSchemeAddr(NGradient* gradient, NInkScheme* scheme);
    NGradientCache& Cache() { return mCache; }

    // Gives the items that use their own profile but name none the working profile of their
    // space. 0, a thrown integer, or -999 for another exception.
    int PropagateWorkingProfiles(NProfile& rgb, NProfile& cmyk);
    // The host's colour substitution over the coloration's profile and every item's gradient:
    // -307 without a callback, the callback's negative result, else the last item's result.
    int ColorSubstitution(ColorSubstitutionCallback callback, void* context);
    // The element whose reading failed the last load ("ProfileInfo", "ColorationItem 2.Gradient"
    // and so on); empty after a load that succeeded.
    const std::string& FailedElement() const { return mFailed; }

protected:
    void _init() override;
    void _dispose() override;

private:
    int _load(NXML& element, NameResolver resolver, void* context, int engine);
    int _loadItems(NXML& element, NameResolver resolver, void* context, int engine);
    // Gives each item its position as ID, as the coloration is written.
    void _giveItemsIDs();
    int _substitute(ColorSubstitutionCallback callback, void* context, void* profile);
    void _copyColoration(const NColoration& other);

    int mEngine = 0;
    Items mItems;
    NIData mInformation;
    NProfile mProfile;
    NProofing mProofing;
    NInkSetting mInkSetting;
    NColorCurve mCurve;
    NGradientCache mCache;
    std::vector<void*> mTransforms;
    std::string mFailed;
};
