// qorColorationGlue.cpp (qorOlderLayer)

#include "qorColorationGlue.h"

#include "CColoration.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "QorLayerServices.h"
#include "WColorSampler.h"
#include "WColorSpecial.h"
#include "WColorationGlobals.h"
#include "WColorations.h"
#include "WRipSettings.h"
#include "qorGlueSupport.h"

#include <exception>
#include <new>

namespace
{

using qorglue::as;
using qorglue::fill;
using qorglue::guarded;

// Drops the const of the service entries' text parameters so that the plain functions, declared
// with char*, accept them. The pointer stays the same and nothing is copied, so the callee works
// on the caller's own text and must not write to it.
char* mutableText(const char* text)
{
    return const_cast<char*>(text);
}

} // namespace

extern "C" {

// ---- Coloration globals ---------------------------------------------------------------------

void* qor_InitColorationGlobals(void)
{
    // The new object's pointer becomes void* on return, and as<WColorationGlobals> in the
    // functions below undoes exactly that conversion, so a handle may go only to functions of its
    // own group. When the allocation or the constructor throws, the caller gets null.
    return guarded<void*>(nullptr, [] { return new WColorationGlobals(); });
}

// Ends with 0 on both paths: delete ignores null, and 0 is also what guarded returns after an
// exception. The handle dangles afterwards and must not be used again.
int qor_EndColorationGlobals(void* globals)
{
    return guarded(0, [&] {
        delete as<WColorationGlobals>(globals);
        return 0;
    });
}

// A null handle and an exception both give -1 here, so that value alone does not tell them apart;
// otherwise the result of SetWorkingProfiles comes back unchanged. The load functions below use
// -50 and -999 for the same two cases.
int qor_WorkingProfilesColorationGlobals(void* globals, char* rgbName, char* rgbFile,
                                         char* cmykName, char* cmykFile, int engine)
{
    if (!globals)
        return -1;
    // Capturing by reference is enough because guarded runs the body before it returns; the lambda
    // must not be kept beyond that.
    return guarded(-1, [&] {
        return as<WColorationGlobals>(globals)->SetWorkingProfiles(rgbName, rgbFile, cmykName,
                                                                   cmykFile, engine);
    });
}

int qor_RipSettingsFolderColorationGlobals(void* globals, char* folder)
{
    // Tested before the cast, because as keeps a null pointer null and the member call would then
    // have no object.
    if (!globals)
        return -1;
    return guarded(-1, [&] {
        return as<WColorationGlobals>(globals)->SetRipSettingsFolder(folder);
    });
}

// ---- Coloration holder ----------------------------------------------------------------------

void* qor_InitColorations(void)
{
    return guarded<void*>(nullptr, [] { return new WColorations(); });
}

// The code tells where a load stopped: -50 means no holder, -999 is what guarded returns after
// handing an exception to NErrorHandler, and otherwise Load's own result is passed through. Each
// function pointer travels with its own context, callback with user and resolver with
// resolverUser, so the pairs must stay together.
int qor_LoadColorations(void* holder, char* file, char* relativeFolder, int unused, int flags,
                        qorColorSubstitution callback, void* user, qorProfileResolver resolver,
                        void* resolverUser)
{
    if (!holder)
        return -50;
    return guarded(-999, [&] {
        return as<WColorations>(holder)->Load(file, relativeFolder, unused, flags, callback, user,
                                              resolver, resolverUser);
    });
}

// Takes the coloration as size bytes at data instead of a file name; the other arguments and the
// result codes work as in qor_LoadColorations.
int qor_LoadColorationsFromStream(void* holder, char* data, unsigned int size,
                                  char* relativeFolder, int unused, int flags,
                                  qorColorSubstitution callback, void* user,
                                  qorProfileResolver resolver, void* resolverUser)
{
    if (!holder)
        return -50;
    return guarded(-999, [&] {
        return as<WColorations>(holder)->LoadFromStream(data, size, relativeFolder, unused, flags,
                                                        callback, user, resolver, resolverUser);
    });
}

// Null stands both for a null holder and for an exception in GetColoration. The index is not
// checked here but passed on as it is.
void* qor_GetColorations(void* holder, int index)
{
    if (!holder)
        return nullptr;
    return guarded<void*>(nullptr,
                          [&] { return as<WColorations>(holder)->GetColoration(index); });
}

int qor_EndColorations(void* holder)
{
    return guarded(0, [&] {
        delete as<WColorations>(holder);
        return 0;
    });
}

// ---- Print-scheme holder --------------------------------------------------------------------

void* qor_InitRipSettings(void)
{
    return guarded<void*>(nullptr, [] { return new WRipSettings(); });
}

int qor_LoadRipSettings(void* holder, char* folder)
{
    if (!holder)
        return -50;
    // An exception gives -999, as in the coloration loads, so one check of the codes serves both
    // kinds of holder.
    return guarded(-999, [&] { return as<WRipSettings>(holder)->Load(folder); });
}

int qor_EndRipSettings(void* holder)
{
    return guarded(0, [&] {
        delete as<WRipSettings>(holder);
        return 0;
    });
}

// ---- Colour sampler -------------------------------------------------------------------------

void* qor_InitColorSampler(void)
{
    return guarded<void*>(nullptr, [] { return new WColorSampler(); });
}

// Only the sampler is tested; a null coloration stays null through the cast and reaches
// SetColoration that way. The argument must be the address of a CColoration, not of a WColorations
// holder, since a static_cast from void* checks nothing.
int qor_SetColorationColorSampler(void* sampler, void* coloration)
{
    if (!sampler)
        return -50;
    return as<WColorSampler>(sampler)->SetColoration(as<CColoration>(coloration));
}

// The three output pointers are only handed down. With a null sampler the function returns -50
// before anything could write to them, so they still hold whatever the caller put there.
int qor_DoParametersColorSampler(void* sampler, int kind, short mode, void* channelMap,
                                 short* outMode, void** profileBytes, int* profileSize)
{
    if (!sampler)
        return -50;
    return guarded(-999, [&] {
        return as<WColorSampler>(sampler)->DoParameters(kind, mode, channelMap, outMode,
                                                        profileBytes, profileSize);
    });
}

int qor_DoPrepareColorSampler(void* sampler)
{
    if (!sampler)
        return -50;
    return guarded(-999, [&] { return as<WColorSampler>(sampler)->DoPrepare(); });
}

int qor_DoFilterColorSampler(void* sampler, qorBand* source, qorBand* destination)
{
    if (!sampler)
        return -50;
    return guarded(-999, [&] { return as<WColorSampler>(sampler)->DoFilter(source, destination); });
}

int qor_DoConvertRGB2LabColorSampler(void* sampler, qorBand* source, qorBand* destination)
{
    if (!sampler)
        return -50;
    return guarded(0, [&] {
        return as<WColorSampler>(sampler)->DoConvertRGB2Lab(source, destination);
    });
}

int qor_DoFinishColorSampler(void* sampler)
{
    if (!sampler)
        return -50;
    return guarded(-999, [&] { return as<WColorSampler>(sampler)->DoFinish(); });
}

int qor_EndColorSampler(void* sampler)
{
    return guarded(0, [&] {
        delete as<WColorSampler>(sampler);
        return 0;
    });
}

// ---- Special colour -------------------------------------------------------------------------

void* qor_InitColorSpecial(void)
{
    return guarded<void*>(nullptr, [] { return new WColorSpecial(); });
}

int qor_SetColorationColorSpecial(void* special, void* coloration)
{
    if (!special)
        return -50;
    return as<WColorSpecial>(special)->SetColoration(as<CColoration>(coloration));
}

int qor_DoParametersColorSpecial(void* special, short mode, void* channelMap,
                                 int backgroundChannel)
{
    if (!special)
        return -50;
    return guarded(-999, [&] {
        return as<WColorSpecial>(special)->DoParameters(mode, channelMap, backgroundChannel);
    });
}

// Both prepare functions give -1 after an exception, while the parameter, filter and finish steps
// of the special colour give -999.
int qor_DoPrepareColorSpecial(void* special)
{
    if (!special)
        return -50;
    return guarded(-1, [&] { return as<WColorSpecial>(special)->DoPrepare(); });
}

// Chooses the DoPrepare overload that takes print-scheme settings. The second handle must come
// from qor_InitRipSettings; null is not rejected here and arrives as a null WRipSettings pointer.
// The install function below registers only the variant without settings.
int qor_DoPrepareColorSpecialRS(void* special, void* ripSettings)
{
    if (!special)
        return -50;
    return guarded(-1, [&] {
        return as<WColorSpecial>(special)->DoPrepare(as<WRipSettings>(ripSettings));
    });
}

int qor_DoFilterColorSpecial(void* special, qorBand* base, qorBand* tones, qorBand* destination)
{
    if (!special)
        return -50;
    return guarded(-999, [&] {
        return as<WColorSpecial>(special)->DoFilter(base, tones, destination);
    });
}

int qor_DoFinishColorSpecial(void* special)
{
    if (!special)
        return -50;
    return guarded(-999, [&] { return as<WColorSpecial>(special)->DoFinish(); });
}

int qor_EndColorSpecial(void* special)
{
    return guarded(0, [&] {
        delete as<WColorSpecial>(special);
        return 0;
    });
}

// ---- Registration ---------------------------------------------------------------------------

void qor_colorationGlue_install(void)
{
    // Taken by reference so that fill writes into the services object itself. Because fill leaves
    // entries that are set alone, a second call changes nothing, and an entry meant to differ has
    // to be set before this runs.
    QorLayerServices& services = qor_layer_services();
    fill(services.initColorationGlobals, qor_InitColorationGlobals);
    // An adapter, because the entry passes const char* while the plain function takes char*. It
    // captures nothing, so it can convert to an ordinary function pointer.
    fill(services.workingProfilesColorationGlobals,
         [](void* globals, const char* rgbName, const char* rgbFile, const char* cmykName,
            const char* cmykFile, int engine) {
             return qor_WorkingProfilesColorationGlobals(globals, mutableText(rgbName),
                                                         mutableText(rgbFile),
                                                         mutableText(cmykName),
                                                         mutableText(cmykFile), engine);
         });
    fill(services.ripSettingsFolderColorationGlobals, [](void* globals, const char* folder) {
        return qor_RipSettingsFolderColorationGlobals(globals, mutableText(folder));
    });
    // The wrapper drops the int result, which is 0 in either case.
    fill(services.endColorationGlobals, [](void* globals) { qor_EndColorationGlobals(globals); });

    // Also a reference: a copy of the nested table would lose everything filled in below.
    QorLayoutFilterCalls& calls = services.layoutFilters;
    // From here on the functions are assigned without adapters, so a changed parameter list must
    // also fit the QorLayoutFilterCalls entry it goes into.
    fill(calls.initColorations, qor_InitColorations);
    fill(calls.loadColorations, qor_LoadColorations);
    fill(calls.getColorations, qor_GetColorations);
    fill(calls.endColorations, qor_EndColorations);
    fill(calls.initColorSampler, qor_InitColorSampler);
    fill(calls.setColorationColorSampler, qor_SetColorationColorSampler);
    fill(calls.doParametersColorSampler, qor_DoParametersColorSampler);
    fill(calls.doPrepareColorSampler, qor_DoPrepareColorSampler);
    fill(calls.doFilterColorSampler, qor_DoFilterColorSampler);
    fill(calls.doConvertRGB2LabColorSampler, qor_DoConvertRGB2LabColorSampler);
    fill(calls.doFinishColorSampler, qor_DoFinishColorSampler);
    fill(calls.endColorSampler, qor_EndColorSampler);
    fill(calls.initColorSpecial, qor_InitColorSpecial);
    fill(calls.setColorationColorSpecial, qor_SetColorationColorSpecial);
    fill(calls.doParametersColorSpecial, qor_DoParametersColorSpecial);
    fill(calls.doPrepareColorSpecial, qor_DoPrepareColorSpecial);
    fill(calls.doFilterColorSpecial, qor_DoFilterColorSpecial);
    fill(calls.doFinishColorSpecial, qor_DoFinishColorSpecial);
    fill(calls.endColorSpecial, qor_EndColorSpecial);
}

} // extern "C"
