// JpegCutSweepLoad.cpp (qorVips codecs tests)
// The loader alone, for JpegCutSweep.py (not built by CMake): reads each JPEG named on the
// command line whole and writes its pixels as a PNM file beside the name given after it, or
// prints why the read failed. Usage: JpegCutSweepLoad in.jpg out.pnm [in.jpg out.pnm ...]

#include "QorJpeg.h"

#include <vips/vips.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]))
        return 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        VipsImage* memory = vips_image_new_memory();
        if (qorvips__jpeg_read_file(argv[i], memory, false, 1, false)) {
            std::printf("%s\tFAIL\t%s", argv[i], vips_error_buffer());
            if (!std::strchr(vips_error_buffer(), '\n'))
                std::printf("\n");
            vips_error_clear();
        }
        else {
            const auto* data = static_cast<const unsigned char*>(vips_image_get_data(memory));
            const int bands = memory->Bands;
            FILE* out = std::fopen(argv[i + 1], "wb");
            if (out && data && (bands == 1 || bands == 3)) {
                std::fprintf(out, "P%d\n%d %d\n255\n", bands == 1 ? 5 : 6, memory->Xsize,
                             memory->Ysize);
                std::fwrite(data, 1, VIPS_IMAGE_SIZEOF_IMAGE(memory), out);
                std::printf("%s\tOK\n", argv[i]);
            }
            else
                std::printf("%s\tSKIP\t%d bands\n", argv[i], bands);
            if (out)
                std::fclose(out);
        }
        g_object_unref(memory);
    }
    vips_shutdown();
    return 0;
}
