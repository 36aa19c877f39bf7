// RecordingTransform.h (qorRipEngine tests)
// A stand-in for a transform kind: installed in the transform manager's slot for the kind, it
// is made wherever that kind is made and keeps the settings document it is given as text.

#pragma once

#include "NDataContainer.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"

#include <gtest/gtest.h>

#include <string>

class RecordingTransform : public NRipTransform
{
public:
    RecordingTransform(const char* elementName, const NRuntimeClass* record)
        : NRipTransform(elementName, nullptr, nullptr), record(record)
    {
    }

    const NRuntimeClass* GetRuntimeClass() const override { return record; }

    using NRipTransform::SetData;
    int SetData(NDataContainer* data) override
    {
        settings = data ? data->GetAsString(0) : std::string("<null>");
        return NRipTransform::SetData(data);
    }

    // The last settings document given, as text.
    std::string settings;

private:
    const NRuntimeClass* record;
};

// While it lives, the kind Tag::kind is made as a RecordingTransform whose class record is
// named Tag::className (so that the manager's ordering rules see the kind's own class name).
//   struct VantelKind { static constexpr const char* kind = "Vantel";
//                       static constexpr const char* className = "NRipVantelTransform"; };
//   RecordingKind<VantelKind> vantel;
template <class Tag>
class RecordingKind
{
public:
    RecordingKind() : slot(NRipTransformManager::KindIndex(Tag::kind))
    {
        EXPECT_GE(slot, 0) << Tag::kind;
        previous = NRipTransformManager::SetKindClassForTesting(slot, &record);
    }
    ~RecordingKind() { NRipTransformManager::SetKindClassForTesting(slot, previous); }
    RecordingKind(const RecordingKind&) = delete;
    RecordingKind& operator=(const RecordingKind&) = delete;

    static const NRuntimeClass* Class() { return &record; }
    // The settings a transform of this kind recorded; "<not recording>" for any other.
    static std::string SettingsOf(NRipTransform* transform)
    {
        auto* recording = dynamic_cast<RecordingTransform*>(transform);
        if (!recording || transform->GetRuntimeClass() != &record)
            return "<not recording>";
        return recording->settings;
    }

private:
    static NBaseObject* make() { return new RecordingTransform(Tag::kind, &record); }
    static const NRuntimeClass record;

    int slot;
    const NRuntimeClass* previous = nullptr;
};

template <class Tag>
const NRuntimeClass RecordingKind<Tag>::record(Tag::className,
                                               static_cast<int32_t>(sizeof(RecordingTransform)),
                                               &RecordingKind<Tag>::make,
                                               &NRipTransform::GetThisClass);
