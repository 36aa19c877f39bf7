// WPSRsrcControllerTest.cpp (qorVirtualVision tests)
// The resource controller and the qor_RsrcCtrl_ readers over images with resource blocks.

#include "WPSRsrcController.h"

#include "VirtualVisionFixtures.h"
#include "qorColor.h"
#include "qorRapport.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using vvtest::Block;
using vvtest::Bytes;

// Holds the only reference the test owns. Declare it before its Controller: locals are destroyed
// in reverse, so the handle is disposed of while the image still exists.
struct Image
{
    explicit Image(const Block& block) : image(vvtest::blankImage(8, 8, 3, 0))
    {
        vvtest::attach(image, block);
    }
    ~Image() { g_object_unref(image); }
    VipsImage* image;
};

struct Controller
{
    explicit Controller(VipsImage* image) : handle(qor_RsrcCtrl_Init(image)) {}
    ~Controller() { qor_RsrcCtrl_Dispose(handle); }
    void* handle;
};

// Reads through the size protocol: the size, then a buffer of exactly that size.
template <class Reader>
int readAll(Reader read, void* handle, Bytes& out)
{
    // The call with a null buffer only reports the size. A failure that still reports a size does
    // not stop here, because readers can deliver a partial result along with an error, as the
    // panel list does for a cut record. An error from the second call takes precedence over one
    // from the first.
    unsigned long size = 0;
    int result = read(handle, &size, nullptr);
    if (result != 0 && size == 0)
        return result;
    // Filled with 0xEE so that bytes the reader leaves unwritten, such as padding, are not
    // mistaken for zeros.
    out.assign(size, 0xEE);
    const int filled = read(handle, &size, out.data());
    return filled != 0 ? filled : result;
}

// Fills the record in native order and converts it in place to the stored order. That must come
// last, as fields set after it would be in the wrong order. fractionHigh is the mark by which
// tests recognize the record.
Bytes bigRapport(int fractionHigh)
{
    qorTypes::TVRapportInfo record;
    std::memset(&record, 0, sizeof(record));
    record.direction = 1;
    record.fractionHigh = fractionHigh;
    record.fractionLow = 3;
    qorRapp_EndianVRapport(&record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(bytes, bytes + sizeof(record));
}

// The older and different layout, marked with 5 and 9, which must come out unchanged once
// converted to the newer one.
Bytes oldRapport()
{
    qorTypes::TRapportInfo record;
    std::memset(&record, 0, sizeof(record));
    record.fractionHigh = 5;
    record.fractionLow = 9;
    record.tileRect = {0, 0, 40, 30};
    qorRapp_EndianRapport(&record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(bytes, bytes + sizeof(record));
}

// An uncut version 1 record with no shadows name; both grids have points from v = 1 to 11 and h =
// 2 to 12.
Bytes legacyPanel(const std::string& name)
{
    return vvtest::panelRecord(1, name, "", vvtest::fixedGrid(2, 2), vvtest::fixedGrid(2, 2));
}

} // namespace

TEST(WPSRsrcController, RepeatRecordFromVRapOrConvertedRapp)
{
    Image onlyOld(Block().add("Rapp", oldRapport()));
    Controller old(onlyOld.image);
    Bytes record;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVRapResource, old.handle, record), 0);
    // The caller gets the newer layout of 520 bytes although only the old record is on the image.
    ASSERT_EQ(record.size(), 520u);
    qorTypes::TVRapportInfo native;
    std::memcpy(&native, record.data(), 520);
    EXPECT_EQ(native.fractionHigh, 5);
    EXPECT_EQ(native.fractionLow, 9);

    Image both(Block().add("Rapp", oldRapport()).add("VRap", bigRapport(7)));
    Controller c(both.image);
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVRapResource, c.handle, record), 0);
    std::memcpy(&native, record.data(), 520);
    EXPECT_EQ(native.fractionHigh, 7) << "VRap wins";

    // A short record counts as missing; a buffer one byte short is refused.
    Image shortOne(Block().add("VRap", Bytes(100, 0)));
    Controller s(shortOne.image);
    unsigned long size = 0;
    EXPECT_EQ(qor_RsrcCtrl_GetVRapResource(s.handle, &size, nullptr), -1);
    // Uses the handle whose record is good, so the buffer size is the only possible cause of the
    // refusal.
    size = 519;
    EXPECT_EQ(qor_RsrcCtrl_GetVRapResource(c.handle, &size, record.data()), -108);
}

