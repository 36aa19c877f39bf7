// NRipUtilsBuilders.cpp (qorRipUtils)
// Settings documents of the transforms a job adds by itself, and the colour-sampler coloration.

#include "NRipUtils.h"

#include "NDataContainerArray.h"
#include "NXML.h"

#include <strings.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

namespace
{

using Attributes = std::list<NDataContainerAttributes>;

// Builds small XML settings documents, one root element per document, and gives each to the caller
// as a raw pointer. Numbers become text through decimal or sixDecimals, and the values are then
// handed to attributeElement or valueElement, which both start from the bare root made here. Band
// orders and colorations take more work: they walk a list of inks, build one child element per
// entry and insert the children under the root. No state is kept between calls. Ownership leaves
// through release(), so whoever receives a document has to delete it.
std::unique_ptr<NXML> newDocument(const std::string& root)
{
    auto document = std::make_unique<NXML>();
    document->Create(root);
    return document;
}

// A root element with its attributes in the order given.
NDataContainer* attributeElement(const std::string& root, const Attributes& attributes)
{
    // The document stays in a unique_ptr until release(), so an exception while the attributes are
    // set doesn't leak it.
    std::unique_ptr<NXML> document = newDocument(root);
    // The call is given a copy, so the caller's const list stays as it was whatever is done to
    // this one.
    Attributes list = attributes;
    document->SetAttributesForKey(root, list);
    return document.release();
}

// A root element whose whole content is one text.
NDataContainer* valueElement(const std::string& root, const std::string& text)
{
    std::unique_ptr<NXML> document = newDocument(root);
    // The key is the root's own name, so the text lands in the root itself and not in a child
    // element.
    document->SetValueForKey(root, text);
    return document.release();
}

// Plain digits without padding or grouping, and a minus sign for negatives: 7 gives "7", -2 gives
// "-2".
std::string decimal(int value)
{
    return std::to_string(value);
}

// "%f" in the C locale, whatever the process locale is.
std::string sixDecimals(double value)
{
    return NString::StringWithDouble(value, 6);
}

// An attribute of an ink element's root, empty when missing; whether it is there.
bool inkAttribute(NDataContainer* ink, const char* name, std::string& value)
{
    // Callers reuse one string from ink to ink. Without the clear, an ink that lacks the attribute
    // could show the value of the ink before it.
    value.clear();
    // A null ink counts as one without the attribute, so callers can pass list entries unchecked.
    return ink && ink->GetMainAttributeByName(name, value);
}

// Position is normally the ink's index in the list, and OldPosition the place its band is taken
// from. Both arrive as text because either may be copied straight from an ink's attribute.
NDataContainer* orderElement(const std::string& position, const std::string& oldPosition)
{
    return attributeElement("Order", {{"Position", position}, {"OldPosition", oldPosition}});
}

// Both passes over the inks: first those the separation engine places, then the others. With
// ownPositions, inks outside the engine keep their own "Position" and "OldPosition" when no ink
// is placed by the engine.
NDataContainer* bandOrder(const std::list<NDataContainer*>& inks, bool ownPositions)
{
    NDataContainerArray orders;
    int number = 0;
    int engineInks = 0;
    std::string value;
    for (NDataContainer* ink : inks) {
        // The engine's own value is copied as text into OldPosition, without parsing or a range
        // check.
        if (inkAttribute(ink, "VantelPosition", value)) {
            orders.push_back(orderElement(decimal(number), value));
            ++engineInks;
        }
        // Counts inks that were skipped as well, so the number stays the ink's index in the list
        // and both passes agree on it.
        ++number;
    }
    number = 0;
    int others = 0;
    for (NDataContainer* ink : inks) {
        if (!inkAttribute(ink, "VantelPosition", value)) {
            std::string position = decimal(number);
            // Bands outside the engine are numbered after all engine bands, which is why
            // engineInks must be complete before this pass starts. For inks A, B, C where only B
            // has VantelPosition "0", the first pass writes B as 1 from 0. This pass then writes A
            // as 0 from 1 and C as 2 from 2, so the elements come out as B, A, C.
            std::string oldPosition = decimal(engineInks + others);
            // A single engine-placed ink turns this off for the whole list, so stored positions
            // are never mixed with computed ones.
            if (engineInks == 0 && ownPositions) {
                // The two attributes are looked up separately. An ink holding just one of them
                // keeps the computed number for the other.
                if (inkAttribute(ink, "Position", value))
                    position = value;
                if (inkAttribute(ink, "OldPosition", value))
                    oldPosition = value;
            }
            orders.push_back(orderElement(position, oldPosition));
            ++others;
        }
        ++number;
    }
    std::unique_ptr<NXML> document = newDocument("BandOrder");
    // An empty list still yields a document, a BandOrder root without children.
    if (!orders.empty())
        document->InsertObjectsIntoKey("BandOrder", orders);
    return document.release();
}

// Compares whole words in any case, so "OFF" and "n" match but "none" doesn't. An empty word is
// not an off word, which makes a missing setting count as on.
bool isOffWord(const std::string& word)
{
    for (const char* off : {"no", "false", "off", "disabled", "0", "N"})
        if (strcasecmp(word.c_str(), off) == 0)
            return true;
    return false;
}

// A coloration item with its gradient.
NDataContainer* colorationItem(const Attributes& attributes, const std::string& gradient)
{
    std::unique_ptr<NDataContainer> item(attributeElement("ColorationItem", attributes));
    // The dotted key begins with the root's name, followed by the child. The text and the
    // attributes set below go to the same Gradient child.
    item->SetValueForKey("ColorationItem.Gradient", gradient);
    Attributes gradientAttributes = {{"Space", "RGB"}, {"UseProfile", "N"}};
    item->SetAttributesForKey("ColorationItem.Gradient", gradientAttributes);
    return item.release();
}

} // namespace

