// LifeTestSupport.h (qorRipEngine interface tests)
// What the tests of library life and job creation share: a temporary folder, small files, a
// TIFF written with libtiff, and the reports that reach the host's error callback.

#pragma once

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lifetest
{

// One call of the host's error callback.
struct Report
{
    int code;
    std::string text;
    void* user;
};

inline std::mutex& reportsLock()
{
    static std::mutex lock;
    return lock;
}

inline std::vector<Report>& reports()
{
    static std::vector<Report> list;
    return list;
}

inline int recordReport(int code, const char* text, void* user)
{
    std::lock_guard<std::mutex> guard(reportsLock());
    reports().push_back({code, text ? text : "", user});
    return 0;
}

// The reports so far, and the list emptied.
inline std::vector<Report> takeReports()
{
    std::lock_guard<std::mutex> guard(reportsLock());
    std::vector<Report> taken;
    taken.swap(reports());
    return taken;
}

// A folder of its own under the temporary folder, removed with its contents.
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/qorRELifeXXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "";
    }
    ~TempFolder()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string full = file(name);
        FILE* f = std::fopen(full.c_str(), "wb");
        EXPECT_NE(f, nullptr) << full;
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return full;
    }

    // An 8-bit RGB TIFF of width x height pixels, all grey, at 150 pixels per inch.
    std::string tiff(const std::string& name, int width, int height) const
    {
        const std::string full = file(name);
        TIFF* tif = TIFFOpen(full.c_str(), "w");
        EXPECT_NE(tif, nullptr) << full;
        if (!tif)
            return full;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        std::vector<uint8_t> row(size_t(width) * 3, 128);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        TIFFClose(tif);
        return full;
    }

    std::string path;
};

// Runs in `folder` while it lives, then goes back.
class InFolder
{
public:
    explicit InFolder(const std::string& folder)
    {
        char buffer[4096];
        previous = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
    }
    ~InFolder() { (void)!chdir(previous.c_str()); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::string previous;
};

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Fontconfig reads a configuration of ours with a cache folder of its own: the system's
// configuration leaks while it is parsed, which the leak checker would report.
class FontConfigEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        folder.reset(new TempFolder);
        folder->write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" +
                                        folder->file("cache") + "</cachedir></fontconfig>\n");
        setenv("FONTCONFIG_FILE", folder->file("fonts.conf").c_str(), 1);
    }
    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<TempFolder> folder;
};

}  // namespace lifetest
