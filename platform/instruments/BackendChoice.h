// BackendChoice.h (qorinstruments)
// What stands behind an instrument layer: no device ("none") or its simulator ("simulator").
#pragma once

#include <atomic>
#include <string>

namespace instruments
{

// Sets `simulated` from a backend name; false, and nothing changed, for any other name.
inline bool chooseBackend(const std::string& name, std::atomic<bool>& simulated)
{
    if (name == "none")
        simulated = false;
    else if (name == "simulator")
        simulated = true;
    else
        return false;
    return true;
}

inline std::string backendName(bool simulated)
{
    return simulated ? "simulator" : "none";
}

} // namespace instruments