// The number is the element's text here, as in the band count and bits documents, whereas the
// other simple settings use attributes. It is written as given, with no range check.
NDataContainer* NRipUtils::_createBandAdditionData(int channels)
{
    return valueElement("BandAddition", decimal(channels));
}

NDataContainer* NRipUtils::_createBandCountData(int channels)
{
    return valueElement("BandCount", decimal(channels));
}

NDataContainer* NRipUtils::_createBitsPerComponentData(int bits)
{
    return valueElement("BitsPerComponent", decimal(bits));
}

NDataContainer* NRipUtils::_createRotationData(int degrees)
{
    return attributeElement("rotation", {{"degrees", decimal(degrees)}});
}

NDataContainer* NRipUtils::_createColorSpecial(int index, int originalID, int coloID)
{
    return attributeElement("Colorspecial", {{"index", decimal(index)},
                                             {"originalID", decimal(originalID)},
                                             {"coloID", decimal(coloID)}});
}

// Both attributes are written even when their text is empty, unlike the optional texts of
// _createProfileData.
NDataContainer* NRipUtils::_createVantelData(const NString& baseConfig,
                                             const NString& extraParams)
{
    return attributeElement("Vantel", {{"BaseConfig", baseConfig.Data(4)},
                                       {"ExtraParams", extraParams.Data(4)}});
}

NDataContainer* NRipUtils::_createVantelCMMData(const NString& settings,
                                                const NString& variables)
{
    return attributeElement("VantelCMM", {{"VantelCMMSettings", settings.Data(4)},
                                          {"VantelCMMVariables", variables.Data(4)}});
}

NDataContainer* NRipUtils::_createLutData(const NPath& file)
{
    return attributeElement("MapLut", {{"Filename", file.Data()}});
}

NDataContainer* NRipUtils::_createInkLimitData(int totalLimit, int lockedChannelIndex)
{
    return attributeElement("InkLimit", {{"totalLimit", decimal(totalLimit)},
                                         {"lockedChannelIndex", decimal(lockedChannelIndex)}});
}

NDataContainer* NRipUtils::_createSpaceConversionData(const NString& space)
{
    return attributeElement("Profile", {{"Space", space.Data(4)}});
}

// Texts only when given, flags only when set ("true").
NDataContainer* NRipUtils::_createProfileData(const NString& cmm, const NString& filename,
                                              const NString& space, const NString& intent,
                                              bool blackPoint, bool whiteProof, bool blackProof,
                                              bool hiResPreCalc, bool loResPreCalc,
                                              const NString& quality, bool gamutCheck)
{
    // The rows point at the parameters instead of copying them, and their order is the order of
    // the attributes in the document.
    const std::pair<const char*, const NString*> texts[] = {
        {"CMM", &cmm}, {"Filename", &filename}, {"Space", &space}, {"intent", &intent},
    };
    const std::pair<const char*, bool> flags[] = {
        {"blackPoint", blackPoint}, {"whiteProof", whiteProof}, {"blackProof", blackProof},
        {"hiResPreCalc", hiResPreCalc}, {"loResPreCalc", loResPreCalc},
    };
    // With only space "RGB" and blackPoint given, the root gets Space="RGB" and blackPoint="true".
    // With nothing given it has no attributes at all.
    Attributes attributes;
    for (const auto& text : texts)
        if (!text.second->Empty())
            attributes.push_back({text.first, text.second->Data(4)});
    for (const auto& flag : flags)
        if (flag.second)
            attributes.push_back({flag.first, "true"});
    if (!quality.Empty())
        attributes.push_back({"quality", quality.Data(4)});
    if (gamutCheck)
        attributes.push_back({"GamutCheck", "true"});
    return attributeElement("ConvertProfile", attributes);
}

