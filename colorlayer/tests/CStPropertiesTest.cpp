// CStPropertiesTest.cpp (qorOlderLayer tests)
// The process-wide holders: properties, drawing strategy and system data.

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "CStDraw.h"
#include "CStProperties.h"
#include "CSystemProperties.h"
#include "UDataContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Exercises process-wide holders reached through static members, so these tests share state that
// outlives their locals. A constructor argument of 1 makes the new object the current one, while 0
// leaves the slot alone. The first two tests expect an empty slot at the start and put null back
// by hand at the end. The last test fills no such slot: it saves a container to a temporary file,
// then loads and empties it through the path setter.
TEST(CStProperties, PointersAreNullUntilSetAndShared)
{
    EXPECT_EQ(CStProperties::GetProperties(), nullptr);
    EXPECT_EQ(CStProperties::GetIDataUserDoc(), nullptr);
    EXPECT_EQ(CStProperties::GetIDataUserSys(), nullptr);

    CStProperties quiet(0);
    EXPECT_EQ(CStProperties::sStProperties, nullptr);
    CStProperties holder(1);
    EXPECT_EQ(CStProperties::sStProperties, &holder);

    CNewDataController controller;
    CDataContainer doc(&controller), sys(&controller);
    auto* properties = reinterpret_cast<CPSProperties*>(&doc);     // only stored, never used
    holder.SetProperties(properties);
    CStProperties::SetIDataUserDoc(&doc);
    CStProperties::SetIDataUserSys(&sys);
    EXPECT_EQ(CStProperties::GetProperties(), properties);
    // Reads through quiet, which was never made current: the answer comes from the static storage,
    // not from the instance.
    EXPECT_EQ(quiet.GetIDataUserDoc(), &doc);
    EXPECT_EQ(CStProperties::GetIDataUserSys(), &sys);

    // The stored pointers refer to locals of this test and would dangle once it returns.
    CStProperties::SetProperties(nullptr);
    CStProperties::SetIDataUserDoc(nullptr);
    CStProperties::SetIDataUserSys(nullptr);
    CStProperties::sStProperties = nullptr;
}

TEST(CStDraw, BecomesCurrentOnlyWhenAsked)
{
    CStDraw quiet(0);
    EXPECT_EQ(CStDraw::sStDraw, nullptr);
    {
        CStDraw current(1);
        EXPECT_EQ(CStDraw::sStDraw, &current);
    }
    CStDraw::sStDraw = nullptr;
}

TEST(CSystemProperties, FilePathLoadsOrEmpties)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qorSystemProperties-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern is the real folder path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string file = pattern + "/system.dat";
    {
        CNewDataController controller;
        CDataContainer data(&controller);
        char value[] = "ab";
        ASSERT_EQ(data.AddItem(0x49447553, 1, "Owner", value, 2, nullptr), 0);
        ASSERT_EQ(UDataContainer::SaveToFile(&data, file, 0, 0), 0);
    }

    CSystemProperties system;
    ASSERT_NE(system.GetIData(), nullptr);
    EXPECT_EQ(system.GetIData()->CountItems(), 0);
    EXPECT_EQ(system.SetFilePath(file), 0);
    EXPECT_EQ(system.GetIData()->CountItems(), 1);

    EXPECT_EQ(system.SetFilePath(""), 0);
    EXPECT_EQ(system.GetIData()->CountItems(), 0);

    // Loads the item again so the failing call has something to drop: a missing file returns -1
    // and the count still goes from 1 to 0.
    ASSERT_EQ(system.SetFilePath(file), 0);
    EXPECT_EQ(system.SetFilePath(pattern + "/missing.dat"), -1);
    EXPECT_EQ(system.GetIData()->CountItems(), 0);
    std::filesystem::remove_all(pattern);
}
