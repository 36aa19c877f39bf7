// qorColorLayoutGlue.cpp (qorOlderLayer)

#include "qorColorLayoutGlue.h"

#include "CColoration.h"
#include "CLayout.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "QorLayerServices.h"
#include "WColorLayout.h"
#include "WColorLayoutFilter.h"
#include "qorGlueSupport.h"

#include <exception>

namespace
{

using qorglue::as;
using qorglue::fill;
using qorglue::guarded;

} // namespace

extern "C" {

// ---- Layout holder ----------------------------------------------------------------------------

void* qor_InitColorLayout(void)
{
    // Offers the layout holder and layout filter as C functions over opaque pointers, and the
    // install function at the end enters them in the layer's call table. A host creates an object
    // with an init call, passes it back as the first argument and gives it up with the matching
    // end call. Calls that may throw go through guarded, whose first argument is the value for
    // failure, here a null pointer.
    return guarded<void*>(nullptr, [] { return new WColorLayout(); });
}

int qor_LoadLYTColorLayout(void* holder, char* path)
{
    // Checked outside guarded so that a missing holder gives -50, distinct from the failure value
    // -1.
    if (!holder)
        return -50;
    return guarded(-1, [&] { return int(as<WColorLayout>(holder)->LoadLYT(path)); });
}

void* qor_GetColorLayout(void* holder)
{
    if (!holder)
        return nullptr;
    // The layout leaves as an untyped pointer; qor_SetLayoutColorLayoutFilter takes such a pointer
    // and treats it as a CLayout.
    return as<WColorLayout>(holder)->GetLayout();
}

int qor_EndColorLayout(void* holder)
{
    return guarded(0, [&] {
        // Deleting null does nothing, so ending a holder that was never made needs no check and
        // still returns 0. The pointer must not be used after this call.
        delete as<WColorLayout>(holder);
        return 0;
    });
}

// ---- Layout filter ----------------------------------------------------------------------------

void* qor_InitColorLayoutFilter(void)
{
    return guarded<void*>(nullptr, [] { return new WColorLayoutFilter(); });
}

int qor_SetColorationColorLayoutFilter(void* filter, void* coloration)
{
    if (!filter)
        return -50;
    return guarded(-1, [&] {
        // The coloration must be a CColoration pointer, since the cast cannot verify it. Null is
        // not rejected here but handed on to the filter.
        return as<WColorLayoutFilter>(filter)->SetColoration(as<CColoration>(coloration));
    });
}

int qor_SetLayoutColorLayoutFilter(void* filter, void* layout)
{
    if (!filter)
        return -50;
    return as<WColorLayoutFilter>(filter)->SetLayout(as<CLayout>(layout));
}

int qor_SetPropertiesDOCColorLayoutFilter(void* filter, struct _VipsImage* image, char* text)
{
    if (!filter)
        return -50;
    return guarded(-1, [&] {
        return as<WColorLayoutFilter>(filter)->SetPropertiesDOC(image, text);
    });
}

int qor_SetPropertiesSYSColorLayoutFilter(void* filter, char* path)
{
    if (!filter)
        return -50;
    return guarded(-1, [&] { return as<WColorLayoutFilter>(filter)->SetPropertiesSYS(path); });
}

int qor_DoParametersColorLayoutFilter(void* filter, int keepMarks, int mask, double* scale,
                                      double* resolution, int* withHeader, int* rowOrder,
                                      int* skipMarked, int* skipBackground, short* mode,
                                      int* width, int* height, int* count, void** profileBytes,
                                      unsigned long* profileSize)
{
    // These six settings arrive by address and are dereferenced below, so a null among them is
    // refused. The pointers from mode onwards are passed along without a check.
    if (!filter || !scale || !resolution || !withHeader || !rowOrder || !skipMarked
        || !skipBackground)
        return -50;
    // Failure is -999 here and in the filter and mask calls, while the loading and setter calls
    // use -1.
    return guarded(-999, [&] {
        // The settings are passed by value after dereferencing, so the caller's own variables
        // cannot be changed through them.
        return as<WColorLayoutFilter>(filter)->DoParameters(
            keepMarks, mask, *scale, *resolution, *withHeader, *rowOrder, *skipMarked,
            *skipBackground, mode, width, height, count, profileBytes, profileSize);
    });
}

int qor_DoPrepareColorLayoutFilter(void* filter)
{
    if (!filter)
        return -50;
    return as<WColorLayoutFilter>(filter)->DoPrepare();
}

int qor_DoFilterColorLayoutFilter(void* filter, qorLayoutBand* band)
{
    if (!filter)
        return -50;
    // Only the filter is checked at this level; the band pointer reaches DoFilter as given.
    return guarded(-999, [&] { return as<WColorLayoutFilter>(filter)->DoFilter(band); });
}

int qor_DoMaskColorLayoutFilter(void* filter, qorLayoutBand* band)
{
    if (!filter)
        return -50;
    return guarded(-999, [&] { return as<WColorLayoutFilter>(filter)->DoMask(band); });
}

int qor_DoFinishColorLayoutFilter(void* filter)
{
    if (!filter)
        return -50;
    return as<WColorLayoutFilter>(filter)->DoFinish();
}

int qor_EndColorLayoutFilter(void* filter)
{
    return guarded(0, [&] {
        // As with the holder, null is harmless. This destroys the filter itself, whereas
        // qor_DoFinishColorLayoutFilter only calls its DoFinish and leaves the object alive.
        delete as<WColorLayoutFilter>(filter);
        return 0;
    });
}

// ---- Registration -----------------------------------------------------------------------------

void qor_colorLayoutGlue_install(void)
{
    // Taken by reference so that the entries land in the shared services table and not in a local
    // copy.
    QorLayoutFilterCalls& calls = qor_layer_services().layoutFilters;
    // Slots and functions are paired by hand, so a new entry point needs its own line here to be
    // reachable through the table.
    fill(calls.initColorLayout, qor_InitColorLayout);
    fill(calls.getColorLayout, qor_GetColorLayout);
    fill(calls.loadLYTColorLayout, qor_LoadLYTColorLayout);
    fill(calls.endColorLayout, qor_EndColorLayout);
    fill(calls.initColorLayoutFilter, qor_InitColorLayoutFilter);
    fill(calls.setLayoutColorLayoutFilter, qor_SetLayoutColorLayoutFilter);
    fill(calls.setColorationColorLayoutFilter, qor_SetColorationColorLayoutFilter);
    fill(calls.setPropertiesDOCColorLayoutFilter, qor_SetPropertiesDOCColorLayoutFilter);
    fill(calls.setPropertiesSYSColorLayoutFilter, qor_SetPropertiesSYSColorLayoutFilter);
    fill(calls.doParametersColorLayoutFilter, qor_DoParametersColorLayoutFilter);
    fill(calls.doFilterColorLayoutFilter, qor_DoFilterColorLayoutFilter);
    fill(calls.doMaskColorLayoutFilter, qor_DoMaskColorLayoutFilter);
    fill(calls.doFinishColorLayoutFilter, qor_DoFinishColorLayoutFilter);
    fill(calls.endColorLayoutFilter, qor_EndColorLayoutFilter);
}

} // extern "C"
