// NRipJob.h (qorRipEngine)
// The job element ("Job"), root of a job description: it owns the sources, the layout, the
// output, the print schemes, the encoding options and the source cache, answers the lookups
// that the elements below it send up the tree, resolves the output settings and finds the
// job's sources by Id, by file and by name.

#pragma once

#include "NDictionary.h"
#include "NRImageCallback.h"
#include "NRipBaseObject.h"
#include "NRipCache.h"
#include "NRipEncodingOptions.h"
#include "NRipLayout.h"
#include "NRipOutput.h"
#include "NRipOutputPrintScheme.h"
#include "NRipPrintScheme.h"
#include "NRipSources.h"

#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

class NFile;
class NRipFonts;
class NRObject;
class NRipObject;
class NRipTransform;

// The job's creation flags (Flags()): bits that the job model reads.
enum NRipJobFlags : unsigned long
{
    kJobRapportCache = 0x800,           // rapport objects get a cache transform
    kJobNoRemoteCopy = 0x400000,        // never copy network sources to local files
    kJobCopyAllSources = 0x800000       // copy every source to a local file
};

// The host's resolver of a source reference: (name, path, result, user data). The host signals
// failure with a negative result; on success *result is a malloc'ed path the caller frees.
using NRipSourceHandlerFn = int (*)(const char*, const char*, char**, void*);
// The host's colour substitution, handed on to the colorations.
using NRipColorSubstitutionFn = int (*)(void*, int, int*, char*, int, char*, int,
                                        unsigned long*, void*);

// A named source provider registered by the host: its callback and user data.
struct NJobSourceProvider_data
{
    NRImageProviderFn fn = nullptr;
    void* userData = nullptr;
};

// A job description file: its path, and the folder the job's relative paths resolve against.
struct NRipJobFile
{
    explicit NRipJobFile(const NPath& file);
    NRipJobFile(const NPath& file, const NPath& folder) : path(file), folder(folder) {}

    NPath path;
    NPath folder;
};

