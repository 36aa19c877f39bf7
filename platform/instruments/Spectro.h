// Spectro.h (instruments)
// The loader of the eXact driver library: opens it at run time from one absolute path and looks
// its entry points up by name into a table. One process-wide instance.

#pragma once

#include "eXactSdk.h"

#include <string>

namespace instruments
{
// Which eXact library the driver loads: "none" (libeXact.so, which we do not ship) or
// "simulator" (libeXact_sim.so beside it). Returns false for an unknown name.
bool selectEXactBackend(const std::string& name);
std::string eXactBackendName();
}

class Spectro
{
public:
    static Spectro& shared();
    ~Spectro();
    Spectro(const Spectro&) = delete;
    Spectro& operator=(const Spectro&) = delete;

    // Closes a loaded library and clears the table.
    void Init();
    // Only an absolute path is opened. False, with the table cleared, when the library cannot
    // be opened or lacks a required entry point; a missing optional one stays null.
    bool LoadDriver(const std::string& path);
    void FreeDriver();
    bool isLoaded() const { return mHandle != nullptr; }
    const eXactEntryPoints& entries() const { return mEntries; }
    // How many entry points the last load found.
    int requiredCount() const;
    int optionalCount() const;

    // <folder of the executable>/../lib/qormatch/ with the library of the chosen backend.
    static std::string driverPath();
    // The folder of the running executable; tests set another ("" puts back the real one).
    static std::string executableFolder();
    static void setExecutableFolder(const std::string& folder);

private:
    Spectro();
    void _clear();

    void* mHandle = nullptr;
    eXactEntryPoints mEntries;
};
