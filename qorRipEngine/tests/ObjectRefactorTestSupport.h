// ObjectRefactorTestSupport.h (qorRipEngine tests)
// What the object refactor tests share: a job that records which automatic transforms the
// object asks for and offers tagged ones, an object with a picture of the test's choosing, a
// root without job that answers the resolution, and a stand-in for a layout-image kind.

#pragma once

#include "NRipBaseObject.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransform.h"
#include "NXML.h"
#include "QorVImage.h"

#include <string>
#include <vector>

// An XML container from text, owned by the caller.
NXML* objectXML(const std::string& text);

// A transform carrying a tag and a runtime-class record of the test's choosing, so that the
// manager's ordering rules see the role the record's name gives.
class TaggedTransform : public NRipTransform
{
public:
    TaggedTransform(const NRuntimeClass* record, std::string tag);
    const NRuntimeClass* GetRuntimeClass() const override { return record; }

    const NRuntimeClass* record;
    std::string tag;
};

// A real job loaded from text whose Check operations log their calls in `asked` and give a
// tagged transform when their name is in `offered`. The map LUT check offers "MapLut" and
// "InkLimit". A check named by `missingKind` fails as a kind missing from the build does.
class RecordingJob : public NRipJob
{
public:
    RecordingJob(NDataContainer* data, NPath& folder);

    NRipTransform* CheckBitsPerComponent() override;
    NRipTransform* CheckRapport(NRipObject* object) override;
    NRipTransform* CheckVantel() override;
    NRipTransform* CheckVantelBandDifference(NRipTransform* transform) override;
    NRipTransform* CheckVantelCMM() override;
    NRipTransform* CheckVantelCMMBandDifference() override;
    NRipTransform* CheckBandDifference(NRipObject* object, int channels,
                                       int transparency) override;
    NRipTransform* CheckInkset() override;
    NRipTransform* CheckOutputCMMEngine() override;
    NRipTransform* CheckOutputProfile() override;
    NRipTransform* CheckOutputSpace(int code) override;
    int CheckOutputMapLut(std::vector<NRipTransform*>& list) override;

    // The calls from the first one named `first` or `second` on.
    std::vector<std::string> AskedFrom(const std::string& first, const std::string& second) const;
    // A host provider that never gives an image.
    static int NoImage(int*, int*, int*, int*, int*, double*, double*, void*, void*,
                       unsigned long, void*);

    std::vector<std::string> offered;
    std::vector<std::string> asked;
    std::string missingKind;

private:
    NRipTransform* _answer(const std::string& name, const std::string& call);
};

// The tags of the main list of the object's manager 1 ("Cache" for the strip cache).
std::vector<std::string> chainOf(NRipObject& object);

// An object whose image is `picture` (when valid), or none at all when `broken`.
class PictureObject : public NRipObject
{
public:
    PictureObject(NDataContainer* data, NBaseObject* parent) : NRipObject(data, parent) {}
    using NRipObject::CreateImage;
    QorVImage CreateImage(QorVTransform* transform) override;

    QorVImage picture;
    bool broken = false;
};

// A root that is no job: it answers "ResolutionX" and "ResolutionY" (when set), an RGB 8-bit
// output, and counts the Unrefactor calls that reach it.
class ContainersLikeRoot : public NRipBaseObject
{
public:
    ContainersLikeRoot() : NRipBaseObject("Root", nullptr) {}
    using NRipBaseObject::ParentAttributeForKey;
    using NRipBaseObject::ParentValueForKey;
    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ParentValueForKey(const std::string& key, NString& value, int which) override;
    int OutputSpace() override { return 6; }
    int OutputBPC() override { return 8; }
    int OutputChannels() override { return 3; }
    void Unrefactor(unsigned long flags) override { unrefactors.push_back(flags); }
    // An empty text takes the resolution away.
    void SetResolution(const std::string& text) { resolution = text; }

    std::vector<unsigned long> unrefactors;

private:
    std::string resolution;
};

// The "Colorlayout" slot of the manager's table holds a stand-in whose record is named as the
// colour-layout kind, until unregistered.
void registerLayoutImageKind();
void unregisterLayoutImageKind();
