// NRipJob.h (qorRipEngine)
// The job element ("Job"), root of a job description's element tree: it owns the sources, the
// layout, the settings elements and the source cache, answers the settings lookups of every
// element below it and provides the job's variables and source images.

#pragma once

#include "NRipBaseObject.h"

#include <vector>

class NRipCache;
class NRipObject;
class NRipOutput;
class NRipSources;
class NRipTransform;

// The job's creation flags (Flags()): bits that the job model reads.
enum NRipJobFlags : unsigned long
{
    kJobRapportCache = 0x800,           // rapport objects get a cache transform
    kJobNoRemoteCopy = 0x400000,        // never copy network sources to local files
    kJobCopyAllSources = 0x800000       // copy every source to a local file
};

class NRipJob : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipJob)
public:
    NRipJob();
    ~NRipJob() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::ChildValueForKey;
    using NRipBaseObject::ParentAttributeForKey;
    using NRipBaseObject::ParentValueForKey;
    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ParentValueForKey(const std::string& key, NString& value, int which) override;
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ChildValueForKey(const std::string& key, NString& value, int which) override;

    NRipFonts* FontsCenter() override;
    NRipCache* CacheCenter() override;

    // The settings getters answer from the job's own settings elements.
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

    int ReplaceValue(NString& name, NString& value, int index, unsigned long flags) override;
    bool SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope) override;
    NRObject* GetSourceObjectByID(const NString& id) override;
    void Unrefactor(unsigned long flags) override;

    NRipSources* SourcesAddr();
    NRipOutput* OutputAddr();
    NRipCache* CacheAddr();
    void GetSourceURLbyID(const NString& id, NPath& file);
    bool ValidSourcebyID(const NString& id);

    // Transforms of a placed object's output chain; each is new and owned by the caller, or
    // null when none is needed.
    NRipTransform* CheckVantel();
    NRipTransform* CheckVantelBandDifference(NRipTransform* vantel);
    NRipTransform* CheckVantelCMM();
    NRipTransform* CheckVantelCMMBandDifference();
    NRipTransform* CheckOutputCMMEngine();
    NRipTransform* CheckOutputProfile();
    NRipTransform* CheckInkset();
    NRipTransform* CheckBitsPerComponent();
    NRipTransform* CheckRapport(NRipObject* object);
    NRipTransform* CheckOutputSpace(int space);
    NRipTransform* CheckBandDifference(NRipObject* object, int bands, int transparencyIndex);
    int CheckOutputMapLut(std::vector<NRipTransform*>& list);
};
