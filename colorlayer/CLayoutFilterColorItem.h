// CLayoutFilterColorItem.h (qorOlderLayer)
// A data-field item whose value is a colour: painted as a swatch, written as its composition in
// a colour space, or shown as a shared image; it paints itself into image bands too.

#pragma once

#include "CLayoutFieldItem.h"

#include "qorTypes.h"

#include <cstdint>
#include <string>

// Holds one four-byte colour with the settings needed to paint it: gaps, arrangement and separator
// for text, a shared image, ink data, and copies of the profile and proofing records.
// _takeSettings fills those copies when a value arrives and puts mMode back to 0, so a later draw
// can work without the records themselves. mMode and mComposition then decide between image, text
// and swatch. The state is protected, and CLayoutGradientItem builds on it, reading the same
// members while bringing its own value and painting.
class CLayoutSharedImageController;
class CProfileInfo;
class CProofingInfo;

class CLayoutFilterColorItem : public CLayoutFieldItem
{
public:
    // Text limits of the fixed fields, terminator not counted.
    static constexpr int kProfileNameMax = 64;
    // The buffer adds one byte for the terminator, so mSeparator takes 34 bytes; longer text has
    // to be cut or refused before it is stored.
    static constexpr int kSeparatorMax = 33;
    static constexpr int kEngineTextMax = 255;

    CLayoutFilterColorItem(CMemoryController* mc, CLayoutElement* parent, std::string* folder);
    ~CLayoutFilterColorItem() override;

    uint32_t GetClassID() override { return kLayoutFilterColorItemID; }
    CLayoutElement* Clone(CLayoutElement* parent) override;
    void DrawSelf(void* drawer, double s) override;
    short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format, int code,
                     double s, char* profile, unsigned char sameSpace, int intent,
                     char blackPoint) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* base) override;
    void Reset() override;
    void Scale(double f) override;
    void SetFieldBlank() override;
    void GetFieldAsPath(unsigned char* buffer) override;
    void SetFieldAsPath(unsigned char* path) override;
    short AddFlavors(CDataContainer* container, qorTypes::Point point) override;
    bool IsAvailableFlavor(CDataContainer* container, unsigned short flavor,
                           qorTypes::Point point) override;
    short ReciveFlavors(CDataContainer* container, unsigned short flavor, qorTypes::Point point,
                        int index) override;

    // An operator= in a derived class that takes its own type is an overload beside this one, so
    // the static types at the call decide which of them runs.
    virtual CLayoutFilterColorItem& operator=(CLayoutFilterColorItem& other);
    virtual void ResetProfileInfo();
    virtual void ResetProofingInfo();
    virtual short GetColorSpaceComposition();
    virtual void SetColorSpaceComposition(short space);
    virtual void GetCompositionSeparator(unsigned char* buffer);
    virtual void SetCompositionSeparator(unsigned char* text);
    virtual unsigned char GetCompositionCompact();
    virtual void SetCompositionCompact(unsigned char compact);
    virtual unsigned char GetCompositionPercent();
    virtual void SetCompositionPercent(unsigned char percent);
    virtual short GetArrangement();
    virtual void SetArrangement(short arrangement);
    virtual bool IsGapEnable();
    virtual void GetFilePath(std::string* out);
    virtual short SetFilePath(std::string path);
    virtual void GetRelPath(std::string* out);
    virtual void SetRelPath(std::string folder);
    virtual long GetRateType();
    virtual void SetRateType(long type);
    virtual void GetFieldAsFilterColor(unsigned char* colour, unsigned char* kind, char* name,
                                       int size);
    virtual void SetFieldAsFilterColor(unsigned char* colour, unsigned char kind,
                                       char* profileName, CProfileInfo* profile,
                                       CProofingInfo* proofing);
    virtual long GetModeUse();
    virtual void DisableTemporalDraw();
    virtual void SetInkSupported(bool supported);
    virtual bool IsInkSupported();
    virtual void SetInkEnable(bool enable);
    virtual bool IsInkEnable();
    virtual void SetInkLevels(qorTypes::TRipInkLevels* levels);
    virtual void GetInkLevels(qorTypes::TRipInkLevels* levels);
    virtual qorTypes::TRipInkLevels* GetInkLevelsAddr();
    virtual void SetInkColors(qorTypes::TRipInkColors* inks);
    virtual void GetInkColors(qorTypes::TRipInkColors* inks);
    virtual qorTypes::TRipInkColors* GetInkColorsAddr();
    virtual void SetVantelConfig(int version, short space, char* base, char* extra);
    virtual int GetVantelVersion();
    virtual short GetVantelSpace();
    virtual char* GetVantelBaseConfigAddr();
    virtual char* GetVantelExtraParamsAddr();
    virtual void InitLayoutFilterColorItem(std::string* folder);
    virtual void DisposeLayoutFilterColorItem();
    virtual void CopyLayoutFilterColorItem(CLayoutFilterColorItem& other);

    // The process-wide last gap colour of the swatch painter.
    static void SetGapLastColor(unsigned char* colour);
    static void ResetGapLastColor();

