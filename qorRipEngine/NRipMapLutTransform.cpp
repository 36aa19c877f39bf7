// NRipMapLutTransform.cpp (qorRipEngine)

#include "NRipMapLutTransform.h"

#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipJob.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NStringTokenizer.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "qorGE.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// Bends each band of an image through a curve from a curve file. Refactor runs first and once: it
// makes copy 1 of the attributes and settles "Filename" there. Link then calls _link, where
// _params reads copy 1 and the curve file into a band-to-curve map, and bandTable turns each entry
// into a 16-bit table. The joined tables are applied to 16-bit samples, or for a plain 8-bit image
// are first folded into one 8-bit table. Errors thrown by fail in _refactor and _params are
// reported there and come back as -1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipMapLutTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipMapLutTransformException, "Maplut transformation error")

namespace
{

const std::pair<int, int> kIndex(0, INT_MAX);
// One entry for each 16-bit value. The tables and the buffer given to qorGE_ReadCurve both have
// this length, so they must change together.
const int kLevels = 65536;

// Throws and so does not return: callers use the checked value on their next line without an else.
void fail(const std::string& text)
{
    throw NRipMapLutTransformException(text, NRipMapLutTransformException::eCode);
}

// A curve set that is deleted when this goes.
class CurveSet
{
public:
    // A failed load is not reported here; _params tests the handle for null before it uses the
    // set.
    explicit CurveSet(const std::string& path) : handle(qorGE_LoadCurveMapFromFile(path.c_str()))
    {
    }
    // Two copies would hold one handle and delete it twice.
    CurveSet(const CurveSet&) = delete;
    CurveSet& operator=(const CurveSet&) = delete;
    ~CurveSet() { qorGE_DeleteCurveMap(&handle); }

    void* handle;
};

bool inRange(int index)
{
    return index >= 0 && index < NRipMapLutTransform::kMaxBands;
}

// The table of one band: identity, or the curve's levels (low 16 bits).
QorVImage bandTable(const NPath& file, int curve, std::vector<int>& levels)
{
    QorVImage table = QorVImage::identity_ushort(1, kLevels);
    // The untouched identity maps each level to itself, so a band without a curve comes through
    // unchanged and the file is not read.
    if (curve == -1)
        return table;
    // -1 has already returned, so a negative index here is a wrong one, such as -2 from
    // "channelMap". It fails before qorGE_ReadCurve is called with it.
    if (curve < 0 || qorGE_ReadCurve(file.DataBOM().c_str(), curve, levels.data()) != 0)
        fail(NString::StringWithFormat("Can not read curve file %s", file.Data(4).c_str()));
    // The entries are written through the data pointer below, so the image must first be a memory
    // buffer; im_incheck sees to that.
    if (im_incheck(table.image()))
        vips::verror();
    // Overwrites the identity in place. The cast keeps the low 16 bits: 65535 stays 65535, while
    // 65536 would become 0.
    auto* entries = reinterpret_cast<uint16_t*>(table.image()->data);
    for (int k = 0; k < kLevels; ++k)
        entries[k] = static_cast<uint16_t>(levels[size_t(k)]);
    return table;
}

// An 8-bit image the depth changes can skip: plain unsigned samples, not Lab.
bool foldable(const QorVImage& in)
{
    return qor_bits(in.image()) == 8 && in.BandFmt() == vips::VImage::FMTUCHAR &&
        in.Coding() == VIPS_CODING_NONE && !qor_is_lab(in.Type());
}

// The 16-bit tables with the depth changes around them, run over every 8-bit value of each
// band: one 8-bit look-up through this gives the samples and header of the 16-bit path.
QorVImage foldedTables(const QorVImage& in, const QorVImage& tables)
{
    // A one-row image with every 8-bit value in each band. It takes the type of the input, so that
    // the depth changes treat these values as they would treat the image's own samples.
    const QorVImage values = QorVImage::identity(in.Bands()).copy_set(in.Type(), 1, 1, 0, 0);
    // The same three steps that _link runs on a wide image, in the same order. A change to one
    // path must be made in the other, or 8-bit results will differ.
    return values.qorBpc(16).maplut(tables).qorBpc(8);
}

QorVImage mapThroughFolded(const QorVImage& in, const QorVImage& tables)
{
    const QorVImage folded = foldedTables(in, tables);
    QorVImage out = in.maplut(folded);
    // The look-up keeps the header of `in`, but the depth changes may have altered the type on the
    // way. The type is then taken from the table, and the resolution and offsets from the image,
    // because the table has only placeholder values for those.
    if (out.Type() != folded.Type())
        out = out.copy_set(folded.Type(), in.Xres(), in.Yres(), in.image()->Xoffset,
                           in.image()->Yoffset);
    return out;
}

} // namespace

