// qorCMM.h (qorCMM)
// The colour-management module: profiles, colour transforms and colour-space conversions over
// Little CMS 2, as plain C functions on opaque handles.

#pragma once

#include <stdint.h>

#include "qorExport.h"

/*
 * Handles
 * -------
 * Profiles, transforms and transform caches are opaque, reference-counted handles. Every handle a
 * function gives back is the caller's: release it once (CloseProfile, CloseTransform,
 * DeleteLRUTransformCache), which also sets the caller's variable to null. Every function accepts
 * a null handle and then fails with its failure value (null or non-zero). No exception leaves
 * the module.
 *
 * Texts
 * -----
 * Path and name arguments may begin with the UTF-8 byte-order mark (EF BB BF): the rest is UTF-8.
 * Without the mark, text that is valid UTF-8 is read as UTF-8, and when no file answers to it (or
 * it is not valid UTF-8) it is read as Mac OS Roman. Texts handed out are UTF-8.
 *
 * Built-in profiles (made in memory with Little CMS, so every run gives the same bytes)
 * ------------------------------------------------------------------------------------
 *   "@sRGB"            sRGB, description "sRGB IEC61966-2.1"                standard id 2
 *   "@CIELAB"          Lab D50 identity (also "@CIELab")                    standard id 0
 *   "@GRAY"            grey, D50 white, gamma 2.2                           standard id 3
 *   "@ProPhotoRGB"     ROMM primaries, D50 white, gamma 1.8
 *   "@EuroscaleCoated" the CMYK working space                               standard id 7
 * Aliases are matched without regard to case. The CMYK working space is the file named by the
 * environment setting QOR_CMM_CMYK_PROFILE when it loads; otherwise a CMYK profile made in
 * memory (sRGB primaries, subtractive inks, full black generation).
 *
 * Settings (environment)
 * ----------------------
 *   QOR_CMM_PROFILE_FOLDERS  ':'-separated profile folders, searched before the standard ones:
 *                            $XDG_DATA_HOME/icc (~/.local/share/icc), ~/.color/icc, then
 *                            <each $XDG_DATA_DIRS>/color/icc (/usr/local/share/color/icc,
 *                            /usr/share/color/icc). Walked recursively, symbolic links followed
 *                            once, each folder once; indexed once per list of folders.
 *   QOR_CMM_CMYK_PROFILE     the file of the CMYK working space ("@EuroscaleCoated").
 *   QOR_CMM_MONITOR_PROFILE  the display's profile file; built-in sRGB when unset or unreadable.
 *
 * Checksums
 * ---------
 * qorCMM_ChecksumProfile is the CRC-32 (zlib's polynomial 0xEDB88320, initial and final value
 * 0xFFFFFFFF) of the profile's ICC bytes: the bytes given to LoadProfileFromBuffer, the bytes of
 * the file, or the bytes the module wrote for a built-in. Item 3 of GetProfileInformation hands
 * out exactly these bytes. Codecs that store "qor-icc-checksum" compute the same value.
 *
 * Rendering intents: 0 perceptual, 1 saturation, 2 relative colorimetric, 3 absolute
 * colorimetric, 4 matching (run as perceptual). Any other value runs as perceptual.
 *
 * Engines: 0 lcms, 1 "adobe", 2 "native". All three run on Little CMS and keep their numbers.
 */

typedef void* qorCMMProfile;
typedef void* qorCMMTransform;
typedef void* qorCMMTransformCache;

/*
 * Pixel formats (qorCMM_typeFormatColor). Samples are interleaved, unpadded, native byte order.
 * Float samples are 32-bit. Device values (grey, RGB, CMYK, 5-8 channels, HSB, HSL) are 0..1
 * as floats, 0..255 and 0..65535 as integers; for CMYK and the ink spaces the maximum is full ink.
 * Float results in device spaces are clipped to 0..1; Lab, LCH and XYZ are not.
 *
 *   1, 2, 3     grey            float / 8 / 16
 *   7, 8, 9     RGB             float / 8 / 16   (7 takes FOUR floats a colour: the fourth is
 *                                                  ignored on input and written 0 on output)
 *   10, 11, 12  CMYK            float / 8 / 16
 *   13..24      5, 6, 7, 8 channels, in threes float / 8 / 16
 *   25          Lab float       L 0..100, a, b
 *   26          Lab 8-bit       L * 255 / 100, a + 128, b + 128 (white 255, 128, 128)
 *   27          Lab 16-bit      L * 65535 / 100, (a + 128) * 257 (white 65535, 32896, 32896)
 *   28          LabQ            libvips' packed Lab: 10-bit L, 11-bit a and b in four bytes
 *                               (white 255, 0, 0, 192); a and b round halfway cases to even
 *                               as libvips does; from LabS (29) without a profile, packed in
 *                               integer steps as libvips packs LabS
 *   29          LabS            signed 16-bit: L * 32767 / 100, a * 256, b * 256 (white 32767, 0, 0)
 *   30, 31, 32  HSB             float / 8 / 16, H a fraction of a turn
 *   33, 34, 35  HSL             float / 8 / 16
 *                               (HSB and HSL results come from RGB clipped to 0..1, as the RGB
 *                               result would be; a chroma below 1/65535 gives H and S 0)
 *   36, 37      LCH             float (H in degrees) / 8-bit (L * 2.55, C * 2.55, H * 255 / 360)
 *   38          XYZ float       D50, Y of white 1.0
 */