protected:
    // Copies of the coloration's profile and proofing records taken with a value.
    struct ProfileSnapshot
    {
        int8_t space = -1;
        char name[kProfileNameMax + 1] = {};
        bool preserve = false;
        long intent = -1;
        int8_t blackPoint = -1;
    };
    // Plain values with no pointers, so assigning a snapshot copies it whole and it stays valid
    // after the proofing record it came from is gone.
    struct ProofingSnapshot
    {
        char name[kProfileNameMax + 1] = {};
        long intent = -1;
        int8_t blackPoint = -1;
        bool blackInk = false;
        bool whitePaper = false;
        bool show = false;
        bool showGamut = false;
        uint8_t gamutColor[4] = {0xFF, 0, 0, 0};
    };

    // The setters of a value: snapshots from the records (null resets them), mode 0.
    void _takeSettings(char* profileName, CProfileInfo* profile, CProofingInfo* proofing);
    // Gap width and height in pixels at r and s, truncated.
    long _gapPix(const CScaledDouble& gap, double r, double s);
    // The colour kind when the field type is one of the swatch types, else -1.
    int _colorKind();
    unsigned char _setOption(const std::string& option, unsigned char* text);

    uint8_t mColor[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    char mColorProfile[kProfileNameMax + 1] = {};
    // Value 0 goes with swatches or the shared image, 1 with composition text; the gradient item
    // also refuses band filtering unless this is 0.
    uint8_t mComposition = 0;
    int16_t mCompositionSpace = -1;
    unsigned char mSeparator[kSeparatorMax + 1] = {};
    int16_t mArrangement = 2;
    CScaledDouble mGapWidth;
    CScaledDouble mGapHeight;
    // Held in 64 bits but narrowed to long when handed to the painters, so a value must fit a
    // long, which has 32 bits on some platforms.
    int64_t mGapDelta = 20;
    ProfileSnapshot mProfile;
    ProofingSnapshot mProofing;
    // Used directly in mode 1 draws and when the gradient item is blanked, so it must point to a
    // controller by then.
    CLayoutSharedImageController* mSharedImage = nullptr;
    // 0 means the colour value is current, 1 means the shared image is; for other values the
    // gradient item paints no content.
    long mMode = 0;
    // One-shot flag: when set, the next visible draw of the gradient item leaves out its swatches
    // and then clears it.
    uint8_t mSkipNext = 0;
    uint8_t mInkSupported = 0;
    // Has no effect unless mInkSupported is set too; the gradient item hands the composition
    // painter the logical and of the two.
    uint8_t mInkEnable = 0;
    qorTypes::TRipInkLevels mInkLevels{};
    qorTypes::TRipInkColors mInkColors{};
    int32_t mVantelVersion = 0;
    int16_t mVantelSpace = 0;
    char mVantelBase[kEngineTextMax + 1] = {};
    char mVantelExtra[kEngineTextMax + 1] = {};
    bool mCompact = false;
    bool mPercent = false;
};
