// QorLayerServices.h (qorVips)
// What the image layer calls of libraries that link in after it: the colour library, the
// layout drawing filters and the image codecs. Each library fills its entries at its own
// start-up, before QorVips::InitWorld; an entry left null means that library is not part of
// this build, and the layer goes on without it.

#pragma once

typedef struct _VipsImage VipsImage;
typedef struct qorColor_IMAGERECT qorColor_IMAGERECT;

namespace qorTypes { struct TImageRect; }
struct vvTxtrPrms;

// The reader of an image's resource block ("photoshop-resources-data"). Getters follow one size
// protocol: a null buffer stores the payload size in *size and gives 0; a buffer copies the
// payload when *size holds it (0) and gives -108 otherwise; a missing resource gives -1.
struct QorRsrcReader
{
    // A new reader over the image's block (an empty one when the image has none); null ignored
    // by dispose.
    void* (*init)(VipsImage* image) = nullptr;
    void (*dispose)(void* reader) = nullptr;

    // Colorations (all for index -1) as coloration XML text, with the channel map and names
    // applied; name names a new set when the block holds none.
    int (*getColorations)(void* reader, short index, unsigned long* size, void* buffer,
        const void* channelMap, unsigned long channelMapSize, const void* channelNames,
        unsigned long channelNamesSize, const char* name) = nullptr;
    // The same set as a new coloration-set handle of the colour library, owned by the caller.
    int (*getColorationsHndl)(void* reader, short index, void** handle, const char* name,
        int flag) = nullptr;
    // 260 bytes per coloration: name (256) and index (32-bit).
    int (*getColorationsInfo)(void* reader, unsigned long* size, void* buffer) = nullptr;
    int (*getChannelNames)(void* reader, unsigned long* size, void* buffer) = nullptr;
    // 14-byte native display records.
    int (*getChannelColors)(void* reader, unsigned long* size, void* buffer) = nullptr;
    // As stored: 28-byte big-endian header, then the compressed data.
    int (*getThumbnail)(void* reader, unsigned long* size, void* buffer) = nullptr;
    // The virtual-vision model as XML text, or as a new model object owned by the caller.
    int (*getVirtualVision)(void* reader, unsigned long* size, void* buffer) = nullptr;
    int (*getVirtualVisionHndl)(void* reader, void** model, int* kind) = nullptr;
    // A 32-bit kind, then 260 bytes per panel: name (256) and group id (32-bit).
    int (*getVirtualPanelInfo)(void* reader, unsigned long* size, void* buffer) = nullptr;
    // Rewrites the stored model for the size and resolution; *changed tells whether it did.
    int (*updateVirtualPanelInfo)(void* reader, int width, int height, double resolution,
        int* changed) = nullptr;
    int (*calculateVirtualTexturePt)(void* reader, int panel, long x, long y, long* tx,
        long* ty, double scale) = nullptr;
    // The 520-byte repeat record in native order; the setter refuses any other size (-1).
    int (*getVRapResource)(void* reader, unsigned long* size, void* buffer) = nullptr;
    int (*setVRapResource)(void* reader, unsigned long size, const void* record) = nullptr;
};

// The colour library's coloration calls, with the signatures of its plain-function interface.
struct QorColorLibraryCalls
{
    // Name resolver of the loaders: int (name, sameName, resolved, context).
    using Resolver = int (*)(const char*, const char*, char**, void*);

    void* (*loadColorationsFromFile)(const char* path, int index, Resolver resolver,
        void* context, int engine) = nullptr;
    void* (*loadColorationsFromStream)(const char* data, unsigned long length, int index,
        Resolver resolver, void* context, int engine) = nullptr;
    void* (*getColoration)(void* set, int index) = nullptr;
    int (*getColorationInformation)(void* coloration, int query, void* buffer,
        unsigned long size) = nullptr;
    void* (*getInkSchemeByName)(const char* name) = nullptr;
    int (*getInkSchemeInformation)(void* scheme, int query, void* buffer,
        unsigned long size) = nullptr;
    void* (*createFilter)() = nullptr;
    int (*prepareFilter)(void* filter, void* coloration, void* scheme, unsigned space,
        unsigned short depth, int mode, unsigned stages) = nullptr;
    int (*getFilterInformation)(void* filter, int query, void* buffer,
        unsigned long size) = nullptr;
    void* (*cloneFilter)(void* filter) = nullptr;
    int (*doFilter)(void* filter, qorColor_IMAGERECT* source,
        qorColor_IMAGERECT* destination) = nullptr;
    void (*deleteFilter)(void** filter) = nullptr;
    void (*deleteInkScheme)(void** scheme) = nullptr;
    void (*deleteColoration)(void** coloration) = nullptr;
    void (*deleteColorations)(void** set) = nullptr;
};

// The older layer's coloration holder, colour sampler, special-colour composition and layout
// filter, reached through the plain functions over their wrapper objects.
struct QorLayoutFilterCalls
{
    // Colour substitution of the host: int (colour, index, type, path, pathSize, name,
    // nameSize, value, user).
    using Substitution = int (*)(void*, int, int*, char*, int, char*, int, unsigned long*, void*);
    using Resolver = int (*)(const char*, const char*, char**, void*);
    using Band = qorTypes::TImageRect;

    void* (*initColorations)() = nullptr;
    int (*loadColorations)(void* holder, char* path, char* idataPath, int reserved, int index,
        Substitution cs_fn, void* cs_data, Resolver resolver, void* context) = nullptr;
    void* (*getColorations)(void* holder, int index) = nullptr;
    int (*endColorations)(void* holder) = nullptr;

