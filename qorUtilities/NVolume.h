// NVolume.h (qorUtilities)
// Classifies the volume that holds a path (native, other local, SMB, AFP, unknown) from its
// file-system type, through a lookup that tests can replace.

#pragma once

#include <string>

// What the lookup reports of a volume: the statfs magic number, and for FUSE mounts the type
// named in the mount table ("fuse.afpfs", "fuseblk").
struct NFileSystemType
{
    unsigned long long magic = 0;
    std::string name;
};

enum class NVolumeClass
{
    Unknown,        // NFS and other network file systems, or a path that cannot be examined
    Native,         // ext2/3/4, xfs, btrfs, tmpfs, overlay, f2fs
    OtherLocal,     // vfat, exfat, ntfs, iso9660, udf, hfsplus
    SMB,            // CIFS/SMB
    AFP
};

class NVolume
{
public:
    // Fills `type` for the volume holding `path` (UTF-8, links followed); false when the path
    // cannot be examined.
    using Lookup = bool (*)(const std::string& path, NFileSystemType& type);

    static NVolumeClass ClassOf(const std::string& path);
    static NVolumeClass ClassOfType(const NFileSystemType& type);

    // The two numberings in use: NPath::GetVolumeKind (0 unknown, 1 other local, 2 native,
    // 3 SMB, 4 AFP) and the file layer's vol_kind (0 native or unknown, 1 other local, 2 SMB,
    // 3 AFP).
    static int PathKind(NVolumeClass volumeClass);
    static int FileKind(NVolumeClass volumeClass);

    // Installs `lookup` (null restores the statfs lookup) and returns the previous one.
    static Lookup SetLookup(Lookup lookup);
    static bool SystemLookup(const std::string& path, NFileSystemType& type);
};
