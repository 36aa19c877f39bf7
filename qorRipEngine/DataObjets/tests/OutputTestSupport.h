// OutputTestSupport.h (qorRipEngine tests)
// What the output tests share: profiles written by lcms2, a parent that records unrefactors,
// and a settings reader that stands in for an output module.

#pragma once

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NDuvEVE.h"
#include "NXML.h"
#include "SettingsTestSupport.h"

#include <lcms2.h>

#include <memory>
#include <string>
#include <vector>

// Profiles of each kind the output tells apart, written by lcms2.
enum class OutputProfileKind { RGB, Lab, Channels6 };

inline std::string writeOutputProfile(const SettingsScratch& scratch, const std::string& relative,
                                      OutputProfileKind kind)
{
    const std::string path = scratch.Write(relative, "");
    cmsHPROFILE profile = nullptr;
    switch (kind) {
    case OutputProfileKind::RGB:
        profile = cmsCreate_sRGBProfile();
        break;
    case OutputProfileKind::Lab:
        profile = cmsCreateLab4Profile(nullptr);
        break;
    case OutputProfileKind::Channels6:
        // A placeholder output profile of six colorants: the header is what is read.
        profile = cmsCreateProfilePlaceholder(nullptr);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSig6colorData);
        cmsSetPCS(profile, cmsSigLabData);
        break;
    }
    EXPECT_TRUE(profile && cmsSaveProfileToFile(profile, path.c_str()));
    if (profile)
        cmsCloseProfile(profile);
    return path;
}

// A parent element that records the unrefactors it is asked for.
class OutputRecordingParent : public NRipBaseObject
{
public:
    OutputRecordingParent() : NRipBaseObject("Job", nullptr) {}
    void Unrefactor(unsigned long flags) override { calls.push_back(flags); }
    std::vector<unsigned long> calls;
};

// The answers of a stand-in module, and what it was opened with.
struct OutputModuleAnswers
{
    double x = 300, y = 150;
    int space = 6, bits = 16, channels = 3;
    std::vector<std::string> transformations; // XML of each of the module's own
    int opened = 0;
    std::string path;
    unsigned long flags = 0;
};

class OutputFakeReader : public NOutputRipNSCmm
{
public:
    explicit OutputFakeReader(OutputModuleAnswers& answers) : answers(answers) {}
    double GetOutputResolutionX() override { return answers.x; }
    double GetOutputResolutionY() override { return answers.y; }
    int GetOutputSpace() override { return answers.space; }
    int GetOtputBitsPerComponent() override { return answers.bits; }
    int GetOutputChannels() override { return answers.channels; }
    bool GetOutputTransformationsXML(NDataContainerArray& out) override
    {
        for (const std::string& text : answers.transformations)
            out.push_back(makeXML(text));
        return !answers.transformations.empty();
    }

    // The answers the factory below hands to its readers.
    static OutputModuleAnswers*& Current()
    {
        static OutputModuleAnswers* current = nullptr;
        return current;
    }
    static NOutputRipNSCmm* Open(const NPath& module, unsigned long flags)
    {
        OutputModuleAnswers& answers = *Current();
        ++answers.opened;
        answers.path = module.Data(4);
        answers.flags = flags;
        return new OutputFakeReader(answers);
    }

private:
    OutputModuleAnswers& answers;
};

// Puts the stand-in module in place while it lives.
class OutputModuleScope
{
public:
    explicit OutputModuleScope(OutputModuleAnswers& answers)
    {
        OutputFakeReader::Current() = &answers;
        previous = NDuvEVE::SetReaderFactory(&OutputFakeReader::Open);
    }
    ~OutputModuleScope()
    {
        NDuvEVE::SetReaderFactory(previous);
        OutputFakeReader::Current() = nullptr;
    }

private:
    NDuvEVE::ReaderFactory previous = nullptr;
};
