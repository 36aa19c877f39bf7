// WColorSpecial.h (qorOlderLayer)
// The special-colour composition of one image operation: fills the composition's record from
// the ink-enabled items of a coloration and the inks of its print scheme.

#pragma once

#include "qorTypes.h"

class CColoration;
class CColorSpecialIC;
class CRipSettings;
class CRipSettingsFolder;
class WRipSettings;
struct TColorSpecialData;

class WColorSpecial
{
public:
    WColorSpecial();
    virtual ~WColorSpecial();

    virtual int SetColoration(CColoration* coloration);
    // 0, or -108 when the coloration has no item storage or more items than the record holds.
    virtual int DoParameters(short mode, void* channelMap, int backgroundChannel);
    // Ink colours from the process-wide print schemes, or from the holder's folder: 0, or -1.
    virtual int DoPrepare();
    virtual int DoPrepare(WRipSettings* settings);
    // The composition's result, or -1 for bands of unequal size.
    virtual int DoFilter(qorTypes::TImageRect* base, qorTypes::TImageRect* tones,
                         qorTypes::TImageRect* destination);
    virtual int DoFinish();
    virtual void InitColorSpecial();
    virtual void DisposeColorSpecial();

    TColorSpecialData* Data();

private:
    int _prepare(CRipSettingsFolder* folder, bool generic);

    CColoration* mColoration = nullptr;
    qorTypes::TRipInkColors mInkColors = {};
    CColorSpecialIC* mComposition = nullptr;
};
