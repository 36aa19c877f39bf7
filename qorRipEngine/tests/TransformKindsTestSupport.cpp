// TransformKindsTestSupport.cpp (qorRipEngine tests)

#include "TransformKindsTestSupport.h"

#include "NXML.h"

#include <lcms2.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <list>

// Builds the scene that transform tests run in: a temporary folder, a job whose sources point into
// it, and an object and manager chained beneath that job. A test writes its files first, then
// calls start, then adds transforms; the destructor takes the folder down again using the list of
// recorded names. The remaining helpers turn sample vectors into images and back, write lcms2
// profiles and read an image's checksum field. OutputInkSet appends one Ink element per
// identifier, or returns false and leaves the array untouched when there are none.
bool KindJob::OutputInkSet(NDataContainerArray& out)
{
    if (inkIds.empty())
        return false;
    for (int id : inkIds)
        out.push_back(makeXML("<Ink Id=\"" + std::to_string(id) + "\"/>"));
    return true;
}

KindScene::KindScene() : object("")
{
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qorTransformKindsXXXXXX";
    folder = mkdtemp(pattern);
}

KindScene::~KindScene()
{
    // The job is aborted before its source files disappear.
    if (job)
        job->Abort();
    for (const std::string& name : files)
        unlink(path(name).c_str());
    // rmdir removes only an empty folder, so a file missing from the list would leave it behind.
    rmdir(folder.c_str());
}

void KindScene::writeFile(const std::string& name, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // name is recorded.
    std::ofstream(path(name), std::ios::binary) << bytes;
    files.push_back(name);
}

void KindScene::saveImage(const std::string& name, const QorVImage& image)
{
    // A failed write returns from this helper alone; the calling test carries on, and the name is
    // not recorded.
    ASSERT_EQ(vips_image_write_to_file(image.image(), path(name).c_str(), nullptr), 0);
    files.push_back(name);
}

void KindScene::start(const std::vector<std::pair<int, std::string>>& sources)
{
    std::string text = "<Job><Sources>";
    for (const auto& s : sources)
        text += "<Source Id=\"" + std::to_string(s.first) + "\" URL=\"" + path(s.second) + "\"/>";
    text += "</Sources></Job>";
    std::unique_ptr<NXML> data(makeXML(text));
    NPath where(folder + "/");
    job = std::make_unique<KindJob>(data.get(), where);
    job->OutputAddr()->Refactor(0, nullptr);
    job->SourcesAddr()->Refactor(0, nullptr);
    // The cache is started with the job's sources, after they have been refactored.
    job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
    object.SetParent(job.get());
    manager.SetParent(&object);
}

namespace
{

// Declared without a general definition, so only the three sample types below can be used.
template <class T>
vips::VImage::TBandFmt formatOf();
template <>
vips::VImage::TBandFmt formatOf<uint8_t>() { return vips::VImage::FMTUCHAR; }
template <>
vips::VImage::TBandFmt formatOf<uint16_t>() { return vips::VImage::FMTUSHORT; }
template <>
vips::VImage::TBandFmt formatOf<float>() { return vips::VImage::FMTFLOAT; }

} // namespace

template <class T>
QorVImage typedImage(const std::vector<T>& samples, int width, int height, int bands,
                     VipsInterpretation type, double dpi)
{
    // List nodes do not move when more are added, so pixel pointers given to earlier images stay
    // valid.
    static std::list<std::vector<T>> kept;
    std::vector<T>& pixels = kept.emplace_back(samples);
    QorVImage plain(pixels.data(), width, height, bands, formatOf<T>());
    // Converts dots per inch to pixels per millimetre: 72 / 25.4 is about 2.83.
    return plain.copy_set(type, dpi / 25.4, dpi / 25.4, 0, 0);
}

template <class T>
std::vector<T> samplesOf(const QorVImage& image)
{
    const std::vector<unsigned char> bytes = pixelsOf(image);
    // Integer division drops trailing bytes that do not fill a whole sample.
    std::vector<T> samples(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.begin() + long(samples.size() * sizeof(T)),
              reinterpret_cast<unsigned char*>(samples.data()));
    return samples;
}

// The template bodies live in this source file, so other test files can link only against the
// types instantiated here; float images can be built, but samplesOf has no float form.
template QorVImage typedImage<uint8_t>(const std::vector<uint8_t>&, int, int, int,
                                       VipsInterpretation, double);
template QorVImage typedImage<uint16_t>(const std::vector<uint16_t>&, int, int, int,
                                        VipsInterpretation, double);
template QorVImage typedImage<float>(const std::vector<float>&, int, int, int,
                                     VipsInterpretation, double);
template std::vector<uint8_t> samplesOf<uint8_t>(const QorVImage&);
template std::vector<uint16_t> samplesOf<uint16_t>(const QorVImage&);

void writeSRGBProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
}

void writeLabProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreateLab4Profile(nullptr);
    cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
}

int checksumOf(const QorVImage& image)
{
    int checksum = 0;
    // A type of 0 means the field is absent, so a missing checksum and a stored 0 look the same to
    // the caller.
    if (vips_image_get_typeof(image.image(), "qor-icc-checksum") == 0)
        return 0;
    vips_image_get_int(image.image(), "qor-icc-checksum", &checksum);
    return checksum;
}
