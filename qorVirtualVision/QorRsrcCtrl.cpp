// QorRsrcCtrl.cpp (qorVirtualVision)
// The qor_RsrcCtrl_ readers: the system's own resources of an image turned into native records.

#include "qorVirtualVision.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NString.h"
#include "NVirtualVisionData.h"
#include "UVirtualVisionPanel.h"
#include "VVGuarded.h"
#include "WPSRsrcController.h"
#include "qorColor.h"
#include "qorRapport.h"

#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Numbers of Photoshop image resources, all looked up under the 8BIM type. The display info has
// two, since GetChannelColors turns to the newer one when the older is absent.
const short kChannelNames = 1006;
const short kDisplayInfo = 1007;
const short kDisplayInfoNew = 1077;
const short kThumbnail = 1036;
// Both info tables use this entry: 256 bytes of zero-padded name, then a 32-bit integer at offset
// 256, so 260 bytes in all. The two constants must change together, or the integer would run into
// the next entry.
const unsigned long kEntry = 260;
const unsigned long kEntryName = 256;

using vv::guarded;

WPSRsrcController* controllerOf(void* handle)
{
    return static_cast<WPSRsrcController*>(handle);
}

// The size protocol of the readers.
int deliver(const void* bytes, unsigned long needed, unsigned long* size, void* buffer)
{
    // A null buffer makes the call a size query: it succeeds even when `size` is null too. Callers
    // ask once for the size, allocate, then call again with a buffer.
    if (!buffer) {
        if (size)
            *size = needed;
        return 0;
    }
    // With a buffer, `size` states its capacity. It is not updated, either here or after a copy,
    // so a caller that gets -108 must ask again with a null buffer to learn the size needed.
    if (!size || *size < needed)
        return -108;
    // The source pointer may be null when there is nothing to deliver, as with an empty vector,
    // and memcpy must not be given null even for zero bytes.
    if (needed)
        std::memcpy(buffer, bytes, needed);
    return 0;
}

// Hands a resource out as its raw bytes, with no change of byte order. A missing resource gives -1
// even for a size query, whereas an empty one succeeds with size 0.
int deliverResource(void* handle, long type, short id, unsigned long* size, void* buffer)
{
    unsigned long length = 0;
    void* data = nullptr;
    if (controllerOf(handle)->GetResource(type, id, &length, &data) != 0)
        return -1;
    return deliver(data, length, size, buffer);
}

// Swaps the two bytes of a 16-bit field in place; the caller makes sure that at + 1 is inside the
// vector.
void putBig16(std::vector<unsigned char>& out, size_t at)
{
    std::swap(out[at], out[at + 1]);
}

// A model read from "XVM " 1, else from the "ISPn" panels: the code of the source's reading.
struct LoadedModel
{
    // The model exists from the start, so readers of a LoadedModel need no null check, and an
    // image with neither kind of resource yields an empty 0 x 0 model at 72.0.
    std::unique_ptr<NVirtualVisionData> model{new NVirtualVisionData(0, 0, 72.0)};
    // 2 for a model held as XML, 1 for one built from panel resources, 0 when the image has
    // neither.
    int version = 0;
    // Kept apart from `code` because it concerns only the XML route; the callers that report it
    // turn it into -109.
    bool parseFailed = false;
    int code = 0;
};

// Shared first step of the virtual-vision readers. It parses the image's resources afresh on each
// call and keeps nothing between calls, so a change made to a returned model reaches the image
// only if a caller writes it back, as UpdateVirtualPanelInfo does.
LoadedModel loadModel(WPSRsrcController& resources)
{
    LoadedModel loaded;
    unsigned long size = 0;
    void* data = nullptr;
    // The XML resource wins whenever it is present: if it fails to parse, the function still
    // returns from this branch and does not fall back to the panel resources.
    if (resources.GetResource(WPSRsrcController::kXVM, 1, &size, &data) == 0) {
        loaded.version = 2;
        try {
            std::istringstream text(std::string(static_cast<const char*>(data), size));
            NXML xml;
            if (xml.LoadFromStream(text))
                loaded.model->SetData(xml);
            else
                loaded.parseFailed = true;
        }
        catch (...) {
            // An exception from the parser or from SetData is recorded, not passed on, so callers
            // still receive the model and the version 2 along with the failure.
            loaded.parseFailed = true;
        }
        return loaded;
    }
    const int count = resources.CountResources(WPSRsrcController::kISPn);
    loaded.version = count > 0 ? 1 : 0;
    // Resource ids start at 1, while positions in the model start at 0. An id that cannot be
    // fetched is passed over, so the panels after it move up and their position is no longer id -
    // 1.
    for (int id = 1; id <= count; ++id) {
        if (resources.GetResource(WPSRsrcController::kISPn, short(id), &size, &data) != 0)
            continue;
        NVirtualVisionPanel panel;
        unsigned long used = 0;
        loaded.code = UVirtualVisionPanel::LoadFromStream(static_cast<const char*>(data), size,
                                                          &panel, &used);
        // Only a panel read without error joins the model.
        if (loaded.code == 0)
            loaded.model->PushBack(&panel);
    }
    return loaded;
}

