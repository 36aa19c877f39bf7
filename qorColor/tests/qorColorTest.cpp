// qorColorTest.cpp (qorColor tests)
// The plain-function interface through the shared library, as hosts link it.

#include "qorColor.h"

#include "ExportedNames.h"
#include "qorCMM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

namespace {

// Checks the library's plain functions from the outside, in three tests that share no objects. One
// compares the symbols the library exports with a fixed list, another sends null handles through
// the calls and compares the results with per-function failure values, and the last makes a few
// calls that do real work. The second test passes one buffer, one capacity and one handle variable
// through many calls, so its later checks also show whether a failed call wrote to them.
const char* const kExports[] = {
    "qorColor_AppendColoration", "qorColor_AppendColorationItem",
    "qorColor_ChecksumColoration", "qorColor_ChecksumColorationItem",
    "qorColor_CloneFilter", "qorColor_CloneFilterAsChild",
    "qorColor_ColorationColorProfile", "qorColor_ColorationColorSubstitution",
    "qorColor_ColorationsColorSubstitution", "qorColor_CreateColoration",
    "qorColor_CreateColorationItem", "qorColor_CreateColorations", "qorColor_CreateFilter",
    "qorColor_DeleteColoration", "qorColor_DeleteColorationItem", "qorColor_DeleteColorations",
    "qorColor_DeleteFilter", "qorColor_DeleteIData", "qorColor_DeleteInkScheme",
    "qorColor_DoFilter", "qorColor_GetAttribute", "qorColor_GetColoration",
    "qorColor_GetColorationAddr", "qorColor_GetColorationIData",
    "qorColor_GetColorationInformation", "qorColor_GetColorationItem",
    "qorColor_GetColorationItemAddr", "qorColor_GetColorationItemIData",
    "qorColor_GetColorationItemInformation", "qorColor_GetColorationItemXMLObject",
    "qorColor_GetColorationItemXMLObjectAttr", "qorColor_GetColorationXMLObject",
    "qorColor_GetColorationXMLObjectAttr", "qorColor_GetColorationsData",
    "qorColor_GetColorationsInformation", "qorColor_GetColorationsXMLObject",
    "qorColor_GetFilterInformation", "qorColor_GetIDataElement",
    "qorColor_GetInkSchemeByName", "qorColor_GetInkSchemeInformation",
    "qorColor_InitImageRect", "qorColor_LoadColorationFromRsrc",
    "qorColor_LoadColorationFromStream", "qorColor_LoadColorationsFromFile",
    "qorColor_LoadColorationsFromRsrc", "qorColor_LoadColorationsFromStream",
    "qorColor_LoadIDataFromRsrc", "qorColor_LoadInkSchemeFolder",
    "qorColor_LoadInkSchemeFromStream", "qorColor_PrepareFilter",
    "qorColor_PropagateWorkingProfiles", "qorColor_ResolveProfile",
    "qorColor_SaveColorationToStream", "qorColor_SaveColorationsToStream",
    "qorColor_SetAttribute", "qorColor_SetColorationIData",
    "qorColor_SetColorationItemIData", "qorColor_SetColorationItemXMLObject",
    "qorColor_SetColorationItemXMLObjectAttr", "qorColor_SetColorationXMLObject",
    "qorColor_SetColorationXMLObjectAttr", "qorColor_SetColorationsXMLObject",
    "qorColor_SetErrorHandler", "qorColor_SetIDataElement", "qorColor_SetMonitorProfile",
    "qorColor_UpdateColoration", "qorColor_UpdateColorations",
};

}   // namespace