    // Profile blocks handed out by the parameter calls are the caller's, freed with free().
    void* (*initColorSampler)() = nullptr;
    int (*setColorationColorSampler)(void* sampler, void* coloration) = nullptr;
    int (*doParametersColorSampler)(void* sampler, int specialColors, short mode,
        void* channelMap, short* outMode, void** profile, int* profileSize) = nullptr;
    int (*doPrepareColorSampler)(void* sampler) = nullptr;
    int (*doFilterColorSampler)(void* sampler, Band* in, Band* out) = nullptr;
    int (*doConvertRGB2LabColorSampler)(void* sampler, Band* in, Band* out) = nullptr;
    int (*doFinishColorSampler)(void* sampler) = nullptr;
    int (*endColorSampler)(void* sampler) = nullptr;

    void* (*initColorSpecial)() = nullptr;
    int (*setColorationColorSpecial)(void* special, void* coloration) = nullptr;
    int (*doParametersColorSpecial)(void* special, short mode, void* channelMap,
        int backgroundIsChannel) = nullptr;
    int (*doPrepareColorSpecial)(void* special) = nullptr;
    int (*doFilterColorSpecial)(void* special, Band* in, Band* second, Band* out) = nullptr;
    int (*doFinishColorSpecial)(void* special) = nullptr;
    int (*endColorSpecial)(void* special) = nullptr;

    void* (*initColorLayout)() = nullptr;
    void* (*getColorLayout)(void* holder) = nullptr;
    int (*loadLYTColorLayout)(void* holder, char* path) = nullptr;
    int (*endColorLayout)(void* holder) = nullptr;
    void* (*initColorLayoutFilter)() = nullptr;
    int (*setLayoutColorLayoutFilter)(void* filter, void* layout) = nullptr;
    int (*setColorationColorLayoutFilter)(void* filter, void* coloration) = nullptr;
    int (*setPropertiesDOCColorLayoutFilter)(void* filter, VipsImage* image,
        char* srcFileName) = nullptr;
    int (*setPropertiesSYSColorLayoutFilter)(void* filter, char* sysFilePath) = nullptr;
    int (*doParametersColorLayoutFilter)(void* filter, int specialColors, int maskMode,
        double* factor, double* resolution, int* headerExport, int* bodyDirHorizontal,
        int* bodyCompact, int* bodyHideBackground, short* outMode, int* width, int* height,
        int* bands, void** profile, unsigned long* profileSize) = nullptr;
    int (*doFilterColorLayoutFilter)(void* filter, Band* out) = nullptr;
    int (*doMaskColorLayoutFilter)(void* filter, Band* out) = nullptr;
    int (*doFinishColorLayoutFilter)(void* filter) = nullptr;
    int (*endColorLayoutFilter)(void* filter) = nullptr;
};

// The virtual-vision module: the model holder and the simulation that renders designs into
// the panels of a product photograph (results and flags as the module states them).
struct QorVirtualVisionCalls
{
    using Band = qorTypes::TImageRect;

    void* (*initData)() = nullptr;
    int (*loadData)(void* holder, const char* path) = nullptr;
    int (*rsrcData)(void* holder, VipsImage* image, double resolution, int width,
        int height) = nullptr;
    void* (*getModelData)(void* holder) = nullptr;
    int (*endData)(void* holder) = nullptr;
    void* (*initSimulation)() = nullptr;
    int (*setModelSimulation)(void* simulation, void* model) = nullptr;
    int (*doParametersSimulation)(void* simulation, VipsImage* image, const vvTxtrPrms* records,
        int count, double factor, double offsetX, double offsetY, int flags) = nullptr;
    int (*doPrepareSimulation)(void* simulation, VipsImage** textures, const vvTxtrPrms* records,
        int count, int flags) = nullptr;
    int (*doPrefilterSimulation)(void* simulation, int panel, Band* source, Band* texture,
        int kind, float resolution, int direction, int fractionHigh, int fractionLow) = nullptr;
    int (*doFilterSimulation)(void* simulation, int panel, Band* source,
        Band* destination) = nullptr;
    int (*doFinishSimulation)(void* simulation) = nullptr;
    int (*endSimulation)(void* simulation) = nullptr;
};

struct QorLayerServices
{
    // Colour library: empties and reloads the process-wide ink-scheme list from a folder
    // (its path in Mac OS Roman).
    int (*loadInkSchemeFolder)(const char* folder, int engine) = nullptr;

    // Layout drawing: the coloration globals of the older layer.
    void* (*initColorationGlobals)() = nullptr;
    int (*workingProfilesColorationGlobals)(void* globals, const char* rgbName,
        const char* rgbFile, const char* cmykName, const char* cmykFile, int engine) = nullptr;
    int (*ripSettingsFolderColorationGlobals)(void* globals, const char* folder) = nullptr;
    void (*endColorationGlobals)(void* globals) = nullptr;

    // Image codecs: their format, loader and saver classes, the PSD signature test and the
    // binding of the PDF library (true once bound).
    void (*registerCodecClasses)() = nullptr;
    int (*isPsd)(const char* filename) = nullptr;
    bool (*bindPdfLibrary)() = nullptr;

    // Geometry library: rasterises curve curveIndex of a curve file into 65536 entries; 0, or
    // -1 when the file is missing or cannot be read (the table is then not to be used).
    int (*readCurve)(const char* path, int curveIndex, int* table) = nullptr;

    // Layout drawing: the image-resource reader; null when that library is not built in.
    const QorRsrcReader* rsrcReader = nullptr;

    // Colour library: colorations and the coloration filter.
    QorColorLibraryCalls colorLibrary;
    // Layout drawing: coloration holder, colour sampler, special colour and layout filter.
    QorLayoutFilterCalls layoutFilters;
    // Virtual vision; a null entry means the module is not built in.
    QorVirtualVisionCalls virtualVision;
};

// The services in use; all null until a library sets them.
QorLayerServices& qor_layer_services();
