// QorColorLibrary.cpp (qorRipEngine)

#include "QorColorLibrary.h"

#include "QorLayerServices.h"
#include "qorColor.h"

void qor_colorLibrary_install()
{
    QorColorLibraryCalls& calls = qor_layer_services().colorLibrary;
    calls.loadColorationsFromFile = qorColor_LoadColorationsFromFile;
    calls.loadColorationsFromStream = qorColor_LoadColorationsFromStream;
    calls.getColoration = qorColor_GetColoration;
    calls.getColorationInformation = qorColor_GetColorationInformation;
    calls.getInkSchemeByName = qorColor_GetInkSchemeByName;
    calls.getInkSchemeInformation = qorColor_GetInkSchemeInformation;
    calls.createFilter = qorColor_CreateFilter;
    calls.prepareFilter = qorColor_PrepareFilter;
    calls.getFilterInformation = qorColor_GetFilterInformation;
    calls.cloneFilter = qorColor_CloneFilter;
    calls.doFilter = qorColor_DoFilter;
    calls.deleteFilter = qorColor_DeleteFilter;
    calls.deleteInkScheme = qorColor_DeleteInkScheme;
    calls.deleteColoration = qorColor_DeleteColoration;
    calls.deleteColorations = qorColor_DeleteColorations;
}
