// NVolume.cpp (qorUtilities)

#include "NVolume.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

constexpr unsigned long long kFuseMagic = 0x65735546;

// The table is read both ways: ClassOfType goes from a file system to its class, rowOf from a
// class to its two kinds. Rows that share a class must therefore carry the same kinds, since rowOf
// stops at the first.
struct Row
{
    unsigned long long magic;   // 0: match by name
    const char* name;
    NVolumeClass volumeClass;
    int pathKind;
    int fileKind;
};

// One row per file system; a kind not listed is unknown (0 in both numberings).
const Row kRows[] = {
    {0xFF534D42, "cifs", NVolumeClass::SMB, 3, 2},
    {0xFE534D42, "smb2", NVolumeClass::SMB, 3, 2},
    {0x517B, "smbfs", NVolumeClass::SMB, 3, 2},
    {0, "fuse.afpfs", NVolumeClass::AFP, 4, 3},
    {0xEF53, "ext4", NVolumeClass::Native, 2, 0},
    {0x58465342, "xfs", NVolumeClass::Native, 2, 0},
    {0x9123683E, "btrfs", NVolumeClass::Native, 2, 0},
    {0x01021994, "tmpfs", NVolumeClass::Native, 2, 0},
    {0x794C7630, "overlay", NVolumeClass::Native, 2, 0},
    {0xF2F52010, "f2fs", NVolumeClass::Native, 2, 0},
    {0x4D44, "vfat", NVolumeClass::OtherLocal, 1, 1},
    {0x2011BAB0, "exfat", NVolumeClass::OtherLocal, 1, 1},
    {0x5346544E, "ntfs", NVolumeClass::OtherLocal, 1, 1},
    {0x7366746E, "ntfs3", NVolumeClass::OtherLocal, 1, 1},
    {0, "fuseblk", NVolumeClass::OtherLocal, 1, 1},
    {0x9660, "iso9660", NVolumeClass::OtherLocal, 1, 1},
    {0x15013346, "udf", NVolumeClass::OtherLocal, 1, 1},
    {0x482B, "hfsplus", NVolumeClass::OtherLocal, 1, 1},
};

// Atomic so that SetLookup can swap it while another thread is in ClassOf. It is never null, so
// ClassOf calls it unchecked.
std::atomic<NVolume::Lookup> g_lookup{&NVolume::SystemLookup};

const Row* rowOf(NVolumeClass volumeClass)
{
    for (const Row& row : kRows)
        if (row.volumeClass == volumeClass)
            return &row;
    return nullptr;
}

// The type of the FUSE mount whose device is `device`, from the mount table.
std::string fuseTypeOf(dev_t device)
{
    std::ifstream table("/proc/self/mountinfo");
    std::ostringstream wanted;
    // The third field of a mountinfo line is the device as major:minor in decimal, such as 0:52.
    wanted << major(device) << ':' << minor(device);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, field;
        fields >> id >> parent >> numbers;
        if (numbers != wanted.str())
            continue;
        // A varying number of optional fields precedes the lone "-", so the type can't be found by
        // position; it is the field right after the dash.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        return type;
    }
    return std::string();
}

} // namespace

bool NVolume::SystemLookup(const std::string& path, NFileSystemType& type)
{
    struct statfs info;
    if (path.empty() || statfs(path.c_str(), &info) != 0)
        return false;
    // Where f_type is a signed 32-bit field, 0xFF534D42 is negative and would widen to
    // 0xFFFFFFFFFF534D42, matching no row; going through unsigned int keeps the low 32 bits.
    type.magic = static_cast<unsigned long long>(static_cast<unsigned int>(info.f_type));
    type.name.clear();
    // FUSE mounts share one magic number, so only the mount table's type name tells them apart.
    if (type.magic == kFuseMagic) {
        struct stat status;
        if (stat(path.c_str(), &status) != 0)
            return false;
        type.name = fuseTypeOf(status.st_dev);
    }
    return true;
}

NVolume::Lookup NVolume::SetLookup(Lookup lookup)
{
    // Returns the previous lookup so a caller can put it back; null restores SystemLookup.
    return g_lookup.exchange(lookup ? lookup : &NVolume::SystemLookup);
}

NVolumeClass NVolume::ClassOfType(const NFileSystemType& type)
{
    for (const Row& row : kRows) {
        // A FUSE type is compared by name even with rows that have a magic number: "fuseblk" gives
        // OtherLocal, an unlisted or empty name Unknown.
        bool byName = row.magic == 0 || type.magic == kFuseMagic;
        if (byName ? type.name == row.name : type.magic == row.magic)
            return row.volumeClass;
    }
    return NVolumeClass::Unknown;
}

NVolumeClass NVolume::ClassOf(const std::string& path)
{
    NFileSystemType type;
    if (!g_lookup.load()(path, type))
        return NVolumeClass::Unknown;
    return ClassOfType(type);
}

int NVolume::PathKind(NVolumeClass volumeClass)
{
    const Row* row = rowOf(volumeClass);
    return row ? row->pathKind : 0;
}

int NVolume::FileKind(NVolumeClass volumeClass)
{
    const Row* row = rowOf(volumeClass);
    return row ? row->fileKind : 0;
}
