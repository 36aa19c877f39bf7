// NColorationItem.h (qorColor)
// One channel of a coloration (element "ColorationItem"): which image channel, its colour ramp
// (and the ramp in sRGB), blend method, opacity, ink levels, texture, tone curve, library data,
// and on request the ramp as a table in the host's monitor profile.

#pragma once

#include "NColorBaseXML.h"
#include "NColorCurve.h"
#include "NGradient.h"
#include "NGradientCache.h"
#include "NInformation.h"
#include "NInkLevels.h"
#include "NProfile.h"
#include "NTexture.h"
#include "qorColor.h"

class NInkScheme;

class NColorationItem : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NColorationItem)
public:
    NColorationItem();
    explicit NColorationItem(int engine);
    NColorationItem(NXML& element, void* colorationProfile, NameResolver resolver,
                    void* context, int engine);
    NColorationItem(const char* text, unsigned length, void* colorationProfile,
                    NameResolver resolver, void* context, int engine);
    NColorationItem(const NColorationItem& other);
    NColorationItem& operator=(const NColorationItem& other);
    ~NColorationItem() override;

    std::string MainKey() override;
    // The item with "Gradient", "sRGBGradient", "Monitor" (with a monitor profile) and the
    // non-empty "ColorLibData", "Texture", "InkLevels", "Curve".
    NXML* Data() override;
    int SetData(NXML& element) override;
    using NColorBaseXML::AttributeForKey;
    // "ChannelIndex", when not stored, is "ChannelNo" + 1 ("0" for a negative channel).
    bool AttributeForKey(const std::string& name, NString& value) override;
    void UpdateChecksum(NChecksum* checksum) override;
    using NColorBaseXML::SetData;
    // colorationProfile is what the gradient assumes when it names none.
    virtual int SetData(NXML& element, void* colorationProfile, NameResolver resolver,
                        void* context, int engine);

    int Engine() const { return mEngine; }
    void SetEngine(int engine) { mEngine = engine; }
    uint32_t Checksum();

    NGradient Gradient() const { return mGradient; }
    NSRGBGradient GradientSRGB() const { return mSRGB; }
    NInformation Information() const { return mInformation; }
    NTexture Texture() const { return mTexture; }
    NInkLevels InkLevels() const { return mInkLevels; }
    NColorCurve Curve() const { return mCurve; }
    NGradient* GradientAddr() { return &mGradient; }
    NSRGBGradient* GradientSRGBAddr() { return &mSRGB; }
    NColorLibData* InformationAddr() { return &mInformation; }
    NTexture* TextureAddr() { return &mTexture; }
    NInkLevels* InkLevelsAddr() { return &mInkLevels; }
    NColorCurve* CurveAddr() { return &mCurve; }
    void SetInformation(NInformation& information);
    void SetTexture(NTexture& texture) { mTexture = texture; }
    void SetInkLevels(NInkLevels& levels) { mInkLevels = levels; }
    void SetCurve(NColorCurve& curve) { mCurve = curve; }
    // The profile reference of the gradient.
    NProfile Profile() const;

    // Sets the gradient and its sRGB copy; transformOut receives the sRGB conversion's
    // transform when given.
    void SetGradient(NGradient& gradient, void** transformOut);
    NGradient GradientWithOpacity();
    NGradient* GradientProfileAddr(NProfile* profile, int engine, void** transformOut);
    NGradient* GradientInkSchemeAddr(NInkScheme* scheme);
    NGradientCache& Cache() { return mCache; }

    // Holds a retained reference to the monitor profile; null drops it.
    void SetMonitorProfile(void* profile);
    void* MonitorProfile() const { return mMonitor; }
    // The child element whose reading failed the last load; empty after a load that succeeded.
    const std::string& FailedElement() const { return mFailed; }

protected:
    void _init() override;

private:
    int _load(NXML& element, void* colorationProfile, NameResolver resolver, void* context,
              int engine);
    bool _writeChild(NXML& out, const std::string& name, NXML* child);
    bool _writeMonitor(NXML& out);
    int _opacity();
    void _copyItem(const NColorationItem& other);

    int mEngine = 0;
    NGradient mGradient;
    NSRGBGradient mSRGB;
    NColorLibData mInformation;
    NTexture mTexture;
    NInkLevels mInkLevels;
    NColorCurve mCurve;
    void* mMonitor = nullptr;
    NGradientCache mCache;
    std::string mFailed;
};
