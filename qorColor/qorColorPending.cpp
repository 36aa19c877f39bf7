// qorColorPending.cpp (qorColor)
// Functions of the interface whose classes are not built in yet: each gives its failure value
// (null, -1, 0 or nothing), so that hosts link now. A function leaves this file when its family
// lands.

#include "qorColor.h"

// ---- coloration sets ----

void* qorColor_LoadColorationsFromFile(const char*, int, NameResolver, void*, int)
{
    // Null is the only outcome: the path is not read and the resolver is never called, so a caller
    // must test the handle before passing it on.
    return nullptr;
}

void* qorColor_LoadColorationsFromStream(const char*, unsigned long, int, NameResolver, void*,
                                         int)
{
    return nullptr;
}

void* qorColor_LoadColorationsFromRsrc(const char*, unsigned long, const char*, unsigned long,
                                       int)
{
    return nullptr;
}

void* qorColor_CreateColorations(const char*, int)
{
    // The name and the engine number are ignored, so a host gets no empty set to fill and has to
    // stop at the null.
    return nullptr;
}

// The capacity is left unwritten. A caller that asks for the size with a null buffer must check
// the -1 before allocating from that variable, which still holds its old value.
int qorColor_SaveColorationsToStream(void*, char*, unsigned long*, unsigned long)
{
    return -1;
}

int qorColor_SaveColorationToStream(void*, int, char*, unsigned long*, unsigned long)
{
    return -1;
}

// The handle comes by address, but the empty body neither frees nor nulls it, so the caller's
// pointer is the same after the call as before.
void qorColor_DeleteColorations(void**)
{
}

int qorColor_PropagateWorkingProfiles(void*)
{
    return -1;
}

void* qorColor_GetColoration(void*, int)
{
    return nullptr;
}

void* qorColor_GetColorationAddr(void*, int)
{
    return nullptr;
}

// With -1 nothing has been taken over: the handle behind the second argument is unchanged and
// stays the caller's to dispose of.
int qorColor_AppendColoration(void*, void**)
{
    return -1;
}

int qorColor_ColorationsColorSubstitution(void*, ColorSubstitutionCallback, void*)
{
    // The callback is never invoked, so a host that gathers colors inside it ends up with an empty
    // list and has only this code to tell why.
    return -1;
}

// ---- colorations and coloration items ----

void* qorColor_CreateColoration(const char*, int)
{
    return nullptr;
}

void* qorColor_LoadColorationFromStream(const char*, unsigned long, const char*, unsigned long,
                                        void*, void*, int)
{
    return nullptr;
}

void* qorColor_LoadColorationFromRsrc(const char*, unsigned long, const char*, unsigned long,
                                      NameResolver, void*, int)
{
    return nullptr;
}

void qorColor_DeleteColoration(void**)
{
}

// The return type has no separate error code, so 0 stands for failure. Two colorations compared
// through this function would match whatever they hold.
uint32_t qorColor_ChecksumColoration(void*)
{
    return 0;
}

int qorColor_SetMonitorProfile(void*, void*)
{
    return -1;
}

int qorColor_ColorationColorProfile(void*, void*, int)
{
    return -1;
}

int qorColor_ColorationColorSubstitution(void*, ColorSubstitutionCallback, void*)
{
    return -1;
}

void* qorColor_GetColorationItem(void*, int)
{
    return nullptr;
}

// Like the copying variant above, this gives null for each index, so a loop that runs until the
// first null ends at once.
void* qorColor_GetColorationItemAddr(void*, int)
{
    return nullptr;
}

int qorColor_AppendColorationItem(void*, void**)
{
    return -1;
}

void* qorColor_CreateColorationItem(const char*, unsigned, int)
{
    return nullptr;
}

void qorColor_DeleteColorationItem(void**)
{
}

uint32_t qorColor_ChecksumColorationItem(void*)
{
    return 0;
}

// ---- numbered queries ----