// Texts only when given, the three flags always ("y" or "n").
NDataContainer* NRipUtils::_createProofingData(const NString& cmm, const NString& filename,
                                               const NString& outputProfile,
                                               const NString& intent, bool blackPoint,
                                               bool whiteProof, bool blackProof)
{
    const std::pair<const char*, const NString*> texts[] = {
        {"CMM", &cmm}, {"Filename", &filename}, {"OutputProfile", &outputProfile},
        {"intent", &intent},
    };
    Attributes attributes;
    for (const auto& text : texts)
        if (!text.second->Empty())
            attributes.push_back({text.first, text.second->Data(4)});
    // A cleared flag is written as "n" and not left out, and a set one is "y", not the "true" used
    // in ConvertProfile.
    attributes.push_back({"blackPoint", blackPoint ? "y" : "n"});
    attributes.push_back({"whiteProof", whiteProof ? "y" : "n"});
    attributes.push_back({"blackProof", blackProof ? "y" : "n"});
    return attributeElement("ProofingProfile", attributes);
}

// The offsets are the only fractional values and keep six decimals, so 12.5 becomes "12.500000".
// The rest are whole numbers.
NDataContainer* NRipUtils::_createRapportData(int direction, int fractionHigh, int fractionLow,
                                              double offsetX, double offsetY, int repX, int repY,
                                              int width, int height, int sourceWidth,
                                              int sourceHeight)
{
    return attributeElement("Rapport", {
        {"direction", decimal(direction)},     {"fraction_high", decimal(fractionHigh)},
        {"fraction_low", decimal(fractionLow)}, {"offsetX", sixDecimals(offsetX)},
        {"offsetY", sixDecimals(offsetY)},     {"repX", decimal(repX)},
        {"repY", decimal(repY)},               {"width", decimal(width)},
        {"height", decimal(height)},           {"sourceWidth", decimal(sourceWidth)},
        {"sourceHeight", decimal(sourceHeight)},
    });
}

// Lets inks keep their stored positions when none is placed by the engine. An empty array gives an
// empty BandOrder, not null.
NDataContainer* NRipUtils::_createBandOrderData(const NDataContainerArray& inks)
{
    return bandOrder(inks, true);
}

// Takes the inks from the set's "InkSet" key and always uses computed positions for those outside
// the engine. Returns null when the set is null, the key isn't found or it holds no inks, so
// callers must check the result.
NDataContainer* NRipUtils::_createBandOrderData(NDataContainer* inkSet)
{
    NDataContainerArray inks;
    if (!inkSet || !inkSet->GetObjectsForKey("InkSet", inks) || inks.empty())
        return nullptr;
    return bandOrder(inks, false);
}

NDataContainer* NRipUtils::_createColorSamplerData(const NDataContainerArray& inks)
{
    if (inks.empty())
        return nullptr;
    NDataContainerArray items;
    // The background entry comes first with ID 0 and channel -2, which can't clash with an ink
    // because ink channels count from 0. Both of its gradient stops are 255,255,255.
    items.push_back(colorationItem({{"ChannelName", "Fondo"}, {"ChannelNo", "-2"}, {"ID", "0"},
                                    {"Method", "Disable"}, {"Opacity", "255"},
                                    {"Transparency", "255"}, {"Visible", "Y"}},
                                   "255,255,255@0;255,255,255@255"));
    int number = 0;
    std::string longName, rgb, visible;
    for (NDataContainer* ink : inks) {
        // An ink without a name or colour still gets its item, with that text left empty, so later
        // channel numbers don't shift.
        inkAttribute(ink, "LongName", longName);
        inkAttribute(ink, "RGB", rgb);
        inkAttribute(ink, "Visible", visible);
        // IDs run one ahead of channels because the background holds 0: the third ink gets
        // ChannelNo 2 and ID 3. An ink is hidden only by an explicit off word, so a missing
        // "Visible" gives "Y".
        items.push_back(colorationItem({{"ChannelName", longName},
                                        {"ChannelNo", decimal(number)},
                                        {"ID", decimal(number + 1)},
                                        {"Method", "Multiply"}, {"Opacity", "255"},
                                        {"Transparency", "255"},
                                        {"Visible", isOffWord(visible) ? "N" : "Y"}},
                                       rgb));
        ++number;
    }
    std::unique_ptr<NDataContainer> coloration(attributeElement("Coloration", {
        {"BackPredominance", "255"}, {"DarkMode", "0"},       {"DarkPredominance", "255"},
        {"ForePredominance", "255"}, {"Location", "Embeded"}, {"MaxInk", "2295"},
        {"Name", "Colorido"},        {"SimulationType", "Methods"},
        {"SupportDensity", "209"},
    }));
    coloration->InsertObjectsIntoKey("Coloration", items);
    std::unique_ptr<NDataContainer> document(attributeElement("Colorations", {
        {"Name", "Preview"}, {"UseCompositeChannels", "Y"},
    }));
    // Passed by reference, so the unique_ptr still owns the coloration and deletes it on return.
    // Only the outer document is released to the caller.
    document->SetObjectForKey("Colorations.Coloration", *coloration);
    return document.release();
}
