// ObjectRefactorTestSupport.cpp (qorRipEngine tests)

#include "ObjectRefactorTestSupport.h"

#include "NRipCacheTransform.h"
#include "NRipTransformManager.h"
#include "QorRipEngineExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{

// Gives object tests a job, transforms and parent objects whose answers the test sets and can read
// back. Each overridden Check of the job logs its call; all but the map LUT check pass through
// _answer, which then throws, declines with null or builds a tagged transform from a record in
// kRecords. The record decides the runtime class a transform reports, while the tag tells the test
// which check made it. After the object has built its chain, chainOf reads the tags back in list
// order, and AskedFrom cuts the log down to the part of interest. A test fills offered and
// missingKind before the object asks.
const NRuntimeClass* transformBase()
{
    return NRipTransform::GetThisClass();
}

// Records named as the kinds the job builds, so that the ordering rules apply; kinds without
// a role keep a name of their own.
#define KIND_RECORD(NAME) const NRuntimeClass NAME(#NAME, 0, nullptr, &transformBase)
KIND_RECORD(NRipVantelTransform);
KIND_RECORD(NRipVantelCMMTransform);
KIND_RECORD(NRipProfileTransform);
KIND_RECORD(NDuvEVETransform);
KIND_RECORD(NRipBitsPerComponentTransform);
KIND_RECORD(NRipBandOrderTransform);
KIND_RECORD(NRipBandAdditionTransform);
KIND_RECORD(NRipBandCountTransform);
KIND_RECORD(NRipQorRapportTransform);
KIND_RECORD(NRipMapLutTransform);
KIND_RECORD(NRipInkLimitTransform);
KIND_RECORD(NRipConvertProfileTransform);

// _answer looks names up with at(), so a name that can be offered needs an entry here or
// std::out_of_range is thrown. VantelBandDifference and BandDifference share one record; only
// their tags tell them apart.
const std::map<std::string, const NRuntimeClass*> kRecords = {
    {"Vantel", &NRipVantelTransform},
    {"VantelBandDifference", &NRipBandAdditionTransform},
    {"VantelCMM", &NRipVantelCMMTransform},
    {"VantelCMMBandDifference", &NRipBandCountTransform},
    {"OutputProfile", &NRipProfileTransform},
    {"OutputCMMEngine", &NDuvEVETransform},
    {"Inkset", &NRipBandOrderTransform},
    {"BitsPerComponent", &NRipBitsPerComponentTransform},
    {"Rapport", &NRipQorRapportTransform},
    {"OutputSpace", &NRipConvertProfileTransform},
    {"BandDifference", &NRipBandAdditionTransform},
    {"MapLut", &NRipMapLutTransform},
    {"InkLimit", &NRipInkLimitTransform},
};

// Declared ahead because the record needs the factory's address and the factory needs the
// record's.
NBaseObject* makeColorlayout();
const NRuntimeClass kColorlayoutRecord("NRipColorlayoutTransform", 0, &makeColorlayout,
                                       &transformBase);
NBaseObject* makeColorlayout()
{
    return new TaggedTransform(&kColorlayoutRecord, "Colorlayout");
}

} // namespace

NXML* objectXML(const std::string& text)
{
    auto* xml = new NXML;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still receives a
    // container to release.
    if (!xml->SetAsString(text))
        ADD_FAILURE() << "fixture does not parse: " << text;
    return xml;
}

// The base gets the same kind name whatever the tag; the role shows only through GetRuntimeClass.
// The record is kept as a pointer and must outlive the transform.
TaggedTransform::TaggedTransform(const NRuntimeClass* record, std::string tag)
    : NRipTransform("Colorlayout", nullptr, nullptr), record(record), tag(std::move(tag))
{
}

RecordingJob::RecordingJob(NDataContainer* data, NPath& folder)
    : NRipJob(data, folder, nullptr, nullptr, nullptr)
{
}

NRipTransform* RecordingJob::_answer(const std::string& name, const std::string& call)
{
    // Logged before any outcome is chosen, so calls that throw or give null are in the log too.
    asked.push_back(call);
    if (name == missingKind)
        throw QorNotImplementedException("Transform kind not available in this build", name);
    // The lookup uses the bare name, not the logged call: BandDifference(4,1) is offered as
    // "BandDifference".
    if (std::find(offered.begin(), offered.end(), name) == offered.end())
        return nullptr;
    return new TaggedTransform(kRecords.at(name), name);
}

NRipTransform* RecordingJob::CheckBitsPerComponent()
{
    return _answer("BitsPerComponent", "BitsPerComponent");
}

NRipTransform* RecordingJob::CheckRapport(NRipObject*)
{
    return _answer("Rapport", "Rapport");
}

NRipTransform* RecordingJob::CheckVantel()
{
    return _answer("Vantel", "Vantel");
}

