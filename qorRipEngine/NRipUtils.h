// NRipUtils.h (qorRipUtils)
// The engine's static toolbox: image resources and metadata, repeat records, generic profiles,
// settings documents for automatic transforms, variable replacement, the default font, the
// channel map, image information documents, resource access by file, conversion and the
// colour-space tables.

#pragma once

#include "NPath.h"
#include "NString.h"
#include "qorTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class NDataContainer;
class NDataContainerArray;
class NRipObject;
class QorVImage;
struct _DisplayInfo;        // DataObjets/NRipBaseObject.h
typedef struct _VipsObject VipsObject;
typedef struct _VipsImage VipsImage;

// Ownership and results:
// - Getters with (unsigned long* size, void** data) hand out a block allocated with malloc and
//   its byte count; the caller frees it with free, also when the result is a failure.
// - The dispatchers (_getRsrcResourceData, getImageResource) fill the caller's buffer instead:
//   *data (or *buffer) is the buffer or null, *size its capacity on entry and the payload size
//   on return; the payload is copied only when it fits.
// - Image forms read the image's pixel object; without one they fail (-1). File forms open the
//   file as a transient image and call the image form.
// - Image forms that change metadata (repeat record, virtual-vision model, channel map) put a
//   copy of the image, carrying the change, into the handle they are given; other handles on the
//   original image see no change.
// - Resource blocks are read through the image-resource reader of the layer services; without
//   one the image-form getters fail (-1).
class NRipUtils
{
public:
    NRipUtils() = default;
    ~NRipUtils() = default;

    // ---- Image resources: image form and file form ------------------------------------------

    // which 0: all colorations, 1: the one of index; payload: coloration XML text.
    static long _getRsrcColorations(const QorVImage& image, int which, short index,
        unsigned long* size, void** data);
    static long _getColorations(const NPath& file, int which, short index, unsigned long* size,
        void** data);
    // A new coloration-set handle with all colorations; flag goes to the colour library.
    static long _getRsrcColorationsHndl(const QorVImage& image, void** handle, int flag);
    static long _getColorationsHndl(const NPath& file, void** handle, int flag);
    static long _getRsrcColorationsInfo(const QorVImage& image, unsigned long* size,
        void** data);
    static long _getColorationsInfo(const NPath& file, unsigned long* size, void** data);
    // A copy of the "photoshop-channel-map" metadata.
    static long _getRsrcChannelMap(const QorVImage& image, unsigned long* size, void** data);
    static long _getChannelMap(const NPath& file, unsigned long* size, void** data);
    static long _getRsrcChannelNames(const QorVImage& image, unsigned long* size, void** data);
    static long _getChannelNames(const NPath& file, unsigned long* size, void** data);
    static long _getRsrcChannelColors(const QorVImage& image, unsigned long* size, void** data);
    static long _getChannelColors(const NPath& file, unsigned long* size, void** data);
    // A copy of the "photoshop-vantel-position" metadata.
    static long _getRsrcChannelVantelPos(const QorVImage& image, unsigned long* size,
        void** data);
    static long _getChannelVantelPos(const NPath& file, unsigned long* size, void** data);
    static long _getRsrcVirtualVision(const QorVImage& image, unsigned long* size, void** data);
    static long _getVirtualVision(const NPath& file, unsigned long* size, void** data);
    static long _getRsrcVirtualVisionHndl(const QorVImage& image, void** handle);
    static long _getVirtualVisionHndl(const NPath& file, void** handle);
    static long _getRsrcVirtualVisionInfo(const QorVImage& image, unsigned long* size,
        void** data);
    static long _getVirtualVisionInfo(const NPath& file, unsigned long* size, void** data);
    static long _getRsrcCalculateVirtualTexturePt(const QorVImage& image, int panel, long x,
        long y, long* tx, long* ty);
    static long _getCalculateVirtualTexturePt(const NPath& file, int panel, long x, long y,
        long* tx, long* ty);
    static long _getRsrcThumbnail(const QorVImage& image, unsigned long* size, void** data);
    static long _getThumbnail(const NPath& file, unsigned long* size, void** data);

    // Kinds: 0 all colorations, 1 the coloration of index, 2 embedded profile, 3 thumbnail
    // record (40 bytes), 4 channel names, 5 channel colours, 6 repeat record (520 bytes),
    // 7 virtual-vision model. Any other kind: -1 with *size untouched.
    static long _getRsrcResourceData(const QorVImage& image, int kind, short index,
        unsigned long* size, void** data);
    static long _getResourceData(const NPath& file, int kind, short index, unsigned long* size,
        void** data);
    // Only kind 7 can be updated; index is not used.
    static long _updateRsrcResourceData(const QorVImage& image, int kind, short index,
        bool* changed);
    static long _updateResourceData(const NPath& file, int kind, short index, bool* changed);
    static long _updateRsrcVirtualVisionInfo(const QorVImage& image, bool* changed);
    static long _updateVirtualVisionInfo(const NPath& file, bool* changed);

