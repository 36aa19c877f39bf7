// Spectro.cpp (instruments)

#include "Spectro.h"

#include "BackendChoice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

// Loads a driver library from an absolute path and fills a table of function pointers by looking
// up each entry's name. The order of kEntries decides what is required: an entry below
// EXACT_REQUIRED_ENTRIES that is missing makes the load fail, a later one just leaves a null slot.
// driverPath builds the library's path from the program's folder and the chosen backend. Loading
// and freeing both begin from FreeDriver, so the handle and the table are set and cleared
// together.
struct Entry
{
    const char* name;
    size_t offset;
};

// setSlot and hasSlot copy one pointer per entry, so the struct may hold nothing else. A new entry
// needs a member there, a higher count and a line in kEntries.
static_assert(sizeof(eXactEntryPoints) == EXACT_ENTRY_COUNT * sizeof(void*),
              "one slot per entry");

// One name yields both the symbol to look up and the offset of its slot, so the two cannot drift
// apart.
#define EXACT_ENTRY(name) {#name, offsetof(eXactEntryPoints, name)}
// Moving a line across the EXACT_REQUIRED_ENTRIES position changes whether a library without that
// symbol is accepted.
const Entry kEntries[EXACT_ENTRY_COUNT] = {
    EXACT_ENTRY(Connect), EXACT_ENTRY(Disconnect), EXACT_ENTRY(IsConnected),
    EXACT_ENTRY(GetSpectralSetCount), EXACT_ENTRY(GetWavelengthCount),
    EXACT_ENTRY(GetSpectralSetName), EXACT_ENTRY(GetWavelengthValue),
    EXACT_ENTRY(GetCalibrationStandard), EXACT_ENTRY(Measure), EXACT_ENTRY(GetSpectralData),
    EXACT_ENTRY(IsDataReady), EXACT_ENTRY(GetSerialNum), EXACT_ENTRY(GetCalStatus),
    EXACT_ENTRY(GetCalSteps), EXACT_ENTRY(GetCalMode), EXACT_ENTRY(CalibrateStep),
    EXACT_ENTRY(GetCalProgress), EXACT_ENTRY(AbortCalibration), EXACT_ENTRY(ClearSamples),
    EXACT_ENTRY(GetSampleCount), EXACT_ENTRY(SetCurrentSample), EXACT_ENTRY(GetSampleData),
    EXACT_ENTRY(GetAvailableSettings), EXACT_ENTRY(GetSettingOptions), EXACT_ENTRY(GetOption),
    EXACT_ENTRY(SetOption), EXACT_ENTRY(GetLastErrorCode), EXACT_ENTRY(GetLastErrorString),
    EXACT_ENTRY(Execute),
    EXACT_ENTRY(GetInterfaceVersion), EXACT_ENTRY(ScanIsSupported), EXACT_ENTRY(ScanConfig),
    EXACT_ENTRY(ScanStart), EXACT_ENTRY(ScanAbort), EXACT_ENTRY(ScanGetStatus),
    EXACT_ENTRY(ScanGetCount), EXACT_ENTRY(ScanGetData), EXACT_ENTRY(ExecuteBinary),
};
#undef EXACT_ENTRY

// Read without a lock, hence atomic; the folder is a string and needs the mutex.
std::atomic<bool> _gSimulated{false};
std::mutex _gFolderMutex;
std::string _gExecutableFolder;

// The table's members are function pointers; addresses go in and out byte for byte.
void setSlot(eXactEntryPoints& table, const Entry& entry, void* address)
{
    std::memcpy(reinterpret_cast<char*>(&table) + entry.offset, &address, sizeof address);
}

bool hasSlot(const eXactEntryPoints& table, const Entry& entry)
{
    void* address = nullptr;
    std::memcpy(&address, reinterpret_cast<const char*>(&table) + entry.offset, sizeof address);
    return address != nullptr;
}

} // namespace

namespace instruments
{

bool selectEXactBackend(const std::string& name)
{
    // The flag is read when driverPath builds a path, so a library that is already loaded stays in
    // use.
    return chooseBackend(name, _gSimulated);
}

std::string eXactBackendName()
{
    return backendName(_gSimulated);
}

} // namespace instruments

Spectro& Spectro::shared()
{
    // Built on the first call, which C++ makes safe between threads, and destroyed at program
    // exit, where the library is unloaded.
    static Spectro instance;
    return instance;
}

Spectro::Spectro()
{
    // Reaches FreeDriver, which tests mHandle, so that member must already be null by now.
    Init();
}

Spectro::~Spectro()
{
    FreeDriver();
}

void Spectro::_clear()
{
    // Zeroed slots read as null pointers, which hasSlot reports as absent.
    std::memset(&mEntries, 0, sizeof mEntries);
}

void Spectro::Init()
{
    FreeDriver();
}

bool Spectro::LoadDriver(const std::string& path)
{
    // The old library goes first, so a refused path or failed load leaves no driver at all.
    FreeDriver();
    // A bare name or a relative path would let the loader search; only our own file will do.
    if (path.empty() || path[0] != '/')
        return false;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    mHandle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!mHandle)
        return false;
    for (int i = 0; i < EXACT_ENTRY_COUNT; ++i) {
        void* address = dlsym(mHandle, kEntries[i].name);
        // FreeDriver also wipes the slots filled so far, so no half-filled table remains. A
        // missing optional entry is stored as null, and callers must test it before use.
        if (!address && i < EXACT_REQUIRED_ENTRIES) {
            FreeDriver();
            return false;
        }
        setSlot(mEntries, kEntries[i], address);
    }
    return true;
}

// Pointers copied out of the table are invalid after this. Clearing the handle makes a second call
// harmless, as when the destructor follows an explicit free.
void Spectro::FreeDriver()
{
    if (mHandle)
        dlclose(mHandle);
    mHandle = nullptr;
    _clear();
}

// Gives EXACT_REQUIRED_ENTRIES after a successful load and 0 otherwise, since LoadDriver keeps no
// partial table.
int Spectro::requiredCount() const
{
    int count = 0;
    for (int i = 0; i < EXACT_REQUIRED_ENTRIES; ++i)
        count += hasSlot(mEntries, kEntries[i]);
    return count;
}

int Spectro::optionalCount() const
{
    int count = 0;
    for (int i = EXACT_REQUIRED_ENTRIES; i < EXACT_ENTRY_COUNT; ++i)
        count += hasSlot(mEntries, kEntries[i]);
    return count;
}

std::string Spectro::executableFolder()
{
    {
        // A folder that was set wins over the one found below; the block ends the lock before the
        // system call.
        std::lock_guard<std::mutex> lock(_gFolderMutex);
        if (!_gExecutableFolder.empty())
            return _gExecutableFolder;
    }
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the length must be passed.
    std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void Spectro::setExecutableFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(_gFolderMutex);
    _gExecutableFolder = folder;
}

std::string Spectro::driverPath()
{
    const std::string folder = executableFolder();
    // An empty result is refused by LoadDriver, as a relative path would be.
    if (folder.empty() || folder[0] != '/')
        return {};
    // With the program in /opt/app/bin, the library is looked for below /opt/app/lib.
    return folder + "/../lib/qormatch/" + (_gSimulated ? "libeXact_sim.so" : "libeXact.so");
}
