// NRipLayoutspecialTransform.h (qorRipEngine)
// The "Layoutspecial" transform: composes the special colours of a coloration into the
// object's image through the coloration's mask sheet, with the older layer's composition.

#pragma once

#include "NRipTransform.h"

#include "NPath.h"
#include "QorVImage.h"

#include <cstdint>
#include <memory>

namespace qorTypes { struct TChannelMap; }

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipLayoutspecialTransformException)

// What a link reads of the working copy.
struct TRipLayoutspecialParams
{
    double resolution = 0.0;
    double factor = 1.0;
    int32_t header = 1;
    int32_t bodyHorizontal = 1;
    int32_t bodyCompact = 0;
    int32_t bodyHideBackground = 0;
    int32_t index = 0;
    NPath sourceFile;           // "Filename"
    NPath colorationFile;       // "coloURL"
    NPath imageDataFile;        // "idatURL"
    NPath layoutFile;           // "lytURL"
    NPath systemFile;           // "sysURL"
};

class NRipLayoutspecialTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipLayoutspecialTransform)
public:
    NRipLayoutspecialTransform();
    NRipLayoutspecialTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipLayoutspecialTransform() override;

    // The base transform and the mask sheet; holders and composition come with the copy's
    // own refactor.
    void Clone(NRipBaseObject& source) override;
    using NRipTransform::operator=;
    virtual NRipLayoutspecialTransform& operator=(NRipLayoutspecialTransform& source);
    // Once per working copy: writes the path attributes, loads print schemes and coloration
    // and prepares the composition.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Draws the mask sheet and composes the 8-bit input with it; throws -1 when the
    // parameters cannot be read.
    int Link(const QorVImage& in, QorVImage& out) override;

    // The channel description of a design: its stored "photoshop-channel-map", or one made
    // from its interpretation and band count; the mode then follows the interpretation.
    static void ChannelMapOf(const QorVImage& design, qorTypes::TChannelMap& map);

    const QorVImage& MaskSheet() const { return maskSheet; }
    void* RipSettings() const { return ripSettings; }
    void* Colorations() const { return colorations; }
    void* Coloration() const { return coloration; }
    void* ColorSpecial() const { return colorSpecial; }

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    int _params(void* record);
    QorVImage _link(const QorVImage& in);
    void _copy(const NRipLayoutspecialTransform& source);
    // Lets go of the composition and its holders: they end once no linked image reads them.
    void _dispose();

private:
    struct TComposition;

    void _writePaths(NRipTransformManager& manager);
    QorVImage* _writeDesign(NRipTransformManager& manager);
    int _prepare(NRipBaseObject& owner, const QorVImage& design);

    QorVImage maskSheet;
    // Print schemes, coloration holder and composition; shared with every composed image.
    std::shared_ptr<TComposition> composition;
    void* ripSettings = nullptr;            // inside `composition`
    void* colorations = nullptr;            // inside `composition`
    void* coloration = nullptr;             // borrowed from `colorations`
    void* colorSpecial = nullptr;           // inside `composition`
};
