// NRipHalftoneTransform.h (qorRipEngine)
// The "Halftone" transform: screens every band of the image with its own AM or FM screen,
// then spreads the level indices over 8-bit values unless told otherwise.

#pragma once

#include "NRasterType.h"
#include "NRipTransform.h"

#include <list>
#include <string>

class NDataContainer;
struct NDataContainerAttributes;

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipHalftoneTransformException)

// The main screen of the element, then one screen per child element in document order, each
// with its band set.
struct TRipHalftoneParams
{
    NRasterType main;
    std::list<NRasterType> bands;
};

class NRipHalftoneTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipHalftoneTransform)
public:
    NRipHalftoneTransform();
    NRipHalftoneTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipHalftoneTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipHalftoneTransform& operator=(NRipHalftoneTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    // Reads the attributes of the root of `element` into `r`; absent attributes keep their
    // field except where the defaults of a fresh element apply ("normalized", "encoded",
    // "mtxFlags", "mtxOffsetX/Y"). -1 outside a transform manager; throws for a "curveID"
    // the job does not know (the exception) or that names no file (the integer -1).
    int _setData(NDataContainer* element, NRasterType* r);
    // Appends the attributes that describe `r`; 0, or -1 after a reported failure.
    int _fromThisToDataContainer(NRasterType* r, std::list<NDataContainerAttributes>& out);
    // `levels` doubles from a list split at '|', ',' and ';', or null (with length 0) when the
    // list does not hold exactly `levels` entries. The block is the caller's.
    static double* _parseLevels(const std::string& text, int levels);

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipHalftoneParams.
    int _params(void* record);
};
