// CVipsImageProperties.h (qorOlderLayer)
// Document properties of a libvips image: the header figures, and the repeat record and user
// data of the image's "photoshop-resources-data" item.

#pragma once

#include "CPSProperties.h"
#include "qorTypes.h"

#include <cstddef>

class CDataContainer;
class CNewDataController;
typedef struct _VipsImage VipsImage;

// The image is not owned. The object points into the image's metadata block, so the image must
// outlive the object's use of it (or the next SetImage).
class CVipsImageProperties : public CPSProperties
{
public:
    // Repeat limits are three times the image size, at most this.
    static const int kRapportLimit = 300000;

    CVipsImageProperties(VipsImage* image, char* name);
    ~CVipsImageProperties() override;

    short GetProperty(char* name, long selector, char* value, long valueSize) override;
    short SetProperty(char* name, long selector, char* value) override;
    short CheckSupported() override;
    short GetNChanels(long* count) override;
    short GetChanelName(long index, unsigned char* name) override;
    short GetImageMode(long* mode) override;
    short GetTileName(unsigned char* name) override;
    short GetDocWidth(double* width) override;
    short GetDocHeight(double* height) override;
    short GetDocResolution(double* resolution) override;
    short GetDocDepth(long* depth) override;
    short GetRapport(void** record) override;

    // Replaces image, name, repeat record and user data; a null image keeps the repeat record.
    virtual short SetImage(VipsImage* image, char* name);
    // The user data container, still owned by this object.
    virtual short GetIData(void** container);

private:
    void _resetRapport(int width, int height);
    void _readResources(int width, int height);
    bool _readVRapport();
    bool _readRapport();
    void _fitRapport(int width, int height);
    void _readIData();

    VipsImage* mImage = nullptr;
    char mName[512] = {0};
    const unsigned char* mResources = nullptr;
    size_t mResourcesSize = 0;
    qorTypes::TVRapportInfo mRapport{};
    CNewDataController* mController = nullptr;
    CDataContainer* mIData = nullptr;
};