// The longest prefix of UTF-8 text that fits `room` bytes without cutting a character.
std::string cutUTF8(const std::string& text, size_t room)
{
    if (text.size() <= room)
        return text;
    size_t end = room;
    // Tests the first byte that would be dropped: if it is a continuation byte (10xxxxxx), the cut
    // falls inside a character and moves back to that character's lead byte. For the bytes 61 C3
    // A9 and room 2, A9 is a continuation, so end goes to 1, where C3 stops the loop, and only 61
    // is kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Turns a model into XML text. `text` is assigned only on success, so after false it still holds
// what it held before.
bool saveText(NVirtualVisionData& model, std::string& text)
{
    NXML xml = model.Data();
    std::ostringstream out;
    if (!xml.SaveToStream(out, static_cast<unsigned long>(-1)))
        return false;
    text = out.str();
    return true;
}

// Deletes number 1 again and again, which relies on the remaining resources moving down to fill
// the gap. A failed deletion throws, since the count would otherwise stay above 0 and the loop
// would not end; call it inside `guarded`.
void deleteAll(WPSRsrcController& resources, long type)
{
    while (resources.CountResources(type) > 0)
        if (resources.DeleteResource(type, 1) != 0)
            throw -1;
}

} // namespace

extern "C" {

// Creates the handle that the other functions take as `controller`. Exceptions must not cross the
// C interface, so a failed construction is reported as null; the caller owns the handle and gives
// it back to qor_RsrcCtrl_Dispose.
void* qor_RsrcCtrl_Init(VipsImage* image)
{
    try {
        return new WPSRsrcController(image);
    }
    catch (...) {
        return nullptr;
    }
}

int qor_RsrcCtrl_Dispose(void* controller)
{
    // Deleting null does nothing, so a handle from a failed Init may be passed here as well.
    delete controllerOf(controller);
    return 0;
}

// Delivers the rapport in the newer record form whichever form the image holds. A newer record
// that is missing or too short leads to the older one, which is converted; -1 means that neither
// was usable.
int qor_RsrcCtrl_GetVRapResource(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        qorTypes::TVRapportInfo record;
        unsigned long length = 0;
        void* data = nullptr;
        if (resources.GetResource(WPSRsrcController::kVRap, 1, &length, &data) == 0
            && length >= sizeof(record)) {
            // The bytes are copied into a local record first, so the change of byte order does not
            // touch the controller's data. Bytes beyond the record's size are ignored.
            std::memcpy(&record, data, sizeof(record));
            qorRapp_EndianVRapport(&record);
        }
        else if (resources.GetResource(WPSRsrcController::kRapp, 1, &length, &data) == 0
                 && length >= sizeof(qorTypes::TRapportInfo)) {
            qorTypes::TRapportInfo old;
            std::memcpy(&old, data, sizeof(old));
            // The byte order has to be put right before the conversion, which works on the values
            // of the fields. The new record is zeroed beforehand so that a field the conversion
            // leaves alone is not delivered uninitialised.
            qorRapp_EndianRapport(&old);
            std::memset(&record, 0, sizeof(record));
            qorRapp_Rapport2VRapport(&record, &old);
        }
        else {
            return -1;
        }
        return deliver(&record, sizeof(record), size, buffer);
    });
}

// Replaces the stored rapport; the size must match exactly, unlike in the getter, which accepts
// longer resources. An older-form record is left in place, but the getter tries the newer form
// first and so no longer reaches it.
int qor_RsrcCtrl_SetVRapResource(void* controller, unsigned long size, const void* record)
{
    if (!controller || !record || size != sizeof(qorTypes::TVRapportInfo))
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        qorTypes::TVRapportInfo stored;
        std::memcpy(&stored, record, sizeof(stored));
        // Works on a copy, so the caller's const record keeps its byte order.
        qorRapp_EndianVRapport(&stored);
        deleteAll(resources, WPSRsrcController::kVRap);
        return resources.AddResource(WPSRsrcController::kVRap, 1, sizeof(stored), &stored);
    });
}

