// qorMatchDocument.cpp (qormatch_model)

#include "qorMatchDocument.h"

#include "AtomicFileWriter.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "KeyedArchive.h"
#include "Logger.h"
#include "NameFormatter.h"
#include "NotificationCenter.h"
#include "ParsingExtensions.h"
#include "Profile.h"
#include "PropertyList.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// The platform's "the file is not in the right format": no description of its own.
const int kCorruptFileError = 259;
// Unlike the format code above, the read and write codes go out with a message that names the
// file.
const int kFileReadError = 256;
const int kFileWriteError = 512;

// The table is a static local, built on first call, so a reader can be registered during static
// initialisation in any order. All documents share this one table.
std::map<std::string, qorMatchDocument::ForeignReader>& foreignReaders()
{
    static std::map<std::string, qorMatchDocument::ForeignReader> readers;
    return readers;
}

// The names setToolSetting accepts; a setting missing from this list can never be stored.
const char* const kToolSettings[] = {
    "whiteCIEL", "whiteCIEa", "whiteCIEb", "fromWhiteCIEL", "fromWhiteCIEa", "fromWhiteCIEb",
    "gStepsBetweenColors", "gStepsBetweenBlacks", "gStepsBetweenWhites", "gVariationsRange",
    "gVariationsSamples"};

