// CVantelManagerTest.cpp (separation tests)
// The manager: built-in names and files, extra parameters, the built-in table and the result
// cache in a test folder.

#include "CVantelManager.h"

#include "CVantel.h"
#include "CVantelCache.h"
#include "CVantelParser.h"
#include "vantel_cfgs.h"

#include "SeparationTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{

// Snapshot of one path, taken before and after a load to tell whether a cache file was rewritten.
// A replacement by rename shows as a new inode, and a write in place shows as a new modification
// time. The defaults describe a path that does not exist.
struct FileState
{
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime = {};
};

// Uses lstat so that a symbolic link is reported as itself and not as its target. When the call
// fails the defaults are returned, so a caller sees exists false and size 0.
FileState stateOf(const std::string& path)
{
    struct stat info;
    FileState s;
    if (::lstat(path.c_str(), &info) == 0)
        s = {true, info.st_ino, info.st_size, info.st_mtim};
    return s;
}

std::string expectedCacheName(const std::string& text)
{
    // The checksum is narrowed to 32 bits first, because uLong may be wider, and then read as
    // signed. Names can therefore start with a minus: a checksum of 0xFFFFFFFF gives "-1.dat".
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uInt>(text.size()));
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(crc))) + ".dat";
}

} // namespace

TEST(CVantelManager, BaseConfigurations)
{
    TempFolder folder;
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before a manager opens the file. Names are appended straight to folder.path, which
    // has to end with a separator.
    std::ofstream(folder.path + "six.cfg") << "CHANNELS=6;";
    std::ofstream(folder.path + "VNT_PARAM_NONE") << "CHANNELS=6;";
    struct Case { std::string base; const char* extra; int result; int channels; };
    // A null and an empty extra both mean no extra text. Extra parameters are applied over the
    // base, so CHANNELS=5 replaces the built-in 4, while a GRAY_SUBST list that is too short makes
    // the whole call fail.
    const Case cases[] = {
        {"VNT_PARAM_CMYK", nullptr, 0, 4},
        {"VNT_PARAM_CMYKROVG", "", 0, 8},
        {"vnt_param_cmyk", nullptr, -1, 0},
        {folder.path + "six.cfg", nullptr, 0, 6},
        {folder.path + "VNT_PARAM_NONE", nullptr, -1, 0},        // no extension, no built-in
        {"VNT_PARAM_CMYK", "CHANNELS=5;", 0, 5},
        {"VNT_PARAM_CMYK", "GRAY_SUBST=1;", -1, 0},
        {std::string(256, 'A'), nullptr, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.substr(0, 40));
        // A new manager for each row keeps the settings of one row out of the next.
        CVantelManager m;
        EXPECT_EQ(m.SetPreferences(c.base.c_str(), c.extra, nullptr, 0), c.result);
        EXPECT_EQ(m.GetChannels(), c.channels);
        // The filter exists exactly when the load succeeded, so callers can use it as the sign of
        // a working engine.
        EXPECT_EQ(m.GetFilter() != nullptr, c.result == 0);
        // Eight bytes cover the largest count in the table, the 8 channels of VNT_PARAM_CMYKROVG.
        // The conversion returns 0 in the failing rows as well, so its result does not tell
        // whether settings are loaded.
        uint8_t out[8] = {};
        EXPECT_EQ(m.RGB2Multichannel(255, 255, 255, out), 0);
        // The buffers start with text so that the empty strings below prove a write.
        // GetPreferences hands back empty strings even after a successful load.
        char base[300] = "x", extra[300] = "y";
        EXPECT_EQ(m.GetPreferences(base, extra, nullptr, nullptr), 0);
        EXPECT_STREQ(base, "");
        EXPECT_STREQ(extra, "");
    }
    CVantelManager m;
    EXPECT_EQ(m.SetPreferences(nullptr, nullptr, nullptr, 0), -1);
    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    uint8_t out[4] = {};
    EXPECT_EQ(m.RGB2Multichannel(255, 255, 255, out), 0);
    // Output is inverted: 255 means no ink, so white paper is 255 in each of the four channels.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 255));
    EXPECT_EQ(m.RGB2Multichannel(1, 2, 3, nullptr), -1);
    EXPECT_EQ(m.RGB8ToMultichannel(out, out, 0), -1);
    // A null base is refused before the loaded settings are touched. A base that is given but
    // fails to load behaves differently and empties the manager.
    EXPECT_EQ(m.SetPreferences(nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(m.GetChannels(), 4);                              // a null base changes nothing
}

TEST(CVantelManager, BuiltInTable)
{
    CVantelManager m;
    std::vector<std::string> names;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // travels through the data argument instead.
    auto collect = [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
    };
    EXPECT_TRUE(m.EnumCfgs(collect, &names));
    EXPECT_FALSE(m.EnumCfgs(nullptr, nullptr));
    ASSERT_EQ(names.size(), 57u);
    // The order of the table matters as well as its content, because tests address entries by
    // index, such as vantel_cfgs[53] below.
    EXPECT_EQ(names.front(), "VNT_PARAM_CMYK");
    EXPECT_EQ(names[53], "VNT_PARAM_CMYKROVG");
    EXPECT_EQ(names.back(), "VNT_PARAM_CMYKVG");

    long length = 0;
    // With a null buffer the call only reports the text length, which does not count a terminator.
    ASSERT_TRUE(m.GetCfgByName("VNT_PARAM_CMYK", length, nullptr));
    std::string text(length, '\0');
    // One byte less than needed: the call still returns true, so true means that the name was
    // found and not that the text was copied.
    long small = length - 1;
    ASSERT_TRUE(m.GetCfgByName("VNT_PARAM_CMYK", small, &text[0]));
    EXPECT_EQ(text, std::string(length, '\0'));               // too small: nothing copied
    ASSERT_TRUE(m.GetCfgByName("VNT_PARAM_CMYK", length, &text[0]));
    // Each hue mask runs from the hue of one neighbouring ink to that of the other. Channel 0 lies
    // at 180 between 60 and 300, and the midpoints 120 and 240 bound its flat part, which gives
    // 60,120,240,300.
    EXPECT_EQ(text,
              "#_MAXIMUMINK=300;CHANNELS=4;COLORWITHBLACK=Y;MAXINK=_MAXIMUMINK;"
              "HUEMASK00=60,120,240,300;CHANNEL_CONTACT00=1,2;HUEMASK01=180,240,0,60;"
              "CHANNEL_CONTACT01=0,2;HUEMASK02=300,0,120,180;CHANNEL_CONTACT02=0,1;"
              "BLACKMASK=3;*HUEMASK_LIGHT00=6,50,66;");

    // Each entry joins a mask's four hues with the contact that must follow it. Channel 3 is
    // absent because black has no hue mask in the text. Channel 7, at hue 120, lies between 60 and
    // 180, hence 60,90,150,180 and contacts 0 and 2.
    const std::vector<std::pair<int, std::string>> rovg = {
        {0, "120,150,210,240;CHANNEL_CONTACT00=6,7"}, {1, "240,270,320,340;CHANNEL_CONTACT01=4,6"},
        {2, "20,40,90,120;CHANNEL_CONTACT02=5,7"},    {4, "300,320,0,20;CHANNEL_CONTACT04=1,5"},
        {5, "340,0,40,60;CHANNEL_CONTACT05=2,4"},     {6, "180,210,270,300;CHANNEL_CONTACT06=0,1"},
        {7, "60,90,150,180;CHANNEL_CONTACT07=0,2"},
    };
    const std::string eight = vantel_cfgs[53].text;
    for (const auto& entry : rovg) {
        char key[32];
        // The two-digit number makes keys such as "HUEMASK07=", and searching for key and value as
        // one string also checks that they are adjacent.
        std::snprintf(key, sizeof(key), "HUEMASK%02d=", entry.first);
        EXPECT_NE(eight.find(key + entry.second), std::string::npos) << key;
    }

    for (const VantelCfg& cfg : vantel_cfgs) {
        SCOPED_TRACE(cfg.name);
        const std::string t = cfg.text;
        // Dropping the ten characters of "VNT_PARAM_" leaves one letter per channel, so the length
        // of the rest is the expected channel count.
        const std::string letters = std::string(cfg.name).substr(10);
        EXPECT_LE(t.size(), 435u);
        EXPECT_EQ(t.find('\r'), std::string::npos);
        CVantelManager each;
        ASSERT_EQ(each.SetPreferences(cfg.name, nullptr, nullptr, 0), 0);
        CVantel* s = each.GetDataContainer();
        EXPECT_EQ(s->GetChannels(), static_cast<int64_t>(letters.size()));
        // One mask for each ink except K, plus the one made by BLACKMASK, equals the number of
        // letters. Contacts have no entry for K and are one fewer.
        EXPECT_EQ(s->GetHueMasksContainer().CountItems(), static_cast<int64_t>(letters.size()));
        EXPECT_EQ(s->GetChannelsContactsContainer().CountItems(), letters.size() - 1);
        // Type 0 marks the black mask, and each built-in text puts black on channel 3.
        EXPECT_EQ(s->GetHueMasksContainer().GetItemPtr(3)->GetType(), 0);
        // The texts set MAXINK through a variable, which reads as "300.00". That is no strict
        // integer, so it counts as 0 and gives the full 32767.
        EXPECT_EQ(s->GetOpacity(), 32767);
        // The HUEMASK_LIGHT00 entry carries an asterisk, so it creates no item.
        EXPECT_TRUE(s->LightMasksEmpty());
    }
}

TEST(CVantelManager, ResultCache)
{
    TempFolder folder;
    const std::string name = expectedCacheName("VNT_PARAM_CMYK");
    const std::string path = folder.path + name;
    char buffer[64];
    CVantelManager probe;
    ASSERT_TRUE(probe.GetCacheFileName("VNT_PARAM_CMYK", nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(buffer, name);
    // A buffer of exactly the name's length has no room for the terminator and is refused.
    EXPECT_FALSE(probe.GetCacheFileName("VNT_PARAM_CMYK", nullptr, buffer, name.size()));
    ASSERT_TRUE(probe.GetCacheFileName("VNT_PARAM_CMYK", "ROUND=1,1,1;", buffer, 64));
    // Base and extra text are joined with "+" before the checksum, so each combination gets its
    // own file.
    EXPECT_EQ(buffer, expectedCacheName("VNT_PARAM_CMYK+ROUND=1,1,1;"));

    // This manager has no cache flag and serves as the reference for the cached results.
    CVantelManager plain;
    ASSERT_EQ(plain.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    CVantelManager cached;
    // Folder and flag have to be set before SetPreferences, because that call loads or creates the
    // cache file.
    cached.SetTemporaryFolder(folder.path.c_str());
    cached.SetFlags(1);
    ASSERT_EQ(cached.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    const FileState made = stateOf(path);
    ASSERT_TRUE(made.exists);
    // One byte per channel for each 8-bit colour: 256 * 256 * 256 * 4 = 67108864.
    EXPECT_EQ(made.size, 67108864);

    // Cached entries equal the uncached 8-bit results, corners of the index included.
    std::vector<uint8_t> file(made.size);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(file.data()), made.size);
    const uint8_t samples[][3] = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},
                                  {0, 255, 0},     {0, 0, 255},     {15, 240, 17},
                                  {128, 64, 200},  {1, 254, 16}};
    for (const auto& rgb : samples) {
        uint8_t a[4], b[4];
        ASSERT_EQ(plain.RGB2Multichannel(rgb[0], rgb[1], rgb[2], a), 0);
        ASSERT_EQ(cached.RGB2Multichannel(rgb[0], rgb[1], rgb[2], b), 0);
        // Index numbers the colours and not the bytes, so it is multiplied by the four channels of
        // an entry.
        const size_t at = size_t(CVantelCacheContainer::Index(rgb[0], rgb[1], rgb[2])) * 4;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(file[at + c], a[c]);
            EXPECT_EQ(b[c], a[c]);
        }
    }

    // A second manager loads the file unchanged.
    CVantelManager again;
    again.SetTemporaryFolder(folder.path.c_str());
    again.SetFlags(1);
    ASSERT_EQ(again.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    const FileState kept = stateOf(path);
    // An unchanged inode rules out a replacement by rename, and the time stamps rule out a rewrite
    // in place.
    EXPECT_EQ(kept.inode, made.inode);
    EXPECT_EQ(kept.mtime.tv_sec, made.mtime.tv_sec);
    EXPECT_EQ(kept.mtime.tv_nsec, made.mtime.tv_nsec);
    // Without this check a manager that ignored the file and worked uncached would also pass.
    ASSERT_NE(again.GetFilter()->GetCacheContainer(), nullptr);

}

// The replacement rules on a one-channel setting, whose cache is quick to generate.
TEST(CVantelManager, CacheFilesThatAreNotAcceptedAreReplaced)
{
    TempFolder folder;
    const std::string base = folder.path + "one.cfg";
    std::ofstream(base) << "CHANNELS=1;BLACKMASK=0;";
    // Loads the settings with the cache switched on in the given folder. The load has to succeed
    // even where no cache can be written, and the manager is returned so that a caller can inspect
    // its engine.
    auto load = [&](const std::string& where, const char* extra) {
        std::unique_ptr<CVantelManager> m(new CVantelManager);
        m->SetTemporaryFolder(where.c_str());
        m->SetFlags(1);
        EXPECT_EQ(m->SetPreferences(base.c_str(), extra, nullptr, 0), 0);
        return m;
    };

    // A truncated file is replaced; extra parameters enter the checksum, not the name.
    const std::string withExtra = folder.path + expectedCacheName(base + "+MAXINK=250;");
    std::ofstream(withExtra) << "short";
    load(folder.path, "MAXINK=250;");
    EXPECT_EQ(stateOf(withExtra).size, 16777216);
    // The load with extra parameters must not create the file that belongs to the bare base.
    EXPECT_FALSE(stateOf(folder.path + expectedCacheName(base)).exists);

    // A symbolic link at the name is replaced, and its target stays as it was.
    const std::string path = folder.path + expectedCacheName(base);
    const std::string target = folder.path + "target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    load(folder.path, nullptr);
    struct stat info;
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 16777216);
    EXPECT_EQ(stateOf(target).size, 4);

    // A folder that cannot hold files leaves a working engine without a cache.
    auto nowhere = load(target + "/sub", nullptr);
    EXPECT_EQ(nowhere->GetFilter()->GetCacheContainer(), nullptr);
    uint8_t out[1];
    ASSERT_EQ(nowhere->RGB2Multichannel(200, 10, 0, out), 0);
    // Black is the only channel here, and its value equals the largest component of 200, 10, 0.
    EXPECT_EQ(out[0], 200);
}

TEST(CVantelCache, AcceptsOnlyRegularFilesOfThisUserAndSize)
{
    TempFolder folder;
    const std::string file = folder.path + "cache.dat";
    // Eight bytes without a line end, which is the size the first Load asks for.
    std::ofstream(file) << "12345678";
    const std::string link = folder.path + "link.dat";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    CVantelCache cache;
    EXPECT_TRUE(cache.Load(file, 8));
    EXPECT_EQ(cache.GetSize(), 8u);
    EXPECT_FALSE(cache.Load(file, 9));
    // A refused load also drops the data of the earlier successful one.
    EXPECT_EQ(cache.GetPtrData(), nullptr);
    // The target has the right size, so the refusal comes from the link itself.
    EXPECT_FALSE(cache.Load(link, 8));
    EXPECT_FALSE(cache.Load(folder.path, 8));
    // Only root can give a file away, so this part runs just for root. Root could still read the
    // file, which makes the refusal a matter of ownership and not of permissions.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(cache.Load(file, 8));
    }
    // Saving goes through a temporary file and a rename, and leaves nothing else behind.
    ASSERT_TRUE(cache.SetSize(4));
    std::memcpy(cache.GetPtrData(), "abcd", 4);
    // Saving over the link replaces the link. The checks below show a regular file at its name and
    // the former target still at 8 bytes.
    ASSERT_TRUE(cache.Save(link));
    struct stat info;
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(stateOf(file).size, 8);
    EXPECT_FALSE(cache.Save(folder.path + "missing/x.dat"));
    // The two entries left are cache.dat and link.dat; the shell test makes system return 0 only
    // when the count matches.
    EXPECT_EQ(std::system(("test $(ls '" + folder.path + "' | wc -l) -eq 2").c_str()), 0);
}
