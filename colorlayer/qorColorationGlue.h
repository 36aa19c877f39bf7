// qorColorationGlue.h (qorOlderLayer)
// Plain functions over the coloration globals and holders, the colour sampler and the
// special-colour composition, for the image layer and the transforms of the job engine.
// Every handle is an opaque wrapper address; the qor_End functions accept null and return 0.

#pragma once

#ifdef __cplusplus
namespace qorTypes { struct TImageRect; }
typedef qorTypes::TImageRect qorBand;
extern "C" {
#else
typedef struct TImageRect qorBand;
#endif

// The host's colour substitution: (colour, index, type, path, pathSize, name, nameSize,
// value, user); 0 when it answered.
typedef int (*qorColorSubstitution)(void*, int, int*, char*, int, char*, int, unsigned long*,
                                    void*);
// The coloration reader's profile resolver.
typedef int (*qorProfileResolver)(const char*, const char*, char**, void*);

void* qor_InitColorationGlobals(void);
int qor_EndColorationGlobals(void* globals);
int qor_WorkingProfilesColorationGlobals(void* globals, char* rgbName, char* rgbFile,
                                         char* cmykName, char* cmykFile, int engine);
int qor_RipSettingsFolderColorationGlobals(void* globals, char* folder);

void* qor_InitColorations(void);
int qor_LoadColorations(void* holder, char* file, char* relativeFolder, int unused, int flags,
                        qorColorSubstitution callback, void* user, qorProfileResolver resolver,
                        void* resolverUser);
int qor_LoadColorationsFromStream(void* holder, char* data, unsigned int size,
                                  char* relativeFolder, int unused, int flags,
                                  qorColorSubstitution callback, void* user,
                                  qorProfileResolver resolver, void* resolverUser);
void* qor_GetColorations(void* holder, int index);
int qor_EndColorations(void* holder);

void* qor_InitRipSettings(void);
int qor_LoadRipSettings(void* holder, char* folder);
int qor_EndRipSettings(void* holder);

void* qor_InitColorSampler(void);
int qor_SetColorationColorSampler(void* sampler, void* coloration);
// Profile bytes handed out are the caller's, freed with free().
int qor_DoParametersColorSampler(void* sampler, int kind, short mode, void* channelMap,
                                 short* outMode, void** profileBytes, int* profileSize);
int qor_DoPrepareColorSampler(void* sampler);
int qor_DoFilterColorSampler(void* sampler, qorBand* source, qorBand* destination);
int qor_DoConvertRGB2LabColorSampler(void* sampler, qorBand* source, qorBand* destination);
int qor_DoFinishColorSampler(void* sampler);
int qor_EndColorSampler(void* sampler);

void* qor_InitColorSpecial(void);
int qor_SetColorationColorSpecial(void* special, void* coloration);
int qor_DoParametersColorSpecial(void* special, short mode, void* channelMap,
                                 int backgroundChannel);
int qor_DoPrepareColorSpecial(void* special);
int qor_DoPrepareColorSpecialRS(void* special, void* ripSettings);
int qor_DoFilterColorSpecial(void* special, qorBand* base, qorBand* tones, qorBand* destination);
int qor_DoFinishColorSpecial(void* special);
int qor_EndColorSpecial(void* special);

// Fills this library's entries of the image layer's services (the coloration globals and the
// holder, sampler and special-colour calls), keeping entries already set. Called before the
// image layer starts.
void qor_colorationGlue_install(void);

#ifdef __cplusplus
} // extern "C"
#endif
