// NOutputRipNSCmm.cpp (qorRipEngine)

#include "NOutputRipNSCmm.h"

#include "NDataContainerArray.h"
#include "NRipBaseObject.h"
#include "NRipSettingsElement.h"
#include "NXML.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

// Answers the output settings' questions from two sources: class-wide entry points called on the
// `module` object, and the `block` record held by each reader. Resolutions and XML lists come from
// the entry points; space, depth, channels, inks and profile come from the block, and the
// remaining questions get fixed empty answers. SetFileName ties the two together: it stores the
// path, remakes the module object when gCMMModule is set, then frees the profile record and clears
// the block. With a cleared block the space is -1 and the ink lists gain nothing.
QOR_IMPLEMENT_RUNTIME_CLASS(NOutputRipNSCmm, NOutputDuvEve)

void* NOutputRipNSCmm::gCMMModule = nullptr;
// Entry points start null, and the code below tests one before calling it. Create and delete take
// the address of the object pointer so they can change it; the getters take the pointer itself.
int (*NOutputRipNSCmm::_qorRCMM_CreateCMMObj)(void**, const char*, unsigned long, void*) =
    nullptr;
void* (*NOutputRipNSCmm::_qorRCMM_GetCMMCallback)(void*) = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_DeleteCMMObj)(void**) = nullptr;
float (*NOutputRipNSCmm::_qorRCMM_GetOutputDpiX)(void*) = nullptr;
float (*NOutputRipNSCmm::_qorRCMM_GetOutputDpiY)(void*) = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_GetOutputBPC)(void*) = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_GetOutputChannels)(void*) = nullptr;
void* (*NOutputRipNSCmm::_qorRCMM_GetHalftoneObj)(void*) = nullptr;
NOutputRipNSCmm::XMLEntry NOutputRipNSCmm::_qorRCMM_GetOutputTransXML = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_HalftoneLine)(void*, void*, long) = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_DeleteHalftoneObj)(void**) = nullptr;
NOutputRipNSCmm::XMLEntry NOutputRipNSCmm::_qorRCMM_GetOutputInkset = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_GetOutputInfo)(void*, TNSCmmOutputBlock*) = nullptr;
int (*NOutputRipNSCmm::_qorRCMM_ProcessMC)(void*, void*, void*, long) = nullptr;

namespace
{

// Display colours of the module's ink colour indices, 16-bit RGB.
const uint16_t kInkColors[61][3] = {
    {0x0000, 0xb5b5, 0xffff}, {0xe1e1, 0x0000, 0xe1e1}, {0xffff, 0xffff, 0x0000},
    {0x0000, 0x0000, 0x0000}, {0xdcdc, 0x7f7f, 0x0000}, {0x0000, 0xbfbf, 0x3f3f},
    {0xffff, 0x0000, 0x0000}, {0x0000, 0x0000, 0xffff}, {0x7f7f, 0xffff, 0xffff},
    {0xffff, 0x7f7f, 0xffff}, {0x7f7f, 0x7f7f, 0x7f7f}, {0xbfbf, 0xbfbf, 0xbfbf},
    {0xffff, 0xd2d2, 0x0000}, {0xffff, 0xffff, 0xffff}, {0xfafa, 0xfafa, 0xfafa},
    {0x7f7f, 0x0000, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0x7f7f, 0x7f7f}, {0x7f7f, 0xffff, 0x7f7f}, {0x7f7f, 0x7f7f, 0xffff},
    {0xffff, 0xffff, 0x7f7f}, {0xc0c0, 0xffff, 0xffff}, {0xffff, 0xc0c0, 0xffff},
    {0x7f7f, 0x3f3f, 0x0000}, {0xfafa, 0xc8c8, 0x6464}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
    {0x0000, 0xffff, 0xffff}, {0xffff, 0x0000, 0xffff}, {0xffff, 0xffff, 0x0000},
    {0x0000, 0x0000, 0x0000}, {0xc0c0, 0xc0c0, 0xc0c0}, {0x7f7f, 0x3f3f, 0x0000},
    {0xffff, 0x0000, 0x0000}, {0x0000, 0xbfbf, 0x3f3f}, {0x0000, 0x0000, 0xffff},
    {0xfafa, 0xfafa, 0xfafa}, {0xf0f0, 0xf0f0, 0xf0f0}, {0xfafa, 0xc8c8, 0x6464},
    {0xc8c8, 0xc8c8, 0xc8c8},
};

// Block space codes 1 to 5 as the colour-space codes of the profile conversions.
const int kSpaces[] = {1, 6, 4, 3, 0};

// The profile record's file name starts at this byte.
const size_t kProfileNameOffset = 513;

} // namespace

NOutputRipNSCmm::NOutputRipNSCmm() = default;