// Contract:
// - Container 0 is the "Job" root as loaded without the children handed to the members;
//   container 1 the working copy. Sources, layout, output and print scheme are written back
//   behind the kept children, with "version" "2.3.46".
// - The output getters read the output's working copy only: before the job is refactored
//   they answer their defaults.
// - A copy keeps the callbacks and the file name, not the encoding options, the font
//   registry or the source providers; its cache holds objects of its own.
// - Abort only stops the image sources' computations: it closes nothing (the next call under
//   the handle's lock does).
class NRipJob : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipJob)
public:
    NRipJob();
    NRipJob(NPath& folder, NBaseObject* parent, NRipSourceHandlerFn fn, void* userData);
    // Throws QorRuntimeException "Job file load error" (code 0) when the file does not load.
    NRipJob(NRipJobFile& file, NBaseObject* parent, NRipSourceHandlerFn fn, void* userData);
    NRipJob(NDataContainer* data, NPath& folder, NBaseObject* parent, NRipSourceHandlerFn fn,
            void* userData);
    NRipJob(const NRipJob& other, NBaseObject* parent);
    NRipJob(const NRipJob&) = delete;
    ~NRipJob() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::ChildValueForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    using NRipBaseObject::ParentAttributeForKey;
    using NRipBaseObject::ParentValueForKey;

    void Clone(NRipBaseObject& source) override;
    virtual NRipJob& operator=(const NRipJob& other);
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;

    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ParentValueForKey(const std::string& key, NString& value, int which) override;
    bool ChildValueForKey(const std::string& key, NString& value, int which) override;

    NRipFonts* FontsCenter() override;
    NRipCache* CacheCenter() override;
    void AddObservers() override;
    void RemoveObservers() override;

    // Resolved output settings, from the output's working copy.
    double OutputResolutionX() override;
    double OutputResolutionY() override;
    int OutputSpace() override;
    int OutputBPC() override;
    int OutputChannels() override;
    NString OutputProfileEngine() override;
    NString OutputProfileFilename() override;
    NString OutputProfileSpace() override;
    NString OutputProfileIntent() override;
    bool OutputProfileBPC() override;
    bool OutputProfileWPF() override;
    bool OutputProfileBPF() override;
    bool OutputProfileHIPC() override;
    bool OutputProfileLOPC() override;
    NString OutputProfileQuality() override;
    bool OutputProfileGamutchk() override;
    bool OutputInkSet(NDataContainerArray& out) override;
    bool OutputInkNames(std::list<NString>& out) override;
    bool OutputInkColors(std::list<_DisplayInfo>& out) override;
    NString OutputPath() override;
    NString OutputFileName() override;
    NString OutputFormat() override;
    NString OutputCompressionType() override;
    int OutputCompressionValue() override;
    int OutputEncodingTileWidth() override;
    int OutputEncodingTileHeight() override;
    NString OutputByteOrder() override;
    bool OutputAntialiasing() override;
    NString OutputRipEngine() override;
    NString OutputExtraParams() override;
    int OutputCopies() override;
    bool OutputCollateCopies() override;
    bool OutputSplit() override;
    NPath OutputDuvEVESchema() override;
    NPath OutputRipSettingsFolder() override;
    int WorkingCMM() override;
    NPath WorkingRGBProfile() override;
    NPath WorkingCMYKProfile() override;
    virtual NString OutputPhotometric();
    // 22 settings in one call; the first argument is the vertical resolution, the second the
    // horizontal one. Lists are appended to. Always 0.
    int OutputOptions(double& resolutionY, double& resolutionX, int& space, NString& profile,
                      int& bitsPerComponent, NString& engineSettings, NString& engineParams,
                      NString& path, NString& fileName, NString& format,
                      std::list<NString>& inkNames, std::list<_DisplayInfo>& inkColors,
                      int& channels, NString& compressionType, int& compressionValue,
                      NString& byteOrder, int& tileWidth, int& tileHeight, bool& antialiasing,
                      NString& ripEngine, NString& extraParams, NString& photometric);

    void Clear() override;
    bool Empty(int which) override;
    // 0 once the image sources are idle, -1 on time-out or failure; 0 at once without any.
    virtual int Abort();
    // A packed job prepares its files here; a plain job has nothing to do.
    virtual int PrepareFile(NPath file);

    // Source lookups: the cached objects by Id (without case) or by file (byte for byte).
    bool SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope) override;
    NRObject* GetSourceObjectByID(const NString& id) override;
    NRObject* GetSourceObjectByURL(NPath path);
    bool GetSourceURLbyID(const NString& id, NPath& path);
    NString GetSourceIDbyURL(const NPath& path);
    bool GetSourceImagebyID(const NString& id, QorVImage& image);
    bool GetSourceImagebyURL(const NPath& path, QorVImage& image);
    NString GetSourceDataEncodingById(const NString& id);
    int GetSourceDataById(const NString& id, NString& data);
    const NRuntimeClass* GetSourceTypeById(const NString& id);
    // Whether a conditional may use the source: an undeclared Id is valid.
    bool ValidSourcebyID(const NString& id);

    void AddSourceProvider(NString& name, NRImageProviderFn fn, void* userData);
    bool GetSourceProvider(NString& name, NRImageProviderFn& fn, void** userData);

    // The host's warning callback. Warn logs the text and gives it to the callback once (the
    // same text is not repeated while the job lives); a job without a callback of its own
    // passes the text to the job above it.
    void SetWarningFn(void (*fn)(const char* text, void* userData), void* userData);
    void Warn(const std::string& text);

    // Finds the file that `path` names: among the sources' URLs by file name, then in the job
    // folder and below (without case), then through the host. The result is the size of the
    // malloc'ed *result, or -1. `job` is the NRipJob.
    static int ResolveSource(const char* path, const char* second, char** result, void* job);

    // Element copies (without parent, owned by the caller) and the members themselves.
    NRipSources* Sources();
    NRipLayout* Layout();
    NRipOutput* Output();
    NRipPrintScheme* PrintScheme();
    NRipOutputPrintScheme* OutputPrintScheme();
    NRipSources* SourcesAddr() { return &sources; }
    NRipLayout* LayoutAddr() { return &layout; }
    NRipOutput* OutputAddr() { return &output; }
    NRipPrintScheme* PrintSchemeAddr() { return &printScheme; }
    NRipCache* CacheAddr() { return &cache; }
    NRipOutputPrintScheme* OutputPrintSchemeAddr() { return &outputPrintScheme; }
    NRipEncodingOptions* EncodingOptionsAddr() { return &encodingOptions; }
    void SetSources(NRipSources& element);
    void SetLayout(NRipLayout& element);
    void SetOutput(NRipOutput& element);
    void SetPrintScheme(NRipPrintScheme& element);
    void SetOutputPrintScheme(NRipOutputPrintScheme& element);
    void SetOutputEncodingOptions(NRipEncodingOptions& element);

    NPath FileName() const { return fileName; }
    void SetFileName(NPath& path) { fileName = path; }
    NPath ParentURL() const { return parentURL; }
    void SetParentURL(NPath& folder);

    NRipSourceHandlerFn GetSourceHandlerFn() const { return sourceHandler; }
    void* GetSourceHandlerUserData() const { return sourceHandlerData; }
    NRipColorSubstitutionFn GetColorSustitutionFn() const { return colorSubstitution; }
    void* GetColorSustitutionFnUserData() const { return colorSubstitutionData; }
    void SetColorSustitutionFn(NRipColorSubstitutionFn fn, void* userData);

    // --- checks ---
    // The transforms the output asks for, built from the working copies. Each result is a new
    // transform owned by the caller, or null when the output asks for none. A kind that is not
    // part of this build throws QorNotImplementedException naming it.
    virtual NRipTransform* CheckBitsPerComponent();
    virtual NRipTransform* CheckRapport(NRipObject* object);
    virtual NRipTransform* CheckVantel();
    // `transform` (may be null) supplies the vantel settings instead of the output's element.
    virtual NRipTransform* CheckVantelBandDifference(NRipTransform* transform);
    virtual NRipTransform* CheckVantelCMM();
    virtual NRipTransform* CheckVantelCMMBandDifference();
    // `channels`: the object's channel count; `transparency`: its alpha band index or -1.
    virtual NRipTransform* CheckBandDifference(NRipObject* object, int channels,
                                               int transparency);
    virtual NRipTransform* CheckInkset();
    // Throws when the ink set cannot make a page of the output space: fewer channels than the
    // space has colours, or inks past L, a and b on a Lab page.
    void CheckInksFitSpace();
    virtual NRipTransform* CheckOutputCMMEngine();
    virtual NRipTransform* CheckOutputProfile();
    virtual NRipTransform* CheckOutputSpace(int code);
    // Appends the MapLut and InkLimit transforms of the output's MapLut list; 0, or -1 when
    // there is no such list.
    virtual int CheckOutputMapLut(std::vector<NRipTransform*>& list);
    virtual NRipTransform* CheckColorSampler();
    virtual NRipTransform* CheckColoration(NRipObject* object);
    // --- end checks ---

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipJob& other);

