// NRipCache.cpp (qorRipEngine)

#include "NRipCache.h"

#include "NColorConversion.h"
#include "NRColorations.h"
#include "NRImage.h"
#include "NRImageCallback.h"
#include "NRImagePDF.h"
#include "NRImagePSD.h"
#include "NRImageTIFF.h"
#include "NRImageV.h"
#include "NRJob.h"
#include "NRObject.h"
#include "NRProfile.h"
#include "NRUrl.h"
#include "NRipJob.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NRipUtils.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NLog.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "QorVImage.h"
#include "VError.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

// Turns the source elements of a job into objects and keeps them in order, as items that pair a
// shared object with the source's id and its element. Start picks a class for each source by
// provider, by file format or by declared type and extension, sets the object up and hands it to
// PushBack, which shares an object with the same checksum if this cache or the cache center holds
// one. Look-ups, summaries, Abort and Export then walk the same items. The list is changed under
// itemsMutex, which Abort also takes while it collects its shares.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipCache, NRipBaseObject)

namespace {

const int kUtf8 = 4;
const char* const kUpdateColorations = "UpdateColorations";
const int kVipsErrorCode = 120;

// The source kinds by type name (also file extension and format suffix without the dot).
const int kSourceTypeCount = 24;
// Entry i belongs to entry i of _kTableCacheTypes, so a kind is added, moved or removed in both
// tables together.
const char kSourcesTypes[kSourceTypeCount][40] = {
    "PSD", "PSB", "PDF", "EPS", "AI",  "PS",  "TIF", "TIFF", "JPG", "JPEG", "PNG", "PPM",
    "V",   "LYT", "XCM", "XCL", "XML", "ICC", "ICM", "PRF",  "ID",  "ACV",  "TJB", "PKSP"};
const NRuntimeClass* const _kTableCacheTypes[kSourceTypeCount] = {
    &NRImagePSD::classNRImagePSD,       // PSD
    &NRImagePSD::classNRImagePSD,       // PSB
    &NRImagePDF::classNRImagePDF,       // PDF
    &NRImagePDF::classNRImagePDF,       // EPS
    &NRImagePDF::classNRImagePDF,       // AI
    &NRImagePDF::classNRImagePDF,       // PS
    &NRImageTIFF::classNRImageTIFF,     // TIF
    &NRImageTIFF::classNRImageTIFF,     // TIFF
    &NRImage::classNRImage,             // JPG
    &NRImage::classNRImage,             // JPEG
    &NRImage::classNRImage,             // PNG
    &NRImage::classNRImage,             // PPM
    &NRImageV::classNRImageV,           // V
    &NRUrl::classNRUrl,                 // LYT
    &NRColorations::classNRColorations, // XCM
    &NRColorations::classNRColorations, // XCL
    &NRJob::classNRJob,                 // XML
    &NRProfile::classNRProfile,         // ICC
    &NRProfile::classNRProfile,         // ICM
    &NRUrl::classNRUrl,                 // PRF
    &NRUrl::classNRUrl,                 // ID
    &NRUrl::classNRUrl,                 // ACV
    &NRJob::classNRJob,                 // TJB
    &NRImage::classNRImage,             // PKSP
};

// The weight and space code each interpretation gives MaxSpace.
struct SpaceRank
{
    VipsInterpretation interpretation;
    // Only compared with other weights; the heaviest open image decides the space.
    int weight;
    int space;
};
// Lab outranks CMYK, which outranks RGB: with an sRGB and a CMYK image open, 400 beats 200 and the
// answer is 4.
const SpaceRank kSpaceRanks[] = {
    {VIPS_INTERPRETATION_LAB, 600, 3},    {VIPS_INTERPRETATION_LABS, 600, 3},
    {VIPS_INTERPRETATION_LABQ, 500, 3},   {VIPS_INTERPRETATION_CMYK, 400, 4},
    {VIPS_INTERPRETATION_RGB16, 300, 6},  {VIPS_INTERPRETATION_RGB, 200, 6},
    {VIPS_INTERPRETATION_sRGB, 200, 6},   {VIPS_INTERPRETATION_B_W, 100, 1},
    {VIPS_INTERPRETATION_GREY16, 100, 1},
};
// Zero is a real answer; MaxSpace marks "no space found" with -1.
const int kMultichannel = 0;

const int kAbortPollMs = 100;
const int kAbortLimitSeconds = 3;

// Compares the UTF-8 bytes without regard to letter case, so the ids "Img1" and "IMG1" name the
// same source.
bool sameNoCase(const NString& a, const NString& b)
{
    return strcasecmp(a.Data(kUtf8).c_str(), b.Data(kUtf8).c_str()) == 0;
}

// A null element and a failed look-up both give an empty string, so callers only have to test
// Empty().
NString attributeOf(NRipBaseObject* element, const char* key)
{
    NString value;
    if (!element || !element->AttributeForKey(key, value, 1))
        return NString();
    return value;
}

// The runtime class test is what makes the static_cast valid; a null object or one of another kind
// gives null.
NRImage* imageSource(NRObject* object)
{
    return object && object->IsKindOf(NRImage::GetThisClass()) ? static_cast<NRImage*>(object)
                                                               : nullptr;
}

// The open image of an image source, or null.
QorVImage* openImage(NRObject* object)
{
    // A wrapper without a libvips image inside counts as not open, so callers may use
    // image->image() without testing it again.
    NRImage* source = imageSource(object);
    QorVImage* image = source ? source->GetImage(nullptr) : nullptr;
    return image && image->image() ? image : nullptr;
}

// A path that names a working-space alias stays as given; any other is made absolute.
NPath sourceFileName(const NString& url)
{
    NPath path(url.Data(kUtf8), kUtf8);
    const std::string& text = path.Data(kUtf8);
    // An empty path also leaves here, so a source without a URL keeps an empty file name instead
    // of gaining a folder.
    if (text.empty() || text[0] == '@' || text[0] == '$')
        return path;
    path.MakeAbsolute();
    return path;
}

// A file of no known extension that is an image source: one an image loader reads (GIF, BMP
// and whatever else libvips takes), or an empty one, which then fails as an image that cannot
// be opened, naming the file.
bool readsAsImage(const NPath& path)
{
    // stat follows symbolic links, so a link to a regular file passes as one.
    struct stat st;
    if (::stat(path.Data(kUtf8).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // An empty layout file is a layout the layout transforms refuse, never an image.
    if (st.st_size == 0)
        return strcasecmp(path.GetExtension().Data(kUtf8).c_str(), "lyt") != 0;
    VipsObject* loader = NRipUtils::_loaderFor(path.Data(kUtf8));
    if (!loader)
        return false;
    // Only the loader's existence matters here, so the reference that came with it is dropped at
    // once.
    g_object_unref(loader);
    return true;
}

// The caller owns the result. A null class gives null, and so does a class that is no NRObject,
// whose instance the unique_ptr then deletes.
NRObject* createObject(const NRuntimeClass* cls)
{
    std::unique_ptr<NBaseObject> made(cls ? cls->CreateObject() : nullptr);
    auto* object = dynamic_cast<NRObject*>(made.get());
    if (object)
        made.release();
    return object;
}

// Whether `path` names something other than a regular file (a folder, a pipe, a device), which
// is never opened: reading a pipe without a writer would block.
bool notRegularFile(const std::string& path)
{
    // A path that stat cannot examine gives false, so the attempt to open it goes ahead and
    // reports the failure.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Opens an image source while the cache starts, after a packed job has made its file ready; no
// image is a failure naming the file.
void openPrepared(NRImage* image, const NString& url, NRipJob* job)
{
    if (job)
        job->PrepareFile(image->GetFileName());
    // The kind of file is tested first because GetImage on a pipe could block. The message is the
    // URL alone, or the URL, a colon and the reason when the image recorded one.
    if (notRegularFile(image->GetFileName().Data(kUtf8)) || !image->GetImage(nullptr))
        throw QorFileCannotOpenException(image->LoadFailure().empty()
                                             ? url.Data(kUtf8)
                                             : url.Data(kUtf8) + ": " + image->LoadFailure(),
                                         QorFileCannotOpenException::eCode);
}

// Copies through the Clone of the deepest class that has one of its own.
template <class T> void cloneAs(NRObject& to, NRObject& from)
{
    // The casts are unchecked: cloneObject has already tested both objects against the class of
    // the row.
    static_cast<T&>(to).Clone(static_cast<T&>(from));
}

struct CloneRow
{
    const NRuntimeClass* cls;
    void (*clone)(NRObject&, NRObject&);
};
// Derived classes stand before their bases, because cloneObject takes the first row that fits. A
// class listed after its base would be copied as the base only and lose its own fields.
const CloneRow kCloneRows[] = {
    {&NRJob::classNRJob, &cloneAs<NRJob>},
    {&NRProfile::classNRProfile, &cloneAs<NRProfile>},
    {&NRImageCallback::classNRImageCallback, &cloneAs<NRImageCallback>},
    {&NRImage::classNRImage, &cloneAs<NRImage>},
    {&NRColorations::classNRColorations, &cloneAs<NRColorations>},
    {&NRUrl::classNRUrl, &cloneAs<NRUrl>},
    {&NRObject::classNRObject, &cloneAs<NRObject>},
};

void cloneObject(NRObject& to, NRObject& from)
{
    // Both objects must fit the row, so two objects of different kinds are copied as the first
    // listed class they have in common.
    for (const CloneRow& row : kCloneRows)
        if (to.IsKindOf(row.cls) && from.IsKindOf(row.cls)) {
            row.clone(to, from);
            return;
        }
}

} // namespace

// ---- Items ----------------------------------------------------------------------------------

NRipCacheItem::NRipCacheItem(NRObject* object, const NString& key, NRipBaseObject* owner)
    : key(key), owner(owner), object(object)
{
}

// ---- Construction and copying ---------------------------------------------------------------

NRipCache::NRipCache() : NRipBaseObject("Cache", nullptr)
{
    _init();
}

NRipCache::NRipCache(NPath& parentURL, NBaseObject* parent, Resolver resolver, void* userData)
    : NRipBaseObject("Cache", parent), parentURL(parentURL), resolver(resolver),
      resolverData(userData)
{
    _init();
}

NRipCache::NRipCache(const NRipCache& other, NBaseObject* parent) : NRipBaseObject("Cache", parent)
{
    _init();
    _copy(other);
}

NRipCache::~NRipCache()
{
    _dispose();
    _dropItems();
    // The list is already empty at this point, so only the cache's own registration is removed.
    _removeObservers();
}

void NRipCache::_init()
{
    _addObservers();
}

void NRipCache::Clone(NRipBaseObject& source)
{
    try {
        if (auto* other = dynamic_cast<NRipCache*>(&source))
            _copy(*other);
    } catch (...) {
    }
}

NRipCache& NRipCache::operator=(const NRipCache& other)
{
    // _copy empties this cache before it reads the other, so copying from itself would lose the
    // items.
    if (&other != this)
        _copy(other);
    return *this;
}

// Replaces the contents with clones: each object is created anew by runtime class and filled by
// cloneObject, so the two caches share none. Keys and owner pointers are taken over as they are.
// Two items that share one object in `other` end up with a copy each, and an item whose object is
// null or cannot be created is left out.
void NRipCache::_copy(const NRipCache& other)
{
    NRipBaseObject::_copy(other);
    _dropItems();
    parentURL = other.parentURL;
    resolver = other.resolver;
    resolverData = other.resolverData;
    for (const NRipCacheItem& item : other.items) {
        NRObject* source = item.Object();
        std::unique_ptr<NRObject> object(source ? createObject(source->GetRuntimeClass())
                                                : nullptr);
        if (!object)
            continue;
        cloneObject(*object, *source);
        object->SetParent(this);
        object->AddObservers();
        // The lock covers the append alone, so the cloning above does not hold up a thread that
        // waits for the list.
        std::lock_guard<std::mutex> lock(itemsMutex);
        items.emplace_back(object.release(), item.key, item.owner);
    }
}

void NRipCache::Clear()
{
    NRipBaseObject::Clear();
    _dropItems();
}

bool NRipCache::Empty(int which)
{
    return NRipBaseObject::Empty(which) && items.empty();
}

// Gives up this cache's shares only; an object that the center or another cache also holds lives
// on.
void NRipCache::_dropItems()
{
    // The objects are released outside the lock.
    Items dropped;
    {
        std::lock_guard<std::mutex> lock(itemsMutex);
        dropped.swap(items);
    }
    // A nested job that the cache center keeps beyond this cache must not reach it any more.
    for (NRipCacheItem& item : dropped) {
        auto* nested = dynamic_cast<NRJob*>(item.Object());
        // The parent test spares a nested job that was shared from another cache and still belongs
        // to that one.
        if (nested && nested->GetParent() == this)
            nested->SetParent(nullptr);
    }
}

// ---- Observers ------------------------------------------------------------------------------

void NRipCache::AddObservers()
{
    _addObservers();
}

void NRipCache::RemoveObservers()
{
    _removeObservers();
}

void NRipCache::_addObservers()
{
    // Removing first keeps a repeated call from registering the cache twice.
    _removeObservers();
    if (NNotificationCenter* center = NotificationCenter()) {
        center->addObserver(this, new NNotification(kUpdateColorations, this),
                            &NRipCache::OnUpdateColorations);
        // Set only when a center was there to register with; _removeObservers asks the center for
        // nothing unless it is set.
        observing = true;
    }
    for (NRipCacheItem& item : items)
        if (NRObject* object = item.Object())
            object->AddObservers();
}

void NRipCache::_removeObservers()
{
    if (observing)
        if (NNotificationCenter* center = NotificationCenter())
            center->removeObserver(this, kUpdateColorations);
    observing = false;
    for (NRipCacheItem& item : items)
        if (NRObject* object = item.Object())
            object->RemoveObservers();
}

// Passes a colorations message on to the objects whose item key equals the message's source id,
// together with the item's owner. The result is 0 whether or not an item matched.
int32_t NRipCache::OnUpdateColorations(void* observer, void* data)
{
    try {
        auto* cache = dynamic_cast<NRipCache*>(static_cast<NBaseObject*>(observer));
        if (!cache || !data)
            return 0;
        // Keys are text while the message carries a number: 12 becomes "12", which a key of "012"
        // would not match.
        const NString id(std::to_string(static_cast<const TColorationsMessage*>(data)->sourceId));
        for (NRipCacheItem& item : cache->items)
            if (NRObject* object = item.Object(); object && sameNoCase(item.key, id))
                object->Notifications(kUpdateColorations, data, item.owner);
    } catch (const NException& e) {
        NErrorHandler::handle(e);
    } catch (const std::exception& e) {
        NErrorHandler::handle(e);
    } catch (...) {
    }
    return 0;
}

// ---- Loading --------------------------------------------------------------------------------

int NRipCache::Start(NRipSources* sources, int engine, unsigned long, NRipBasePtrArray* array)
{
    if (!sources)
        return 0;
    // Fixed before the loop because PushBack fills the list. If it were tested per source, a first
    // start with two sources of the same id would let the second replace the first.
    const bool reuse = !items.empty();
    // Lives for one start, so a file named by several sources is examined once, and a file changed
    // between two starts is examined afresh.
    FormatSuffixes formats;
    // The first source that fails ends the whole start with -1; items pushed before it stay in the
    // list.
    try {
        for (auto it = sources->Begin(); it != sources->End(); ++it)
            if (*it)
                _startSource(sources, *it, engine, array, reuse, formats);
        return 0;
    } catch (const vips::VError& e) {
        // The libvips error is wrapped in the engine's own exception type so that the handler
        // receives it with a code.
        QorVipsException failure(e.what(), kVipsErrorCode);
        NErrorHandler::handle(failure);
        NLog::Error(std::string("Cache error: ") + e.what());
    } catch (const NException& e) {
        NErrorHandler::handle(e);
        NLog::Error("Cache error: " + e.message());
    } catch (...) {
        // The plain -1 thrown by _startRecognised for a job without a description also ends up
        // here.
        NLog::Error("Cache error");
    }
    return -1;
}

// Tries three ways in a fixed order. A source with a provider never has its file examined;
// otherwise the recognised format decides, and only a file without one falls back to the declared
// type or the extension.
void NRipCache::_startSource(NRipSources* sources, NRipSource* source, int engine,
                             NRipBasePtrArray* array, bool reuse, FormatSuffixes& formats)
{
    NString id = attributeOf(source, "Id");
    const NString url = attributeOf(source, "URL");
    if (!attributeOf(source, "Provider").Empty()) {
        _startProvided(source, id, reuse);
        return;
    }
    const std::string path = NPath(url.Data(kUtf8), kUtf8).Data(kUtf8);
    auto known = formats.find(path);
    // An empty suffix is stored as well, so an unrecognised file is not examined again for the
    // next source that names it.
    if (known == formats.end())
        known = formats.emplace(path, _formatSuffix(path)).first;
    if (known->second)
        _startRecognised(source, id, url, *known->second, reuse);
    else
        _startTyped(sources, source, id, url, engine, array, reuse);
}

// Null when no job stands above this cache, which the callers allow for.
NRipJob* NRipCache::_job() const
{
    return dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass()));
}

// The item is pushed even when there is no job or no provider of that name; the object then simply
// has no function set.
void NRipCache::_startProvided(NRipSource* source, NString& id, bool reuse)
{
    auto* object = new NRImageCallback;
    object->SetParent(this);
    object->AddObservers();
    NRImageProviderFn function = nullptr;
    void* userData = nullptr;
    NString name = attributeOf(source, "Provider");
    NRipJob* job = _job();
    if (job && job->GetSourceProvider(name, function, &userData))
        object->SetProvider(function, userData);
    PushBack(object, id, source, reuse);
}

void NRipCache::_startRecognised(NRipSource* source, NString& id, const NString& url,
                                 const std::string& suffix, bool reuse)
{
    std::unique_ptr<NRObject> object(createObject(_formatType(suffix)));
    object->SetParent(this);
    object->AddObservers();
    // The unchecked cast requires each class that _formatType can return to derive from NRUrl.
    static_cast<NRUrl*>(object.get())->SetFileName(sourceFileName(url));
    // TIFF, PDF and V sources get further set-up here; an object of another class, such as a PNG
    // image, goes to PushBack unopened.
    if (auto* tiff = dynamic_cast<NRImageTIFF*>(object.get())) {
        tiff->SetPage(0);
        // When an equal object is held, PushBack shares that one and drops this one, so opening it
        // would be wasted work.
        if (!_held(tiff))
            openPrepared(tiff, url, _job());
    } else if (auto* pdf = dynamic_cast<NRImagePDF*>(object.get())) {
        // The PDF source builds its loader options from the job's description.
        auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
        // The container from GetData is owned here and deleted when the branch ends.
        std::unique_ptr<NDataContainer> description(job ? job->GetData(0) : nullptr);
        if (!description)
            throw -1;
        pdf->SetData(description.get(), id);
    } else if (auto* v = dynamic_cast<NRImageV*>(object.get())) {
        if (!_held(v))
            openPrepared(v, url, _job());
    }
    PushBack(object.release(), id, source, reuse);
}

void NRipCache::_startTyped(NRipSources* sources, NRipSource* source, NString& id,
                            const NString& url, int engine, NRipBasePtrArray* array, bool reuse)
{
    NRipSource* typed = sources->SourceById(id);
    const NRuntimeClass* type = typed ? _sourceType(typed) : nullptr;
    // NRUrl is the fallback for an unknown extension and also the class of LYT, PRF, ID and ACV,
    // so each of these gets a second look. A "photo.gif" is not in the table, comes out as NRUrl
    // and becomes an NRImage once a loader accepts it.
    if (type == NRUrl::GetThisClass() && readsAsImage(sourceFileName(url)))
        type = NRImage::GetThisClass();
    std::unique_ptr<NRObject> object(createObject(type));
    // No class means no item and no error, as for an element with neither a type nor a URL, or
    // with a type name that is not in the table.
    if (!object)
        return;
    object->SetParent(this);
    object->AddObservers();
    if (auto* file = dynamic_cast<NRUrl*>(object.get()))
        file->SetFileName(sourceFileName(url));
    auto* nested = dynamic_cast<NRJob*>(object.get());
    // Nested jobs are taken out first because they can pass for image sources as well, and would
    // otherwise be opened here.
    if (nested)
        _startNested(nested, source, array);
    else if (auto* image = dynamic_cast<NRImage*>(object.get()); image && !_held(image))
        openPrepared(image, url, _job());
    // An inline coloration: no file, the description is the element's text.
    if (auto* colorations = dynamic_cast<NRColorations*>(object.get())) {
        // Without a URL the class can only have come from the element's type attribute.
        NString text;
        if (url.Empty() && source->DataContents(text) == 0 && !text.Empty()) {
            colorations->SetData(text.Data(kUtf8).c_str());
            colorations->SetParent(this);
            colorations->AddObservers();
        }
    }
    if (auto* profile = dynamic_cast<NRProfile*>(object.get())) {
        profile->SetEngine(engine);
        profile->LoadFromFile(sourceFileName(url));
    }
    PushBack(object.release(), id, source, reuse);
}

void NRipCache::_startNested(NRJob* nested, NRipSource* source, NRipBasePtrArray* array)
{
    const NString keep = attributeOf(source, "keepOutput");
    NString setId = attributeOf(source, "SetID");
    // A missing keepOutput counts as off; the flag is passed only for a word that IsOnWord
    // accepts.
    nested->SetArguments(setId, !keep.Empty() && IsOnWord(keep) ? NRJob::kKeepOutput : 0, array);
    NString remote = attributeOf(source, "RemoteURL");
    // RemoteURL takes precedence when the parent folder is derived: with URL /tmp/a.xml and
    // RemoteURL /jobs/a.xml the folder is /jobs.
    if (remote.Empty())
        remote = attributeOf(source, "URL");
    NPath folder = sourceFileName(remote).Parent();
    nested->SetParentURL(folder);
}

std::optional<std::string> NRipCache::_formatSuffix(const std::string& path)
{
    // Only regular files are sniffed; anything else goes the way of an unrecognised file.
    return NRipUtils::_formatSuffix(path);
}

// Asks in advance what PushBack will find: whether this cache or the center has an object with the
// same checksum. When this cache is the center, null is passed so that its list is not walked
// twice.
bool NRipCache::_held(NRObject* object)
{
    NRipCache* center = CacheCenter();
    return _itemByHash(object->Checksum(), center == this ? nullptr : center) != nullptr;
}

// The suffix carries its dot, so ".tif" is compared with "." plus "TIF", ignoring case. The result
// is never null: an unlisted suffix gives the plain image class.
const NRuntimeClass* NRipCache::_formatType(const std::string& suffix)
{
    for (int i = 0; i < kSourceTypeCount; ++i)
        if (strcasecmp(suffix.c_str(), ("." + std::string(kSourcesTypes[i])).c_str()) == 0)
            return _kTableCacheTypes[i] ? _kTableCacheTypes[i] : NRImage::GetThisClass();
    return NRImage::GetThisClass();
}

// A declared type wins over the extension and must match the table exactly: "TIFF" is found, while
// "tiff" gives null and does not fall back to the extension. Without a type the extension is
// compared ignoring case, and an unlisted one gives NRUrl.
const NRuntimeClass* NRipCache::_sourceType(NRipSource* source)
{
    const NString type = attributeOf(source, "type");
    if (!type.Empty()) {
        for (int i = 0; i < kSourceTypeCount; ++i)
            if (type.Data(kUtf8) == kSourcesTypes[i])
                return _kTableCacheTypes[i];
        return nullptr;
    }
    const NString url = attributeOf(source, "URL");
    if (url.Empty())
        return nullptr;
    const std::string extension = NPath(url.Data(kUtf8), kUtf8).GetExtension().Data(kUtf8);
    for (int i = 0; i < kSourceTypeCount; ++i)
        if (strcasecmp(extension.c_str(), kSourcesTypes[i]) == 0)
            return _kTableCacheTypes[i];
    return NRUrl::GetThisClass();
}

// ---- Adding and sharing ---------------------------------------------------------------------

void NRipCache::PushBack(NRObject* object, NString& key, NRipSource* owner, bool reuse)
{
    if (!object)
        return;
    // Declared outside the locked scopes so that a replaced object, if this was its last share, is
    // destroyed after the mutex has been released.
    Items removed;
    if (reuse) {
        auto kept = _itemReuse(key);
        if (kept != items.end()) {
            NRObject* cached = kept->Object();
            // The same id alone is not enough to keep the old object; a different checksum means
            // the source changed, and the item is replaced.
            if (cached && cached->Checksum() == object->Checksum()) {
                // Unchanged: the kept object reopens on its next use.
                if (NRImage* image = imageSource(cached))
                    image->Close();
                // Ownership came in with the call, so the caller must not use `object` after
                // PushBack.
                delete object;
                return;
            }
            std::lock_guard<std::mutex> lock(itemsMutex);
            removed.push_back(*kept);
            items.erase(kept);
        }
    }
    // From here the item owns the object. If a match is found below, overwriting item.object
    // releases the new one.
    NRipCacheItem item(object, key, owner);
    NRipCache* center = CacheCenter();
    // Without this the center would append its own item twice, once as center and once as the
    // cache itself.
    if (center == this)
        center = nullptr;
    if (const NRipCacheItem* holder = _itemByHash(object->Checksum(), center)) {
        // The item shares the object already held here or in the center.
        item.object = holder->object;
    } else if (center) {
        // This lock ends with the branch, before the cache's own mutex is taken, so the two are
        // never held together here.
        std::lock_guard<std::mutex> lock(center->itemsMutex);
        // The center's copy shares the object, which therefore survives when this cache drops its
        // item.
        center->items.push_back(item);
    }
    std::lock_guard<std::mutex> lock(itemsMutex);
    items.push_back(item);
}

NRipCache::Iterator NRipCache::_itemReuse(const NString& key)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if (sameNoCase(it->key, key))
            return it;
    return items.end();
}

