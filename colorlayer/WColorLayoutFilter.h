// WColorLayoutFilter.h (qorOlderLayer)
// The colour-layout filter of one image operation: lays out the sheet of a layout for a
// coloration and renders bands of it (header, rules and body drawn on offscreens, converted
// into the coloration's space, the items' colours painted by the layout filter), or bands of
// its mask, one channel per item.

#pragma once

#include "NRect.h"
#include "qorTypes.h"

#include <cstdint>

struct _VipsImage;
class CColoration;
class CConvertColorProfileIF;
class CFillColorIF;
class CLayout;
class CLayoutIF;
class CSystemProperties;
class CVipsImageProperties;
class NOffscreen;
class WColorLayoutFillFromColoration;

class WColorLayoutFilter
{
public:
    WColorLayoutFilter();
    WColorLayoutFilter(const WColorLayoutFilter&) = delete;
    WColorLayoutFilter& operator=(const WColorLayoutFilter&) = delete;
    virtual ~WColorLayoutFilter();

    virtual int SetColoration(CColoration* coloration);
    // Not owned; must outlive the filter's use of it.
    virtual int SetLayout(CLayout* layout);
    virtual int SetPropertiesDOC(_VipsImage* image, char* text);
    // The system data file's load result is not passed on; 0.
    virtual int SetPropertiesSYS(char* path);
    // Lays out the sheet: its colour mode (3 RGB, 4 CMYK, 9 Lab, unchanged for another
    // space), size, item count and the coloration profile's bytes (malloc'd, the caller's, or
    // null and 0). -1 without a coloration, else 0.
    virtual int DoParameters(int keepMarks, int mask, double scale, double resolution,
                             int withHeader, int rowOrder, int skipMarked, int withBackground,
                             short* mode, int* width, int* height, int* count,
                             void** profileBytes, unsigned long* profileSize);
    virtual int DoPrepare();
    // Renders the band (bounds in sheet pixels): 0, -108 when one of the filters fails, or a
    // drawer's code.
    virtual int DoFilter(qorTypes::TImageRect* band);
    // Renders the mask: channel i shows item i; -50 for a band with fewer channels than items,
    // nothing drawn; -108 when a filter fails.
    virtual int DoMask(qorTypes::TImageRect* band);
    virtual int DoFinish();
    virtual void InitLayoutFilter();
    virtual void DisposeLayoutFilter();
    // Copies the source rectangle of a mode-0 offscreen into the band at sheet pixel (x, y):
    // red, green and blue into planes 0 to 2, alpha into the band's mask when it has one.
    virtual void CopyOffscreen(NOffscreen* offscreen, qorTypes::TImageRect* band,
                               NRect<long> source, long x, long y);

    WColorLayoutFillFromColoration* GetColorationData() { return mColoration; }

private:
    struct Parts;

    // Header, rules and body of the band, converted, then the body's items painted.
    int _drawParts(qorTypes::TImageRect* band, Parts& parts);
    int _drawHeader(qorTypes::TImageRect* band, Parts& parts);
    int _drawRulesAndBody(qorTypes::TImageRect* band, Parts& parts);
    // Converts the drawn RGB band into the coloration's space in place.
    int _convert(qorTypes::TImageRect* band, qorTypes::VRect* rel);
    // The layout filter's record for a colour band or a mask channel.
    void _setLayoutRecord(bool mask, int16_t colourMode, const char* profile);
    int _maskItems(qorTypes::TImageRect* band, qorTypes::VRect* rel, int n);

    CLayout* mLayout = nullptr;
    WColorLayoutFillFromColoration* mColoration = nullptr;
    CFillColorIF* mFill = nullptr;
    CConvertColorProfileIF* mConvert = nullptr;
    CLayoutIF* mLayoutFilter = nullptr;
    CSystemProperties* mSystem = nullptr;
    CVipsImageProperties* mDocument = nullptr;
    NRect<long> mBounds{};
    NRect<long> mHeader{};
    NRect<long> mRules{};
    NRect<long> mBody{};
    uint8_t mWithHeader = 1;
    float mScale = 1.0f;
    float mResolution = 72.0f;
    int32_t mRows = -1;
    int32_t mColumns = 1;
    uint8_t mRowOrder = 0;
    uint8_t mSkipMarked = 0;
    uint8_t mSkipBackground = 0;
    int64_t mPage = 1;
};
