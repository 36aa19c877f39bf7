// NCurveLUT.cpp (qorGeometric)

#include "NCurveLUT.h"

#include "NFile.h"
#include "NFileStream.h"
#include "TSerializer.h"
#include "UColorFunc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Reads an ink LUT file record by record into a list of curve items, then serves them as points or
// as lookup tables. _load checks the header record and passes the others to _readRecord: a curve
// record adds an item, and the point and patch records after it go to that latest item, so their
// order in the file matters. After the last record the Lab colours of the inks and the paper are
// worked out from the patches and the points are sorted. Rasterising combines an item's ink
// percentage with the ink limit from the header.
QOR_IMPLEMENT_CREATABLE_CLASS(NCurveLUT, NCurveMap)

namespace {

// Record identifiers of an ink LUT file.
enum : unsigned {
    kHeaderOld = 0,
    kCurvePlain = 1,
    kPoint16 = 2,
    kCurve7 = 7,
    kHeader8 = 8,
    kPointPercent = 9,
    kHeader10 = 10,
    kCurve11 = 11,
    kRecord14 = 14,
    kIgnored16 = 16,
    kRecord17 = 17,
    kPatchTable = 18,
    kPatch = 19,
    kRecord20 = 20,
};

// The header record: the name's 256-byte field, then the values.
constexpr unsigned kNameField = 256;

template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
    }
    return failure;
}

int32_t le32(const unsigned char* p)
{
    // Building the value from single bytes makes it independent of the machine's byte order and of
    // alignment. The bytes are widened to unsigned first, so shifting the top one by 24 cannot
    // overflow a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

double leDouble(const unsigned char* p)
{
    uint64_t bits = 0;
    // Starts at the last byte, the most significant one, and pushes it up by 8 bits for each byte
    // that follows.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double v;
    // Copying the bits is the defined way to view them as a double; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int64_t le64(const unsigned char* p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    return static_cast<int64_t>(bits);
}

// Bytes each record needs; records shorter than this are skipped.
unsigned layoutSize(unsigned id)
{
    switch (id) {
    case kCurve7: return 32;
    case kCurve11: return 24;
    case kPoint16: return 6;
    case kPointPercent: return 24;
    case kPatchTable: return 16;
    case kPatch: return NCurveItem::kPatchSize;
    case kRecord14: return 8;
    case kRecord17:
    case kRecord20: return 4;
    // kCurvePlain ends up here, so no length is too short for it.
    default: return 0;
    }
}

// Ink percentages and the ink limit are percents of one ink: 0 to 100.
bool isPercent(double value)
{
    // NaN fails both comparisons and is therefore refused as well.
    return value >= 0.0 && value <= 100.0;
}

double patchValue(const NCurveItem& item, int entry, int component)
{
    // The first 8 bytes hold the flags, so components 0, 1 and 2 start at bytes 8, 16 and 24.
    return leDouble(item.Patch(entry) + 8 + 8 * component);
}

} // namespace

NCurveLUT::NCurveLUT() = default;

NCurveLUT::~NCurveLUT()
{
    // The reader was given a plain pointer to the stream, so it has to go first. _load releases
    // them in the same order.
    mReader.reset();
    mStream.reset();
}

NCurveMap& NCurveLUT::operator=(const NCurveMap& other)
{
    const auto* lut = dynamic_cast<const NCurveLUT*>(&other);
    // Inserting a vector's own range into itself is not allowed, hence the check for
    // self-assignment. The items are added to those present, while limit and mode are replaced;
    // NCurve assigns to a newly created map and so gets a plain copy.
    if (lut && lut != this) {
        mItems.insert(mItems.end(), lut->mItems.begin(), lut->mItems.end());
        mInkLimit = lut->mInkLimit;
        mMode = lut->mMode;
    }
    return *this;
}

int NCurveLUT::LoadFromFile(std::string path)
{
    return guarded(-1, [&] { return _load(path); });
}