// Searches this cache first and then the center, if one is given; the checksum alone decides. The
// result points into a list, so it is good only until that list changes.
const NRipCacheItem* NRipCache::_itemByHash(uint32_t checksum, NRipCache* center)
{
    for (NRipCache* cache : {this, center})
        if (cache)
            for (const NRipCacheItem& item : cache->items)
                if (item.Object() && item.Object()->Checksum() == checksum)
                    return &item;
    return nullptr;
}

// ---- Look-ups -------------------------------------------------------------------------------

NRObject* NRipCache::ObjectCacheByID(NString const& id)
{
    // The first item in order wins when several have the same id. The cache keeps ownership of the
    // object returned.
    for (NRipCacheItem& item : items)
        if (sameNoCase(item.key, id))
            return item.Object();
    return nullptr;
}

NRObject* NRipCache::ObjectCacheByURL(NPath& url)
{
    // The comparison is exact, including case. File names were made absolute on loading unless
    // they were empty or an alias, so a relative path does not find its file.
    const std::string& wanted = url.Data(kUtf8);
    for (NRipCacheItem& item : items) {
        NRObject* object = item.Object();
        if (object && object->IsKindOf(NRUrl::GetThisClass()) &&
            static_cast<NRUrl*>(object)->GetFileName().Data(kUtf8) == wanted)
            return object;
    }
    return nullptr;
}

