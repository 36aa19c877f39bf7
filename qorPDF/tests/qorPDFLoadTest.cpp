// qorPDFLoadTest.cpp (qorPDF tests)
// The library as the loader finds it: opened with RTLD_LOCAL into a process that already uses
// the colour-management module, its exports, and its clean-up when it is unloaded.

#include "PdfFixtures.h"
#include "qorCMM.h"
#include "qorPDF.h"
#include "qorutilities.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// Entries the library left in the folder; privateFolders counts those that are folders only
// their owner can enter.
int countConverted(const std::string& folder, int* privateFolders = nullptr)
{
    int count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).compare(0, 7, "qorPDF-") != 0)
                continue;
            ++count;
            struct stat st;
            if (privateFolders && stat((folder + "/" + e->d_name).c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700)
                ++*privateFolders;
        }
        closedir(d);
    }
    return count;
}

}  // namespace

TEST(qorPDFLoad, ExportsTheInterfaceAndCleansUpAtUnload)
{
    // The process uses the module (and the utilities) before the library comes in.
    qorUT_EventDestroy(qorUT_EventCreate());
    qorCMMProfile srgb = qorCMM_LoadProfileFromFile("@sRGB");
    ASSERT_NE(srgb, nullptr);
    FixtureFolder folder;
    setenv("TMPDIR", folder.path().c_str(), 1);
    const std::string eps = folder.write("box.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                    "%%BoundingBox: 0 0 10 10\n"
                                                    "0 setgray 0 0 10 10 rectfill\n");

    void* lib = dlopen(QORPDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"qorPDF_isValid", "qorPDF_getBoundingBox", "qorPDF_getPages",
                             "qorPDF_createRenderer", "qorPDF_getSizes",
                             "qorPDF_getOutputProfile", "qorPDF_closeRenderer",
                             "qorPDF_getRect", "qorPDF_registerColorCallback",
                             "qorPDF_unregisterColorCallback"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char* name : {"qorPDF_setProgressCB", "qorPDF_getColorants", "qorPDF_getPdfXMP",
                             "fz_new_context_imp", "pdf_open_document"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;

    auto create = reinterpret_cast<decltype(&qorPDF_createRenderer)>(
        dlsym(lib, "qorPDF_createRenderer"));
    auto getRect = reinterpret_cast<decltype(&qorPDF_getRect)>(dlsym(lib, "qorPDF_getRect"));
    auto close = reinterpret_cast<decltype(&qorPDF_closeRenderer)>(
        dlsym(lib, "qorPDF_closeRenderer"));
    qorPDF_RENDERER* r = create(eps.c_str(), nullptr, 0);
    ASSERT_NE(r, nullptr);
    unsigned char pixel[4] = {1, 1, 1, 1};
    EXPECT_EQ(getRect(r, 5, 5, 1, 1, pixel), 0);
    EXPECT_EQ(pixel[0] + pixel[1] + pixel[2], 0);
    EXPECT_EQ(close(&r), 0);
    // The converted file lives in the cache's own folder; the run's folder is gone.
    int privateFolders = 0;
    EXPECT_EQ(countConverted(folder.path(), &privateFolders), 1);
    EXPECT_EQ(privateFolders, 1);
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_EQ(countConverted(folder.path()), 0);
    qorCMM_CloseProfile(&srgb);
}
