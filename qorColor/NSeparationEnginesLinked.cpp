// NSeparationEnginesLinked.cpp (qorColor)
// Fills the colour classes' separation-engine table with the engines linked into the same
// library, when that library is loaded. Built into the libraries that link the engines, never
// into the colour classes themselves.

#include "NSeparationEngines.h"

#include "WVantel.h"
#include "vantelCMM.h"

namespace {

[[maybe_unused]] const bool _gEnginesLinked = [] {
    NSeparationEngines& engines = NSeparationEngines::Linked();
    engines.initVantel = qor_InitVantel;
    engines.setFlags = qor_SetFlags;
    engines.setPreferences = qor_SetPreferences;
    engines.getChannels = qor_GetChannels;
    engines.rgb2Multichannel = qor_RGB2Multichannel;
    engines.endVantel = qor_EndVantel;
    engines.createTransform = vntCreateTransform;
    engines.getInChannels = vntGetInChannels;
    engines.getOutChannels = vntGetOutChannels;
    engines.getOutBPC = vntGetOutBPC;
    engines.getInBPC = vntGetInBPC;
    engines.convertColors = vntConvertColors;
    engines.closeTransform = vntCloseTransform;
    return true;
}();

}   // namespace