NRObject* NRipCache::operator[](unsigned int index)
{
    // An index past the end gives null, and so does an item without an object.
    return index < items.size() ? items[index].Object() : nullptr;
}

// Counts items, not distinct objects: one object shared by two items counts twice.
unsigned int NRipCache::Size(const NRuntimeClass* cls) const
{
    unsigned int count = 0;
    for (const NRipCacheItem& item : items)
        if (item.Object() && item.Object()->IsKindOf(cls))
            ++count;
    return count;
}

// ---- Summaries ------------------------------------------------------------------------------

bool NRipCache::MaxResolution(double* x, double* y)
{
    if (!x || !y)
        return false;
    *x = 0;
    *y = 0;
    bool counted = false;
    double lastY = 0;
    // The two directions are maximised separately and may come from different images: 300 by 150
    // and 200 by 400 give 300 and 400.
    for (NRipCacheItem& item : items) {
        if (!imageSource(item.Object()))
            continue;
        // A nested job counts only when asked to; any other image unless told not to.
        const NString automatic = attributeOf(item.owner, "autoResolution");
        const bool on = !automatic.Empty() && IsOnWord(automatic);
        const bool nested = item.Object()->IsKindOf(NRJob::GetThisClass());
        // With no attribute an image counts and a nested job does not; an "on" word lets both
        // count, and any other value lets neither.
        if (nested ? !on : (!automatic.Empty() && !on))
            continue;
        QorVImage* image = openImage(item.Object());
        if (!image)
            continue;
        counted = true;
        // libvips keeps resolution in pixels per millimetre, so 25.4 converts it to pixels per
        // inch: 11.811 becomes about 300.
        const double resX = image->image()->Xres * 25.4;
        lastY = image->image()->Yres * 25.4;
        *x = std::max(*x, resX);
        *y = std::max(*y, lastY);
    }
    return counted && lastY != 0;
}

