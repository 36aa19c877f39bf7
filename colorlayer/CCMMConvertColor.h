// CCMMConvertColor.h (qorOlderLayer)
// The process-wide converter over the colour-management module: colours and bands converted
// through ICC profiles with intent, black-point compensation, soft proofing and a gamut warning,
// one world per distinct set of settings, found again by its key.

#pragma once

#include "CStConvertColor.h"

#include <mutex>

class CCMMWorld;
class CList;
class CNewDataController;

// Conversions without a profile-based meaning (HSB, HSL, XYZ, or no profile name) fall back on
// the base formulas; bands then fail. One lock covers the world list (lookup and append); each
// world locks its own conversions. Worlds live as long as the converter.
class CCMMConvertColor : public CStConvertColor
{
public:
    CCMMConvertColor();
    ~CCMMConvertColor() override;

    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override;
    bool CustomConvertColor(unsigned short* color, QOR_CONVERT_ARGS) override;
    bool CustomConvertColor(float* color, QOR_CONVERT_ARGS) override;
    bool CustomConvertImage(qorTypes::TImageRect* band, QOR_CONVERT_ARGS) override;

    static int GetCurrentEngine();
    static void SetCurrentEngine(int engine);

protected:
    virtual bool _customConvertColor(float* color, QOR_CONVERT_ARGS);
    // The first world with that key, or null.
    virtual CCMMWorld* _getTransformation(long key);

    void* mCache = nullptr;
    CNewDataController* mMemCTRL = nullptr;
    CList* mWorlds = nullptr;
    std::mutex mWorldsLock;

private:
    // The world for the settings, made when missing; null when the base formulas apply.
    CCMMWorld* _world(QOR_CONVERT_ARGS);
};
