// NSeparationEngines.cpp (qorColor)
// The table of separation-engine functions of this library.

#include "NSeparationEngines.h"

// Tells whether an engine is fully present and holds the shared table; one null entry makes its
// engine count as missing.
bool NSeparationEngines::SettingsEngine() const
{
    return initVantel && setFlags && setPreferences && getChannels && rgb2Multichannel
           && endVantel;
}

bool NSeparationEngines::WorkflowEngine() const
{
    return createTransform && getInChannels && getOutChannels && getOutBPC && getInBPC
           && convertColors && closeTransform;
}

NSeparationEngines& NSeparationEngines::Linked()
{
    // Built on first use, so code filling it at load time finds it ready.
    static NSeparationEngines engines;
    return engines;
}