bool NRipCache::MaxChannels(int* n)
{
    if (!n)
        return false;
    *n = 0;
    int last = 0;
    // An sRGB image with transparency has 4 bands and counts as 3; next to a CMYK image of 4 bands
    // without transparency the maximum is 4.
    for (NRipCacheItem& item : items)
        if (QorVImage* image = openImage(item.Object())) {
            // A transparency band is not a channel of the page, and coded Lab packs its three
            // channels into four bands.
            last = image->Coding() == VIPS_CODING_LABQ
                       ? 3
                       : image->Bands() - (TransparencyBand(*image) >= 0 ? 1 : 0);
            *n = std::max(*n, last);
        }
    return last != 0;
}

// Picks the space code of the heaviest open image. The result is false, with *space at -1, when no
// open image has a space that can be ranked.
bool NRipCache::MaxSpace(int* space)
{
    if (!space)
        return false;
    *space = -1;
    int best = 0;
    for (NRipCacheItem& item : items) {
        QorVImage* image = openImage(item.Object());
        if (!image)
            continue;
        const auto interpretation = static_cast<VipsInterpretation>(image->Type());
        int weight = 0;
        int code = -1;
        if (interpretation == VIPS_INTERPRETATION_MULTIBAND) {
            // The band count serves as a weight far below the table's: a 5-band image loses to
            // greyscale at 100, so multichannel is reported when nothing in the table is open.
            weight = image->Bands();
            code = kMultichannel;
        }
        // An interpretation that is neither multiband nor in the table keeps the code -1 and is
        // passed over below.
        for (const SpaceRank& rank : kSpaceRanks)
            if (rank.interpretation == interpretation) {
                weight = rank.weight;
                code = rank.space;
            }
        // Only a greater weight replaces the choice, so among equals the first image stands.
        if (code >= 0 && weight > best) {
            best = weight;
            *space = code;
        }
    }
    return *space != -1;
}