int qor_RsrcCtrl_GetChannelNames(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        return deliverResource(controller, WPSRsrcController::k8BIM, kChannelNames, size,
                               buffer);
    });
}

int qor_RsrcCtrl_GetThumbnail(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        return deliverResource(controller, WPSRsrcController::k8BIM, kThumbnail, size, buffer);
    });
}

// Whole 14-byte records from 1007, else 13-byte records after the 4-byte version of 1077.
int qor_RsrcCtrl_GetChannelColors(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        unsigned long length = 0;
        void* data = nullptr;
        std::vector<unsigned char> records;
        const unsigned char* bytes = nullptr;
        if (resources.GetResource(WPSRsrcController::k8BIM, kDisplayInfo, &length, &data) == 0) {
            bytes = static_cast<const unsigned char*>(data);
            // The division drops an incomplete record at the end: a length of 30 gives 30 / 14 *
            // 14 = 28 bytes, two records.
            records.assign(bytes, bytes + length / 14 * 14);
        }
        else if (resources.GetResource(WPSRsrcController::k8BIM, kDisplayInfoNew, &length,
                                       &data) == 0
                 && length >= 4) {
            bytes = static_cast<const unsigned char*>(data) + 4;
            // Counts whole records after the 4-byte version: a length of 56 gives (56 - 4) / 13 =
            // 4. Without the test for at least 4 bytes, the unsigned subtraction would wrap to a
            // huge count.
            const unsigned long count = (length - 4) / 13;
            for (unsigned long i = 0; i < count; ++i) {
                records.insert(records.end(), bytes + i * 13, bytes + i * 13 + 13);
                // A zero byte pads each 13-byte record to 14, so callers see one record size for
                // both sources.
                records.push_back(0);
            }
        }
        else {
            return -1;
        }
        // The first six 16-bit fields, bytes 0 to 11 of each record, are swapped; bytes 12 and 13
        // stay as they are.
        for (size_t at = 0; at + 14 <= records.size(); at += 14)
            for (size_t field = 0; field < 6; ++field)
                putBig16(records, at + field * 2);
        return deliver(records.data(), static_cast<unsigned long>(records.size()), size, buffer);
    });
}

int qor_RsrcCtrl_GetVirtualPanelInfo(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        LoadedModel loaded = loadModel(*controllerOf(controller));
        NVirtualVisionData& model = *loaded.model;
        if (model.Size() == 0)
            return -1;
        // A 32-bit version comes first, then one entry for each panel. Two panels take 4 + 2 * 260
        // = 524 bytes: the second entry starts at 264 and its group number at 520.
        std::vector<unsigned char> info(4 + kEntry * model.Size(), 0);
        const int32_t version = loaded.version;
        std::memcpy(info.data(), &version, 4);
        for (size_t i = 0; i < model.Size(); ++i) {
            const NVirtualVisionPanel* panel = model.PanelAddr(unsigned(i));
            unsigned char* entry = info.data() + 4 + i * kEntry;
            const std::string text = panel->Name().Data(4);
            const std::string bom = NString(std::string(), 4).DataBOM();
            // One byte is held back so that the name always ends in a zero, and the byte order
            // mark counts against the room too: a mark of 3 bytes leaves 256 - 1 - 3 = 252 for the
            // text.
            const std::string name = bom + cutUTF8(text, kEntryName - 1 - bom.size());
            std::memcpy(entry, name.data(), name.size());
            const int32_t group = panel->GroupID();
            std::memcpy(entry + kEntryName, &group, 4);
        }
        const int result = deliver(info.data(), static_cast<unsigned long>(info.size()), size,
                                   buffer);
        // The delivery's own error comes first. Otherwise the code of the panel reading is
        // returned, so a nonzero result can come with a filled buffer.
        return result != 0 ? result : loaded.code;
    });
}

// Converts panel resources to the XML form once. An image that already has the XML resource
// returns 0 with *updated false; *updated becomes true only after the new resource has been added.
int qor_RsrcCtrl_UpdateVirtualPanelInfo(void* controller, int width, int height,
                                        double resolution, bool* updated)
{
    if (updated)
        *updated = false;
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        // Null outputs make this a mere test for presence. It also means that loadModel below
        // takes the panel route, so there is no parse failure to check.
        if (resources.GetResource(WPSRsrcController::kXVM, 1, nullptr, nullptr) == 0)
            return 0;
        LoadedModel loaded = loadModel(resources);
        if (loaded.code != 0)
            return loaded.code;
        NVirtualVisionData& model = *loaded.model;
        model.SetResolution(resolution, false);
        model.SetOriginalSize(width, height, false);
        std::string text;
        // The text is built before anything is deleted, so a model that cannot be saved leaves the
        // image's resources as they were.
        if (!saveText(model, text))
            return -1;
        deleteAll(resources, WPSRsrcController::kXVM);
        deleteAll(resources, WPSRsrcController::kISPn);
        const int result = resources.AddResource(WPSRsrcController::kXVM, 1,
                                                 static_cast<unsigned long>(text.size()),
                                                 text.data());
        if (result == 0 && updated)
            *updated = true;
        return result;
    });
}