TEST(WPSRsrcController, SettingTheRepeatTwiceKeepsOneRecord)
{
    Image image(Block().add(1006, Bytes{1, 'A'}));
    Controller c(image.image);
    qorTypes::TVRapportInfo record;
    std::memset(&record, 0, sizeof(record));
    record.fractionHigh = 11;
    // The size must be that of the whole record; 100 is refused.
    EXPECT_EQ(qor_RsrcCtrl_SetVRapResource(c.handle, 100, &record), -1);
    ASSERT_EQ(qor_RsrcCtrl_SetVRapResource(c.handle, 520, &record), 0);
    record.fractionHigh = 12;
    ASSERT_EQ(qor_RsrcCtrl_SetVRapResource(c.handle, 520, &record), 0);
    // The second call has to replace the first record instead of adding another beside it, which
    // reading alone might not reveal.
    EXPECT_EQ(vvtest::countResources(image.image, "VRap"), 1);
    Bytes read;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVRapResource, c.handle, read), 0);
    qorTypes::TVRapportInfo native;
    std::memcpy(&native, read.data(), 520);
    EXPECT_EQ(native.fractionHigh, 12);
    Bytes names;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetChannelNames, c.handle, names), 0);
    // The channel names were there before the repeat was set twice, so this shows that rewriting
    // the block keeps the other resources.
    EXPECT_EQ(names, (Bytes{1, 'A'}));
}

TEST(WPSRsrcController, ChangesStayOnTheImageTheyWereMadeFor)
{
    Image image(Block().add(1006, Bytes{1, 'A'}));
    VipsImage* copy = nullptr;
    ASSERT_EQ(vips_copy(image.image, &copy, nullptr), 0);
    {
        // The inner scope disposes of the controller before the counts are taken, so the change
        // must last beyond the handle. The original, whose metadata the copy started from, must
        // not see it.
        Controller c(copy);
        qorTypes::TVRapportInfo record{};
        ASSERT_EQ(qor_RsrcCtrl_SetVRapResource(c.handle, 520, &record), 0);
    }
    EXPECT_EQ(vvtest::countResources(copy, "VRap"), 1);
    EXPECT_EQ(vvtest::countResources(image.image, "VRap"), 0);
    g_object_unref(copy);
}

TEST(WPSRsrcController, ChannelColoursFromEitherResource)
{
    // Four leading bytes, then two records of 13 bytes each, numbered 0 to 12 and 16 to 28.
    Bytes newer{0, 0, 0, 1};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 13; ++i)
            newer.push_back(uint8_t(r * 16 + i));
    Image image(Block().add(1077, newer));
    Controller c(image.image);
    Bytes out;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetChannelColors, c.handle, out), 0);
    // Every 13-byte record grows to 14 with its pad byte, so two make 28. The second starts at 14,
    // where its bytes 16, 17 are swapped and 16 lands at index 15.
    ASSERT_EQ(out.size(), 28u);
    EXPECT_EQ(out[0], 1) << "16-bit fields turned to native order";
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[12], 12);
    EXPECT_EQ(out[13], 0) << "pad byte";
    EXPECT_EQ(out[14 + 1], 16);

    // Six 16-bit values followed by two single bytes. The swap must stop after the first twelve,
    // so 7 and 8 keep their places. With both resources present, 1007 is the one returned.
    Bytes older{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 7, 8};
    Image both(Block().add(1007, older).add(1077, newer));
    Controller d(both.image);
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetChannelColors, d.handle, out), 0);
    EXPECT_EQ(out, (Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 8}));

    // Two bytes are too few even for the four that lead the newer resource, so it is reported like
    // a missing one. The thumbnail really is missing.
    Image tiny(Block().add(1077, Bytes{0, 1}));
    Controller e(tiny.image);
    unsigned long size = 0;
    EXPECT_EQ(qor_RsrcCtrl_GetChannelColors(e.handle, &size, nullptr), -1);
    EXPECT_EQ(qor_RsrcCtrl_GetThumbnail(e.handle, &size, nullptr), -1);
}

TEST(WPSRsrcController, LegacyPanelsBecomeOneModel)
{
    Image image(Block()
                    .add("ISPn", legacyPanel("one"))
                    .add("ISPn", legacyPanel("two"))
                    .add("ISPn", legacyPanel("three")));
    Controller c(image.image);
    Bytes info;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, info), 0);
    // A 4-byte version comes first, then 260 bytes per panel: 256 for the name and 4 for the
    // group. Three panels make 784 bytes.
    ASSERT_EQ(info.size(), 4u + 3 * 260);
    int32_t version = 0;
    std::memcpy(&version, info.data(), 4);
    EXPECT_EQ(version, 1);
    // Skipping 4 + 260 bytes reaches the second entry. The string ends at the entry's zero byte,
    // and the name starts with a UTF-8 byte order mark.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 4 + 260)),
              "\xEF\xBB\xBFtwo");

    bool updated = false;
    // Replaces the three legacy records with a single model of the given size. From here on the
    // panel list reports version 2 but has the same length, so a caller can read both forms alike.
    ASSERT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(c.handle, 640, 480, 150.0, &updated), 0);
    EXPECT_TRUE(updated);
    EXPECT_EQ(vvtest::countResources(image.image, "XVM "), 1);
    EXPECT_EQ(vvtest::countResources(image.image, "ISPn"), 0);
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, info), 0);
    std::memcpy(&version, info.data(), 4);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(info.size(), 4u + 3 * 260);

    Bytes text;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualVision, c.handle, text), 0);
    const std::string xml(text.begin(), text.end());
    EXPECT_EQ(xml.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(xml.find("SizeX=\"640\""), std::string::npos);

    long tx = 0;
    long ty = 0;
    // The panel's grid spans 1 to 11 by 2 to 12, so (5, 5) falls inside it and a coordinate of 500
    // outside.
    EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 5, 5, &tx, &ty, 0.0), 0);
    EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 500, 5, &tx, &ty, 0.0), -1);

    void* model = nullptr;
    int kind = -1;
    ASSERT_EQ(qor_RsrcCtrl_GetVirtualVisionHndl(c.handle, &model, &kind), 0);
    EXPECT_EQ(kind, 2);
    ASSERT_NE(model, nullptr);
    // The model belongs to the caller and has to be given back through this call.
    qor_RsrcCtrl_DeleteVirtualVision(model);

    // Updating again changes nothing.
    ASSERT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(c.handle, 1, 1, 1.0, &updated), 0);
    EXPECT_FALSE(updated);
}