typedef int qorCMM_typeFormatColor;

enum
{
    qorCMM_Gray32 = 1, qorCMM_Gray8 = 2, qorCMM_Gray16 = 3,
    qorCMM_RGB32 = 7, qorCMM_RGB8 = 8, qorCMM_RGB16 = 9,
    qorCMM_CMYK32 = 10, qorCMM_CMYK8 = 11, qorCMM_CMYK16 = 12,
    qorCMM_Lab32 = 25, qorCMM_Lab8 = 26, qorCMM_Lab16 = 27, qorCMM_LabQ = 28, qorCMM_LabS = 29,
    qorCMM_HSB32 = 30, qorCMM_HSB8 = 31, qorCMM_HSB16 = 32,
    qorCMM_HSL32 = 33, qorCMM_HSL8 = 34, qorCMM_HSL16 = 35,
    qorCMM_LCH32 = 36, qorCMM_LCH8 = 37, qorCMM_XYZ32 = 38
};

/* ---- Profiles ---------------------------------------------------------------------------- */

/* A file path, or an alias beginning with "@". Null when it cannot be loaded. */
QOR_API qorCMMProfile qorCMM_LoadProfileFromFile(const char* path);

/* A profile found by its file name alone (any folder part is dropped; case is ignored) in the
   profile folders, or an alias. The search value is accepted and ignored. */
QOR_API qorCMMProfile qorCMM_LoadProfileFromFileName(const char* fileName, long search);

/* An alias, a built-in's description, or the installed profile whose description equals the
   text. The search value is accepted and ignored. Null when nothing matches. */
QOR_API qorCMMProfile qorCMM_LoadProfileFromName(const char* name, long search);

/* A profile from ICC bytes. The module keeps its own copy. Null for bytes that are no profile. */
QOR_API qorCMMProfile qorCMM_LoadProfileFromBuffer(const void* bytes, long size);

/* 0 Lab D50, 2 sRGB, 3 grey, 7 the CMYK working space; null for any other id. */
QOR_API qorCMMProfile qorCMM_LoadStandardProfile(int id);

/* The display's profile: QOR_CMM_MONITOR_PROFILE, else built-in sRGB. */
QOR_API qorCMMProfile qorCMM_LoadMonitorProfile(void);

/* 0 and the configured display profile's path; -1 while the built-in default is in use;
   -2 when the buffer cannot hold the path. */
QOR_API int qorCMM_GetMonitorProfileFile(char* buffer, long size);

/* One reference more on the same profile (both names do the same). Null for null. */
QOR_API qorCMMProfile qorCMM_RetainProfile(qorCMMProfile profile);
QOR_API qorCMMProfile qorCMM_DuplicateProfile(qorCMMProfile profile);

/* Releases one reference and sets *profile to null. 0; -1 for a null address. */
QOR_API int qorCMM_CloseProfile(qorCMMProfile* profile);

/* lock 1: the profile is kept in the process-wide cache for the life of the process, where
   GetProfileFromCache finds it by its checksum; the first profile locked under a checksum stays.
   Any other value does nothing. Returns the handle it was given. */
QOR_API qorCMMProfile qorCMM_LockProfile(qorCMMProfile profile, int lock);

/* A new reference to the locked profile with that checksum, or null. */
QOR_API qorCMMProfile qorCMM_GetProfileFromCache(uint32_t checksum);

/*
 * 0 and the item in out, or non-zero (null handle, unknown item, buffer too small):
 *   0  channel count, int32                         (4 bytes)
 *   1  colour-space code, int32: 0 RGB, 1 grey, 2 Lab, 3 any other three-channel space, 4 CMYK,
 *      5..8 five to eight channels, 9 HSB, 10 HSL, 11 XYZ; -1 for any other space
 *   2  size of the ICC bytes, int64                 (8 bytes)
 *   3  address of the ICC bytes, pointer            (8 bytes; valid while any reference lives,
 *                                                     for the process once locked)
 *   7  black point, three floats XYZ                (12 bytes)
 *   8  description, NUL-terminated UTF-8, at most 255 bytes, cut to the buffer
 *   9  device class, int32: scnr 0x10000, mntr 0x20000, prtr 0x40000, link 0x80000,
 *      abst 0x100000, spac 0x200000, nmcl 0x400000, any other 0xFF0000
 *  10  path (or alias text), NUL-terminated UTF-8, cut to the buffer; empty for bytes
 */