int qor_RsrcCtrl_GetColorationsInfo(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        const int count = resources.CountResources(WPSRsrcController::kColo);
        const unsigned long needed = kEntry * static_cast<unsigned long>(count);
        // The size follows from the count alone, so a query answers without loading a single
        // coloration.
        if (!buffer)
            return deliver(nullptr, needed, size, nullptr);
        if (!size || *size < needed)
            return -108;
        std::vector<unsigned char> info(needed, 0);
        for (int i = 1; i <= count; ++i) {
            unsigned long length = 0;
            void* data = nullptr;
            const int fetched = resources.GetResource(WPSRsrcController::kColo, short(i),
                                                      &length, &data);
            if (fetched != 0)
                return -1;
            void* coloration = qorColor_LoadColorationFromRsrc(static_cast<const char*>(data),
                                                               length, nullptr, 0, nullptr,
                                                               nullptr, 0);
            if (!coloration)
                return -1;
            unsigned char* entry = info.data() + (i - 1) * kEntry;
            // Room for the name field alone, so that the integer behind it is not part of what the
            // attribute call may fill.
            unsigned long room = kEntryName;
            const int named = qorColor_GetAttribute(coloration, "Name",
                                                    reinterpret_cast<char*>(entry), &room);
            // Freed before the result is tested, so the early return does not leak the coloration.
            qorColor_DeleteColoration(&coloration);
            if (named != 0)
                return named;
            const int32_t position = i - 1;
            std::memcpy(entry + kEntryName, &position, 4);
        }
        if (needed)
            std::memcpy(buffer, info.data(), needed);
        return 0;
    });
}

// Builds a set from the image's colorations. Position -1 takes all of them; another position is
// 0-based, so 2 loads resource 3. *set may be filled even when the result is not 0, and the caller
// then still has to delete it, as GetColorations does.
int qor_RsrcCtrl_GetColorationsHndl(void* controller, short position, void** set,
                                    const char* name, int flags)
{
    if (!controller || !set)
        return -1;
    return guarded(-1, [&] {
        WPSRsrcController& resources = *controllerOf(controller);
        unsigned long length = 0;
        void* data = nullptr;
        const int fetched = resources.GetResource(WPSRsrcController::kCols, 1, &length, &data);
        if (fetched == 0) {
            unsigned long extensionLength = 0;
            void* extension = nullptr;
            if (resources.GetResource(WPSRsrcController::kClxs, 1, &extensionLength, &extension)
                != 0) {
                // The extension is optional: when it is missing, the loader gets null and length
                // 0, not whatever the failed call left behind.
                extension = nullptr;
                extensionLength = 0;
            }
            *set = qorColor_LoadColorationsFromRsrc(static_cast<const char*>(data), length,
                                                    static_cast<const char*>(extension),
                                                    extensionLength, flags);
        }
        else {
            *set = qorColor_CreateColorations(name, flags);
        }
        if (!*set)
            return -1;
        const int count = resources.CountResources(WPSRsrcController::kColo);
        // With no coloration to add, the call succeeds only if the image had a set of its own; a
        // set freshly created from `name` counts as nothing found.
        if (position == -1 && count == 0)
            return fetched == 0 ? 0 : -1;
        const int first = position == -1 ? 1 : position + 1;
        const int last = position == -1 ? count : position + 1;
        for (int i = first; i <= last; ++i) {
            // A coloration that cannot be fetched is passed over without an error, so a position
            // beyond the last one returns 0 with nothing appended.
            if (resources.GetResource(WPSRsrcController::kColo, short(i), &length, &data) != 0)
                continue;
            unsigned long extensionLength = 0;
            void* extension = nullptr;
            if (resources.GetResource(WPSRsrcController::kClxo, short(i), &extensionLength,
                                      &extension) != 0) {
                extension = nullptr;
                extensionLength = 0;
            }
            void* coloration = qorColor_LoadColorationFromRsrc(
                static_cast<const char*>(data), length, static_cast<const char*>(extension),
                extensionLength, nullptr, nullptr, flags);
            if (!coloration)
                return -2;
            const int appended = qorColor_AppendColoration(*set, &coloration);
            qorColor_DeleteColoration(&coloration);
            if (appended != 0)
                return appended;
        }
        return 0;
    });
}