int NCurveLUT::_load(const std::string& path)
{
    int ids[64];
    std::fill(std::begin(ids), std::end(ids), -1);
    mReader.reset();
    mStream.reset();
    const NFile file(path, 4);
    mStream = std::make_unique<NFileStream>();
    if (mStream->Open(file, NFileStream::kBinaryRead) != 0)
        return -1;
    const long long fileSize = static_cast<long long>(file.GetSize());
    mReader = std::make_unique<TSerializer>(mStream.get());
    mRecord14 = 1.0;
    // Set to 0 so that a header record of an unknown kind, which changes nothing, is refused by
    // the check after _readHeader and cannot pass with the count of an earlier load.
    mInkCount = 0;
    mItems.clear();
    mStream->SeekPos(0);
    if (mReader->GetHeader(mHeader[0], mHeader[1], mHeader[2], mHeader[3]) != 0)
        return -1;
    SER_RECORDHEADER record;
    if (!mReader->NextRecord(record, -1, nullptr))
        return -1;
    _readHeader(record.lID, record.lLongitud, mHeader[2]);
    // The limit is tested here because _raster multiplies by it.
    if (mInkCount < 1 || !isPercent(mInkLimit))
        return -1;
    // The Lab colours are kept for at most kMaxInks inks, so a larger count in the file is cut
    // down to that.
    mInkCount = std::min<int>(mInkCount, kMaxInks);
    // current is the index of the latest curve, -1 before the first one; fill is the next free
    // slot in that curve's patch table.
    int current = -1, fill = 0;
    while (mReader->NextRecord(record, -1, nullptr)) {
        if (!_readRecord(record.lID, record.lLongitud, current, fill, fileSize, ids))
            return -1;
    }
    doInitLabsTintes();
    // The header's count and the number of curves found may differ, so the smaller one bounds the
    // loop: with 4 inks and 6 items the first 4 are sorted.
    const size_t sorted = std::min(static_cast<size_t>(mInkCount), mItems.size());
    for (size_t i = 0; i < sorted; ++i)
        mItems[i].points.sort(NItemLUT::compare_fn);
    return 0;
}

bool NCurveLUT::_read(void* buf, unsigned length, unsigned needed)
{
    // The length is tested first, so a record that is too short is not read and the caller's
    // buffer keeps its zeros.
    return length >= needed && mReader->ReadRecord(buf, needed, nullptr) == 1;
}

void NCurveLUT::_readHeader(unsigned id, unsigned length, short h2)
{
    // Sized for the longest header, 256 + 24 bytes. The values follow the name without padding,
    // which puts the doubles at offsets 4 and 12.
    unsigned char body[kNameField + 24] = {};
    const unsigned char* v = body + kNameField;
    if (id == kHeader10 && _read(body, length, kNameField + 24)) {
        mMode = le32(v);
        mSecondLimit = leDouble(v + 4);
        mInkLimit = leDouble(v + 12);
        mInkCount = le32(v + 20);
    } else if (id == kHeader8 && _read(body, length, kNameField + 16)) {
        mMode = le32(v);
        mSecondLimit = leDouble(v + 4);
        mInkCount = le32(v + 12);
        // This shorter header has no ink limit field, so the full 100 percent is taken and the
        // count sits at offset 12.
        mInkLimit = 100;
    } else if (id == kHeaderOld && h2 >= 1 && _read(body, length, kNameField + 4)) {
        mMode = le32(v);
        mInkLimit = 100;
        mSecondLimit = 400;
    } else {
        // No known layout matched, so the name is left alone as well.
        return;
    }
    mName = NString(body);
}

bool NCurveLUT::_readRecord(unsigned id, unsigned length, int& current, int& fill,
                            long long fileSize, const int* ids)
{
    unsigned char body[8] = {};
    switch (id) {
    case kCurvePlain:
    case kCurve7:
    case kCurve11:
        return _readCurve(id, length, current, ids);
    case kPoint16:
    case kPointPercent:
    case kPatchTable:
    case kPatch:
        // Points and patches that come before the first curve, or belong to one past the 16th,
        // have no item to fill and are dropped. The index is valid because _readCurve raises
        // current together with the number of items.
        if (current >= 0 && current < kMaxInks)
            _readCurveData(id, length, mItems[static_cast<size_t>(current)], fill, fileSize);
        break;
    case kRecord14:
        if (_read(body, length, layoutSize(id)))
            mRecord14 = leDouble(body);
        break;
    case kRecord17:
        if (_read(body, length, layoutSize(id)))
            mRecord17 = le32(body);
        break;
    case kRecord20:
        if (_read(body, length, layoutSize(id)))
            mRecord20 = le32(body);
        break;
    case kIgnored16:
        break;
    default:
        // An unknown record is passed over, so it does not stop the load.
        mReader->SkipRecord(-1, nullptr);
    }
    return true;
}

