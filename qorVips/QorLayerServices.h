// QorLayerServices.h (qorVips)
// What the image layer calls of libraries that link in after it: the colour library, the
// layout drawing filters and the image codecs. Each library fills its entries at its own
// start-up, before QorVips::InitWorld; an entry left null means that library is not part of
// this build, and the layer goes on without it.

#pragma once

struct QorLayerServices
{
    // Colour library: empties and reloads the process-wide ink-scheme list from a folder.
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
};

// The services in use; all null until a library sets them.
QorLayerServices& qor_layer_services();