int qor_RsrcCtrl_GetColorations(void* controller, short position, unsigned long* size,
                                void* buffer, const void* channelMap,
                                unsigned long channelMapSize, const void* channelNames,
                                unsigned long channelNamesSize, const char* name)
{
    if (!controller)
        return -1;
    // Declared outside the lambda so that the set is deleted on every way out, including an error
    // code or an exception after it was created.
    void* set = nullptr;
    const int result = guarded(-1, [&] {
        int code = qor_RsrcCtrl_GetColorationsHndl(controller, position, &set, name, 0);
        if (code != 0)
            return code;
        // A map smaller than the structure is treated as no map at all, which keeps the update
        // from reading beyond the caller's buffer.
        const void* map = channelMapSize >= sizeof(qorTypes::TChannelMap) ? channelMap : nullptr;
        code = qorColor_UpdateColorations(set, map, map,
                                          static_cast<const char*>(channelNames),
                                          channelNamesSize);
        if (code != 0)
            return code;
        return qorColor_SaveColorationsToStream(set, static_cast<char*>(buffer), size,
                                                static_cast<unsigned long>(-1));
    });
    if (set)
        qorColor_DeleteColorations(&set);
    return result;
}

// Hands the model over to the caller, who deletes it with qor_RsrcCtrl_DeleteVirtualVision. It is
// handed over along with -109 or a panel error too, so a caller must test the pointer and not just
// the result.
int qor_RsrcCtrl_GetVirtualVisionHndl(void* controller, void** model, int* version)
{
    if (!controller || !model)
        return -1;
    *model = nullptr;
    if (version)
        *version = 0;
    return guarded(-999, [&] {
        LoadedModel loaded = loadModel(*controllerOf(controller));
        if (version)
            *version = loaded.version;
        const int code = loaded.parseFailed ? -109 : loaded.code;
        *model = loaded.model.release();
        return code;
    });
}

void qor_RsrcCtrl_DeleteVirtualVision(void* model)
{
    delete static_cast<NVirtualVisionData*>(model);
}

// Delivers the model as XML text with a byte order mark, whichever resource it came from. An image
// with neither resource gives the XML of an empty model, not an error.
int qor_RsrcCtrl_GetVirtualVision(void* controller, unsigned long* size, void* buffer)
{
    if (!controller)
        return -1;
    return guarded(-999, [&] {
        LoadedModel loaded = loadModel(*controllerOf(controller));
        if (loaded.parseFailed)
            return -109;
        if (loaded.code != 0)
            return loaded.code;
        std::string text;
        if (!saveText(*loaded.model, text))
            return -1;
        const std::string bytes = NString(text, 4).DataBOM();
        return deliver(bytes.data(), static_cast<unsigned long>(bytes.size()), size, buffer);
    });
}

int qor_RsrcCtrl_CalculateVirtualTexturePt(void* controller, int panel, long x, long y,
                                           long* outX, long* outY, double angle)
{
    if (!controller)
        return -1;
    return guarded(-999, [&] {
        LoadedModel loaded = loadModel(*controllerOf(controller));
        if (loaded.parseFailed)
            return -109;
        if (loaded.code != 0)
            return loaded.code;
        // A point the 32-bit grid coordinates cannot hold lies outside every panel.
        const auto fits = [](long v) {
            // Where long has 64 bits, a plain cast would wrap: 4294967297 would become 1 and could
            // land inside a panel.
            return v >= std::numeric_limits<int32_t>::min()
                   && v <= std::numeric_limits<int32_t>::max();
        };
        if (!fits(x) || !fits(y))
            return -1;
        const NVirtualVisionPanel chosen = (*loaded.model)[unsigned(panel)];
        // VPoint takes the vertical coordinate first, hence y before x; the outputs below are
        // taken apart by field name.
        qorTypes::VPoint point{int32_t(y), int32_t(x)};
        qorTypes::VPoint texture{0, 0};
        const int result = chosen.CalculateTexturePt(point, &texture, angle);
        // Both outputs are written whatever the result is, so a caller must look at the result
        // before using them.
        if (outX)
            *outX = texture.h;
        if (outY)
            *outY = texture.v;
        return result;
    });
}

} // extern "C"