NOutputRipNSCmm::NOutputRipNSCmm(const NPath& moduleFile, unsigned long moduleFlags)
    : flags(moduleFlags)
{
    // Needs `flags` already set, because it passes them to the create entry. The member defaults
    // (null module, zero block) mean this first call finds nothing to delete or free.
    SetFileName(moduleFile);
}

NOutputRipNSCmm::~NOutputRipNSCmm()
{
    // The module object goes back through the module's own delete entry, while the profile record
    // is freed with free, so the entry pointers must still be valid when a reader is destroyed.
    if (module && _qorRCMM_DeleteCMMObj)
        _qorRCMM_DeleteCMMObj(&module);
    _releaseProfileRecord();
}

NOutputRipNSCmm& NOutputRipNSCmm::operator=(NOutputRipNSCmm& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NOutputRipNSCmm::Clone(NOutputRipNSCmm& source)
{
    // Makes a separate module object from the path. Copying the `module` pointer or the block's
    // record address would have two destructors release the same thing. The source's block values
    // aren't taken over.
    SetFileName(source.file);
}

void NOutputRipNSCmm::SetFileName(const NPath& moduleFile)
{
    file = moduleFile;
    if (_load()) {
        // The old object goes first, since the create entry writes the new one into the same
        // pointer.
        if (module && _qorRCMM_DeleteCMMObj)
            _qorRCMM_DeleteCMMObj(&module);
        // The path text is a temporary that lives only until this call returns.
        if (_qorRCMM_CreateCMMObj)
            _qorRCMM_CreateCMMObj(&module, file.DataBOM().c_str(), flags, nullptr);
    }
    // Must come before the block is cleared: the block holds the address of the record, and
    // zeroing it first would leak the memory. Both steps also run when no module is loaded.
    _releaseProfileRecord();
    block = TNSCmmOutputBlock{};
}

int NOutputRipNSCmm::_load()
{
    // Only reports whether gCMMModule is set; it loads nothing, so it can be called at any time,
    // as SetFileName and the default reader factory do.
    return gCMMModule ? 1 : 0;
}

int NOutputRipNSCmm::_resolve()
{
    return gCMMModule ? 1 : 0;
}

void NOutputRipNSCmm::_releaseProfileRecord()
{
    // The address is kept as a 64-bit integer so the packed layout doesn't depend on pointer size;
    // it goes through uintptr_t to become a pointer again.
    if (block.profileRecord)
        free(reinterpret_cast<void*>(static_cast<uintptr_t>(block.profileRecord)));
    // Zeroed so that a second call, such as the destructor's after SetFileName, doesn't free the
    // record twice.
    block.profileRecord = 0;
}

int NOutputRipNSCmm::_inkCount() const
{
    // Bounds loops over the 64 ink records: -3 gives 0, 12 gives 12 and 100 gives 64.
    return block.channels < 0 ? 0 : block.channels > 64 ? 64 : block.channels;
}

void NOutputRipNSCmm::InkColor(int index, uint16_t rgb[3])
{
    // The table has 61 rows, 0 to 60. Index 6 gives ffff, 0000, 0000 (red); -1 and 61 give white
    // without touching the table.
    for (int i = 0; i < 3; ++i)
        rgb[i] = index >= 0 && index <= 60 ? kInkColors[index][i] : 0xffff;
}

double NOutputRipNSCmm::GetOutputResolutionX()
{
    // 0.0 stands for no entry point or no module object, so a caller that divides by the
    // resolution has to test for it.
    return _qorRCMM_GetOutputDpiX && module ? double(_qorRCMM_GetOutputDpiX(module)) : 0.0;
}

double NOutputRipNSCmm::GetOutputResolutionY()
{
    return _qorRCMM_GetOutputDpiY && module ? double(_qorRCMM_GetOutputDpiY(module)) : 0.0;
}

int NOutputRipNSCmm::GetOutputSpace()
{
    // Block codes count from 1, hence the -1: 2 gives 6 (RGB) and 3 gives 4 (CMYK). A cleared
    // block holds 0 and gives -1, which stays distinct from the valid answer 0 for multichannel
    // (block code 5).
    return block.space >= 1 && block.space <= 5 ? kSpaces[block.space - 1] : -1;
}

bool NOutputRipNSCmm::GetOutputProfile(NString& engine, NString& filename, NString&, NString&,
                                       bool& blackPoint, bool&, bool&, bool&, bool&, NString&,
                                       bool&)
{
    // Without a record the caller's variables are left untouched.
    if (!block.profileRecord)
        return false;
    const char* record = reinterpret_cast<const char*>(static_cast<uintptr_t>(block.profileRecord));
    // Reads up to the first zero byte, so the record must extend past byte 513 and hold a
    // terminated name there. Only the file name, engine and black point are set; the other
    // arguments keep the caller's values.
    filename = NString(std::string(record + kProfileNameOffset), 4);
    engine = NString("Adobe", 4);
    blackPoint = true;
    return true;
}

int NOutputRipNSCmm::GetOtputBitsPerComponent()
{
    return block.bitsPerComponent;
}

NString NOutputRipNSCmm::GetVantelBaseConfig() { return NString(); }
NString NOutputRipNSCmm::GetVantelExtraParams() { return NString(); }
NString NOutputRipNSCmm::GetOutputPath() { return NString(); }
NString NOutputRipNSCmm::GetOutputFileName() { return NString(); }
NString NOutputRipNSCmm::GetOutputFormat() { return NString(); }

bool NOutputRipNSCmm::GetOutputInkNames(std::list<NString>& out)
{
    for (int i = 0; i < _inkCount(); ++i) {
        const char* name = block.inks[i].name;
        // The length is capped at the 262 bytes of the field, so a name that fills it without a
        // terminating zero doesn't run into the next record.
        out.push_back(NString(std::string(name, strnlen(name, sizeof block.inks[i].name)), 4));
    }
    // True even when no ink was added. Names are appended to whatever the list held, so a caller
    // should pass an empty list and look at its size.
    return true;
}

bool NOutputRipNSCmm::GetOutputInkColors(std::list<_DisplayInfo>& out)
{
    for (int i = 0; i < _inkCount(); ++i) {
        // The braces zero the fields that aren't set below.
        _DisplayInfo info{};
        uint16_t rgb[3];
        InkColor(block.inks[i].colorIndex, rgb);
        info.colorSpace = 0;
        for (int c = 0; c < 3; ++c)
            info.components[c] = rgb[c];
        out.push_back(info);
    }
    return true;
}

int NOutputRipNSCmm::GetOutputChannels()
{
    // The count as the block holds it, not limited like _inkCount: with 100 here, the ink lists
    // still get 64 entries.
    return block.channels;
}

bool NOutputRipNSCmm::GetOutputInkOrder(NDataContainerArray&) { return false; }
NString NOutputRipNSCmm::GetOutputCompressionType() { return NString(); }
int NOutputRipNSCmm::GetOutputCompressionValue() { return 0; }
int NOutputRipNSCmm::GetOutputEncodingTileWidth() { return 0; }
int NOutputRipNSCmm::GetOtuputEncodingTileHeight() { return 0; }
NString NOutputRipNSCmm::GetOutputByteOrder() { return NString(); }
int NOutputRipNSCmm::GetOutputAntialiasing() { return 0; }
int NOutputRipNSCmm::GetOutputRenderSettings() { return 0; }
bool NOutputRipNSCmm::GetOutputSplit(bool&) { return false; }
int NOutputRipNSCmm::GetWorkingCMM() { return 0; }

bool NOutputRipNSCmm::GetOutputInkSet(NDataContainerArray& out)
{
    return _moduleXML(_qorRCMM_GetOutputInkset, "Inkset", out);
}

bool NOutputRipNSCmm::GetOutputTransformationsXML(NDataContainerArray& out)
{
    return _moduleXML(_qorRCMM_GetOutputTransXML, "Transformations", out);
}

// The module's XML text, asked for twice (length, then text); the root's element children are
// appended to `out`.
bool NOutputRipNSCmm::_moduleXML(XMLEntry entry, const char* root, NDataContainerArray& out)
{
    if (!entry)
        return false;
    // The first call passes no buffer and only asks for the length; zero or less means there is no
    // text.
    const long length = entry(module, nullptr, 0);
    if (length <= 0)
        return false;
    // One byte more than the length leaves room for the terminator: for 120 characters the buffer
    // and the size passed are both 121.
    std::vector<char> buffer(size_t(length) + 1, 0);
    entry(module, buffer.data(), length + 1);
    // Forces an end within the buffer, because the string below is read up to its first zero
    // whatever the entry wrote.
    buffer.back() = 0;
    NXML xml;
    if (!xml.SetAsString(std::string(buffer.data())))
        return false;
    // The root must match the list asked for, "Inkset" or "Transformations", in any letter case;
    // otherwise `out` stays as it was.
    if (strcasecmp(xml.GetMainKey().c_str(), root) != 0)
        return false;
    NDataContainerArray children;
    NRipSettingsElement::Children(xml, nullptr, children);
    // Taken before the array is emptied below. A root without children answers false, so _refactor
    // then has nothing to append.
    const bool any = !children.empty();
    for (NDataContainer* child : children)
        out.push_back(child);
    // Emptied after the handover, so the child pointers are listed in `out` and no longer here
    // when this array is destroyed.
    children.clear();
    return any;
}