// ---- Stopping -------------------------------------------------------------------------------

void NRipCache::Stop()
{
    // Closed while this cache still has its shares: an image that the center holds too outlives
    // _dropItems, but in the closed state.
    for (NRipCacheItem& item : items)
        if (NRImage* image = imageSource(item.Object()))
            image->Close();
    _dropItems();
}

// Kills the image sources and waits for them to fall idle. Returns 0 once they are, and -1 when
// the time limit passes or an exception is caught.
int NRipCache::Abort()
{
    try {
        // Shares of the image sources keep them alive while they are killed and polled, even
        // when a call under the handle's lock drops their items meanwhile.
        std::vector<NSharedPtr<NRObject>> images;
        {
            // Held only while the shares are collected, so the wait below does not block others
            // from changing the list.
            std::lock_guard<std::mutex> lock(itemsMutex);
            for (NRipCacheItem& item : items)
                if (imageSource(item.Object()))
                    images.push_back(item.object);
        }
        // Plain pointers are enough because `images` holds the shares until the function returns.
        std::vector<NRImage*> killed;
        // An image whose Kill returns something other than 0 is not waited for.
        for (NSharedPtr<NRObject>& shared : images)
            if (NRImage* image = imageSource(shared.get()); image->Kill() == 0)
                killed.push_back(image);
        // The steady clock keeps the limit unaffected by changes to the system time.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            bool idle = true;
            for (NRImage* image : killed)
                idle = idle && image->IdleAfterKill();
            // When nothing was killed, `idle` stays true and the call returns at once without
            // sleeping.
            if (idle)
                return 0;
            // The cast drops fractions, so 2.9 seconds count as 2 and the wait ends at the first
            // poll at or after 3 full seconds.
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - start);
            if (waited.count() >= kAbortLimitSeconds)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(kAbortPollMs));
        }
    } catch (...) {
        NLog::Error("Error trying to abort a job ticket");
    }
    return -1;
}

// ---- Export ---------------------------------------------------------------------------------

int NRipCache::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* array)
{
    return _export(folder, name, flags, array);
}

// Exports item by item and stops at the first nonzero result, so whatever earlier items exported
// remains. A caught exception gives -1, as a failed export does; a cache without coloration
// sources gives 0.
int NRipCache::_export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* array)
{
    try {
        // Nested jobs, once they are sources, export once: as kinds of coloration sources.
        for (NRipCacheItem& item : items) {
            NRObject* object = item.Object();
            if (object && object->IsKindOf(NRColorations::GetThisClass()) &&
                object->Export(folder, name, flags, array) != 0)
                return -1;
        }
        return 0;
    } catch (const NException& e) {
        NErrorHandler::handle(e);
    } catch (...) {
    }
    return -1;
}
