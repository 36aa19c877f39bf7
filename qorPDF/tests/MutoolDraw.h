// MutoolDraw.h (qorPDF tests)
// The first page of a file as mutool draws it, read back from the PAM file it writes beside it.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace mutooldraw {

// Width, height and packed samples without alpha.
struct Drawn
{
    int width = 0, height = 0, depth = 0;
    std::vector<uint8_t> pixels;
};

// space is "rgb", "cmyk" or "gray", aa the anti-aliasing level (0 to 8). False when mutool
// fails or its file is short.
inline bool draw(const std::string& pdf, int dpi, const char* space, int aa, Drawn& page)
{
    const std::string out = pdf + "." + space + std::to_string(dpi) + "-" +
                            std::to_string(aa) + ".pam";
    const std::string cmd = "mutool draw -q -A " + std::to_string(aa) + " -r " +
                            std::to_string(dpi) + " -c " + space + " -o '" + out + "' '" + pdf +
                            "' 1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    std::ifstream in(out, std::ios::binary);
    std::string word;
    while (in >> word && word != "ENDHDR") {
        if (word == "WIDTH")
            in >> page.width;
        else if (word == "HEIGHT")
            in >> page.height;
        else if (word == "DEPTH")
            in >> page.depth;
    }
    in.get();
    page.pixels.resize(size_t(page.width) * size_t(page.height) * size_t(page.depth));
    in.read(reinterpret_cast<char*>(page.pixels.data()), std::streamsize(page.pixels.size()));
    return bool(in);
}

} // namespace mutooldraw