    // Band index of the transparency channel, or -1.
    static int _getTransparencyIndex(const QorVImage& image);
    static int _getTransparencyIndex(const NPath& file);
    // Number of colour bands the interpretation implies; 0 when unknown.
    static int _getBandsBySpace(const QorVImage& image);

    // ---- Repeat records ------------------------------------------------------------------------

    // The stored repeat scaled to the image. Without a record: -1 with direction 1, fractions 1
    // and 1, offsets 0, width and height unchanged.
    static long _getRsrcRapportInfo(const QorVImage& image, long& direction, long& fractionHigh,
        long& fractionLow, long& offsetX, long& offsetY, long& width, long& height);
    static long _getRapportInfo(const NPath& file, long& direction, long& fractionHigh,
        long& fractionLow, long& offsetX, long& offsetY, long& width, long& height);
    static long _getRsrcRapportInfo(const QorVImage& image, qorTypes::TVRapportInfo& record);
    // Stores a new repeat record; 0 also when storing failed, -1 without pixel object.
    static long _setRsrcRapportInfo(const QorVImage& image, long direction, long fractionHigh,
        long fractionLow, long offsetX, long offsetY, long width, long height);
    // One scaled value each; defaults 1, 1, 1, 0, 0 without a record.
    static long _getRsrcRapportDirection(const QorVImage& image);
    static long _getRsrcRapportFractionHigh(const QorVImage& image);
    static long _getRsrcRapportFractionLow(const QorVImage& image);
    static long _getRsrcRapportOffsetX(const QorVImage& image);
    static long _getRsrcRapportOffsetY(const QorVImage& image);

    // ---- Generic profiles ----------------------------------------------------------------------

    // The profile file in the private folder, written when missing; empty on failure.
    static NPath _createGenericRGBProfile();
    static NPath _createGenericLabProfile();
    static NPath _createGenericBWProfile();
    // Writes text as the profile's description ("en", "US"); true when written.
    static bool _cmmSetDescriptionTag(void* profile, const char* text);

    // ---- Transform settings builders (each result is the caller's) ---------------------------

    static NDataContainer* _createBandAdditionData(int channels);
    static NDataContainer* _createBandCountData(int channels);
    static NDataContainer* _createBitsPerComponentData(int bits);
    static NDataContainer* _createRotationData(int degrees);
    static NDataContainer* _createColorSpecial(int index, int originalID, int coloID);
    static NDataContainer* _createVantelData(const NString& baseConfig,
        const NString& extraParams);
    static NDataContainer* _createVantelCMMData(const NString& settings,
        const NString& variables);
    static NDataContainer* _createLutData(const NPath& file);
    static NDataContainer* _createInkLimitData(int totalLimit, int lockedChannelIndex);
    static NDataContainer* _createSpaceConversionData(const NString& space);
    static NDataContainer* _createProfileData(const NString& cmm, const NString& filename,
        const NString& space, const NString& intent, bool blackPoint, bool whiteProof,
        bool blackProof, bool hiResPreCalc, bool loResPreCalc, const NString& quality,
        bool gamutCheck);
    static NDataContainer* _createProofingData(const NString& cmm, const NString& filename,
        const NString& outputProfile, const NString& intent, bool blackPoint, bool whiteProof,
        bool blackProof);
    static NDataContainer* _createRapportData(int direction, int fractionHigh, int fractionLow,
        double offsetX, double offsetY, int repX, int repY, int width, int height,
        int sourceWidth, int sourceHeight);
    static NDataContainer* _createBandOrderData(const NDataContainerArray& inks);
    // Null when the document has no "InkSet" root with children.
    static NDataContainer* _createBandOrderData(NDataContainer* inkSet);
    // Null for an empty list.
    static NDataContainer* _createColorSamplerData(const NDataContainerArray& inks);

    // ---- Variables -----------------------------------------------------------------------------

    // A replacement whose values keep bringing references back stops with
    // QorCircularReferenceException and leaves the text as it was.
    static void _replaceVariables(NDataContainer* doc, NDataContainerArray* vars);
    static void _replaceVariablesEmptyNotFound(NDataContainer* doc, NDataContainerArray* vars);
    static void _replaceVariables(std::string* text, NDataContainerArray* vars);
    static void _replaceObjectNames(std::string* text, std::string name, std::string value);
    static void _replaceObjectVars(std::string* text, NRipObject* object);
    static std::string _getVariableName(NDataContainer* doc);
    static std::string _getVariableID(NDataContainer* doc);

    // ---- Default font and channel map ----------------------------------------------------------

    // "qreFont.ttf" in the private folder, copied there from the installed font when missing;
    // empty when no font could be provided.
    static NPath _getDefaultFontPath();
    // The font file to copy in preference to the installed one; empty restores the default.
    static void _setDefaultFontSource(const NPath& file);
    // Finds the installed font: beside the library holding this code, else the file that
    // QOR_RIPENGINE_FONT names. Tests replace it.
    static NPath (*sInstalledFontFinder)();
    // Rewrites "photoshop-channel-map" for the image's interpretation and bands.
    static long _updateChannelMap(const QorVImage& image);