QOR_API int qorCMM_GetProfileInformation(qorCMMProfile profile, int item, void* out, long size);

/* CRC-32 of the ICC bytes (see Checksums); 0 for null. */
QOR_API uint32_t qorCMM_ChecksumProfile(qorCMMProfile profile);

/* 0 when both are null or their ICC bytes are equal; 1 otherwise. */
QOR_API int qorCMM_CompareProfiles(qorCMMProfile first, qorCMMProfile second);

/* Working profiles of the spaces 0 RGB, 1 grey, 2 Lab and 4 CMYK. Set keeps its own reference;
   a null profile puts back the default ("@sRGB", "@GRAY", "@CIELAB", "@EuroscaleCoated").
   Get gives a new reference, or null for another space. */
QOR_API int qorCMM_SetWorkingProfile(qorCMMProfile profile, int space);
QOR_API qorCMMProfile qorCMM_GetWorkingProfile(int space);

/* Calls proc for each readable ICC file of the profile folders (recursively), with a handle the
   module owns (valid during the call), the file's path and user. Stops when proc returns 1.
   The first two arguments are accepted and ignored. 0 on success. */
typedef int (*qorCMM_EnumerateProc)(qorCMMProfile profile, const char* path, void* user);
QOR_API int qorCMM_EnumerateProfiles(void* reserved, long selector, qorCMM_EnumerateProc proc,
                                     void* user);

/* Defaults for converting from source into destination: *intent is the destination header's
   rendering intent in this module's numbering (perceptual when the header holds another
   value); *blackPoint (one int32; the rest of a larger record is not touched) is 1 for the
   relative colorimetric intent, else 0. Either pointer may be null. Non-zero for null profiles. */
QOR_API int qorCMM_DefaultColorSettings(qorCMMProfile source, qorCMMProfile destination,
                                        int* intent, int* blackPoint);

/* ---- Engines ----------------------------------------------------------------------------- */

/* Non-zero for 0, 1 and 2. */
QOR_API int qorCMM_IsEngineAvailable(int engine);
/* The engine asked for when it is 0, 1 or 2; 0 (lcms) for any other value (-1 included). */
QOR_API int qorCMM_MatchEngine(int engine, unsigned long flags);

/* ---- Transforms -------------------------------------------------------------------------- */

/* Flag bits of the profile transforms. */
enum
{
    qorCMM_BlackPointCompensation = 0x1,    /* for every profile of the chain */
    qorCMM_WhiteProof = 0x2,                /* carried by the chain's intents; recorded only */
    qorCMM_BlackProof = 0x4,                /* likewise */
    qorCMM_Proofing = 0x40,                 /* likewise */
    qorCMM_GamutCheck = 0x100               /* alarm colour outside the last profile's gamut */
};

/* A cache that keeps the last `capacity` profile transforms made through it (by profiles,
   intents, flags and engine). Transforms stay alive while their callers hold them. */
QOR_API qorCMMTransformCache qorCMM_CreateLRUTransformCache(int capacity);
QOR_API int qorCMM_DeleteLRUTransformCache(qorCMMTransformCache* cache);

/*
 * A transform through `count` profiles (1 to 16), source first. intents holds one intent per
 * joint between consecutive profiles (count - 1 values; one value when count is 1); a null
 * intents means perceptual. A device profile in the middle of the chain is passed through
 * (into its device space and out again). With a cache, an equal transform made earlier through
 * it is returned (one more reference). Null on failure.
 *
 * The pixel formats come with each ConvertColors call; the Little CMS transform for a pair of
 * formats is made at its first use and kept. A format whose space differs from the end profile
 * it meets is converted through that space's default profile ("@sRGB" for RGB, HSB and HSL,
 * "@CIELAB" for Lab, LCH and XYZ, "@GRAY", the CMYK working space); the ink spaces have none.
 */
QOR_API qorCMMTransform qorCMM_CreateProfileColorTrans(const void* const* profiles,
                                                       const int* intents, int count,
                                                       unsigned long flags, int engine,
                                                       qorCMMTransformCache cache);
/* The same; serial (how many transforms the caller made before, plus one) is not used. */
QOR_API qorCMMTransform qorCMM_CreateProfileColorTrans2(const void* const* profiles,
                                                        const int* intents, int count,
                                                        unsigned long flags, int engine,
                                                        int serial, qorCMMTransformCache cache);
