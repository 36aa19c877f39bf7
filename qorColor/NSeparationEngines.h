// NSeparationEngines.h (qorColor)
// The two colour-separation engines as the colour classes reach them, the settings-text engine
// and the workflow engine: a table of their plain functions. A library that links the engines
// fills the table when it is loaded; an engine whose entries are null is not part of the build.

#pragma once

struct NSeparationEngines
{
    // The settings-text engine.
    void* (*initVantel)() = nullptr;
    int (*setFlags)(void* engine, long flags) = nullptr;
    int (*setPreferences)(void* engine, const char* base, const char* extra) = nullptr;
    int (*getChannels)(void* engine) = nullptr;
    int (*rgb2Multichannel)(void* engine, const unsigned short* in, unsigned short* out,
                            int count) = nullptr;
    void (*endVantel)(void* engine) = nullptr;

    // The workflow engine.
    void* (*createTransform)(const char* workflow, const char* variables) = nullptr;
    int (*getInChannels)(void* transform) = nullptr;
    int (*getOutChannels)(void* transform) = nullptr;
    int (*getOutBPC)(void* transform) = nullptr;
    int (*getInBPC)(void* transform) = nullptr;
    int (*convertColors)(void* transform, const void* input, void* output, int pixelsPerRow,
                         int rows, int inputRowBytes, int outputRowBytes) = nullptr;
    void (*closeTransform)(void** transform) = nullptr;

    // True when every entry of that engine is set.
    bool SettingsEngine() const;
    bool WorkflowEngine() const;

    // The table of this library, all null until a library fills it.
    static NSeparationEngines& Linked();
};
