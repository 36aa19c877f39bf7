// qorPdfFileFuzz.cpp (fuzz)
// Outside bytes as a file through the document queries, a renderer at 18 dpi with one
// rectangle, and the DSC scanner. PostScript is converted by the helper with a short time limit.

#include "PdfFileKind.h"
#include "PdfKit.h"
#include "PdfPsConverter.h"
#include "PdfRenderer.h"
#include "QorFuzzFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char* const kSettings =
    "<RenderPdfSettings><Dpi>18</Dpi><MaxBandMemory>1</MaxBandMemory>"
    "<PostScriptTimeLimit>2</PostScriptTimeLimit>"
    "<SpotColor>1 0 1 (SpotA)</SpotColor><SpotColor>1 1 0 (SpotB)</SpotColor></RenderPdfSettings>";

// The helper is built beside the library, not beside this program.
const bool helperSet_g = [] {
    qorpdf::PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    return true;
}();

void render(const std::string& path)
{
    std::unique_ptr<qorpdf::PdfRenderer> r = qorpdf::PdfRenderer::New(path, kSettings, 0);
    if (!r || r->Job().pageWidth <= 0 || r->Job().pageHeight <= 0)
        return;
    // Keep each input quick: small pages only.
    if (int64_t(r->Job().pageWidth) * r->Job().pageHeight > 4 * 1024 * 1024)
        return;
    const int width = std::min(r->Job().pageWidth, 64);
    std::vector<uint8_t> out(size_t(width) * 16 * size_t(r->Params().components));
    r->GetRect(0, 0, width, std::min(16, r->Job().pageHeight), out.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qorpdf::PdfFileKind::ScanDsc(bytes);
    withFile("qorPdfFileFuzz", data, size, [](const std::string& path) {
        const qorpdf::FileKind kind = qorpdf::PdfFileKind::OfFile(path);
        if (kind == qorpdf::kKindPostScript)
            render(path);
        if (kind != qorpdf::kKindPdf)
            return;
        double box[4];
        qorpdf::PdfKit::PageCount(path);
        qorpdf::PdfKit::PageBox(path, 0, box);
        qorpdf::PdfKit::Xmp(path, nullptr);
        render(path);
    });
    return 0;
}