// The comparison works in both directions: a function dropped from the library and a helper symbol
// that leaks out of it both fail the test.
TEST(qorColorInterface, ExportsExactlyTheInterface)
{
    // Both sides are turned into sets, so the order of the list above has no influence on the
    // result.
    const std::set<std::string> names = exportedNames(QOR_COLOR_LIBRARY);
    // A set would swallow a name listed twice, so the length of the raw array is checked
    // separately. A new export needs its name in the list and this count raised.
    EXPECT_EQ(std::size(kExports), 67u);
    EXPECT_EQ(names, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

// Families not built in yet link and give their failure values.
TEST(qorColorInterface, NullHandlesGiveTheirFailureValues)
{
    // The buffer is small because the calls below should fail before they have anything to store
    // in it.
    char buffer[8] = {};
    // Several calls receive this same variable by address, and it is compared with its starting
    // value after the table has been built.
    unsigned long capacity = sizeof buffer;
    // Serves as the output of the two append calls in the table and later as the argument of the
    // delete functions.
    void* handle = nullptr;
    struct Call { int code; int expected; };
    // The functions run while this array is being initialised, in the order written; the loop
    // afterwards merely compares stored results. The expected value differs by function: some give
    // -5, some -1, and the two setters for the monitor profile and the set's XML object give 0.
    // The ink scheme query names a size of 2372 bytes for the eight-byte buffer, so it depends on
    // the null scheme being turned down before the buffer is written.
    const Call calls[] = {
        {qorColor_SaveColorationsToStream(nullptr, buffer, &capacity, 0), -5},
        {qorColor_SaveColorationToStream(nullptr, -1, buffer, &capacity, 0), -5},
        {qorColor_PropagateWorkingProfiles(nullptr), -5},
        {qorColor_AppendColoration(nullptr, &handle), -5},
        {qorColor_ColorationsColorSubstitution(nullptr, nullptr, nullptr), -1},
        {qorColor_SetMonitorProfile(nullptr, nullptr), 0},
        {qorColor_ColorationColorProfile(nullptr, nullptr, 0), -1},
        {qorColor_ColorationColorSubstitution(nullptr, nullptr, nullptr), -1},
        {qorColor_AppendColorationItem(nullptr, &handle), -5},
        {qorColor_GetColorationsInformation(nullptr, 0, buffer, 4), -5},
        {qorColor_GetColorationInformation(nullptr, 0, buffer, 4), -5},
        {qorColor_GetColorationItemInformation(nullptr, 1, buffer, 4), -5},
        {qorColor_GetInkSchemeInformation(nullptr, 13, buffer, 2372), -1},
        {qorColor_GetFilterInformation(nullptr, 1, buffer, 4), -1},
        {qorColor_SetColorationsXMLObject(nullptr, "Profiles", "<a/>", 4), 0},
        {qorColor_GetColorationXMLObject(nullptr, nullptr, "ProfileInfo", buffer, &capacity), -1},
        {qorColor_SetColorationXMLObject(nullptr, "ProfileInfo", "<a/>", 4), -1},
        {qorColor_GetColorationXMLObjectAttr(nullptr, nullptr, "ProfileInfo", "Space", buffer,
                                             &capacity), -1},
        {qorColor_SetColorationXMLObjectAttr(nullptr, "ProfileInfo", "Space", "RGB", 3), -1},
        {qorColor_GetColorationItemXMLObject(nullptr, nullptr, "Gradient", buffer, &capacity), -1},
        {qorColor_SetColorationItemXMLObject(nullptr, "Gradient", "<a/>", 4), -1},
        {qorColor_GetColorationItemXMLObjectAttr(nullptr, nullptr, "Gradient", "Space", buffer,
                                                 &capacity), -1},
        {qorColor_SetColorationItemXMLObjectAttr(nullptr, "Gradient", "Space", "RGB", 3), -1},
        {qorColor_GetColorationIData(nullptr, "k", buffer, &capacity), -5},
        {qorColor_SetColorationIData(nullptr, "k", "v", 1), -5},
        {qorColor_GetColorationItemIData(nullptr, "k", buffer, &capacity), -5},
        {qorColor_SetColorationItemIData(nullptr, "k", "v", 1), -5},
        {qorColor_GetIDataElement(nullptr, "k", buffer, &capacity), -5},
        {qorColor_SetIDataElement(nullptr, "k", "v", 1), -5},
        {qorColor_GetColorationsData(nullptr, "Colorations.Name", buffer, &capacity), -5},
        {qorColor_UpdateColorations(nullptr, nullptr, nullptr, nullptr, 0), -5},
        {qorColor_UpdateColoration(nullptr, 0, nullptr, nullptr, nullptr, 0), -5},
        {qorColor_PrepareFilter(nullptr, nullptr, nullptr, 1, 8, 0, 1), -5},
        {qorColor_DoFilter(nullptr, nullptr, nullptr), -5},
    };
    // The printed index counts from zero, so "call 5" is the monitor profile entry.
    for (size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(calls[i].code, calls[i].expected) << "call " << i;
    // A rejected handle must not store a needed size, or a caller that retries with the reported
    // capacity would be misled.
    EXPECT_EQ(capacity, sizeof buffer);
    // A null set answers the empty text.
    EXPECT_EQ(qorColor_GetColorationsXMLObject(nullptr, "Profiles", buffer, &capacity), 0);
    // The empty text still counts one byte, its terminator, so this successful call changes the
    // capacity that the failures left alone.
    EXPECT_EQ(capacity, 1u);

    // Functions that return a handle have no room for an error code, so null is their failure
    // value. The first entry fails for a file path that is expected not to exist, the others for a
    // null argument.
    const void* handles[] = {
        qorColor_LoadColorationsFromFile("/tmp/none.xcm", -1, nullptr, nullptr, 0),
        qorColor_GetColoration(nullptr, 0),
        qorColor_GetColorationAddr(nullptr, 0),
        qorColor_GetColorationItem(nullptr, 0),
        qorColor_GetColorationItemAddr(nullptr, 0),
        qorColor_CloneFilter(nullptr),
        qorColor_CloneFilterAsChild(nullptr),
    };
    // The handles are compared after the calls have been made, so the index identifies the entry
    // in the array above.
    for (size_t i = 0; i < std::size(handles); ++i)
        EXPECT_EQ(handles[i], nullptr) << "handle " << i;
    // The checksum is unsigned and leaves no room for a negative code, so a null object yields 0.
    EXPECT_EQ(qorColor_ChecksumColoration(nullptr), 0u);
    EXPECT_EQ(qorColor_ChecksumColorationItem(nullptr), 0u);

    // The delete functions accept a null handle.
    qorColor_DeleteInkScheme(&handle);
    // The delete functions take the address of the handle. The variable was also the output of the
    // failed append calls, so its being null here relies on those calls having stored nothing.
    qorColor_DeleteColorations(&handle);
    qorColor_DeleteColoration(&handle);
    qorColor_DeleteColorationItem(&handle);
    qorColor_DeleteIData(&handle);
    qorColor_DeleteFilter(&handle);
    EXPECT_EQ(handle, nullptr);
}

// Covers the error handler, the attribute calls, profile resolution and the image rectangle, none
// of which needs a coloration to be loaded.
TEST(qorColorInterface, FrameThroughTheLibrary)
{
    // The result is the handler in force before the call, so expecting a non-null one relies on no
    // earlier test in the process having removed it.
    EXPECT_NE(qorColor_SetErrorHandler(nullptr), nullptr) << "the library's default handler";
    // The null object has to be noticed first, because the output buffer and its capacity are null
    // here as well.
    EXPECT_EQ(qorColor_GetAttribute(nullptr, "Name", nullptr, nullptr), -5);
    EXPECT_EQ(qorColor_SetAttribute(nullptr, "Name", "a", 1), -5);

    // The profile comes from this library but is queried and closed through the qorCMM functions,
    // so the handle must mean the same thing to both.
    void* profile = qorColor_ResolveProfile("@CIELAB", nullptr, nullptr, nullptr, 0);
    // An assertion that ends the test, since the calls below use the handle.
    ASSERT_NE(profile, nullptr);
    // Starts at a value the query should not give, so a call that reports success without writing
    // is caught as well.
    int32_t space = -1;
    EXPECT_EQ(qorCMM_GetProfileInformation(profile, 1, &space, 4), 0);
    EXPECT_EQ(space, 2);
    qorCMM_CloseProfile(&profile);

    qorColor_IMAGERECT rect;
    // Fills the structure with non-zero bytes first, so a field the initialiser forgets shows up
    // instead of passing as a zero that happened to be on the stack.
    std::memset(&rect, 0xFF, sizeof rect);
    qorColor_InitImageRect(&rect);
    // The initialiser sets the version itself; the caller does not have to supply it beforehand.
    EXPECT_EQ(rect.version, 2);
    EXPECT_EQ(rect.width, 0u);
    EXPECT_EQ(rect.data, nullptr);
    EXPECT_EQ(rect.profile, nullptr);
}