int qorColor_GetColorationsInformation(void*, int, void*, unsigned long)
{
    return -1;
}

// The buffer is not written, and the same holds for the other queries of this group. A caller must
// look at the code before it reads the buffer, or it reads its own old bytes.
int qorColor_GetColorationInformation(void*, int, void*, unsigned long)
{
    return -1;
}

int qorColor_GetColorationItemInformation(void*, int, void*, unsigned long)
{
    return -1;
}

int qorColor_GetInkSchemeInformation(void*, int, void*, unsigned long)
{
    return -1;
}

int qorColor_GetFilterInformation(void*, int, void*, unsigned long)
{
    return -1;
}

// ---- sub-objects as XML, image data ----

int qorColor_GetColorationsXMLObject(void*, const char*, char*, unsigned long*)
{
    return -1;
}

// The -1 tells the host that its XML was not stored; a 0 here would let it go on as if a later
// read could return that text.
int qorColor_SetColorationsXMLObject(void*, const char*, const char*, unsigned long)
{
    return -1;
}

// Neither the text buffer nor the length is written, so the length must not be used after the -1.
int qorColor_GetColorationXMLObject(void*, void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_SetColorationXMLObject(void*, const char*, const char*, unsigned long)
{
    return -1;
}

int qorColor_GetColorationXMLObjectAttr(void*, void*, const char*, const char*, char*,
                                        unsigned long*)
{
    return -1;
}

int qorColor_SetColorationXMLObjectAttr(void*, const char*, const char*, const char*,
                                        unsigned long)
{
    return -1;
}

int qorColor_GetColorationItemXMLObject(void*, void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_SetColorationItemXMLObject(void*, const char*, const char*, unsigned long)
{
    return -1;
}

int qorColor_GetColorationItemXMLObjectAttr(void*, void*, const char*, const char*, char*,
                                            unsigned long*)
{
    return -1;
}

int qorColor_SetColorationItemXMLObjectAttr(void*, const char*, const char*, const char*,
                                            unsigned long)
{
    return -1;
}

int qorColor_GetColorationIData(void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_SetColorationIData(void*, const char*, const char*, unsigned long)
{
    return -1;
}

int qorColor_GetColorationItemIData(void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_SetColorationItemIData(void*, const char*, const char*, unsigned long)
{
    return -1;
}

// Null here pairs with the empty qorColor_DeleteIData: a load followed by a delete runs through
// and allocates nothing.
void* qorColor_LoadIDataFromRsrc(const char*, unsigned long)
{
    return nullptr;
}

int qorColor_GetIDataElement(void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_SetIDataElement(void*, const char*, const char*, unsigned long)
{
    return -1;
}

void qorColor_DeleteIData(void**)
{
}

// ---- dotted data queries and channel tables ----

int qorColor_GetColorationsData(void*, const char*, char*, unsigned long*)
{
    return -1;
}

int qorColor_UpdateColorations(void*, const void*, const void*, const char*, unsigned long)
{
    return -1;
}

// On -1 the coloration keeps its items as they were: none is renumbered, removed or added for the
// channel table.
int qorColor_UpdateColoration(void*, int, const void*, const void*, const char*, unsigned long)
{
    return -1;
}

// ---- filters ----

void* qorColor_CreateFilter(void)
{
    return nullptr;
}

// Creating and cloning both give null, so no filter handle originates here, and the prepare and
// run steps below refuse whatever they are given.
void* qorColor_CloneFilter(void*)
{
    return nullptr;
}

void* qorColor_CloneFilterAsChild(void*)
{
    return nullptr;
}

int qorColor_PrepareFilter(void*, void*, void*, unsigned, unsigned short, int, unsigned)
{
    return -1;
}

// The rectangles are neither read nor changed, so the pixels stay as they were and the host must
// not take them for filtered output.
int qorColor_DoFilter(void*, qorColor_IMAGERECT*, qorColor_IMAGERECT*)
{
    return -1;
}

void qorColor_DeleteFilter(void**)
{
}