// False for an ink percentage outside 0..100: the file is refused and the curve not added.
bool NCurveLUT::_readCurve(unsigned id, unsigned length, int& current, const int* ids)
{
    unsigned char body[32] = {};
    const unsigned needed = layoutSize(id);
    if (length < needed)
        return true;
    // A curve past the 16th adds an empty item; its body is not read.
    const bool filled = current + 1 < kMaxInks && _read(body, length, needed);
    // Tested before the item is added, so a refused curve leaves neither an item nor a changed
    // index behind.
    if (filled && id == kCurve11 && !isPercent(leDouble(body + 8)))
        return false;
    mItems.emplace_back();
    // Raised for unfilled items too, which keeps current equal to the last index of mItems.
    ++current;
    if (!filled)
        return true;
    NCurveItem& item = mItems.back();
    item.Reset();
    // The two layouts differ: kCurve7 has its second value at byte 24 and no ink percentage, while
    // kCurve11 has the percentage at 8 and the second value at 16. A plain curve keeps the default
    // identifier -1.
    if (id == kCurve7) {
        item.inkId = getIdTintaCompatible(le32(body), 0, ids, mInkCount);
        item.secondValue = leDouble(body + 24);
    } else if (id == kCurve11) {
        item.inkId = getIdTintaCompatible(le32(body), 0, ids, mInkCount);
        item.inkPercent = leDouble(body + 8);
        item.secondValue = leDouble(body + 16);
    }
    return true;
}

void NCurveLUT::_readCurveData(unsigned id, unsigned length, NCurveItem& item, int& fill,
                               long long fileSize)
{
    unsigned char body[NCurveItem::kPatchSize] = {};
    if (!_read(body, length, layoutSize(id)))
        return;
    if (id == kPoint16) {
        // Input is in bytes 0 and 1 and output in bytes 4 and 5; the two bytes between them are
        // not used.
        item.points.emplace_back(le16(body), le16(body + 4));
    } else if (id == kPointPercent) {
        item.points.emplace_back(leDouble(body + 8), leDouble(body + 16));
    } else if (id == kPatchTable) {
        // A count the file cannot hold is refused before anything is allocated.
        const int n = le32(body + 4);
        // A file of 9600 bytes can hold at most 100 patches of 96 bytes, so a count of 101 is
        // refused.
        if (n < 0 || n > fileSize / NCurveItem::kPatchSize)
            return;
        item.MakePatches(n);
        item.measureValue = le64(body + 8);
        // The patch records that follow fill the new table from its first entry.
        fill = 0;
    } else if (fill < item.PatchCount()) {
        // Patches beyond the announced count fail the test above and are dropped, so the copy
        // stays within the table.
        std::memcpy(item.Patch(fill++), body, NCurveItem::kPatchSize);
    }
}

int NCurveLUT::Count()
{
    return static_cast<int>(mItems.size());
}

int NCurveLUT::GetCurve(int index, NCurvePoints& points)
{
    if (index < 0 || index >= Count())
        return -1;
    return guarded(-1, [&] {
        // The stored order is input, output; the pair is turned round to match the (output, input)
        // convention of NCurvePoints.
        for (const NItemLUT& p : mItems[static_cast<size_t>(index)].points)
            points.emplace_back(static_cast<short>(p.output()), static_cast<short>(p.input()));
        return 0;
    });
}

