// qorVipsLayerFuzz.cpp (fuzz)
// Outside text through the image layer's readers: image names with their options, the
// number readers of the options, and Base64 (decoding any text; encoding then decoding gives
// the bytes back).

#include "QorBase64.h"
#include "QorImageName.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name(text.c_str());
    const QorImageName parts(name.c_str());
    if (parts.file().size() > name.size())
        __builtin_trap();
    for (size_t n = 0; n <= parts.optionCount() + 1; ++n) {
        const std::string option = parts.option(n);
        int integer = 0;
        double real = 0;
        QorImageName::parseInt(QorImageName::subValue(option), integer);
        QorImageName::parseDouble(option, real);
        QorImageName::begins(option, "tile");
    }

    size_t count = 0;
    g_free(qor_decoder64_sized(name.c_str(), &count));
    if (size > 0 && size < 4096) {
        char* encoded = qor_encoder64(data, unsigned(size));
        unsigned char* decoded = encoded ? qor_decoder64_sized(encoded, &count) : nullptr;
        if (!decoded || count != size || std::memcmp(decoded, data, size))
            __builtin_trap();
        g_free(decoded);
        g_free(encoded);
    }
    return 0;
}
