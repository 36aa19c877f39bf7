// ProbeProfileTextTest.cpp (qorCMM tests)
// Profiles with text tags of many languages, the profiles Debian installs, and text tags that
// claim more records than their bytes hold, loaded through the module's plain functions and
// compared with what Little CMS itself makes of the same bytes.

#include "qorCMMTestSupport.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace qorCMMTest;

namespace profiletext
{

std::vector<uint8_t> saved(cmsHPROFILE h)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
           b[at + 3];
}

void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Offset and size of a tag, {0, 0} when absent.
std::pair<size_t, size_t> tagOf(const std::vector<uint8_t>& b, uint32_t signature)
{
    for (uint32_t i = 0; i < be32(b, 128); ++i) {
        const size_t entry = 132 + size_t(i) * 12;
        if (be32(b, entry) == signature)
            return {be32(b, entry + 4), be32(b, entry + 8)};
    }
    return {0, 0};
}

// Little CMS's own en/US description of the bytes, as UTF-8 from its wide form; false when
// it cannot open them.
bool lcmsDescription(const std::vector<uint8_t>& bytes, std::string* text)
{
    cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (!h)
        return false;
    wchar_t wide[512] = {};
    text->clear();
    if (cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", wide,
                          sizeof(wide) - sizeof(wchar_t)) > 0) {
        for (size_t i = 0; i < 511 && wide[i]; ++i) {
            uint32_t c = uint32_t(wide[i]);
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD;
            if (c < 0x80) {
                *text += char(c);
            } else if (c < 0x800) {
                *text += char(0xC0 | (c >> 6));
                *text += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *text += char(0xE0 | (c >> 12));
                *text += char(0x80 | ((c >> 6) & 0x3F));
                *text += char(0x80 | (c & 0x3F));
            } else {
                *text += char(0xF0 | (c >> 18));
                *text += char(0x80 | ((c >> 12) & 0x3F));
                *text += char(0x80 | ((c >> 6) & 0x3F));
                *text += char(0x80 | (c & 0x3F));
            }
        }
    }
    const bool usable = cmsChannelsOfColorSpace(cmsGetColorSpace(h)) > 0;
    cmsCloseProfile(h);
    return usable;
}

// A multi-localised text of the given number of languages: every language in its own words,
// with en/US placed at position english (or absent when it is past the end).
cmsMLU* manyLanguages(int count, int english, const std::wstring& word)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, cmsUInt32Number(count));
    for (int i = 0; i < count; ++i) {
        if (i == english) {
            cmsMLUsetWide(mlu, "en", "US", (L"English " + word).c_str());
            continue;
        }
        const char language[3] = {char('a' + i % 26), char('a' + i / 26 % 26), 0};
        const char country[3] = {char('A' + i / 7 % 26), char('A' + i % 7), 0};
        const std::wstring text = word + L" " + std::to_wstring(i) + L" \u00E9\u4E2D\u0416";
        cmsMLUsetWide(mlu, language, country, text.c_str());
    }
    return mlu;
}

std::vector<uint8_t> withTexts(double version, int languages, int english)
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(h, version);
    const struct
    {
        cmsTagSignature tag;
        const wchar_t* word;
    } tags[] = {
        {cmsSigProfileDescriptionTag, L"description"},
        {cmsSigCopyrightTag, L"copyright"},
        {cmsSigDeviceMfgDescTag, L"maker"},
        {cmsSigDeviceModelDescTag, L"model"},
    };
    for (const auto& t : tags) {
        cmsMLU* mlu = manyLanguages(languages, english, t.word);
        cmsWriteTag(h, t.tag, mlu);
        cmsMLUfree(mlu);
    }
    return saved(h);
}

} // namespace profiletext

using namespace profiletext;

// Profiles Little CMS writes in versions 2 and 4 with text tags of one to sixty languages,
// English first, last or missing: each loads, and its description is the one Little CMS reads.
TEST(ProbeProfileText, ManyLanguagesLoadWithLittleCMSDescriptions)
{
    const struct
    {
        double version;
        int languages, english;
    } cases[] = {
        {4.3, 1, 0},  {4.3, 2, 1},  {4.3, 12, 5}, {4.3, 60, 59}, {4.3, 60, 99},
        {2.1, 1, 0},  {2.1, 12, 0}, {2.1, 60, 30}, {2.1, 60, 99}, {4.0, 33, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << c.languages
                                        << " languages, English at " << c.english);
        const std::vector<uint8_t> bytes = withTexts(c.version, c.languages, c.english);
        std::string expected;
        ASSERT_TRUE(lcmsDescription(bytes, &expected));
        ASSERT_FALSE(expected.empty());
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size())));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(description(p), expected.substr(0, 255));
    }
}

// Every ICC profile under /usr/share that Little CMS opens loads, with Little CMS's
// description; the module refuses none of them for its text tags.
TEST(ProbeProfileText, InstalledProfilesLoadAsLittleCMSOpensThem)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share", options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string ext = it->path().extension().string();
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if ((ext == ".icc" || ext == ".icm") && it->is_regular_file(error))
            files.push_back(it->path());
    }
    if (files.empty())
        GTEST_SKIP() << "no ICC profile under /usr/share: install icc-profiles-free, "
                        "colord-data or libgs-common";
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        std::string expected;
        if (!lcmsDescription(bytes, &expected))
            continue;
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size())));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(description(p), expected.substr(0, 255));
    }
}

// Any text tag that claims more records than its bytes hold is refused, the description
// or another; a record size other than 12, which Little CMS refuses itself, costs nothing.
TEST(ProbeProfileText, TextTagsClaimingTooMuchAreRefused)
{
    const std::vector<uint8_t> good = withTexts(4.3, 3, 0);
    const struct
    {
        const char* name;
        uint32_t tag;
        uint32_t records, recordSize;
        bool loads;
    } cases[] = {
        {"copyright of 16 million records", cmsSigCopyrightTag, 0x00F70001, 12, false},
        {"model of 2^32-1 records", cmsSigDeviceModelDescTag, 0xFFFFFFFF, 12, false},
        {"records of no size", cmsSigProfileDescriptionTag, 0xFFFFFFFF, 0, true},
        {"no records", cmsSigCopyrightTag, 0, 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        const auto [at, size] = tagOf(bytes, c.tag);
        ASSERT_GT(size, 16u);
        ASSERT_EQ(be32(bytes, at), 0x6D6C7563u);
        putBe32(bytes, at + 8, c.records);
        putBe32(bytes, at + 12, c.recordSize);
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size())));
        EXPECT_EQ(p.h != nullptr, c.loads);
    }
}
