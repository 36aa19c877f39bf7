// WVirtualVisionData.h (qorVirtualVision)
// Holds one virtual-vision model and loads it from a model file or from the resources of the
// product photograph.

#pragma once

#include <string>

class NVirtualVisionData;
typedef struct _VipsImage VipsImage;

class WVirtualVisionData
{
public:
    // The extension of model files, compared without regard to case.
    static const char* const kVVFileExtension;

    WVirtualVisionData() { InitModel(); }
    virtual ~WVirtualVisionData() { DisposeModel(); }
    WVirtualVisionData(const WVirtualVisionData&) = delete;
    WVirtualVisionData& operator=(const WVirtualVisionData&) = delete;

    // 0; -43 for another extension, -36 when the file is not XML. The same path again is 0.
    virtual int LoadFile(const char* path);
    // The "XVM " model (-1 when it is not XML), else the legacy "ISPn" panels; then the channel
    // names of the image give the panels their mask and shadows channels.
    virtual int LoadRsrc(VipsImage* image, double resolution, int width, int height);
    virtual NVirtualVisionData* GetModel() { return model; }
    // True once a load has filled the model (a failed load clears it).
    bool Loaded() const { return loaded; }
    virtual int CountPanels() const;
    virtual void InitModel();
    virtual void DisposeModel();

private:
    void _applyChannelNames(VipsImage* image, const void* names, unsigned long size);

    std::string path;
    NVirtualVisionData* model = nullptr;
    bool loaded = false;
};