TEST(WPSRsrcController, BrokenModelsAndPanels)
{
    Image notXML(Block().add("XVM ", Bytes{'<', 'a'}));
    Controller c(notXML.image);
    unsigned long size = 0;
    // The same broken model gives different codes: -109 from the calls that want the model itself,
    // -1 from the panel list.
    EXPECT_EQ(qor_RsrcCtrl_GetVirtualVision(c.handle, &size, nullptr), -109);
    EXPECT_EQ(qor_RsrcCtrl_GetVirtualPanelInfo(c.handle, &size, nullptr), -1);
    void* model = nullptr;
    int kind = 0;
    EXPECT_EQ(qor_RsrcCtrl_GetVirtualVisionHndl(c.handle, &model, &kind), -109);
    EXPECT_NE(model, nullptr) << "the empty model is handed out all the same";
    // Because a model is handed out on failure too, the caller has to delete it whatever the
    // result was.
    qor_RsrcCtrl_DeleteVirtualVision(model);

    Bytes cut = legacyPanel("cut");
    // 100 bytes end inside the three name fields, which take up 1 + 3 * 64 = 193 bytes with the
    // version.
    cut.resize(100);
    Image shortPanel(Block().add("ISPn", legacyPanel("good")).add("ISPn", cut));
    Controller d(shortPanel.image);
    Bytes info;
    EXPECT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, d.handle, info), -19);
    EXPECT_EQ(info.size(), 4u + 260) << "the good panel is listed";
    // Starts as true so that the check for false proves the call wrote it.
    bool updated = true;
    EXPECT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(d.handle, 1, 1, 72, &updated), -19);
    EXPECT_FALSE(updated);
    // One bad panel stops the whole update: the good one is not converted on its own, and both
    // records stay.
    EXPECT_EQ(vvtest::countResources(shortPanel.image, "ISPn"), 2);

    // A long name is cut at a character boundary: BOM, text and zero fit 256 bytes.
    std::string accents;
    // 200 characters of two bytes each make 400. Of the 256 bytes, 3 go to the byte order mark and
    // 1 to the closing zero, leaving 252, exactly 126 characters.
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";
    const std::string model_ = "<VirtualVisionModel><Panel Name=\"" + accents
                               + "\" GroupID=\"7\"/></VirtualVisionModel>";
    Image named(Block().add("XVM ", Bytes(model_.begin(), model_.end())));
    Controller e(named.image);
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, e.handle, info), 0);
    const std::string name(reinterpret_cast<const char*>(info.data() + 4));
    EXPECT_EQ(name.size(), 3u + 252u);
    EXPECT_EQ(name.substr(3), accents.substr(0, 252));
    int32_t group = 0;
    // The group follows the full 256-byte name field, wherever the text in it ends.
    std::memcpy(&group, info.data() + 4 + 256, 4);
    EXPECT_EQ(group, 7);
}

TEST(WPSRsrcController, ColorationsWithoutResources)
{
    Image image(Block().add(1006, Bytes{0}));
    Controller c(image.image);
    // Starts at 99 so that the 0 below must have been written by the call. Having no colorations
    // is a success here, and the buffer stays untouched.
    unsigned long size = 99;
    EXPECT_EQ(qor_RsrcCtrl_GetColorationsInfo(c.handle, &size, nullptr), 0);
    EXPECT_EQ(size, 0u);
    unsigned char buffer[4] = {7, 7, 7, 7};
    EXPECT_EQ(qor_RsrcCtrl_GetColorationsInfo(c.handle, &size, buffer), 0);
    EXPECT_EQ(buffer[0], 7);

    void* set = nullptr;
    EXPECT_EQ(qor_RsrcCtrl_GetColorationsHndl(c.handle, -1, &set, "empty", 0), -1)
        << "no set stream and no colorations";
    ASSERT_NE(set, nullptr) << "an empty set is handed out all the same";
    // Takes the address of the pointer and sets it to null after deleting the set.
    qorColor_DeleteColorations(&set);
    EXPECT_EQ(set, nullptr);
}