// A null argument changes only the log entry; the offer is looked up under the same name either
// way.
NRipTransform* RecordingJob::CheckVantelBandDifference(NRipTransform* transform)
{
    return _answer("VantelBandDifference",
                   transform ? "VantelBandDifference" : "VantelBandDifference(null)");
}

NRipTransform* RecordingJob::CheckVantelCMM()
{
    return _answer("VantelCMM", "VantelCMM");
}

NRipTransform* RecordingJob::CheckVantelCMMBandDifference()
{
    return _answer("VantelCMMBandDifference", "VantelCMMBandDifference");
}

NRipTransform* RecordingJob::CheckBandDifference(NRipObject*, int channels, int transparency)
{
    return _answer("BandDifference", "BandDifference(" + std::to_string(channels) + "," +
                                         std::to_string(transparency) + ")");
}

NRipTransform* RecordingJob::CheckInkset()
{
    return _answer("Inkset", "Inkset");
}

NRipTransform* RecordingJob::CheckOutputCMMEngine()
{
    return _answer("OutputCMMEngine", "OutputCMMEngine");
}

NRipTransform* RecordingJob::CheckOutputProfile()
{
    return _answer("OutputProfile", "OutputProfile");
}

NRipTransform* RecordingJob::CheckOutputSpace(int code)
{
    return _answer("OutputSpace", "OutputSpace(" + std::to_string(code) + ")");
}

// Answers with a status and a filled list, so it does not use _answer. The offer is named
// "OutputMapLut", unlike the two tags it yields; without it the list stays untouched.
int RecordingJob::CheckOutputMapLut(std::vector<NRipTransform*>& list)
{
    asked.push_back("OutputMapLut");
    if (std::find(offered.begin(), offered.end(), "OutputMapLut") == offered.end())
        return -1;
    list.push_back(new TaggedTransform(kRecords.at("MapLut"), "MapLut"));
    list.push_back(new TaggedTransform(kRecords.at("InkLimit"), "InkLimit"));
    return 0;
}

std::vector<std::string> RecordingJob::AskedFrom(const std::string& first,
                                                 const std::string& second) const
{
    // Entries must match in full, arguments included: "OutputSpace" does not find
    // "OutputSpace(6)". With Vantel, Inkset, Rapport logged, asking for Inkset or Rapport gives
    // Inkset, Rapport; no match gives an empty list.
    auto at = std::find_if(asked.begin(), asked.end(), [&](const std::string& call) {
        return call == first || call == second;
    });
    return std::vector<std::string>(at, asked.end());
}

int RecordingJob::NoImage(int*, int*, int*, int*, int*, double*, double*, void*, void*,
                          unsigned long, void*)
{
    return -1;
}

std::vector<std::string> chainOf(NRipObject& object)
{
    std::vector<std::string> tags;
    // A missing manager and an empty list both give an empty result.
    NRipTransformManager* manager = object.GetTransformationManager(1);
    if (!manager)
        return tags;
    for (NRipTransform* transform : *manager->GetTransformationsPtr()) {
        // A null entry fails both casts and ends as "null", so gaps in the chain keep their
        // position.
        if (auto* tagged = dynamic_cast<TaggedTransform*>(transform))
            tags.push_back(tagged->tag);
        else if (dynamic_cast<NRipCacheTransform*>(transform))
            tags.push_back("Cache");
        else
            tags.push_back(transform ? transform->MainKey() : "null");
    }
    return tags;
}

QorVImage PictureObject::CreateImage(QorVTransform* transform)
{
    // Tested first, so broken wins even when a valid picture is set.
    if (broken)
        return QorVImage();
    if (picture.isValid())
        return picture;
    return NRipObject::CreateImage(transform);
}

bool ContainersLikeRoot::ParentAttributeForKey(const std::string& key, NString& value, int)
{
    // Both axes get the same text; on a refusal value is left as it was.
    if (resolution.empty() || (key != "ResolutionX" && key != "ResolutionY"))
        return false;
    value = NString(resolution, 4);
    return true;
}

bool ContainersLikeRoot::ParentValueForKey(const std::string& key, NString& value, int)
{
    if (key != "Space")
        return false;
    value = NString("RGB", 4);
    return true;
}

void registerLayoutImageKind()
{
    // The slot is set through a static call and outlives the test's objects, so each registration
    // needs its unregister call. The record has static storage, which keeps the stored pointer
    // valid between tests.
    NRipTransformManager::SetKindClassForTesting(NRipTransformManager::KindIndex("Colorlayout"),
                                                 &kColorlayoutRecord);
}

void unregisterLayoutImageKind()
{
    NRipTransformManager::SetKindClassForTesting(NRipTransformManager::KindIndex("Colorlayout"),
                                                 nullptr);
}
