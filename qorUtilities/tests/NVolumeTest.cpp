// NVolumeTest.cpp (qorUtilities tests)

#include "NVolume.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NVolumeTest = RecordingHandlerTest;

} // namespace

// Checks how NVolume sorts file systems into classes by magic number and type name, and how each
// class maps to two separate numberings. ClassOf asks the current lookup function for the type of
// a path and classifies the answer; a failed lookup gives Unknown. The lookup is shared by all
// callers, so a test that replaces it must restore it.
TEST_F(NVolumeTest, ClassesAndBothNumberings)
{
    struct Case
    {
        unsigned long long magic;
        // Left empty in rows where the magic number alone decides.
        const char* name;
        NVolumeClass volumeClass;
        int pathKind;
        // Numbered apart from pathKind: Native is 2 there but 0 here, so a file kind of 0 does not
        // tell Native from Unknown.
        int fileKind;
    };
    // Linux gives FUSE file systems this one magic number, so the name must decide: "fuse.afpfs"
    // is AFP, "fuseblk" is OtherLocal, and other or empty names stay Unknown.
    const unsigned long long fuse = 0x65735546;
    const Case cases[] = {
        {0xFF534D42, "", NVolumeClass::SMB, 3, 2},
        {0xFE534D42, "", NVolumeClass::SMB, 3, 2},
        {0x517B, "", NVolumeClass::SMB, 3, 2},
        {fuse, "fuse.afpfs", NVolumeClass::AFP, 4, 3},
        {0xEF53, "", NVolumeClass::Native, 2, 0},
        {0x58465342, "", NVolumeClass::Native, 2, 0},
        {0x9123683E, "", NVolumeClass::Native, 2, 0},
        {0x01021994, "", NVolumeClass::Native, 2, 0},
        {0x794C7630, "", NVolumeClass::Native, 2, 0},
        {0xF2F52010, "", NVolumeClass::Native, 2, 0},
        {0x4D44, "", NVolumeClass::OtherLocal, 1, 1},
        {0x2011BAB0, "", NVolumeClass::OtherLocal, 1, 1},
        {0x5346544E, "", NVolumeClass::OtherLocal, 1, 1},
        {0x7366746E, "", NVolumeClass::OtherLocal, 1, 1},
        {fuse, "fuseblk", NVolumeClass::OtherLocal, 1, 1},
        {0x9660, "", NVolumeClass::OtherLocal, 1, 1},
        {0x15013346, "", NVolumeClass::OtherLocal, 1, 1},
        {0x482B, "", NVolumeClass::OtherLocal, 1, 1},
        {0x6969, "", NVolumeClass::Unknown, 0, 0},          // NFS
        {fuse, "fuse.sshfs", NVolumeClass::Unknown, 0, 0},
        {fuse, "", NVolumeClass::Unknown, 0, 0},
        {0x9FA0, "", NVolumeClass::Unknown, 0, 0},          // proc
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.magic << " " << c.name);
        NFileSystemType type;
        type.magic = c.magic;
        type.name = c.name;
        NVolumeClass volumeClass = NVolume::ClassOfType(type);
        EXPECT_EQ(volumeClass, c.volumeClass);
        EXPECT_EQ(NVolume::PathKind(volumeClass), c.pathKind);
        EXPECT_EQ(NVolume::FileKind(volumeClass), c.fileKind);
    }
}

TEST_F(NVolumeTest, SystemLookupReadsTheFileSystem)
{
    NFileSystemType type;
    EXPECT_FALSE(NVolume::SystemLookup("/no/such/folder/anywhere", type));
    EXPECT_FALSE(NVolume::SystemLookup("", type));
    // ASSERT stops the test here, since the magic number below means nothing if the lookup failed.
    ASSERT_TRUE(NVolume::SystemLookup("/proc/self", type));
    EXPECT_EQ(type.magic, 0x9FA0u);
    EXPECT_EQ(NVolume::ClassOf("/proc/self"), NVolumeClass::Unknown);
    EXPECT_EQ(NVolume::ClassOf("/no/such/folder/anywhere"), NVolumeClass::Unknown);
}

namespace {

// Answers SMB for whatever path it is given, so a result of SMB proves that this function was
// asked.
bool smbLookup(const std::string&, NFileSystemType& type)
{
    type.magic = 0xFF534D42;
    return true;
}

} // namespace

TEST_F(NVolumeTest, LookupCanBeReplacedAndRestored)
{
    NVolume::Lookup previous = NVolume::SetLookup(&smbLookup);
    EXPECT_EQ(previous, &NVolume::SystemLookup);
    EXPECT_EQ(NVolume::ClassOf("/anything"), NVolumeClass::SMB);
    // A null pointer brings back SystemLookup. Without this call later tests would still see SMB
    // for every path.
    EXPECT_EQ(NVolume::SetLookup(nullptr), &smbLookup);
    EXPECT_EQ(NVolume::ClassOf("/proc/self"), NVolumeClass::Unknown);
}
