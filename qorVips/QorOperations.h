// QorOperations.h (qorVips)
// The plain functions behind the operations of the package "conversion": each builds its
// output image and returns 0, or -1 with the reason in libvips' error buffer.

#pragma once

#include <vips/vips.h>

// Only pointers to these two are used below, so a caller of the other operations does not need
// their definitions.
struct hslTrnsParams;
struct replaceTrnsParams;

extern "C" {

// cfgs is untyped, like the other void* parameters in this header: the compiler accepts a pointer
// to anything, so the caller has to match the type the definition expects.
int qor_halftone_m(VipsImage* input, VipsImage* output, void* cfgs, int bMinIsWhite);
int qor_rapport(VipsImage* input, VipsImage* output, int dir, double fHigh, double fLow, int repX,
    int repY, int offsetX, int offsetY, int width, int height, int flags);
int qor_expand(VipsImage* input, VipsImage* output, double factorX, double factorY);
int qor_white(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth);
int qor_psd2vips(const char* in, VipsImage* out);
int qor_colorsampler(VipsImage* input, VipsImage* output, int specialColors, int index,
    const char* coloname, const char* idatname, void* cs_fn, void* cs_data);
// C linkage rules out overloading, so this variant, which takes a colorSampler pointer instead of
// an index and names, needs a name of its own. profileSize is an unsigned long, 32 bits wide on
// 64-bit Windows, where a size_t length is narrowed.
int qor_colorsamplerex(VipsImage* input, VipsImage* output, void* colorSampler, void* profileData,
    unsigned long profileSize, int outType, void* cs_fn, void* cs_data);
int qor_colorspecialex(VipsImage* input, VipsImage* original, const char* originalName,
    VipsImage* output, void* pColorSpecial, void* cs_fn, void* cs_data);
int qor_colorlayout(VipsImage* input, VipsImage* out, int specialColors, double resolution,
    double factor, int headerExport, int bodyDirHorizontal, int bodyCompact, int bodyHideBackground,
    const char* sysFilePath, const char* srcFileName, int index, const char* coloFileName,
    const char* IDatFileName, const char* lytFileName, void* cs_fn, void* cs_data);
int qor_colorlayoutex(VipsImage* input, VipsImage* out, void* layoutFilter, void* profileData,
    unsigned long profileSize, int outType, int outWidth, int outHeight, double resolution,
    void* cs_fn, void* cs_data);
// Takes the arguments of qor_colorlayout in the same order, without specialColors, cs_fn and
// cs_data; keep the two lists in step when one changes.
int qor_masklayout(VipsImage* input, VipsImage* out, double resolution, double factor,
    int headerExport, int bodyDirHorizontal, int bodyCompact, int bodyHideBackground,
    const char* sysFilePath, const char* srcFileName, int index, const char* coloFileName,
    const char* IDatFileName, const char* lytFileName);
int qor_whiteRgb(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth);
// Mind the order: the fourth argument is resX, where the three related functions around it take
// bands. All have seven numeric or image arguments, so a list copied from one of those still
// compiles here, with bands converted to a resolution and resY to coding.
int qor_whiteLab(VipsImage* output, int x, int y, double resX, double resY, int coding, int depth);
int qor_whiteCmyk(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth);
int qor_whiteBW(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth);
int qor_profilecmm(VipsImage* input, VipsImage* output, void* arrPerfils, void* arrRender,
    void* arrSpaces, int nPerfils, unsigned long dwFlags, int defMotor);
// Differs from the parameters of qor_profilecmm only by arrSizes, placed after arrPerfils.
int qor_profilescmm(VipsImage* input, VipsImage* output, void* arrPerfils, void* arrSizes,
    void* arrRender, void* arrSpaces, int nPerfils, unsigned long dwFlags, int defMotor);
int qor_assigncmm(VipsImage* input, VipsImage* output, void* perfil, unsigned long size);
// Here perfil is an image, while qor_assigncmm takes an untyped pointer with its size.
int qor_imagecmm(VipsImage* input, VipsImage* output, VipsImage* perfil, int render,
    unsigned long dwFlags, int defMotor);
int qor_vantel(VipsImage* input, VipsImage* output, const char* basename, const char* extraparams);
int qor_vips2tiff(VipsImage* in, const char* out);
int qor_vips2jpeg(VipsImage* in, const char* out);
// The bytes of libvips' own JPEG saver, freed when owner closes; length when given.
int qor_vips2bufjpeg(VipsImage* in, VipsImage* owner, int qfac, char** obuf, int* olen);
int qor_vips2mimejpeg(VipsImage* in, int qfac);
int qor_vips2psd(VipsImage* in, const char* out);
int qor_vips2png(VipsImage* in, const char* out);
// Each untyped list has its own count: nNames goes with inknames and nColors with inkcolors.
int qor_channelnames(VipsImage* in, VipsImage* out, void* inknames, int nNames, void* inkcolors,
    int nColors);
int qor_LabPS2LabQ(VipsImage* in, VipsImage* out);
int qor_LabQ2LabPS(VipsImage* in, VipsImage* out);
int qor_LabPS2LabS(VipsImage* in, VipsImage* out);
int qor_LabS2LabPS(VipsImage* in, VipsImage* out);
int qor_Lab2LabQ(VipsImage* in, VipsImage* out);
int qor_Lab2LabS(VipsImage* in, VipsImage* out);
// qor_compare runs LabQ-coded inputs through this first, so a change in its rounding also changes
// which images compare as equal.
int qor_LabQ2LabS(VipsImage* in, VipsImage* out);
int qor_LabS2Lab(VipsImage* in, VipsImage* out);
int qor_LabS2LabQ(VipsImage* in, VipsImage* out);
// Takes uncoded 8-bit input only and reads all its pixels during the call. The caller provides
// amount and coverage with one entry per band and, unless histogram is null, one buffer of 256
// counts per band. Both results are percentages rounded to two decimals.
int qor_coverage(VipsImage* in, double* amount, double* coverage, unsigned int** histogram);
// Depth is 1, 2, 4 or 8 and levels at most 2 to that power; a single level needs a map. The input
// must stay open until the output's pixels have been made, as they are computed on demand.
int qor_encoder(VipsImage* input, VipsImage* output, int levels, int depth, int* map);
// The return value tells whether a comparison was reached, and *res its answer: 1 for equal, 0 for
// different. Test the return value first, because *res is not set on -1. Embedded profiles and
// checksums count as well as pixels.
int qor_compare(VipsImage* input1, VipsImage* input2, int* res);
// As qor_compare; output names the file that receives the equality image, written through
// qor_vips2psd.
int qor_compareex(VipsImage* input1, VipsImage* input2, const char* output, int* res);
int qor_pdf2vips(const char* name, VipsImage* out);
int qor_libvantelcmm(VipsImage* input, VipsImage* output, const char* xmlsettings,
    const char* xmlvariables);
int qor_insert(VipsImage* input, VipsImage* image, VipsImage* output, int x, int y);
int qor_insert_many(VipsImage* input, VipsImage** image, VipsImage* output, int* x, int* y, int n);
// As qor_insert_many, each image blended through its mask (one band of 8 bits, its size; a null
// mask paints the image whole) over what lies under it; 8- or 16-bit uncoded main only (not an
// operation of the package).
int qor_insert_many_masked(VipsImage* input, VipsImage** image, VipsImage** mask,
    VipsImage* output, int* x, int* y, int n);
int qor_insert_noexpand(VipsImage* input, VipsImage* image, VipsImage* output, int x, int y);
// The input's pixels as an image of its own that libvips keeps no link to from the input (not
// an operation of the package).
int qor_view(VipsImage* input, VipsImage* output);
int qor_jpeg2vips(const char* in, VipsImage* out);
// Bands count from 0: qor_encoder passes 0 and the image's band count to cover all of them.
int qor_invert(VipsImage* input, VipsImage* output, int startBand, int nBands);
int qor_bandorder(VipsImage* input, VipsImage* output, int* order, int bands);
int qor_calculatechannel(VipsImage* input1, VipsImage* input2, VipsImage* output, int channel1,
    int channel12, int channelout, int method);
// Has the same parameter list as qor_calculatechannel, so calling one in place of the other
// compiles without a warning.
int qor_calculateall(VipsImage* input1, VipsImage* input2, VipsImage* output, int channel1,
    int channel12, int channelout, int method);
int qor_virtualvision(VipsImage* input, VipsImage* output, int ntextures, VipsImage** texturevec,
    void* paramsvec, const char* modelpath, double originalRes, int originalXSize,
    int originalYSize, double factor, double offsetX, double offsetY, int flags);
int qor_coloration(VipsImage* input, VipsImage* output, const char* colorationPath, int index,
    int flags, int outDepth, int defEngine);
int qor_colorationex(VipsImage* input, VipsImage* output, void* colorationFilter,
    void* colorationData, void* schemeData, void* profileData, unsigned long profileSize,
    int outType, int outDepth, int defEngine);
int qor_nscmm(VipsImage* input, VipsImage* output, const char* filename, int flags, void* pInitSt);
// A map from qor_text_newfmap can be passed as fMap; the reference stays with the caller, who
// drops it with g_object_unref.
int qor_text(VipsImage* out, const char* text, const char* font, int width, int alignment,
    double dpiX, double dpiY, void* fMap);
// A new pango FreeType font map for qor_text: one GObject reference, owned by the caller.
void* qor_text_newfmap(void);
int qor_bpc(VipsImage* input, VipsImage* output, int depth);
int qor_hsl(VipsImage* input, VipsImage* output, int paramsnum, hslTrnsParams* paramsvec);
int qor_replacecolor(VipsImage* input, VipsImage* output, int paramsnum,
    replaceTrnsParams* paramsvec);
int qor_shrink(VipsImage* input, VipsImage* output, double factorX, double factorY);
int qor_posterize(VipsImage* input, VipsImage* output, double levels);
int qor_cache(VipsImage* input, VipsImage* output, int width, int height, int tiles);
int qor_qrencode(VipsImage* out, const char* text, int frame, int size);
int qor_quantizer(VipsImage* input, int* numColors, int numColorBits, unsigned char* outBuffer,
    int* outSizeBuffer);
// inklimit is a percentage in which 100 is one channel full of ink. lockedchannel counts from 0; a
// value outside the bands locks none. Take four 8-bit bands at full ink, a limit of 250 and band 3
// locked: the limit is 637 units, the total 1020, and the other bands are scaled by (637 - 255) /
// (1020 - 255), about 0.499, to 127 units each, stored as 128. A limit of 0 or less removes all
// ink outside the locked channel.
int qor_inklimit(VipsImage* input, VipsImage* output, int inklimit, int lockedchannel);
int qor_profileconvert(VipsImage* input, VipsImage* output, const char* profile,
    int interpretation);
int qor_colorspecial(VipsImage* input, VipsImage* original, const char* sourceName,
    VipsImage* output, int index, const char* coloname, const char* idatname,
    int backgroundIsChannel, void* cs_fn, void* cs_data);

} // extern "C"