// The empty row ends the table. "channelMap" has no row; its text is interpreted in _params.
NRipValidationManager NRipMapLutTransform::validations[] = {
    {"MapLut", "Filename", kValidatorFileExists | kValidatorNotEmpty | kValidatorReserved,
     NFile(), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"MapLut", "Id", kValidatorReserved, kIndex,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"MapLut", "channel", kValidatorReserved, kIndex,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"MapLut", "curveIndex", kValidatorReserved, kIndex,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

// Made without a parent, and _refactor gives -1 until there is one.
NRipMapLutTransform::NRipMapLutTransform() : NRipTransform("MapLut", nullptr, validations)
{
}

NRipMapLutTransform::NRipMapLutTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipMapLutTransform::~NRipMapLutTransform() = default;

NRipMapLutTransform& NRipMapLutTransform::operator=(NRipMapLutTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// ---- Refactor -------------------------------------------------------------------------------

int NRipMapLutTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Copy 1 marks the work as done, so a repeated call changes nothing. Otherwise the base call
    // comes first, because _refactor reads and writes copy 1.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipMapLutTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        NRipTransformKind::VariablePass(*this, scope);
        // The bare -1 ends in the catch-all below: the caller gets -1, but nothing goes to
        // NErrorHandler, unlike the failures raised by fail.
        if (!parent)
            throw -1;
        NString file;
        NString id;
        // "Id" is read only when "Filename" is not found, so a file name wins over an Id.
        if (!AttributeForKey("Filename", file, 1) && !AttributeForKey("Id", id, 1))
            fail(NString::StringWithFormat("Source ID %s not found", id.Data(4).c_str()));
        NPath path(file);
        if (file.Empty() && !id.Empty()) {
            NRipTransformManager* manager = _manager();
            if (!manager || !manager->GetSourceURLbyID(id, path))
                fail(NString::StringWithFormat("Can't find a curve file associated to ID %s",
                                               id.Data(4).c_str()));
        }
        // Written back in both cases, so _params needs to look at "Filename" alone.
        SetAttributeForKey("Filename", path.Data(4).c_str(), 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Parameters -----------------------------------------------------------------------------

int NRipMapLutTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto& params = *static_cast<TRipMapLutParams*>(record);
        // Starts from defaults, so that nothing from an earlier use of the record remains.
        params = TRipMapLutParams();
        NString file;
        AttributeForKey("Filename", file, 1);
        params.fileName = NPath(file);
        AttributeForKey("channel", params.channel, 1);
        AttributeForKey("curveIndex", params.curveIndex, 1);
        if (file.Empty())
            fail("Curve file name is empty");

        // Position k holds the identifier of curve k. -1 marks a slot without a curve, which is
        // why the array is filled before the call.
        int ids[kMaxBands];
        for (int& id : ids)
            id = -1;
        {
            // The inner block closes the curve set as soon as identifiers and count are read;
            // bandTable later works from the file name.
            CurveSet curves(params.fileName.DataBOM());
            if (!curves.handle)
                fail(NString::StringWithFormat("Can't open curve file %s",
                                               params.fileName.Data(4).c_str()));
            qorGE_GetCurvesID(curves.handle, ids, kMaxBands);
            params.curveCount = qorGE_CountCurves(curves.handle);
        }
        if (params.curveCount <= 0)
            fail("Curves file is empty");

        NRipTransformManager* manager = _manager();
        NRipBaseObject* owner = manager ? manager->GetParent() : nullptr;
        auto* job =
            owner ? static_cast<NRipJob*>(owner->ParentKindOf(NRipJob::GetThisClass())) : nullptr;
        if (!job)
            return -1;
        // Three choices are laid over one another, later ones winning: the automatic choice, then
        // the identifiers, then "channelMap". A band that a later step does not name keeps its
        // earlier curve.
        _chooseCurves(params, job->OutputChannels());

        // Ink identifiers: output band I takes the curve of ink I.
        NDataContainerArray inks;
        if (job->OutputInkSet(inks) && !inks.empty()) {
            int band = 0;
            for (NDataContainer* ink : inks) {
                std::string id;
                if (inRange(band) && ink && ink->GetMainAttributeByName("Id", id)) {
                    const int wanted = NString(id).IntValue();
                    // The first slot with the wanted identifier wins. With slots {7, 5} and inks 5
                    // and 7, band 0 takes curve 1 and band 1 takes curve 0.
                    for (int k = 0; k < kMaxBands; ++k)
                        if (ids[k] != -1 && ids[k] == wanted) {
                            params.channelMap[size_t(band)] = k;
                            break;
                        }
                }
                // Counted for a null or unmatched ink too, so later inks stay on their own bands.
                ++band;
            }
        }
        else {
            // Without inks, a curve whose identifier equals the band number goes to that band.
            // Here the last match wins, and -1 cannot match because b starts at 0. The bound keeps
            // j inside `ids` when the file has more curves.
            const int curves = std::min(params.curveCount, kMaxBands);
            for (int b = 0; b < kMaxBands; ++b)
                for (int j = 0; j < curves; ++j)
                    if (ids[j] == b)
                        params.channelMap[size_t(b)] = j;
        }
        inks.release();

        NString map;
        if (AttributeForKey("channelMap", map, 1)) {
            NStringTokenizer pieces(map.Data(4), ",", 2);
            if (pieces.Count() == 1) {
                // A single entry is accepted only as -1, which here means band b takes curve b,
                // not that the bands are left alone.
                if (NString(pieces[0]).IntValue() != -1)
                    fail("Curves error");
                for (int b = 0; b < kMaxBands; ++b)
                    params.channelMap[size_t(b)] = b;
            }
            else {
                // "2,0,-1" gives band 0 curve 2, band 1 curve 0 and leaves band 2 unbent. An empty
                // piece keeps the earlier choice. Values are not checked here: _link treats an
                // index past the last curve as -1, and bandTable refuses anything below -1.
                for (unsigned long k = 0; k < pieces.Count() && k < kMaxBands; ++k)
                    if (!pieces[k].empty())
                        params.channelMap[k] = NString(pieces[k]).IntValue();
            }
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The automatic choice by "curveIndex" and "channel".
void NRipMapLutTransform::_chooseCurves(TRipMapLutParams& params, int outputChannels)
{
    // Every band starts unbent, and the map has kMaxBands entries, which lets _link index it after
    // inRange alone.
    params.channelMap.assign(kMaxBands, -1);
    const bool hasChannel = !params.channel.Empty();
    const bool hasIndex = !params.curveIndex.Empty();
    const int channel = params.channel.IntValue();
    const int index = params.curveIndex.IntValue();
    const int n = std::min(outputChannels, int(kMaxBands));
    // With both attributes, just that one band gets the curve. With the index alone, all output
    // bands get it; with the channel alone, that band gets curve 0.
    if (hasChannel && hasIndex) {
        if (inRange(channel))
            params.channelMap[size_t(channel)] = index;
    }
    else if (hasIndex) {
        for (int b = 0; b < n; ++b)
            params.channelMap[size_t(b)] = index;
    }
    else if (hasChannel) {
        if (inRange(channel))
            params.channelMap[size_t(channel)] = 0;
    }
    else {
        // Neither attribute: curves go to bands in order. With 4 output channels and 3 curves,
        // bands 0 to 2 take curves 0 to 2 and band 3 stays -1.
        for (int b = 0; b < n && b < params.curveCount; ++b)
            params.channelMap[size_t(b)] = b;
    }
}

// ---- Link -----------------------------------------------------------------------------------

QorVImage NRipMapLutTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipMapLutParams params;
    // Raised outside GuardLink and not caught in Link, so it reaches the caller of Link.
    if (_params(&params) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        const int bits = qor_bits(in.image());
        // An 8-bit image goes through one 8-bit table instead of 16 bits and back.
        const bool folded = foldable(in);
        const QorVImage wide = folded || bits == 16 ? in : in.qorBpc(16);
        NPath file(params.fileName);
        file.MakeFile();
        // One buffer serves all bands; bandTable copies it into its own table before the next
        // curve is read.
        std::vector<int> levels(kLevels);
        QorVImage tables;
        for (int b = 0; b < wide.Bands(); ++b) {
            // Bands from kMaxBands on have no map entry and get the identity.
            int curve = inRange(b) ? params.channelMap[size_t(b)] : -1;
            if (curve >= params.curveCount)
                curve = -1;
            const QorVImage table = bandTable(file, curve, levels);
            // Joined in band order, because maplut sends band b of the image through band b of the
            // table. Each band needs a table, even an identity one, to keep the positions right.
            tables = b == 0 ? table : tables.bandjoin(table);
        }
        if (folded) {
            result = mapThroughFolded(in, tables);
            return;
        }
        result = wide.maplut(tables);
        // Gives the result the depth of the input again.
        if (qor_bits(result.image()) != bits)
            result = result.qorBpc(bits);
    });
    _postLink(result);
    return result;
}

int NRipMapLutTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
