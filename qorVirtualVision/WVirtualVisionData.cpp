// WVirtualVisionData.cpp (qorVirtualVision)

#include "WVirtualVisionData.h"

#include "NPath.h"
#include "NString.h"
#include "NVirtualVisionData.h"
#include "UVirtualVisionPanel.h"
#include "WPSRsrcController.h"

#include <vips/vips.h>

#include <sstream>

// Written without a dot, because LoadFile compares it with what GetExtension returns.
const char* const WVirtualVisionData::kVVFileExtension = "xvm";

namespace
{

// This is 25.4 in single precision, widened to double. libvips keeps resolution in pixels per
// millimetre, so Xres times this gives pixels per inch.
const double kMillimetresPerInch = 25.399999618530273;
const short kChannelNames = 1006;

// Colour channels of an image by its interpretation; extra channels follow them.
int colourChannels(VipsImage* image)
{
    // The result doubles as the index of the first extra band: an sRGB image with 5 bands has
    // extras at 3 and 4. An interpretation not listed gives 0, so naming then starts at band 0.
    switch (vips_image_get_interpretation(image)) {
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
        return 3;
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        return 1;
    case VIPS_INTERPRETATION_CMYK:
        return 4;
    default:
        return 0;
    }
}

std::string utf8(const NString& text)
{
    return text.Data(4);
}

} // namespace

void WVirtualVisionData::InitModel()
{
    // Forgetting the path makes the next LoadFile read its file even if it is the one loaded last.
    // Pointers obtained from GetModel are invalid after this call.
    path.clear();
    loaded = false;
    delete model;
    model = new NVirtualVisionData(0, 0, 72.0);
}

void WVirtualVisionData::DisposeModel()
{
    delete model;
    // The null makes a second call harmless; until InitModel runs again, LoadFile gives -43,
    // LoadRsrc -1 and CountPanels 0.
    model = nullptr;
}

int WVirtualVisionData::CountPanels() const
{
    return model ? int(model->Size()) : 0;
}

int WVirtualVisionData::LoadFile(const char* file)
{
    if (!file || !model)
        return -43;
    if (path == file)
        return 0;
    model->Clear();
    loaded = false;
    NString extension = NPath(std::string(file)).GetExtension();
    if (extension.CompareNoCase(kVVFileExtension) != 0)
        return -43;
    NXML xml;
    if (!xml.LoadFromFile(file, true))
        return -36;
    model->SetData(xml);
    path = file;
    loaded = true;
    return 0;
}

int WVirtualVisionData::LoadRsrc(VipsImage* image, double resolution, int width, int height)
{
    if (!image || !model)
        return -1;
    WPSRsrcController resources(image);
    int result = 0;
    unsigned long size = 0;
    void* data = nullptr;
    // A "XVM " resource takes precedence, and the legacy panels are then not looked at. With
    // neither kind present, the model and the loaded flag stay as they were.
    if (resources.GetResource(WPSRsrcController::kXVM, 1, &size, &data) == 0) {
        model->Clear();
        loaded = false;
        try {
            // The payload has no guaranteed terminator, so the string is built from its explicit
            // size.
            std::istringstream text(std::string(static_cast<const char*>(data), size));
            NXML xml;
            if (!xml.LoadFromStream(text))
                return -1;
            model->SetData(xml);
            loaded = true;
        }
        catch (...) {
            return -1;
        }
    }
    else {
        const int count = resources.CountResources(WPSRsrcController::kISPn);
        if (count > 0) {
            model->Clear();
            loaded = true;
            for (int id = 1; id <= count; ++id) {
                // A panel that is missing or unreadable is left out, and those after it move down:
                // if the second of three fails, the third gets model index 1.
                if (resources.GetResource(WPSRsrcController::kISPn, short(id), &size, &data) != 0)
                    continue;
                NVirtualVisionPanel panel;
                unsigned long used = 0;
                result = UVirtualVisionPanel::LoadFromStream(static_cast<const char*>(data), size,
                                                             &panel, &used);
                if (result == 0)
                    model->PushBack(&panel);
            }
            // A resolution of 0 means the image's own: an Xres of 11.811 gives about 300 per inch.
            model->SetResolution(resolution != 0.0 ? resolution
                                                   : image->Xres * kMillimetresPerInch,
                                 false);
            // If either dimension is 0, both come from the image, so the two are not mixed.
            if (width != 0 && height != 0)
                model->SetOriginalSize(width, height, false);
            else
                model->SetOriginalSize(image->Xsize, image->Ysize, false);
        }
    }
    // Names are matched after the panels are in place, for both kinds of model, because the
    // matching writes into those panels.
    if (resources.GetResource(WPSRsrcController::k8BIM, kChannelNames, &size, &data) == 0)
        _applyChannelNames(image, data, size);
    return result;
}

// Consecutive Pascal names of the extra channels; reading stops at the end of the block.
void WVirtualVisionData::_applyChannelNames(VipsImage* image, const void* names,
                                            unsigned long size)
{
    const unsigned char* at = static_cast<const unsigned char*>(names);
    const unsigned char* end = at + size;
    for (int channel = colourChannels(image); channel < image->Bands && at < end; ++channel) {
        const unsigned length = at[0];
        // The length byte and its text must both fit: with 4 bytes left, a length of 3 is read and
        // a length of 4 ends the loop.
        if (size_t(end - at) < size_t(length) + 1)
            break;
        const std::string name = utf8(NString(std::string(reinterpret_cast<const char*>(at + 1),
                                                          length), 0));
        at += 1 + length;
        for (auto it = model->Begin(); it != model->End(); ++it) {
            NVirtualVisionPanel& panel = **it;
            NString text;
            // One channel can serve several panels, and can be both mask and shadows of the same
            // panel. If two channels share a name, the later one is set last.
            if (panel.AttributeForKey("MaskName", text) && utf8(text) == name)
                panel.SetAttributeForKey("MaskIndex", channel);
            if (panel.AttributeForKey("ShadowsName", text) && utf8(text) == name)
                panel.SetAttributeForKey("ShadowsIndex", channel);
        }
    }
}