/* The same without a cache; blackPoint 1 turns black-point compensation on. */
QOR_API qorCMMTransform qorCMM_CreateProfileColorTransEx(const void* const* profiles,
                                                         const int* intents, int count,
                                                         int blackPoint, int engine);

/* A transform without profiles: converts between any two formats by formula (RGB-HSB/HSL,
   Lab-LCH, Lab-XYZ D50, RGB-Lab/XYZ through sRGB, CMYK-RGB by subtractive inks with full black
   generation, grey-RGB by luma 0.299/0.587/0.114). An ink space converts only into the same
   ink space. The context is not used. */
QOR_API qorCMMTransform qorCMM_CreateDirectColorTrans(void* context);

QOR_API qorCMMTransform qorCMM_RetainTransform(qorCMMTransform transform);
/* An independent transform with the same chain (its own lock and references). It shares the
   format-pair transforms with the original, which Little CMS runs read-only, so each pair is
   made once for all threads; with the gamut check each keeps its own (the alarm colour). */
QOR_API qorCMMTransform qorCMM_DuplicateTransform(qorCMMTransform transform);
/* A checksum of the chain (profile checksums, intents, flags, engine); equal chains give equal
   values, and every direct transform the same value. */
QOR_API uint32_t qorCMM_ChecksumTransform(qorCMMTransform transform);

/* Exclusive use of a transform between the two calls. Lock returns 0 when locked; pass its
   result to Unlock. Conversions are safe without the lock too. Direct transforms are one
   shared, stateless object: locking one does nothing. */
QOR_API int qorCMM_LockTransform(qorCMMTransform transform);
QOR_API int qorCMM_UnlockTransform(qorCMMTransform transform, int lockResult);

/* Releases one reference and sets *transform to null. The second argument (a context or the
   cache the transform came from) is not needed. */
QOR_API int qorCMM_CloseTransform(qorCMMTransform* transform, void* contextOrCache);

/* Converts count colours. Source and destination may be the same buffer. gamutColor (may be
   null) is read only by transforms made with qorCMM_GamutCheck: its first three bytes are the
   8-bit sRGB alarm colour (default red), painted in every format, floats included. 0 on
   success; -1 for a null handle or buffer, -2 for an unknown format, -3 when the transform
   cannot join the two formats, -4 when Little CMS refuses the transform. */
QOR_API int qorCMM_ConvertColors(qorCMMTransform transform, const void* source,
                                 qorCMM_typeFormatColor sourceFormat, void* destination,
                                 qorCMM_typeFormatColor destinationFormat, long count,
                                 const void* gamutColor);

/* ---- Plain conversions (formulas; safe from any thread) --------------------------------- */

/* Re-encodes count Lab colours between the formats 25 to 29; in place allowed. 0, or -2 for
   another format. */
QOR_API int qorCMM_ConvertLab2Lab(const void* source, int sourceFormat, void* destination,
                                  int destinationFormat, long count);

/* Bradford adaptation of count XYZ triples (source and destination may be the same buffer)
   from sourceWhite to destinationWhite (XYZ triples). 0, or -1 for a bad argument. */
QOR_API int qorCMM_ChromaticAdaptation(const float* sourceXYZ, const float* sourceWhite,
                                       float* destinationXYZ, const float* destinationWhite,
                                       long count);

/* Three values each, result first. RGB, HSL in 0..1 (H a fraction of a turn); RGB is sRGB;
   XYZ relative to D50 with Y of white 1.0; Lab L 0..100. XYZ to RGB clips to 0..1. */
QOR_API void qorCMM_ConvertRgb2Hsl(double* hsl, const double* rgb);
QOR_API void qorCMM_ConvertHsl2Rgb(double* rgb, const double* hsl);
QOR_API void qorCMM_ConvertRgb2XYZ(double* xyz, const double* rgb);
QOR_API void qorCMM_ConvertXYZ2Rgb(double* rgb, const double* xyz);
QOR_API void qorCMM_ConvertLab2XYZ_D50(double* xyz, const double* lab);
QOR_API void qorCMM_ConvertXYZ2Lab_D50(double* lab, const double* xyz);

/* Lab (three doubles, relative to the illuminant's own white) of count reflectances (0..1)
   sampled evenly from firstNm to lastNm, under illuminant 0 A, 1 B, 2 C, 3 D50, 4 D55, 5 D65,
   6 D75, 8 F2, 9 F7 or 10 F11 and the 2 or 10 degree observer. The samples are interpolated
   linearly to the CIE 5 nm tables (380 to 780 nm) and held at their end values outside their
   range. The two reserved arguments are not used. 0, or -1 for a bad argument. */
QOR_API int qorCMM_ConvertSpecToLab(const double* spectrum, int count, int firstNm, int lastNm,
                                    int illuminant, int reserved1, int reserved2, int observer,
                                    double* lab);