protected:
    void _init(NPath& folder, NRipSourceHandlerFn fn, void* userData);
    void _addObservers();
    void _removeObservers();
    // The members in the order the lookups ask them (without the output print scheme).
    NRipBaseObject* const* _members(size_t& count);

    NPath parentURL;
    NRipSourceHandlerFn sourceHandler = nullptr;
    void* sourceHandlerData = nullptr;
    NRipColorSubstitutionFn colorSubstitution = nullptr;
    void* colorSubstitutionData = nullptr;
    NRipSources sources;
    NRipLayout layout;
    NRipOutput output;
    NRipPrintScheme printScheme;
    NRipCache cache;
    NRipOutputPrintScheme outputPrintScheme;
    NRipEncodingOptions encodingOptions;
    NRipFonts* fonts = nullptr;
    int workingCMM = 0;
    NPath fileName;
    NDictionary<NJobSourceProvider_data> providers;
    void (*warningFn)(const char* text, void* userData) = nullptr;
    void* warningData = nullptr;
    std::set<std::string> warned;

private:
    NString _outputAttribute(const char* key, const char* missing);
    bool _outputOnWord(const char* key, bool missing);
    int _outputAttributeInt(const char* key);
    NString _outputValue(const char* key);
    NPath _workingProfile(const char* space);
    double _resolution(const char* key);
    bool _eachInk(const std::function<void(NRipBaseObject&)>& visit);
    static int _searchSourceFile_fn(const NFile& file, void* data);
    static int _resolveSource(NRipJob& job, const char* path, char** result);

    NRipBaseObject* memberList[5] = {&sources, &layout, &output, &printScheme, &cache};

    // --- refactor ---
