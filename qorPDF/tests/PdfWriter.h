// PdfWriter.h (qorPDF tests)
// PDF files written as text from their objects, with a correct cross-reference table.

#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace pdfwriter {

// A stream object of the dictionary's entries and the data, its length given.
inline std::string stream(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A PDF file of the objects, numbered from 1 (the first is the catalog), with a correct
// cross-reference table; version is the header's ("1.7").
inline std::string pdfFile(const std::vector<std::string>& objects,
                           const std::string& version = "1.7")
{
    std::string out = "%PDF-" + version + "\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace pdfwriter
