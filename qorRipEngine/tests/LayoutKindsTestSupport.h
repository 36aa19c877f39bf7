// LayoutKindsTestSupport.h (qorRipEngine tests)
// What the colour-sampler, colour-layout and layout-special tests share: the older coloration
// layer and the colour library started as the engine starts them, a job whose output
// resolution and print-scheme folder the test sets, and the coloration and layout texts.

#pragma once

#include "TransformKindsTestSupport.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The layer services the engine's start-up fills, and the older layer's coloration globals
// for the life of a test.
class OlderLayerTest : public TransformTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    void* globals = nullptr;
};

// True once the older layer draws layout sheets (its layout calls are registered).
bool layoutSheetsDrawn();

class LayoutJob : public KindJob
{
public:
    using KindJob::KindJob;
    double OutputResolutionX() override { return resolution; }
    NPath OutputRipSettingsFolder() override { return NPath(settingsFolder, 4); }

    double resolution = 72;
    std::string settingsFolder;
};

// A folder of the test's own with the job, its sources and the object under it; without
// `withJob` the object hangs from nothing (no sources can be found then).
class LayoutScene
{
public:
    LayoutScene();
    ~LayoutScene();

    std::string path(const std::string& name) const { return folder + "/" + name; }
    void writeFile(const std::string& name, const std::string& bytes);
    void saveImage(const std::string& name, const QorVImage& image);
    void start(const std::vector<std::pair<int, std::string>>& sources, bool withJob = true);
    // The object's source identifier, in both copies.
    void design(const std::string& sourceID);

    // A transform of `Kind` loaded from `element` (validation failures kept), hung from the
    // manager and refactored; the result in `refactored`.
    template <class Kind>
    std::unique_ptr<Kind> add(const std::string& element)
    {
        std::unique_ptr<NXML> xml(makeXML(element));
        auto t = std::make_unique<Kind>();
        t->SetData(xml.get());
        t->SetParent(&manager);
        refactored = t->Refactor(0, nullptr);
        return t;
    }

    std::string folder;
    std::unique_ptr<LayoutJob> job;
    TestObject object;
    NRipTransformManager manager;
    int refactored = 0;

private:
    std::vector<std::string> files;
};

// Coloration files of the older layer: one RGB coloration of two items (channel 0 multiplied
// red, channel 1 a blue special colour), with the print scheme "Generic CMYK Inkset", in the
// space "RGB", "LAB" or "GRAY".
std::string layerColorations(const std::string& space = "RGB");
// A layout text file: a header band above a body of one swatch per coloration item.
extern const char kLayoutText[];
