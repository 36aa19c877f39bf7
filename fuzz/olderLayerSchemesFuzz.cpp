// olderLayerSchemesFuzz.cpp (fuzz)
// Outside text as host-settings and scheme files, and outside bytes into the print scheme's
// and the three extended coloration records' stream readers. The first byte picks the road.
// A stream that reads writes, reads and writes again byte for byte; host settings that read
// are written and read back with the same schemes and options.

#include "CColorationEXT.h"
#include "CColorationItemEXT.h"
#include "CColorationsEXT.h"
#include "CNewDataController.h"
#include "CRipSettings.h"
#include "QuietHandler.h"
#include "UXmlRipSettings.h"
#include "NFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sends each input to a file-based or a stream-based road by its first byte modulo 6. The file
// roads write the input to a temporary file, because the settings loaders take a file, and remove
// it afterwards. The stream roads load a record from memory; all but the list road then save,
// reload and save again to compare bytes. A rejected input simply ends the run, while a failed
// check aborts. The quiet handler is installed before any road starts.
CNewDataController gController;
// Installed by address on every run, so it has to live as long as the process.
QuietHandler gQuiet;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A file of this process in the temporary folder, named once.
std::string fileNamed(const char* name)
{
    // An unset or empty TMPDIR falls back to /tmp. The process id keeps parallel fuzzers apart:
    // process 42 gets /tmp/qor-schemes-fuzz-42-host.xml. Later inputs in the same process reuse
    // the name.
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder ? folder : "/tmp") + "/qor-schemes-fuzz-"
           + std::to_string(getpid()) + "-" + name;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the caller opens the file. Binary mode keeps line endings as given.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                static_cast<std::streamsize>(size));
}

// Deletes the schemes that LoadSettings puts in the list, on every normal way out of the scope. It
// must not be copied, or both copies would delete the same pointers.
struct Owned
{
    ~Owned()
    {
        for (CRipSettings* scheme : schemes)
            delete scheme;
    }
    std::vector<CRipSettings*> schemes;
};

void hostSettingsRoad(const uint8_t* data, size_t size)
{
    const std::string path = fileNamed("host.xml");
    const std::string again = fileNamed("again.xml");
    writeFile(path, data, size);
    Owned read;
    UXmlRipSettings::LoadSettings(read.schemes, NFile(path));
    // The first load's status is not consulted: whatever schemes it left are tested, even if it
    // reported an error. From here on each save and load must succeed.
    if (!read.schemes.empty()) {
        require(UXmlRipSettings::SaveSettings(read.schemes, NFile(again)) == 0);
        Owned back;
        require(UXmlRipSettings::LoadSettings(back.schemes, NFile(again)) == 0);
        // The counts must agree before the loop, which indexes both lists with the same i.
        require(back.schemes.size() == read.schemes.size());
        for (size_t i = 0; i < read.schemes.size(); ++i) {
            for (int option = 0; option < CRipSettings::kNumOptions; ++option)
                require(back.schemes[i]->GetOption(option) == read.schemes[i]->GetOption(option));
            require(back.schemes[i]->CountWorkingPaths() == read.schemes[i]->CountWorkingPaths());
        }
        std::remove(again.c_str());
    }
    std::remove(path.c_str());
}

void schemeFileRoad(const uint8_t* data, size_t size)
{
    const std::string path = fileNamed("scheme.xml");
    writeFile(path, data, size);
    CRipSettings scheme(std::string(), nullptr);
    // The profile is retained only after a successful load; nothing is compared on this road.
    if (UXmlRipSettings::LoadSetting(&scheme, NFile(path)) == 0)
        scheme.RetainProfile();
    std::remove(path.c_str());
}

// Write, read, write: the two writes agree byte for byte.
template <class Record, class Make>
void streamRoad(const uint8_t* data, size_t size, Make make)
{
    std::vector<char> bytes(data, data + size);
    std::unique_ptr<Record> record(make());
    if (record->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())) != 0)
        return;
    std::vector<char> first(static_cast<size_t>(record->GetStreamSize()));
    require(record->SaveToStream(first.data()) == 0);
    std::unique_ptr<Record> back(make());
    require(back->LoadFromStream(first.data(), static_cast<long>(first.size())) == 0);
    std::vector<char> second(static_cast<size_t>(back->GetStreamSize()));
    back->SaveToStream(second.data());
    require(first == second);
}

void listRoad(const uint8_t* data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    CColorationsEXT list(&gController, nullptr);
    int read = 0;
    if (list.LoadFromStreamOffset(bytes.data(), static_cast<long>(bytes.size()), &read) != 0)
        return;
    // The sign is tested first, since a negative count would become a huge size_t in the cast. The
    // limit is the size without the selector byte.
    require(read >= 0 && static_cast<size_t>(read) <= size);
    // Adding an item checks that a list filled from outside bytes can still grow.
    list.NewItem(0, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    NErrorHandler::set(&gQuiet);
    const uint8_t* rest = data + 1;
    const size_t left = size - 1;
    switch (data[0] % 6) {
    case 0: hostSettingsRoad(rest, left); break;
    case 1: schemeFileRoad(rest, left); break;
    case 2:
        streamRoad<CColorationItemEXT>(rest, left, [] {
            return new CColorationItemEXT(&gController, 0, nullptr, nullptr, nullptr, nullptr);
        });
        break;
    case 3:
        streamRoad<CColorationEXT>(rest, left, [] {
            return new CColorationEXT(&gController, nullptr, 0, nullptr, nullptr, nullptr);
        });
        break;
    case 4: listRoad(rest, left); break;
    default:
        streamRoad<CRipSettings>(rest, left,
                                 [] { return new CRipSettings(std::string(), nullptr); });
        break;
    }
    return 0;
}