    // ---- Resource access by file, conversion ---------------------------------------------------

    // 0 when read (the toolbox's result), -1 on a reported failure.
    static int getImageResource(NPath file, int kind, short index, void** buffer,
        unsigned long* size);
    // 0 when unchanged or rewritten; the toolbox's or the saver's failure; -1 when reported.
    static int updateImageResource(NPath file, int kind, short index);
    // The new file in the temporary folder, or an empty path when the format is not writable.
    static NPath _convertTo(const NPath& source, const NString& format,
        const NString& loadOptions, const NString& saveOptions);

    // ---- Image information document ------------------------------------------------------------

    // The "ImageInfo" document of an image file, or of an opened image (the caller's handle is
    // not changed): 0 with the UTF-8 text in info, or -1 after a report to the error handler,
    // info unchanged. flags bit 0 adds "Coverages" and "Histograms", bit 1 a "Quantizer"
    // palette of at most colors entries found with a tree of the given depth. Only the file
    // form adds "Format".
    static int getImageInfo(NPath file, unsigned long flags, NString& info, int colors,
        int depth);
    static int getImageInfo(QorVImage image, unsigned long flags, NString& info, int colors,
        int depth);
    // Coverage and histogram of every band as a document with the root "ImageInfo": 0 with a
    // malloc'd NUL-terminated text and its length plus one; -1, outputs untouched and nothing
    // reported, for an empty handle, a LAB or LABQ image, LabQ coding or any failure.
    static long _getImageCoverage(const QorVImage& image, unsigned long* size, void** text);

    // The resource blocks the document reads, parsed from bytes in native order. Every read is
    // bounded by the block: a name or record that runs past its end ends the list. Texts come
    // back as UTF-8 (Mac OS Roman unless a byte-order mark says otherwise) holding only
    // characters an XML document may hold.
    struct PanelInfo
    {
        std::string name;
        int32_t groupId;
    };
    struct ColorationInfo
    {
        std::string name;
        int32_t id;
    };
    // Length-prefixed names up to a zero length byte.
    static std::vector<std::string> _parseChannelNames(const void* block, unsigned long size);
    // 14-byte display records.
    static std::vector<_DisplayInfo> _parseChannelColors(const void* block,
        unsigned long size);
    // A 32-bit version, then 260-byte panel records (256-byte name, 32-bit group id); false,
    // with nothing set, when the block cannot hold the version.
    static bool _parsePanelsInfo(const void* block, unsigned long size, int32_t& version,
        std::vector<PanelInfo>& panels);
    // 260-byte records: 256-byte name, 32-bit id.
    static std::vector<ColorationInfo> _parseColorationsInfo(const void* block,
        unsigned long size);

    // ---- Colour-space tables -------------------------------------------------------------------

    static int _translateFromSpaceStr(const NString& name);
    static NString _translateFromSpaceInt(int space);
    static int _vipsSpaceFromSpaceInt(int space);
    static int _cmmSpaceFromVipsSpaceInt(int interpretation);
    static int _bandsBySpaceInt(int space);

    // ---- Private folder ------------------------------------------------------------------------

    // <Temp>/qorRipEngine-<uid>/, made 0700 when missing and checked on every call: a link, a
    // non-folder or a folder of another user gives an empty path. Fixed-name files live here.
    static NPath _privateFolder();

    // ---- Loaders by operation ------------------------------------------------------------------

    // A new operation of the loader that recognises the file, with the path as its "filename"
    // (never split into a name and options); null, with libvips' error cleared, when none does.
    static VipsObject* _loaderFor(const std::string& path);
    // The first suffix of the image format that recognises the regular file at `path` (its
    // content, not its name), empty for a format without suffixes; none when the path is no
    // regular file or no format knows it, with libvips' error cleared.
    static std::optional<std::string> _formatSuffix(const std::string& path);
    // Builds a loader whose arguments are set, consumes it, and copies its output into
    // `opened`; false, with libvips' error cleared, when any step fails. The loader's own
    // reason for a failure, one line, goes into `reason` when given.
    static bool _runLoader(VipsObject* loader, QorVImage& opened, std::string* reason = nullptr);
    // libvips' error text from byte `from` on, as one line (its lines joined by "; "); empty
    // when there is none.
    static std::string _vipsReason(size_t from = 0);

private:
    // Puts a copy of the image into the handle and returns the copy, whose metadata can change;
    // null when there is no pixel object or the copy fails.
    static VipsImage* _detach(const QorVImage& image);
    // The image's "photoshop-channel-map" (at most 128 bytes over zeros); false when absent.
    static bool _readChannelMap(VipsImage* image, qorTypes::TChannelMap& map);
};

// The toolbox's scaling of a stored repeat record to an image of the given size: offsets (and an
// absolute drop) by the image-to-tile ratio, half away from zero, clamped to 32 bits; the tile
// becomes the image. A tile without width or height leaves the record as stored.
void updateRapport(qorTypes::TVRapportInfo* record, unsigned long width, unsigned long height);
