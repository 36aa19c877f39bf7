// NOutputDuvEve.h (qorRipEngine)
// The questions the output settings ask an outside output module: resolution, space, depth,
// inks, profile, ink set and the module's own output transformations.

#pragma once

#include "NBaseObject.h"
#include "NString.h"

#include <list>

class NDataContainer;
class NDataContainerArray;
struct _DisplayInfo;

class NOutputDuvEve : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NOutputDuvEve)
public:
    NOutputDuvEve() = default;
    NOutputDuvEve(const NOutputDuvEve&) = delete;
    ~NOutputDuvEve() override;

    using NBaseObject::Clone;
    using NBaseObject::operator=;
    virtual NOutputDuvEve& operator=(NOutputDuvEve& source);
    virtual void Clone(NOutputDuvEve& source);
    // The output settings element answered for; neither copied nor freed.
    virtual void SetData(NDataContainer* data);
    NDataContainer* GetData() const { return data; }

    virtual double GetOutputResolutionX() = 0;
    virtual double GetOutputResolutionY() = 0;
    // A colour-space code of the profile conversions (1 grey, 6 RGB, 4 CMYK, 3 Lab, 0
    // multichannel), -1 when unknown.
    virtual int GetOutputSpace() = 0;
    // True with the module's profile in `filename` (the other answers as they apply).
    virtual bool GetOutputProfile(NString& engine, NString& filename, NString& space,
                                  NString& intent, bool& blackPoint, bool& whiteProof,
                                  bool& blackProof, bool& hiResPreCalc, bool& loResPreCalc,
                                  NString& quality, bool& gamutCheck) = 0;
    virtual int GetOtputBitsPerComponent() = 0;
    virtual NString GetVantelBaseConfig() = 0;
    virtual NString GetVantelExtraParams() = 0;
    virtual NString GetOutputPath() = 0;
    virtual NString GetOutputFileName() = 0;
    virtual NString GetOutputFormat() = 0;
    virtual bool GetOutputInkNames(std::list<NString>& out) = 0;
    virtual bool GetOutputInkColors(std::list<_DisplayInfo>& out) = 0;
    virtual int GetOutputChannels() = 0;
    virtual bool GetOutputInkOrder(NDataContainerArray& out) = 0;
    virtual NString GetOutputCompressionType() = 0;
    virtual int GetOutputCompressionValue() = 0;
    virtual int GetOutputEncodingTileWidth() = 0;
    virtual int GetOtuputEncodingTileHeight() = 0;
    virtual NString GetOutputByteOrder() = 0;
    virtual int GetOutputAntialiasing() = 0;
    virtual int GetOutputRenderSettings() = 0;
    virtual bool GetOutputInkSet(NDataContainerArray& out) = 0;
    virtual bool GetOutputSplit(bool& split) = 0;
    virtual int GetWorkingCMM() = 0;
    // Appends the module's own output transformations; false when it has none.
    virtual bool GetOutputTransformationsXML(NDataContainerArray& out);

private:
    NDataContainer* data = nullptr;
};