public:
    // Builds the working form once: 0 when refactored (or already so), else the failing
    // part's result or -1. A failed pass drops the working copy, so the next call runs again.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    // Writes a self-contained copy into `folder`; bit 0x2000000 exports in place (no job file).
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    // Answers the "Job" namespace: 0 answered, -1 not the job's key or failed.
    int ReplaceValue(NString& key, NString& value, int index, unsigned long flags) override;
    // Re-initialise the job and load it from a file or from XML text: 0, -1 for unreadable
    // XML, else the result of _load. `parent` is not used.
    int Load(const NFile& file, NPath& folder, NBaseObject* parent, NRipSourceHandlerFn fn,
             void* userData);
    int Load(const NString& text, NPath& folder, NBaseObject* parent, NRipSourceHandlerFn fn,
             void* userData);
    // Items the image cache must hold: (image sources - nested jobs) + the largest count of
    // objects with a cache transform on one page.
    int GetChachedItems();
    // Notification handlers (observer = the job, data = the notification's data).
    static int32_t OnInitCache(void* observer, void* data);
    static int32_t OnOutputProfile(void* observer, void* data);
    static int32_t OnOutputDuvEVE(void* observer, void* data);
    static int32_t OnOutputBPC(void* observer, void* data);

protected:
    // The notifications the job registers for, with their handlers.
    struct Handler
    {
        const char* name;
        int32_t (*callback)(void*, void*);
    };
    static const Handler kHandlers[4];

    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    int _provider(NString& key, NString& value, unsigned long flags);
    // Raises an engine exception on failure.
    virtual void _initColorManagement();
    void _carryOutputPrintScheme();
    int _workingCMMNumber();
    void _fillOutputDefaults();
    // Writes the loaded description as "<name>.xml" into `folder`.
    void _saveDescription(NPath& folder, NString& name);
    // --- end refactor ---

    // --- info ---
public:
    // Information documents, new NXML documents owned by the caller, or null. Flags: 0x100 adds
    // the output profile, 0x400 (job only) the coverage of the first page. Both need an engine
    // above the job; a page the engine does not have is reported (126) and gives null.
    virtual NDataContainer* GetJobInfo(uint64_t flags);
    virtual NDataContainer* GetPageInfo(int page, uint64_t flags);
    // Ready-made files beside the job description, or the empty path: "jobinfo.xml" and
    // "pageinfo_<n>.xml" (any case) in the job's folder or a direct subfolder, the first in
    // sorted order; "_preview/page_<n>.jpg" in the job's folder.
    virtual NPath InfoFile();
    virtual NPath PageInfoFile(int page);
    virtual NPath PreviewFile(int page);
    // --- end info ---
};