// A folder or an empty path counts as missing. stat follows symbolic links, so a link to a regular
// file counts as present.
bool fileExists(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Gives "." for a bare file name and "" for a file in the root. Callers append "/" themselves, so
// "/a.icc" still yields a correct root path.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path that ends in "/" gives an empty component.
std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file URL of a path: bytes other than unreserved characters and "/" percent-encoded.
std::string fileURLOf(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Bytes are taken as unsigned so that the shift below yields an index from 0 to 15 even above
    // 127. The byte 0xC3 becomes "%C3", a space "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// The path of a file URL (or of a plain absolute path); none for another kind of location.
std::optional<std::string> pathOfURL(const std::string& url)
{
    std::string rest;
    if (url.compare(0, 7, "file://") == 0) {
        rest = url.substr(7);
        if (rest.compare(0, 9, "localhost") == 0)
            rest.erase(0, 9);
    } else if (!url.empty() && url[0] == '/') {
        // A plain path is returned undecoded, so a "%" in it stays a literal character.
        return url;
    } else {
        return std::nullopt;
    }
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // Only a complete escape is decoded: "%20" gives byte 32 and skips two extra characters. A
        // cut-off "%2" or a malformed "%zz" is copied as it stands, which also keeps stoi from
        // throwing.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit((unsigned char) rest[i + 1])
            && std::isxdigit((unsigned char) rest[i + 2])) {
            path += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::string lowercase(std::string text)
{
    // The cast matters because tolower is undefined for negative values, which plain char can hold
    // for non-ASCII bytes.
    for (char& c : text)
        c = char(std::tolower((unsigned char) c));
    return text;
}

} // namespace

// ---- Types ---------------------------------------------------------------------------------

void qorMatchDocument::setForeignReader(const std::string& type, ForeignReader reader)
{
    // An empty function unregisters the type, after which readFromData refuses it with the unknown
    // type error.
    if (reader)
        foreignReaders()[type] = std::move(reader);
    else
        foreignReaders().erase(type);
}

// Decides by extension alone, ignoring case, so "Chart.TI3" is a TI3 sheet. An empty result means
// unknown, and readFromURL turns it into an error.
std::string qorMatchDocument::typeForFileName(const std::string& path)
{
    static const std::map<std::string, std::string> types = {
        {"qormatch", kOwnType}, {"xml", "qorColorBoxDocumentType"}, {"xcm", "XCMDocumentType"},
        {"csv", "CSVDocumentType"}, {"txt", "CSVDocumentType"}, {"ti3", "TI3DocumentType"}};
    // Only the last component is searched, so a dot in a folder name, as in "/jobs.old/chart", is
    // not taken for an extension.
    const std::string name = lastComponent(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    auto found = types.find(lowercase(name.substr(dot + 1)));
    return found == types.end() ? std::string() : found->second;
}

// ---- Life ----------------------------------------------------------------------------------

qorMatchDocument::qorMatchDocument(NotificationCenter* center)
    : mCenter(center ? center : &NotificationCenter::defaultCenter()),
      mUndoManager(mCenter),
      mViews(&mNoViews),
      mProfileTransform(qorCMM_RetainTransform(ColorMath::lab2sRGBTransform())),
      mCounters(std::vector<NameCounter>{NameCounter(0, 1, 0, 0)})
{
}

qorMatchDocument::~qorMatchDocument()
{
    // The observers' callbacks hold this document's address, so they must be gone before it is
    // destroyed.
    for (int id : mUndoObservers)
        mCenter->removeObserver(id);
}

void qorMatchDocument::setViews(DocumentViews* views)
{
    // The pointer is never left null, which is why the other methods call through it unchecked.
    // The views are not owned and must outlive their use here.
    mViews = views ? views : &mNoViews;
}

void qorMatchDocument::windowControllerDidLoadNib()
{
    // Undo and redo can change the references behind the statistics' back, so both recompute first
    // and reload the table afterwards.
    auto recompute = [this](const Notification&) {
        calculateMeasurements();
        mViews->reloadReferencesTable();
    };
    // The document's own undo manager is given as the sender to watch. The ids are kept for the
    // destructor, and a second call of this method would register a second pair.
    mUndoObservers.push_back(
        mCenter->addObserver(UndoManager::kDidUndoNotification, &mUndoManager, recompute));
    mUndoObservers.push_back(
        mCenter->addObserver(UndoManager::kDidRedoNotification, &mUndoManager, recompute));
    // Fills the counts and the views once at the start, before any edit or undo has happened.
    calculateMeasurements();
}

// ---- Saving --------------------------------------------------------------------------------

std::vector<uint8_t> qorMatchDocument::_archive() const
{
    KeyedArchiver archiver;
    KeyedArchiver::Encoder top;
    // Must agree with _readArchive, which accepts 1 and 2 and runs fixAllPrinted only for 1. A
    // document saved here is therefore not fixed again when reopened.
    top.encodeInt("version", 2);
    // Each reference is encoded into the archiver first; the array then holds only the resulting
    // object ids, in document order.
    std::vector<uint64_t> references;
    for (const DeltaColorRef& reference : mReferences)
        references.push_back(reference->encodeWithCoder(archiver));
    top.encodeObject("references", archiver.encodeArray(references));
    top.encodeObject("profileURL", archiver.encodeURL(
        mProfileURL ? std::optional<std::string>(fileURLOf(*mProfileURL)) : std::nullopt));
    // Stored in single precision, as is sizeOfSamples below, so a value such as 0.1 comes back as
    // the nearest float and not as the same double.
    top.encodeFloat("dpi", float(mDpi));
    top.encodeInt("numberOfColumns", mNumberOfColumns);
    top.encodeFloat("sizeOfSamples", float(mSizeOfSamples));
    top.encodeBool("showNames", mShowNames);
    top.encodeInt("numberOfRows", mNumberOfRows);
    top.encodeInt("stripLineKind", mStripLineKind);
    top.encodeBool("importOnlyTheBest", mImportOnlyTheBest);
    top.encodeObject("newNameFormatter", archiver.encodeString(mNewNameFormatter));
    // Id 0 stands for no list at all, which _readArchive tells apart from a list that is present
    // but empty.
    uint64_t counters = 0;
    if (mCounters) {
        std::vector<uint64_t> uids;
        for (const NameCounter& counter : *mCounters)
            uids.push_back(counter.encodeWithCoder(archiver));
        counters = archiver.encodeArray(uids);
    }
    top.encodeObject("newNameCounters", counters);
    return archiver.finish(top);
}

std::string qorMatchDocument::_text(const std::string& type) const
{
    if (type == "XCMDocumetType")
        Logger::shared().log("Trying to save a xcm document... not yet");
    Logger::shared().log("There are NO more document formats, so is not possible to come here...");
    // Each reference takes one line, followed directly by the lines of its improvements, so the
    // order of lines carries the grouping.
    std::string text = DeltaColor::deltaColorHeader();
    for (const DeltaColorRef& reference : mReferences) {
        text += reference->deltaColorAsString() + "\n";
        if (reference->improvements())
            for (const DeltaColorRef& improvement : *reference->improvements())
                text += improvement->deltaColorAsString() + "\n";
    }
    return text;
}

std::optional<std::vector<uint8_t>> qorMatchDocument::dataOfType(const std::string& type,
                                                                 DocumentError&)
{
    // Only the own type yields an archive; every other type name falls through to the text form.
    // Both branches return data, so the error argument is left untouched.
    if (type == kOwnType)
        return _archive();
    const std::string text = _text(type);
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool qorMatchDocument::writeToURL(const std::string& path, const std::string& type,
                                  DocumentError& error)
{
    // The whole content is built in memory before the path is touched, so a failure while encoding
    // leaves the existing file as it was.
    std::optional<std::vector<uint8_t>> data = dataOfType(type, error);
    if (!data)
        return false;
    std::string reason;
    if (!AtomicFileWriter::write(path, std::string(data->begin(), data->end()), reason)) {
        error = {kFileWriteError, "\"" + path + "\" could not be written: " + reason + "."};
        return false;
    }
    return true;
}

// ---- Reading -------------------------------------------------------------------------------

bool qorMatchDocument::readFromURL(const std::string& path, DocumentError& error)
{
    // The type comes from the name before the file is opened; the content plays no part in the
    // choice.
    const std::string type = typeForFileName(path);
    if (type.empty()) {
        error = {kUnknownTypeError, "The file \"" + lastComponent(path)
                                        + "\" is of no known document type (error -2505)."};
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (in)
        in.seekg(0, std::ios::end);
    // A file that could not be opened or measured gives -1, which the next test turns into a read
    // error.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    // The limit is tested before the buffer is allocated, so a huge file costs no memory. It
    // applies to text and foreign files as well as to archives.
    if (size < 0 || uint64_t(size) > PropertyList::kMaxFileSize) {
        error = {kFileReadError, "Cannot read \"" + path + "\""};
        return false;
    }
    in.seekg(0);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), size);
    // Fewer bytes than the measured size, for instance because the file shrank meanwhile, set the
    // stream's fail state and end here. An empty file passes and is judged by readFromData.
    if (!in) {
        error = {kFileReadError, "Cannot read \"" + path + "\""};
        return false;
    }
    // The new path has to be in place before the data is read, because setProfileURLWithCare looks
    // for a moved profile beside the document. A failed read puts the old path back.
    const std::optional<std::string> previous = mFileURL;
    mFileURL = path;
    mFileType = type;
    if (readFromData(data, type, error))
        return true;
    mFileURL = previous;
    return false;
}

bool qorMatchDocument::readFromData(const std::vector<uint8_t>& data, const std::string& type,
                                    DocumentError& error)
{
    if (type == kOwnType)
        return _readArchive(data, error);
    const bool text = type == "CSVDocumentType" || type == "TI3DocumentType";
    if (type == "qorColorBoxDocumentType")
        Logger::shared().log("Loading qorColorBox document");
    else if (type == "XCMDocumentType")
        Logger::shared().log("Loading XCM document");
    auto found = foreignReaders().find(type);
    // Two conditions must hold: the type is one of the four foreign ones, and a reader is
    // registered for it. Registering a reader under some other type name is not enough.
    if ((!text && type != "qorColorBoxDocumentType" && type != "XCMDocumentType")
        || found == foreignReaders().end()) {
        error = {kUnknownTypeError,
                 "The document type \"" + type + "\" cannot be read (error -2505)."};
        return false;
    }
    // For these two types the reader's result is returned as it stands; the recalculation and the
    // change of type and path below are done only for text imports.
    if (!text)
        return found->second(*this, data, type, error);
    // A CGATS sheet is read from the bytes as they came. A text is decoded before its commas
    // become points: a UTF-16 character may hold the byte of ",".
    const bool sheet = type == "TI3DocumentType";
    std::vector<uint8_t> points;
    if (!sheet) {
        std::string text = ParsingExtensions::utf8Text(std::string(data.begin(), data.end()));
        // Every comma is replaced, not just decimal ones: "12,5" arrives as "12.5". A registered
        // CSV reader therefore never sees a comma and must split on something else.
        std::replace(text.begin(), text.end(), ',', '.');
        points.assign(text.begin(), text.end());
    }
    if (!found->second(*this, sheet ? data : points, type, error))
        return false;
    calculateMeasurements();
    // After a text import the document counts as one of the own type with no file, so it no longer
    // points at the sheet it came from. This also clears the path set by readFromURL.
    mFileType = kOwnType;
    mFileURL.reset();
    return true;
}

bool qorMatchDocument::_readArchive(const std::vector<uint8_t>& data, DocumentError& error)
{
    // Everything is decoded first; the document changes only when the whole file is sound.
    DeltaColorList references;
    std::optional<std::string> profileURL;
    std::optional<std::string> formatter;
    std::optional<std::vector<NameCounter>> counters;
    KeyedUnarchiver::Decoder top;
    int64_t version = 0;
    try {
        KeyedUnarchiver u(PropertyList::read(data.data(), data.size()));
        top = u.top();
        version = top.decodeInt("version");
        // The version is checked before anything else is decoded, and any number but these two is
        // reported as a corrupt file.
        if (version != 1 && version != 2) {
            error = {kCorruptFileError, ""};
            return false;
        }
        // Id 0 means the file has no list, which leaves the references empty and is not an error.
        if (const uint64_t list = top.decodeUid("references")) {
            KeyedUnarchiver::Scope scope(u, list);
            const std::vector<uint64_t> uids = *u.decodeArray(list);
            // An entry that decodes to null is dropped, so the loaded list can be shorter than the
            // stored one but holds no null references.
            for (uint64_t uid : uids)
                if (DeltaColorRef reference = DeltaColor::initWithCoder(u, uid))
                    references.push_back(reference);
        }
        profileURL = u.decodeURL(top.decodeUid("profileURL"));
        formatter = u.decodeString(top.decodeUid("newNameFormatter"));
        if (const uint64_t list = top.decodeUid("newNameCounters")) {
            KeyedUnarchiver::Scope scope(u, list);
            // Created only when the file has a list, so "no counters" stays distinct from "an
            // empty list" through a save and a reopen.
            counters.emplace();
            const std::vector<uint64_t> uids = *u.decodeArray(list);
            for (uint64_t uid : uids) {
                KeyedUnarchiver::Scope item(u, uid);
                if (std::optional<KeyedUnarchiver::Decoder> d = u.decodeObject(uid, "NameCounter"))
                    counters->push_back(NameCounter::initWithCoder(*d));
            }
        }
        mReferences = std::move(references);
        // Narrowed to float to match what _archive writes. The members are assigned directly
        // because the setters would rebuild the preview for each value.
        mDpi = double(float(top.decodeDouble("dpi")));
        mNumberOfColumns = int32_t(top.decodeInt("numberOfColumns"));
        mSizeOfSamples = double(float(top.decodeDouble("sizeOfSamples")));
        mShowNames = top.decodeBool("showNames");
        mNumberOfRows = int32_t(top.decodeInt("numberOfRows"));
        mStripLineKind = int32_t(top.decodeInt("stripLineKind"));
        mImportOnlyTheBest = top.decodeBool("importOnlyTheBest");
    } catch (const std::exception& e) {          // broken or hostile file, or out of memory
        // The cause goes only to the log; the caller gets the code with an empty description.
        Logger::shared().log(std::string("Cannot open the document: ") + e.what());
        error = {kCorruptFileError, ""};
        return false;
    }
    // Comes after the references are in place, since setting a profile recalculates the statistics
    // from them. A location that is not a local file is ignored.
    if (profileURL) {
        if (std::optional<std::string> path = pathOfURL(*profileURL))
            setProfileURLWithCare(*path);
    }
    mNewNameFormatter = formatter.value_or("");
    mCounters = std::move(counters);
    announce("references");
    announce("newName");
    // Runs before the final calculation so that the statistics are taken from the fixed
    // references.
    if (version == 1)
        fixAllPrinted();
    calculateMeasurements();
    return true;
}

// ---- References ----------------------------------------------------------------------------

void qorMatchDocument::setReferences(DeltaColorList list)
{
    // Replaces the list and announces it, but does not recalculate; the counts stay as they were
    // until calculateMeasurements runs.
    mReferences = std::move(list);
    announce("references");
}

DeltaColorRef qorMatchDocument::referenceWithName(const std::string& name) const
{
    // Names need not be unique: the first match in document order wins. The comparison is exact,
    // and references without a name are passed over.
    for (const DeltaColorRef& reference : mReferences)
        if (reference->name() && *reference->name() == name)
            return reference;
    return nullptr;
}

DeltaColorList qorMatchDocument::badMeasurements() const
{
    // The limit is read at each call, so a changed default takes effect at once. A delta equal to
    // the maximum is included.
    const float maximum = Defaults::standard().floatForKey("maximumDeltaE");
    DeltaColorList bad;
    for (const DeltaColorRef& reference : mReferences)
        if (reference->delta() >= maximum)
            bad.push_back(reference);
    return bad;
}

void qorMatchDocument::fixAllPrinted()
{
    for (const DeltaColorRef& reference : mReferences)
        reference->fixPrinted();
}

// ---- Statistics ----------------------------------------------------------------------------

void qorMatchDocument::calculateMeasurements()
{
    const float minimum = Defaults::standard().floatForKey("minimumDeltaE");
    const float maximum = Defaults::standard().floatForKey("maximumDeltaE");
    // The middle splits the range into good and similar. With a minimum of 2 and a maximum of 6 it
    // is (6 - 2) * 0.5 + 2 = 4.
    const float middle = float((double(maximum) - double(minimum)) * 0.5 + double(minimum));
    int32_t zero = 0, perfect = 0, good = 0, similar = 0, bad = 0;
    double smallest = 999.0, largest = 0, sum = 0;
    for (const DeltaColorRef& reference : mReferences) {
        const float d = reference->delta();
        // The tests run from the top down and each relies on the ones before. With limits 2, 4 and
        // 6, a delta of 7 is bad, 5 similar and 3 good; one exactly on a limit falls into the
        // lower group, so 4 is good.
        if (d > maximum)
            ++bad;
        else if (d > middle)
            ++similar;
        else if (d > minimum)
            ++good;
        else if (d >= mMinimumDeltaForCalculations)
            ++perfect;
        else
            ++zero;
        // The search starts at 999, so a document without references reports a smallest delta of
        // 999 and a largest of 0.
        smallest = d < smallest ? d : smallest;
        largest = d > largest ? d : largest;
        sum += d;
    }
    const int32_t counted = bad + similar + good + perfect;
    setMinimumDelta(float(smallest));
    setMaximumDelta(float(largest));
    // The divisor leaves out the zero group. When nothing is counted the average is set to 0,
    // which avoids a division by zero.
    setAverageDelta(counted ? float(sum / counted) : 0.0f);
    mZeroColors = zero;
    mPerfectColors = perfect;
    mGoodColors = good;
    mSimilarColors = similar;
    mBadColors = bad;

    // The views decide the display order, and the same arranged list goes to both the statistics
    // and the 3D view.
    const DeltaColorList arranged = mViews->arrangedReferences(mReferences);
    mViews->setStatisticsReferences(arranged);
    // Without a profile no transforms are sent, so the 3D view keeps whatever it had.
    if (mProfileURL)
        mViews->set3DTransforms(ColorMath::sRGB2ProfileTransform(*mProfileURL),
                                ColorMath::profile2LabTransform(*mProfileURL));
    mViews->set3DReferences(arranged);
    const std::vector<size_t> selected = mViews->selectedReferenceRows();
    // Selected rows index the arranged list, not mReferences. Only the first one is used, and the
    // bounds test covers a selection that is out of step with the list.
    if (!selected.empty() && selected.front() < arranged.size())
        mViews->set3DSelectedColor(arranged[selected.front()]);
}

void qorMatchDocument::setMinimumDelta(float value)
{
    // The argument is a float, so the stored delta has single precision although the totals are
    // kept in double. The next two setters work the same way.
    if (double(value) != mMinimumDelta)
        mMinimumDelta = value;
}

void qorMatchDocument::setMaximumDelta(float value)
{
    if (double(value) != mMaximumDelta)
        mMaximumDelta = value;
}

void qorMatchDocument::setAverageDelta(float value)
{
    if (double(value) != mAverageDelta)
        mAverageDelta = value;
}

// ---- Profile -------------------------------------------------------------------------------

void qorMatchDocument::setProfileURL(const std::optional<std::string>& path)
{
    // Setting the same path again does nothing, which saves reloading the profile but also means
    // that a file changed on disk under that path is not picked up.
    if (path == mProfileURL)
        return;
    mProfileURL = path;
    mProfile = mProfileURL ? Profile::profileWithPath(*mProfileURL) : nullptr;
    if (mProfileURL)
        mProfileTransform = ColorMath::lab2ProfileTransform(*mProfileURL);
    // This is also what hands the new profile's transforms to the 3D view.
    calculateMeasurements();
}

void qorMatchDocument::setProfileURLWithCare(const std::string& path)
{
    // An empty path leaves the current profile in place, unlike a path that cannot be found, which
    // clears it.
    if (path.empty())
        return;
    if (fileExists(path)) {
        setProfileURL(path);
        return;
    }
    // Handles a document moved together with its profile: "/old/p.icc" missing for
    // "/jobs/a.qormatch" leads to a try at "/jobs/p.icc". Without a document path there is no
    // folder to try.
    const std::string beside = mFileURL ? folderOf(*mFileURL) + "/" + lastComponent(path) : "";
    if (mFileURL && fileExists(beside))
        setProfileURL(beside);
    else
        setProfileURL(std::nullopt);
}

// ---- Settings ------------------------------------------------------------------------------

void qorMatchDocument::_chartChanged(const char* name)
{
    // The preview is rebuilt before the announcements, and the page count is announced with every
    // chart setting because any of them may alter it.
    mViews->makePreview();
    announce(name);
    announce("numberOfPagesForArranged");
}

// Each of these setters stores first, so the preview and the observers see the new value. None
// checks the range or skips an equal value, so every call rebuilds the preview.
void qorMatchDocument::setDpi(double v) { mDpi = v; _chartChanged("dpi"); }
void qorMatchDocument::setNumberOfColumns(int32_t v) { mNumberOfColumns = v; _chartChanged("numberOfColumns"); }
void qorMatchDocument::setNumberOfRows(int32_t v) { mNumberOfRows = v; _chartChanged("numberOfRows"); }
void qorMatchDocument::setSizeOfSamples(double v) { mSizeOfSamples = v; _chartChanged("sizeOfSamples"); }
void qorMatchDocument::setShowNames(bool v) { mShowNames = v; _chartChanged("showNames"); }
void qorMatchDocument::setStripLineKind(int32_t v) { mStripLineKind = v; _chartChanged("stripLineKind"); }
void qorMatchDocument::setShowLabFormula(bool v) { mShowLabFormula = v; _chartChanged("showLabFormula"); }

void qorMatchDocument::setOverwriteReferences(bool value)
{
    mOverwriteReferences = value;
    announce("overwriteReferences");
    // The title goes with the flag, so it is announced whenever the flag is set.
    announce("overwriteTitle");
}

void qorMatchDocument::setPaper(const std::optional<std::string>& value)
{
    mPaper = value;
    mViews->redrawMeasurementsTable();
}

double qorMatchDocument::toolSetting(const std::string& name) const
{
    // A setting never stored and an unknown name both read as 0.
    auto found = mToolSettings.find(name);
    return found == mToolSettings.end() ? 0.0 : found->second;
}

void qorMatchDocument::setToolSetting(const std::string& name, double value)
{
    // A name outside the list is ignored without an error, so the map holds only known keys.
    for (const char* known : kToolSettings)
        if (name == known) {
            mToolSettings[name] = value;
            announce(name);
        }
}

// ---- Naming --------------------------------------------------------------------------------

void qorMatchDocument::setNewNameFormatter(const std::string& formatter)
{
    mNewNameFormatter = formatter;
    announce("newNameFormatter");
    // The suggested name is built from the pattern, so whoever shows it must be told too. The
    // counters' setter does the same.
    announce("newName");
}

void qorMatchDocument::setNewNameCounters(std::optional<std::vector<NameCounter>> counters)
{
    mCounters = std::move(counters);
    announce("newNameCounters");
    announce("newName");
}

std::string qorMatchDocument::newName() const
{
    // With no counters the pattern itself is the name, unformatted, with any placeholders left in.
    if (!mCounters || mCounters->empty())
        return mNewNameFormatter;
    std::vector<int32_t> values;
    // At most the first three counters feed the name; nextNewNameCounter can still advance the
    // ones after them.
    for (size_t i = 0; i < mCounters->size() && i < 3; ++i)
        values.push_back(int32_t((*mCounters)[i].counter()));
    std::string result;
    if (NameFormatter::format(mNewNameFormatter, values, result))
        return result;
    // On failure the result holds the reason, not a name, so it is logged and the raw pattern is
    // returned.
    Logger::shared().log("Exception " + result);
    return mNewNameFormatter;
}

void qorMatchDocument::nextNewNameCounter()
{
    if (mCounters)
        for (size_t i = mCounters->size(); i-- > 0;)
            if (!(*mCounters)[i].nextCounter())
                break;
    announce("newName");
}

std::string qorMatchDocument::newNameAndNextCount()
{
    // The name has to be taken before the counters move, so the caller gets the one that was on
    // show.
    const std::string name = newName();
    nextNewNameCounter();
    return name;
}

void qorMatchDocument::addNewNameCounter()
{
    // Works on a copy, and a missing list becomes an empty one, so the first counter can be added.
    // The setter then stores it and announces the change.
    std::vector<NameCounter> counters = mCounters.value_or(std::vector<NameCounter>());
    counters.emplace_back(0, 1, 0);
    setNewNameCounters(std::move(counters));
}

void qorMatchDocument::removeNewNameCounter()
{
    const std::optional<size_t> row = mViews->selectedCounterRow();
    // No selection, no list or a row past the end leaves the counters unchanged and announces
    // nothing.
    if (!row || !mCounters || *row >= mCounters->size())
        return;
    std::vector<NameCounter> counters = *mCounters;
    counters.erase(counters.begin() + long(*row));
    // Removing the last remaining counter leaves an empty list, which newName treats the same as
    // none.
    setNewNameCounters(std::move(counters));
}

void qorMatchDocument::showNameCounter()
{
    mViews->showNameWindow();
}
