// TransformKindsTestSupport.h (qorRipEngine tests)
// What the transform-kind tests share: a job with sources in a folder of the test's own and
// output answers set by the test, the placed object and manager a kind hangs from, typed
// images and their samples, and test profiles written by lcms2.

#pragma once

#include "TransformTestSupport.h"

#include "NDataContainerArray.h"
#include "NRipJob.h"
#include "NRipTransformManager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A job whose output channels, ink identifiers and working engine the test sets.
class KindJob : public NRipJob
{
public:
    KindJob(NDataContainer* data, NPath& folder) : NRipJob(data, folder, nullptr, nullptr, nullptr)
    {
    }
    int OutputChannels() override { return channels; }
    bool OutputInkSet(NDataContainerArray& out) override;
    int WorkingCMM() override { return cmm; }

    int channels = 3;
    std::vector<int> inkIds;
    int cmm = 0;
};

class KindScene
{
public:
    KindScene();
    ~KindScene();

    std::string path(const std::string& name) const { return folder + "/" + name; }
    void writeFile(const std::string& name, const std::string& bytes);
    void saveImage(const std::string& name, const QorVImage& image);
    // A file the test wrote itself into the folder, removed with it.
    void adopt(const std::string& name) { files.push_back(name); }
    // The job, with sources (identifier, file name in the folder), and the object under it.
    void start(const std::vector<std::pair<int, std::string>>& sources = {});

    // A transform of `Kind` loaded from `element`, hung from the manager and refactored with
    // `scope`; null when the element does not load. The refactor's result is in `refactored`.
    template <class Kind>
    std::unique_ptr<Kind> add(const std::string& element, NRipBasePtrArray* scope = nullptr)
    {
        std::unique_ptr<NXML> xml(makeXML(element));
        auto t = std::make_unique<Kind>();
        if (t->SetData(xml.get()) != 0)
            return nullptr;
        t->SetParent(&manager);
        refactored = t->Refactor(0, scope);
        return t;
    }

    std::string folder;
    std::unique_ptr<KindJob> job;
    TestObject object;
    NRipTransformManager manager;
    int refactored = 0;

private:
    std::vector<std::string> files;
};

// An image of `bands` bands over the given samples (band-interleaved), with interpretation
// and resolution; the samples are kept for the process.
template <class T>
QorVImage typedImage(const std::vector<T>& samples, int width, int height, int bands,
                     VipsInterpretation type, double dpi = 72);

// The samples of an image as `T`, band-interleaved.
template <class T>
std::vector<T> samplesOf(const QorVImage& image);

// An sRGB or Lab (v4) profile file written by lcms2.
void writeSRGBProfile(const std::string& path);
void writeLabProfile(const std::string& path);
// The image's "qor-icc-checksum", or 0 without one.
int checksumOf(const QorVImage& image);
