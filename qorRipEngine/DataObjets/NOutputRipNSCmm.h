// NOutputRipNSCmm.h (qorRipEngine)
// The output module reader over a module loaded from a file. This build loads no module: every
// answer is that of an empty output block.

#pragma once

#include "NOutputDuvEve.h"
#include "NPath.h"

#include <cstddef>
#include <cstdint>

// The output block a module fills, 17048 bytes as the module lays it out.
#pragma pack(push, 1)
struct TNSCmmInk
{
    int32_t colorIndex;     // into the ink colour table, 0 to 60
    char name[262];         // zero-terminated
};
struct TNSCmmOutputBlock
{
    int32_t space;          // 1 grey, 2 RGB, 3 CMYK, 4 Lab, 5 multichannel
    int32_t channels;
    int32_t bitsPerComponent;
    TNSCmmInk inks[64];
    uint64_t profileRecord; // address of a malloc'd record, or 0; its file name at byte 513
    uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(TNSCmmInk) == 266, "ink record is 266 bytes");
static_assert(offsetof(TNSCmmOutputBlock, inks) == 12, "inks at 12");
static_assert(offsetof(TNSCmmOutputBlock, profileRecord) == 17036, "profile record at 17036");
static_assert(offsetof(TNSCmmOutputBlock, reserved) == 17044, "reserved word at 17044");
static_assert(sizeof(TNSCmmOutputBlock) == 17048, "output block is 17048 bytes");

class NOutputRipNSCmm : public NOutputDuvEve
{
    QOR_DECLARE_RUNTIME_CLASS(NOutputRipNSCmm)
public:
    NOutputRipNSCmm(const NPath& file, unsigned long flags);
    ~NOutputRipNSCmm() override;

    using NOutputDuvEve::Clone;
    using NOutputDuvEve::operator=;
    virtual NOutputRipNSCmm& operator=(NOutputRipNSCmm& source);
    // Takes the other's module file; the flags stay.
    virtual void Clone(NOutputRipNSCmm& source);

    // Stores the file; with a module loaded, makes a new module object for it. The output
    // block is cleared.
    void SetFileName(const NPath& file);
    NPath GetFileName() const { return file; }

    double GetOutputResolutionX() override;
    double GetOutputResolutionY() override;
    int GetOutputSpace() override;
    bool GetOutputProfile(NString& engine, NString& filename, NString& space, NString& intent,
                          bool& blackPoint, bool& whiteProof, bool& blackProof,
                          bool& hiResPreCalc, bool& loResPreCalc, NString& quality,
                          bool& gamutCheck) override;
    int GetOtputBitsPerComponent() override;
    NString GetVantelBaseConfig() override;
    NString GetVantelExtraParams() override;
    NString GetOutputPath() override;
    NString GetOutputFileName() override;
    NString GetOutputFormat() override;
    bool GetOutputInkNames(std::list<NString>& out) override;
    bool GetOutputInkColors(std::list<_DisplayInfo>& out) override;
    int GetOutputChannels() override;
    bool GetOutputInkOrder(NDataContainerArray& out) override;
    NString GetOutputCompressionType() override;
    int GetOutputCompressionValue() override;
    int GetOutputEncodingTileWidth() override;
    int GetOtuputEncodingTileHeight() override;
    NString GetOutputByteOrder() override;
    int GetOutputAntialiasing() override;
    int GetOutputRenderSettings() override;
    bool GetOutputInkSet(NDataContainerArray& out) override;
    bool GetOutputSplit(bool& split) override;
    int GetWorkingCMM() override;
    bool GetOutputTransformationsXML(NDataContainerArray& out) override;

    // 1 when a module is loaded (never in this build), otherwise 0.
    static int _load();
    static int _resolve();

    // The module's entry points, class-wide; all empty in this build.
    using XMLEntry = long (*)(void* object, char* buffer, long size);
    static void* gCMMModule;
    static int (*_qorRCMM_CreateCMMObj)(void** object, const char* file, unsigned long flags,
                                        void* reserved);
    static void* (*_qorRCMM_GetCMMCallback)(void* object);
    static int (*_qorRCMM_DeleteCMMObj)(void** object);
    static float (*_qorRCMM_GetOutputDpiX)(void* object);
    static float (*_qorRCMM_GetOutputDpiY)(void* object);
    static int (*_qorRCMM_GetOutputBPC)(void* object);
    static int (*_qorRCMM_GetOutputChannels)(void* object);
    static void* (*_qorRCMM_GetHalftoneObj)(void* object);
    static XMLEntry _qorRCMM_GetOutputTransXML;
    static int (*_qorRCMM_HalftoneLine)(void* halftone, void* line, long size);
    static int (*_qorRCMM_DeleteHalftoneObj)(void** halftone);
    static XMLEntry _qorRCMM_GetOutputInkset;
    static int (*_qorRCMM_GetOutputInfo)(void* object, TNSCmmOutputBlock* block);
    static int (*_qorRCMM_ProcessMC)(void* object, void* in, void* out, long pixels);

    // The display colour (16-bit RGB) of an ink colour index; white past the table.
    static void InkColor(int index, uint16_t rgb[3]);

protected:
    // A reader over nothing, for readers that stand in for a module.
    NOutputRipNSCmm();
    // The channel count as the ink records can hold it (0 to 64).
    int _inkCount() const;
    void _releaseProfileRecord();

    void* module = nullptr;
    TNSCmmOutputBlock block{};
    NPath file;
    uint64_t flags = 0;

private:
    bool _moduleXML(XMLEntry entry, const char* root, NDataContainerArray& out);
};
