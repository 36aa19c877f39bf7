// PdfFixtures.h (qorPDF tests)
// Small PDF and PostScript files written as text into a temporary folder of the test.

#pragma once

#include "PdfWriter.h"
#include "../../tests/support/ScratchRoot.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct FixturePage
{
    double width = 72;
    double height = 72;
    std::string content;        // the page's content stream
    std::string extra;          // more page-dictionary entries ("/Rotate 90 /CropBox [...]")
    std::string resources;      // the resource dictionary's entries
};

// A PDF with the pages, each content stream uncompressed, and a correct cross-reference table.
// rootExtra goes into the catalog (an output intent, say); objects are appended as given.
inline std::string pdfText(const std::vector<FixturePage>& pages,
                           const std::string& rootExtra = "",
                           const std::vector<std::string>& moreObjects = {})
{
    std::vector<std::string> objects;
    std::string kids;
    const size_t first = 3;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(first + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R " + rootExtra + " >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const FixturePage& p = pages[i];
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                          " /Resources << " + p.resources + " >> /Contents " +
                          std::to_string(first + 2 * i + 1) + " 0 R " + p.extra + " >>");
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" +
                          p.content + "\nendstream");
    }
    objects.insert(objects.end(), moreObjects.begin(), moreObjects.end());
    return pdfwriter::pdfFile(objects);
}

// The process's scratch folder, holding every FixtureFolder: made in the temporary folder and
// removed at exit by the first process. A death-test child finds the parent's in the
// environment and makes its folders inside it, so the parent's removal takes them too. Empty
// when it cannot be made.
inline const std::string& fixtureRoot()
{
    static const ScratchRoot root("QOR_PDF_FIXTURE_ROOT", "qorPDF-tests", ScratchRoot::kShared);
    return root.path();
}

// Made before main, in the main thread, so that children see it in their environment.
inline const std::string& gFixtureRootAtStart = fixtureRoot();

// A folder of its own per test, removed with the object.
class FixtureFolder
{
public:
    FixtureFolder()
    {
        std::string pattern =
            (fixtureRoot().empty() ? std::string("/tmp") : fixtureRoot()) + "/qorPDF-test-XXXXXX";
        mPath = mkdtemp(&pattern[0]) ? pattern : "/tmp";
    }
    ~FixtureFolder()
    {
        if (mPath != "/tmp")
            std::system(("rm -rf '" + mPath + "'").c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = mPath + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// A page filled with one colour operator ("0 0 1 rg", "0 1 0 0 k").
inline FixturePage filledPage(double w, double h, const std::string& colour)
{
    FixturePage p;
    p.width = w;
    p.height = h;
    char rect[96];
    std::snprintf(rect, sizeof rect, "0 0 %g %g re f", w, h);
    p.content = colour + " " + rect;
    return p;
}
