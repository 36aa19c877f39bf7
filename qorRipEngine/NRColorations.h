// NRColorations.h (qorRipEngine)
// A coloration source: a coloration file, embedded coloration text, or the colorations of an
// image's resources, with one prepared colour filter per coloration.

#pragma once

#include "NRUrl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A colour-library filter (qorColor_CreateFilter) shared by the source's cache and every
// transform or pipeline stage that uses it; the last holder deletes it.
using QorColorFilterPtr = std::shared_ptr<void>;

// One prepared filter of the cache.
struct TColorFilter
{
    int32_t index = 0;              // coloration index in the set
    uint32_t checksum = 0;          // of that coloration when the filter was prepared
    QorColorFilterPtr filter;
    void* inkScheme = nullptr;      // not owned
    uint32_t space = 0;
    uint16_t depth = 0;
    int32_t mode = 0;
    uint32_t stages = 0;            // 1 coloration, 2 separation, 4 ink levels
};

// The record a coloration update notification carries: the source Id, then the coloration
// description (XCM text, zero-terminated).
struct TColorationsMessage
{
    int32_t sourceId;
    const char* text;
};

class NRColorations : public NRUrl
{
    QOR_DECLARE_CREATABLE_CLASS(NRColorations)
public:
    NRColorations();
    ~NRColorations() override;

    using NRUrl::operator=;
    using NRUrl::Clone;

    // CRC-32 of the embedded text while embedded, else of the file name.
    void UpdateChecksum() override;
    // Copies the profiles the colorations refer to into `folder`; 0, or the failing code.
    int Export(NPath& folder, NString& name, unsigned long flags,
               NRipBasePtrArray* scope) override;
    // Colour-library data keys first, then Source.URL.
    int DataProvider(const char* key, char* buffer, unsigned long* length) override;
    // Takes new coloration text from a TColorationsMessage; `sender` is the Source element.
    void Notifications(std::string const& name, void* object, NBaseObject* sender) override;
    // Releases set and filters; the embedded text stays.
    int Close() override;
    bool IsOpen() override;

    // Copies file name, embedded text and flag; the copy has nothing loaded.
    virtual NRColorations& operator=(NRColorations& source);
    virtual void Clone(NRColorations& source);
    virtual int Load(NRipBasePtrArray* scope);
    // Loads the set when none is loaded: 0, -2 when nothing loads, or the failing code.
    virtual int LoadColorations();

    // The set (owned by the source), or null.
    void* GetColorations() const { return colorations; }
    // The set's coloration at `index` (owned by the set), or null.
    void* GetColoration(int index);
    // The cached filter of coloration `index`, prepared on first use; the other arguments
    // count only then. Null when there is no such coloration or preparing fails.
    QorColorFilterPtr GetColorFilter(int index, void* inkScheme, unsigned int space,
                                     unsigned short depth, int mode, unsigned int stages);
    // Switches to the embedded description `text`, or back to the file for null.
    int SetData(const char* text);
    bool IsEmbed() const { return embedded; }
    const std::vector<TColorFilter>& Filters() const { return filters; }

    // Loads the colorations through the older coloration layer with the image-data file
    // `path` (empty: none), once per path; 0, or the layer's failure code (-1 when the layer
    // cannot start).
    int LoadColorsampler(const NPath& path);
    // The older layer's coloration `index` of the set loaded for `path`, or null.
    void* GetColoration(const NPath& path, int index);
    // The older layer's holder of the set loaded for `path`, or null; whoever draws from its
    // colorations keeps a reference, so that `Close` cannot free them under a pipeline.
    std::shared_ptr<void> ColorsamplerHolder(const NPath& path) const;

private:
    struct TJobContext;

    TJobContext _jobContext() const;
    void _release();
    int _loadSet(const TJobContext& context);
    int _exportProfiles(NPath& folder, NString& name, unsigned long flags,
                        NRipBasePtrArray* scope);
    void _prepareAgain();
    bool _hasDigitalColoration();

    void* colorations = nullptr;
    std::vector<TColorFilter> filters;
    bool embedded = false;
    std::string embeddedText;
    NPath samplerPath;
    std::vector<std::pair<std::shared_ptr<void>, NPath>> samplers;
};
