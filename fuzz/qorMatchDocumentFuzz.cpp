// qorMatchDocumentFuzz.cpp (fuzz)
// Outside bytes as a measurement document file (binary or XML property list, keyed archive);
// a document that opens is saved again in both forms and names its next colour.

#include "Logger.h"
#include "qorMatchDocument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietLogger quiet;
    Logger::setShared(&quiet);
    qorMatchDocument document;
    DocumentError error;
    const std::vector<uint8_t> bytes(data, data + size);
    if (!document.readFromData(bytes, qorMatchDocument::kOwnType, error))
        return 0;
    document.dataOfType(qorMatchDocument::kOwnType, error);
    document.dataOfType("CSVDocumentType", error);
    document.newNameAndNextCount();
    for (const DeltaColorRef& reference : document.references())
        reference->bestColorAsString();
    return 0;
}