template <class Table>
bool NCurveLUT::_raster(int* table, int index, int size)
{
    if (index < 0 || index >= Count())
        return false;
    return guarded(0, [&] {
        NCurveItem& item = mItems[static_cast<size_t>(index)];
        // Both values are percents, so 80 percent ink under a limit of 50 gives 0.8 * 0.5 = 0.4.
        const double factor = (item.inkPercent / 100) * (mInkLimit / 100);
        // Zero-filled: a curve of fewer than two points leaves the local table as it is.
        std::vector<Table> local(static_cast<size_t>(size), 0);
        UColorFunc::CalcularTaulaTinta(&item.points, local.data(), mMode, factor);
        // The entries are computed in the narrow type and widened to int here. As this is the last
        // step, an exception before it leaves the caller's table untouched.
        std::copy(local.begin(), local.end(), table);
        return 1;
    }) != 0;
}

bool NCurveLUT::RasterPoints8(int* table, int index)
{
    return _raster<unsigned char>(table, index, 256);
}

bool NCurveLUT::RasterPoints16(int* table, int index)
{
    return _raster<unsigned short>(table, index, 65536);
}

std::string NCurveLUT::GetCurveID(int index)
{
    if (index < 0 || index >= Count())
        return std::string();
    return NString::StringWithInt(mItems[static_cast<size_t>(index)].inkId);
}

int NCurveLUT::getIdTintaCompatible(int id, int, const int* table, int n)
{
    if (n == 0)
        return id;
    // An identifier that the table already contains is kept, even when it lies in the range
    // handled below.
    for (int i = 0; i < n; ++i) {
        if (table[i] == id)
            return id;
    }
    // Identifiers from 27 on are read as positions in the table: with n = 4 and no 29 among the
    // entries, 29 gives table[2].
    if (id >= 27 && id <= 34 && id - 27 <= n)
        return table[id - 27];
    return id;
}

void NCurveLUT::doInitLabsTintes()
{
    mPaperLab[0] = 100;
    mPaperLab[1] = mPaperLab[2] = 0;
    mPaperFromPatches = false;
    // Three bounds apply: the inks announced, the items really read and the rows of the Lab
    // arrays. A negative count is raised to 0 first, because as size_t it would become huge.
    const size_t inks = std::min({static_cast<size_t>(std::max(mInkCount, 0)), mItems.size(),
                                  static_cast<size_t>(kMaxInks)});
    for (size_t k = 0; k < inks; ++k) {
        const NCurveItem& item = mItems[k];
        const int n = item.PatchCount();
        // Bit 1 of the flag byte in the first patch decides whether this ink's patches are used;
        // without it the ink's Lab entries are not written.
        if (n < 1 || !(item.Patch(0)[0] & 2))
            continue;
        // A single patch stands for every percentage.
        const double step = n > 1 ? 100.0 / (n - 1) : 0;
        const double v = item.inkPercent;
        const double at = step > 0 ? std::floor(v / step) : 0;
        // Converting NaN to int is undefined and clamp does not remove it, so it is replaced by 0
        // beforehand.
        int f = std::isnan(at) ? 0 : static_cast<int>(std::clamp(at, 0.0, double(n - 1)));
        int e = f + 1;
        // At the last patch there is no upper neighbour, so both indices point to it. This also
        // covers a single patch.
        if (e >= n)
            f = e = n - 1;
        // The fraction of the way from patch f to patch e. With 5 patches and 60 percent, f is 2,
        // e is 3 and t is (60 - 50) / 25 = 0.4.
        const double t = step > 0 ? (v - f * step) / step : 0;
        for (int c = 0; c < 3; ++c) {
            mInkLab[k][c] = UColorFunc::Linear_Interpolate(patchValue(item, f, c),
                                                           patchValue(item, e, c), t);
            // Keeps the upper neighbour itself, without interpolation.
            mAboveLab[k][c] = patchValue(item, e, c);
        }
        mPaperLab[0] = std::max(mPaperLab[0], patchValue(item, 0, 0));
        // Patch 0 stands for no ink, hence the paper. These two values are overwritten by each ink
        // with usable patches, so the last such ink decides them.
        mPaperLab[1] = patchValue(item, 0, 1);
        mPaperLab[2] = patchValue(item, 0, 2);
        mPaperFromPatches = true;
    }
}
