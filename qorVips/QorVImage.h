// QorVImage.h (qorVips)
// The image handle every pixel of the engine flows through: a stage of a lazy libvips pipeline,
// shared by copy, with its libvips operations as methods.

#pragma once

#include "QorColorParams.h"
#include "QorVTransform.h"
#include "VImage.h"
#include "VMask.h"

#include <complex>
#include <initializer_list>
#include <vector>

class QorStdArg;
// The forward declaration is enough for the signature of qorVirtualVision, but code that calls it
// needs the full type, because the vector is passed by value.
class QorVTexture;
struct htCfgCh;

// The demand-style hints of libvips, with libvips' values.
enum QorVipsDemandStyle : int
{
    // Lower values are the stricter ones. libvips settles a stage on the lowest value among its
    // own hint and those of its inputs, so one small-tile stage pulls the stages after it down to
    // small tiles.
    QorVipsSmallTile = 0,
    QorVipsFatStrip = 1,
    QorVipsThinStrip = 2,
    QorVipsAny = 3
};

// Operations are const and return a new handle, so a pipeline grows by chaining calls and the
// source stays as it was. Building a stage normally computes no pixels; they flow when something
// asks for them, such as a saver, a write to a file or to memory, or a method that returns a
// number. Sources and the drawing methods are the exceptions to look out for: the first are mostly
// static, the second change the image in place.
class QorVImage : public vips::VImage
{
public:
    // A new empty partial image for an operation to define.
    QorVImage();
    // im_open of name in mode ("r", "w", "t", "p"); failure: "VIPS error: " and the buffer.
    QorVImage(const char* name, const char* mode);
    // Over the caller's pixels, which must outlive every image computed from them.
    QorVImage(void* buffer, int width, int height, int bands, vips::VImage::TBandFmt format);
    // Wraps an image that stays the caller's.
    explicit QorVImage(VipsImage* image);
    // A copy is a second handle on the same libvips image and duplicates no pixels, which is why
    // operations can take their image arguments by value.
    QorVImage(const QorVImage& other) = default;
    QorVImage& operator=(const QorVImage& other) = default;
    // Moves leave other empty (see vips::VImage): not valid, no image, 0 handles.
    QorVImage(QorVImage&& other) noexcept = default;
    // Declaring a destructor stops the compiler from supplying moves, so they are spelled out.
    // With noexcept, a growing std::vector<QorVImage> moves its elements instead of copying them.
    QorVImage& operator=(QorVImage&& other) noexcept = default;
    // Trims libvips' operation cache to nothing, then lets the handle go.
    ~QorVImage() override;

    // Joins this pipeline to out and returns out. How out was opened decides what happens: a
    // partial image stays lazy, while a "w" or "t" image makes the pixels run through at once.
    QorVImage write(QorVImage out) const;
    QorVImage write(const char* name) const;
    QorVImage write() const;
    // Byte size of the pixels in memory; copies them when buffer holds that many bytes.
    long copy2mem(char* buffer, unsigned long size) const;
    // Looks at the header and not at pixels: size and band count must be positive, type and format
    // not negative. A pipeline that has computed nothing yet can therefore be valid, while a
    // default or moved-from handle is not.
    bool isValid() const;

    // libvips' own operations, found in libvips' registry only.
    QorVImage abs() const;
    // libvips works in degrees for the trigonometric operations, forward and inverse: acos of 0.5
    // gives 60 and sin of 90 gives 1.
    QorVImage acos() const;
    QorVImage asin() const;
    QorVImage atan() const;
    // Averages the bands of a pixel into one band: 10, 20 and 60 become 30.
    QorVImage bandmean() const;
    QorVImage ceil() const;
    QorVImage cos() const;
    QorVImage exp10() const;
    QorVImage exp() const;
    QorVImage floor() const;
    QorVImage invert() const;
    QorVImage log10() const;
    QorVImage log() const;
    QorVImage rint() const;
    QorVImage sign() const;
    QorVImage sin() const;
    QorVImage tan() const;
    // The result format widens so that integer sums do not wrap: 200 + 100 in two 8-bit images
    // gives 300 in a 16-bit one. subtract goes to a signed format for the same reason, so 100 -
    // 200 gives -100.
    QorVImage add(QorVImage in2) const;
    QorVImage cmulnorm(QorVImage in2) const;
    // The quotient is floating point, 7 / 2 being 3.5, and a zero divisor gives 0 instead of
    // infinity.
    QorVImage divide(QorVImage in2) const;
    QorVImage multiply(QorVImage in2) const;
    QorVImage remainder(QorVImage in2) const;
    QorVImage subtract(QorVImage in2) const;
    // The constant is the base here and the exponent in pow: for a pixel of 3 and c = 2, expn
    // gives 8 and pow gives 9.
    QorVImage expn(double c) const;
    QorVImage pow(double c) const;
    QorVImage remainder(double c) const;
    // The vector forms take one constant per band, so the vector length has to fit the band count
    // of the image.
    QorVImage expn(std::vector<double> vec) const;
    QorVImage pow(std::vector<double> vec) const;
    QorVImage remainder(std::vector<double> vec) const;
    double avg() const;
    double point_bilinear(double x, double y, int band) const;
    double deviate() const;
    QorVImage fav4(QorVImage in2, QorVImage in3, QorVImage in4) const;
    // Computes a * this + b * in2 + c, although b stands before in2 in the list: with a = b = 0.5
    // and c = 10, pixels 100 and 200 give 160.
    QorVImage gadd(double a, double b, QorVImage in2, double c) const;
    // Computes a * pixel + b in floating point, so 100 with a = 2 and b = 5 becomes 205. Clip
    // afterwards if the next stage needs 8 bits.
    QorVImage lin(double a, double b) const;
    QorVImage lin(std::vector<double> a, std::vector<double> b) const;
    // Fits a line through the values that one pixel position has across the images; xs holds the x
    // value belonging to each image, so both vectors must have the same length.
    static QorVImage linreg(std::vector<QorVImage> ins, std::vector<double> xs);
    QorVImage litecor(QorVImage white, int clip, double factor) const;
    // The position comes back packed in a complex number: the real part is x and the imaginary
    // part is y.
    std::complex<double> maxpos() const;
    std::complex<double> minpos() const;
    // The return value is the x position; y receives the other coordinate and out the maximum
    // itself. Where several pixels share the maximum, their positions are averaged, so the result
    // can lie between pixels.
    double maxpos_avg(double& y, double& out) const;
    // Divides the area into h_patches by v_patches and averages the middle of each patch. The mask
    // has a row per patch and a column per band, so 6 by 4 patches of an RGB image give 24 rows of
    // 3.
    vips::VDMask measure(int x, int y, int w, int h, int h_patches, int v_patches) const;
    // Row 0 describes all bands together and the following rows the single bands, so band b is
    // found in row b + 1. The columns are minimum, maximum, sum, sum of squares, mean and
    // deviation.
    vips::VDMask stats() const;
    QorVImage andimage(QorVImage in2) const;
    QorVImage eorimage(QorVImage in2) const;
    QorVImage orimage(int c) const;
    QorVImage eorimage(int c) const;
    // The pixel format stays the same, so high bits fall off: an 8-bit 100 shifted by 2 is 400,
    // which is stored as 144.
    QorVImage shiftleft(int c) const;
    QorVImage shiftright(int c) const;
    QorVImage andimage(std::vector<double> vec) const;
    QorVImage orimage(std::vector<double> vec) const;
    QorVImage eorimage(std::vector<double> vec) const;
    QorVImage LCh2Lab() const;
    QorVImage LCh2UCS() const;
    QorVImage Lab2LCh() const;
    // LabQ packs a colour into 4 bytes and LabS uses three signed 16-bit values. Arithmetic on the
    // packed form mixes up its bit fields, so unpack to Lab or LabS first.
    QorVImage Lab2LabQ() const;
    QorVImage Lab2LabS() const;
    QorVImage Lab2UCS() const;
    QorVImage Lab2XYZ() const;
    QorVImage LabQ2LabS() const;
    QorVImage LabQ2Lab() const;
    QorVImage LabQ2XYZ() const;
    QorVImage LabS2LabQ() const;
    QorVImage LabS2Lab() const;
    QorVImage UCS2LCh() const;
    QorVImage UCS2Lab() const;
    QorVImage UCS2XYZ() const;
    QorVImage XYZ2Lab() const;
    QorVImage XYZ2UCS() const;
    QorVImage XYZ2Yxy() const;
    QorVImage XYZ2sRGB() const;
    QorVImage Yxy2XYZ() const;
    QorVImage sRGB2XYZ() const;
    // The difference operations return one band holding the colour distance of each pixel pair,
    // where 0 means the same colour. Both inputs must already be in the space the name gives.
    QorVImage dE00_fromLab(QorVImage in2) const;
    QorVImage dECMC_fromLab(QorVImage in2) const;
    QorVImage dE_fromLab(QorVImage in2) const;
    QorVImage dE_fromXYZ(QorVImage in2) const;
    // Takes the profile from the image header, so an image without one makes it fail; icc_import
    // is the form with a profile file.
    QorVImage icc_import_embedded(int intent) const;
    QorVImage Lab2disp(vips::VDisplay disp) const;
    QorVImage LabQ2disp(vips::VDisplay disp) const;
    QorVImage XYZ2disp(vips::VDisplay disp) const;
    QorVImage disp2Lab(vips::VDisplay disp) const;
    QorVImage disp2XYZ(vips::VDisplay disp) const;
    // X0, Y0 and Z0 are the white point, which Lab needs as its reference: L 100 with a and b 0
    // converts to exactly X0, Y0, Z0. Use the same white point on the way back in XYZ2Lab_temp.
    QorVImage Lab2XYZ_temp(double X0, double Y0, double Z0) const;
    QorVImage XYZ2Lab_temp(double X0, double Y0, double Z0) const;
    QorVImage dECMC_fromdisp(QorVImage in2, vips::VDisplay disp) const;
    QorVImage dE_fromdisp(QorVImage in2, vips::VDisplay disp) const;
    // Rescales absolute colorimetric values to relative ones using the media white of the profile.
    QorVImage icc_ac2rc(const char* profile) const;
    QorVImage icc_export(const char* output_profile, int intent) const;
    QorVImage icc_export_depth(int depth, const char* output_profile, int intent) const;
    QorVImage icc_import(const char* input_profile, int intent) const;
    // Does the import through the first profile and the export through the second in a single
    // step, with device pixels on both sides.
    QorVImage icc_transform(const char* input_profile, const char* output_profile, int intent)
        const;
    QorVImage lab_morph(vips::VDMask greyscale, double L_offset, double L_scale, double a_scale,
        double b_scale) const;
    // Converts rectangular complex pixels to amplitude and phase, with the phase in degrees: 3 +
    // 4i becomes 5 and about 53.13. c2rect goes the other way.
    QorVImage c2amph() const;
    QorVImage c2imag() const;
    QorVImage c2ps() const;
    QorVImage c2real() const;
    QorVImage c2rect() const;
    QorVImage clip2c() const;
    QorVImage clip2cm() const;
    QorVImage clip2d() const;
    QorVImage clip2dcm() const;
    QorVImage clip2f() const;
    QorVImage clip2i() const;
    QorVImage clip2s() const;
    QorVImage clip2ui() const;
    QorVImage clip2us() const;
    QorVImage clip() const;
    QorVImage copy() const;
    QorVImage copy_swap() const;
    QorVImage falsecolour() const;
    QorVImage fliphor() const;
    QorVImage flipver() const;
    // Keeps the top byte, whereas clip2c limits the value: a 16-bit 0x1234 (4660) becomes 0x12
    // (18) here and 255 there.
    QorVImage msb() const;
    // Stretches the range found in the image to 0..255. The minimum and maximum must be known
    // first, so the input is scanned when the stage is built.
    QorVImage scale() const;
    QorVImage scaleps() const;
    QorVImage lrjoin(QorVImage in2) const;
    QorVImage ri2c(QorVImage in2) const;
    QorVImage tbjoin(QorVImage in2) const;
    QorVImage thresh(double threshold) const;
    // Despite its name, band is the libvips band format to convert to, not a band number.
    QorVImage clip2fmt(int band) const;
    QorVImage extract_band(int band) const;
    QorVImage msb_band(int band) const;
    // Multiplies the bands of a pixel by the matrix, whose width must equal the bands coming in
    // and whose height gives the bands going out. A single row 0.3, 0.6, 0.1 turns 100, 200, 50
    // into one band of 155.
    QorVImage recomb(vips::VDMask matrix) const;
    static QorVImage csv2vips(const char* filename);
    static QorVImage jpeg2vips(const char* filename);
    static QorVImage magick2vips(const char* filename);
    static QorVImage png2vips(const char* filename);
    static QorVImage exr2vips(const char* filename);
    static QorVImage ppm2vips(const char* filename);
    static QorVImage analyze2vips(const char* filename);
    static QorVImage tiff2vips(const char* filename);
    void vips2csv(const char* filename) const;
    // Saver options can follow the file name after a colon, as in "out.jpg:80" for quality 80, so
    // a name that itself contains a colon needs care.
    void vips2jpeg(const char* filename) const;
    void vips2png(const char* filename) const;
    void vips2ppm(const char* filename) const;
    void vips2tiff(const char* filename) const;
    static QorVImage black(int x_size, int y_size, int bands);
    // Reinterprets the bytes without converting them, so the size of a pixel must stay the same:
    // four 8-bit bands can become one 32-bit band, but three cannot.
    QorVImage copy_morph(int Bands, int BandFmt, int Coding) const;
    // Changes header fields and leaves the pixels alone. libvips keeps Xres and Yres in pixels per
    // millimetre, so 300 dpi is about 11.81.
    QorVImage copy_set(int Type, double Xres, double Yres, int Xoffset, int Yoffset) const;
    QorVImage extract_areabands(int left, int top, int width, int height, int band, int nbands)
        const;
    QorVImage extract(int left, int top, int width, int height, int band) const;
    // The vector order becomes the band order: a 3-band image followed by a 1-band image gives 4
    // bands with the single one last.
    static QorVImage gbandjoin(std::vector<QorVImage> in);
    // Cuts a tall strip of tiles into rows of across tiles. The height must be tile_height *
    // across * down: a 10 x 80 strip with grid(10, 4, 2) becomes 40 x 20.
    QorVImage grid(int tile_height, int across, int down) const;
    // The result grows to hold both images, while insert_noexpand cuts sub at the edges. A 50 x 50
    // sub at 80, 80 in a 100 x 100 image gives 130 x 130 here and 100 x 100 there.
    QorVImage insert(QorVImage sub, int x, int y) const;
    QorVImage insert_noexpand(QorVImage sub, int x, int y) const;
    static QorVImage mask2vips(vips::VDMask input);
    QorVImage replicate(int across, int down) const;
    QorVImage rightshift_size(int xshift, int yshift, int band_fmt) const;
    QorVImage slice(double thresh1, double thresh2) const;
    // Renders a one-band 8-bit image that serves as a mask, so colour has to be added by a later
    // stage. width is the line width in pixels at which the text wraps.
    static QorVImage text(const char* text, const char* font, int width, int alignment,
        int dpi);
    vips::VDMask vips2mask() const;
    // Writes the JPEG to standard output with a MIME header in front, so nothing else may print
    // there meanwhile.
    void vips2mimejpeg(int qfac) const;
    QorVImage grad_x() const;
    QorVImage grad_y() const;
    // Sums squared differences, so 0 is a perfect match and larger is worse. spcor is normalised
    // and reads the other way round, with 1 as the perfect match.
    QorVImage fastcor(QorVImage in2) const;
    QorVImage fastcor_raw(QorVImage in2) const;
    QorVImage gradcor(QorVImage in2) const;
    QorVImage gradcor_raw(QorVImage in2) const;
    QorVImage spcor(QorVImage in2) const;
    QorVImage spcor_raw(QorVImage in2) const;
    QorVImage spcor2(QorVImage in2) const;
    QorVImage spcor2_raw(QorVImage in2) const;
    QorVImage addgnoise(double sigma) const;
    QorVImage zerox(int flag) const;
    QorVImage compass(vips::VIMask matrix) const;
    QorVImage conv(vips::VIMask matrix) const;
    // The raw forms leave out the border that the plain forms add to keep the size. A 3 x 3 matrix
    // on a 100 x 100 image gives 98 x 98, with the result shifted by one pixel against the input.
    QorVImage conv_raw(vips::VIMask matrix) const;
    // The matrix is a single line, applied once as given and once turned by 90 degrees: 7 elements
    // cost 14 multiplications per pixel instead of the 49 of a full 7 x 7 matrix.
    QorVImage convsep(vips::VIMask matrix) const;
    QorVImage convsep_raw(vips::VIMask matrix) const;
    QorVImage gradient(vips::VIMask matrix) const;
    QorVImage lindetect(vips::VIMask matrix) const;
    QorVImage convf(vips::VDMask matrix) const;
    QorVImage convf_raw(vips::VDMask matrix) const;
    QorVImage convsepf(vips::VDMask matrix) const;
    QorVImage convsepf_raw(vips::VDMask matrix) const;
    QorVImage contrast_surface(int half_win_size, int spacing) const;
    QorVImage contrast_surface_raw(int half_win_size, int spacing) const;
    QorVImage convsub(vips::VIMask matrix, int xskip, int yskip) const;
    // x and y place this image inside the new width x height area. type selects the surround: 0
    // black, 1 copied edge pixels, 2 repeated image, 3 mirrored image, 4 white.
    QorVImage embed(int type, int x, int y, int width, int height) const;
    static QorVImage gaussnoise(int xsize, int ysize, double mean, double sigma);
    // Sorts the values that the images have at one position and takes the one at index, counted
    // from 0: of three images, index 1 is the median.
    static QorVImage rank_image(std::vector<QorVImage> in, int index);
    static QorVImage maxvalue(std::vector<QorVImage> in);
    // percent is a fraction: 0.1 returns the threshold above which about 10% of the pixels lie.
    int mpercent(double percent) const;
    // n counts from 0 in the sorted window: for 3 x 3, n = 0 is the minimum, 4 the median and 8
    // the maximum.
    QorVImage rank(int xsize, int ysize, int n) const;
    QorVImage rank_raw(int xsize, int ysize, int n) const;
    QorVImage resize_linear(int X, int Y) const;
    QorVImage sharpen(int mask_size, double x1, double y2, double y3, double m1, double m2)
        const;
    // Averages the pixels it merges, so factors below 1 make no sense here: 1000 pixels by 2.5
    // give 400.
    QorVImage shrink(double xfac, double yfac) const;
    QorVImage stretch3(double xdisp, double ydisp) const;
    QorVImage disp_ps() const;
    // The transform has its origin in the top left corner; rotquad swaps the quadrants to bring it
    // to the centre for viewing. invfft returns complex pixels and invfftr just the real part.
    QorVImage fwfft() const;
    QorVImage rotquad() const;
    QorVImage invfft() const;
    QorVImage invfftr() const;
    // Transforms the image, multiplies it by mask and transforms it back, so the mask must match
    // the image in size. Images that are already in Fourier space skip the first step.
    QorVImage freqflt(QorVImage mask) const;
    static QorVImage create_fmask(int width, int height, int type, double p1, double p2,
        double p3, double p4, double p5);
    QorVImage flt_image_freq(int type, double p1, double p2, double p3, double p4, double p5)
        const;
    static QorVImage fractsurf(int size, double dimension);
    // Replaces entries by running sums: 1, 2, 3 becomes 1, 3, 6. histnorm then scales such a table
    // to its own length, and histeq does both to produce an equalising lookup table.
    QorVImage histcum() const;
    QorVImage histeq() const;
    QorVImage histnorm() const;
    QorVImage histplot() const;
    QorVImage histspec(QorVImage lut) const;
    // Here lut is a reference image whose histogram this image is made to match. In histspec both
    // sides are histograms and the result is a lookup table for maplut.
    QorVImage hsp(QorVImage lut) const;
    // The pixel value is the index into lut, and values beyond its end use the last entry, so a
    // 256-entry table on 16-bit pixels flattens everything above 255.
    QorVImage maplut(QorVImage lut) const;
    QorVImage tone_map(QorVImage lut) const;
    QorVImage gammacorrect(double exponent) const;
    // A band of -1 means the histogram is taken over all bands, here as in histgr.
    QorVImage heq(int band) const;
    QorVImage hist(int band) const;
    QorVImage histgr(int band) const;
    // band is really the number of bins along each axis. The result has as many dimensions as the
    // image has bands, so three bands with 10 bins make 1000 counters.
    QorVImage histnD(int band) const;
    static QorVImage identity(int nbands);
    static QorVImage identity_ushort(int nbands, int size);
    int ismonotonic() const;
    QorVImage lhisteq(int width, int height) const;
    QorVImage lhisteq_raw(int width, int height) const;
    static QorVImage invertlut(vips::VDMask measures, int lut_size);
    // The first column holds x positions and the others the y values there; entries between are
    // interpolated. Rows 0, 0 and 255, 100 give 256 entries rising from 0 to 100.
    static QorVImage buildlut(vips::VDMask xyes);
    // Two images result from the one call: one is returned and the other replaces what vout held.
    QorVImage project(QorVImage& vout) const;
    // Pulls the local mean towards m0 with weight a and the local deviation towards s0 with weight
    // b. With a = 0.5 and m0 = 128, a window mean of 100 moves to 114.
    QorVImage stdif(double a, double m0, double b, double s0, int xw, int yw) const;
    QorVImage stdif_raw(double a, double m0, double b, double s0, int xw, int yw) const;
    QorVImage tone_analyse(double Ps, double Pm, double Ph, double S, double M, double H) const;
    static QorVImage tone_build(double Lb, double Lw, double Ps, double Pm, double Ph, double S,
        double M, double H);
    static QorVImage tone_build_range(int in_max, int out_max, double Lb, double Lw, double Ps,
        double Pm, double Ph, double S, double M, double H);
    // The drawing methods that return nothing paint into this image's own pixels, so other handles
    // on the same image see the change. Work on a copy in memory if the source must survive.
    void circle(int cx, int cy, int radius, int intensity);
    // Fills a copy, unlike the in-place drawing methods. ink needs one value per band.
    QorVImage flood_blob_copy(int start_x, int start_y, std::vector<double> ink) const;
    void insertplace(QorVImage sub, int x, int y);
    void line(int x1, int y1, int x2, int y2, int pelval);
    // The four vectors run in parallel, with entry i of each describing line i, so their lengths
    // must be equal.
    QorVImage lineset(QorVImage mask, QorVImage ink, std::vector<int> x1, std::vector<int> y1,
        std::vector<int> x2, std::vector<int> y2) const;
    // Raw files carry no header, so the caller supplies the layout. offset is the number of bytes
    // to skip before the first pixel.
    static QorVImage binfile(const char* filename, int width, int height, int bands,
        int offset);
    // Memory is bounded by tile size times max_tiles: 100 tiles of 128 x 128 with 3 bytes per
    // pixel take 4,915,200 bytes. A tile that was dropped is computed again when it is next asked
    // for.
    QorVImage cache(int tile_width, int tile_height, int max_tiles) const;
    // Returns 0 when the field does not exist, so it can test for a field before one of the typed
    // getters is used.
    int header_get_type(const char* field) const;
    int header_int(const char* field) const;
    double header_double(const char* field) const;
    char* header_string(const char* field) const;
    QorVImage profile(int direction) const;
    // Matrix elements are 255 for set, 0 for clear and 128 for positions that do not matter; the
    // same coding holds for erode.
    QorVImage dilate(vips::VIMask matrix) const;
    QorVImage dilate_raw(vips::VIMask matrix) const;
    QorVImage erode(vips::VIMask matrix) const;
    QorVImage erode_raw(vips::VIMask matrix) const;
    double cntlines(int direction) const;
    // Maps forward: X = a * x + b * y + dx and Y = c * x + d * y + dy. The rectangle x, y, w, h is
    // given in output space, so it can cut out part of the transformed image.
    QorVImage affine(double a, double b, double c, double d, double dx, double dy, int x, int y,
        int w, int h) const;
    QorVImage affinei_all(VipsInterpolate* interpolate, double a, double b, double c, double d,
        double dx, double dy) const;
    // Works from the mosaic history stored in the header and reopens the files named there, so
    // they must still be where they were when the mosaic was made. remosaic needs the same
    // history.
    QorVImage global_balance(double gamma) const;
    QorVImage global_balancef(double gamma) const;
    double correl(QorVImage sec, int xref, int yref, int xsec, int ysec, int hwindowsize,
        int hsearchsize, int& x, int& y) const;
    // The integer shift comes back as the return value for x and in dy0 for y; the remaining
    // references receive the first-order fit of scale, angle and shift.
    int _find_lroverlap(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
        int halfcorrelation, int halfarea, int& dy0, double& scale1, double& angle1,
        double& dx1, double& dy1) const;
    int _find_tboverlap(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
        int halfcorrelation, int halfarea, int& dy0, double& scale1, double& angle1,
        double& dx1, double& dy1) const;
    // dx and dy give the position of this image relative to sec, so they are usually negative:
    // with sec starting at column 900 of this image, dx is -900. mwidth limits the blended seam,
    // and -1 leaves it unlimited.
    QorVImage lrmerge(QorVImage sec, int dx, int dy, int mwidth) const;
    QorVImage tbmerge(QorVImage sec, int dx, int dy, int mwidth) const;
    // Two pairs of tie points fix rotation and scale as well as shift, so sec is resampled before
    // the join.
    QorVImage lrmerge1(QorVImage sec, int xr1, int yr1, int xs1, int ys1, int xr2, int yr2,
        int xs2, int ys2, int mwidth) const;
    QorVImage tbmerge1(QorVImage sec, int xr1, int yr1, int xs1, int ys1, int xr2, int yr2,
        int xs2, int ys2, int mwidth) const;
    // The tie point may be approximate: it is refined by correlation. Both half sizes count from
    // the centre, so a halfcorrelation of 5 compares windows of 11 x 11.
    QorVImage lrmosaic(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
        int halfcorrelation, int halfarea, int balancetype, int mwidth) const;
    QorVImage tbmosaic(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
        int halfcorrelation, int halfarea, int balancetype, int mwidth) const;
    QorVImage lrmosaic1(QorVImage sec, int bandno, int xr1, int yr1, int xs1, int ys1, int xr2,
        int yr2, int xs2, int ys2, int halfcorrelation, int halfarea, int balancetype,
        int mwidth) const;
    QorVImage tbmosaic1(QorVImage sec, int bandno, int xr1, int yr1, int xs1, int ys1, int xr2,
        int yr2, int xs2, int ys2, int halfcorrelation, int halfarea, int balancetype,
        int mwidth) const;
    QorVImage match_linear(QorVImage sec, int xref1, int yref1, int xsec1, int ysec1, int xref2,
        int yref2, int xsec2, int ysec2) const;
    QorVImage match_linear_search(QorVImage sec, int xref1, int yref1, int xsec1, int ysec1,
        int xref2, int yref2, int xsec2, int ysec2, int hwindowsize, int hsearchsize) const;
    QorVImage remosaic(const char* old_str, const char* new_str) const;
    // The rotate-and-scale case of affine, with matrix a, -b, b, a. For scale s and angle t, a is
    // s * cos t and b is s * sin t, so a = 0 and b = 2 doubles the size and turns it by 90
    // degrees.
    QorVImage similarity(double a, double b, double dx, double dy) const;
    QorVImage similarity_area(double a, double b, double dx, double dy, int x, int y, int w,
        int h) const;
    QorVImage benchmark() const;
    QorVImage benchmarkn(int n) const;
    double benchmark2() const;
    static QorVImage eye(int xsize, int ysize, double factor);
    // In these test patterns the f forms give floating point pixels and the plain forms 8-bit
    // ones.
    static QorVImage feye(int xsize, int ysize, double factor);
    static QorVImage grey(int xsize, int ysize);
    static QorVImage fgrey(int xsize, int ysize);
    // Pixels hold their own coordinates in two bands, so the one at column 3, row 5 is 3, 5.
    // Arithmetic on it builds position-dependent masks.
    static QorVImage make_xy(int xsize, int ysize);
    static QorVImage zone(int size);
    static QorVImage fzone(int size);
    // Comparisons give 255 for true and 0 for false, so their results can go straight into
    // ifthenelse or be combined with andimage and orimage.
    QorVImage equal(QorVImage in2) const;
    QorVImage notequal(QorVImage in2) const;
    QorVImage less(QorVImage in2) const;
    QorVImage lesseq(QorVImage in2) const;
    QorVImage more(QorVImage in2) const;
    QorVImage moreeq(QorVImage in2) const;
    QorVImage equal(double c) const;
    QorVImage notequal(double c) const;
    QorVImage less(double c) const;
    QorVImage lesseq(double c) const;
    QorVImage more(double c) const;
    QorVImage moreeq(double c) const;
    // Compares band by band and keeps the bands separate: a pixel 255, 0, 9 against 255, 0, 0
    // gives 255, 255, 0. Combine the bands to test for a whole colour.
    QorVImage equal(std::vector<double> vec) const;
    QorVImage notequal(std::vector<double> vec) const;
    QorVImage less(std::vector<double> vec) const;
    QorVImage lesseq(std::vector<double> vec) const;
    QorVImage more(std::vector<double> vec) const;
    QorVImage moreeq(std::vector<double> vec) const;
    // This image is the condition: nonzero pixels take in1 and zero pixels take in2.
    QorVImage ifthenelse(QorVImage in1, QorVImage in2) const;
    static QorVImage video_test(int brightness, int error);
    static QorVImage video_v4l1(const char* device, int channel, int brightness, int colour,
        int contrast, int hue, int ngrabs);

    // Composition operations of the package "conversion"; each result keeps its inputs open.
    QorVImage qorInsert(QorVImage image, int x, int y) const;
    QorVImage qorInsertNoExpand(QorVImage image, int x, int y) const;
    QorVImage qorInsertMany(QorVImage* images, int* x, int* y, int n) const;
    // Each image blended through its mask of 8 bits over what lies under it; a null mask
    // paints its image whole.
    QorVImage qorInsertMany(QorVImage* images, QorVImage** masks, int* x, int* y, int n) const;
    // This image's pixels as an image of their own, unknown to libvips' lists of this image's
    // users: what many placements derive from one source, each from its own view, keeps the
    // source's lists short.
    QorVImage qorView() const;
    QorVImage qorInvert(int startBand, int nBands) const;
    QorVImage qorBandOrder(int* order, int bands) const;
    QorVImage qorCalculate(QorVImage image, int channel1, int channel2, int channelOut,
        int method) const;
    QorVImage qorCalculate(QorVImage image, int channel2, int method) const;

    // Own operations of the package "conversion" (QorVImageOwn.cpp): each fills the operation's
    // argument vector, calls it by name and records this image as an input of the result.
    QorVImage qorRapport(int dir, int fHigh, int fLow, int repX, int repY, int offsetX,
        int offsetY, int width, int height, int flags) const;
    QorVImage qorExpand(double factorX, double factorY) const;
    QorVImage qorHalftone(htCfgCh** cfgs, bool bMinIsWhite) const;
    // cs_fn and cs_data travel as untyped pointers here and in the methods below, so the compiler
    // cannot catch a function with the wrong signature.
    QorVImage qorColorSampler(int specialColors, int index, char* coloname, char* idatname,
        void* cs_fn, void* cs_data) const;
    QorVImage qorColorSampler(void* colorSampler, void* profileData, int profileSize,
        int outType, void* cs_fn, void* cs_data) const;
    QorVImage qorColoration(void* colorationFilter, void* colorationData, void* schemeData,
        void* profileData, int profileSize, int outType, int outDepth, int defEngine) const;
    QorVImage qorColoration(char* colorationPath, int index, int flags, int outDepth,
        int defEngine) const;
    // Six overloads share this name: three take coloname and idatname, three a pColorSpecial
    // pointer, and within both groups the first argument is an image, a char* or left out. The
    // argument types pick the form, so a cast can silently select another one.
    QorVImage qorColorSpecial(QorVImage original, int index, char* coloname, char* idatname,
        bool backgroundIsChannel, void* cs_fn, void* cs_data) const;
    QorVImage qorColorSpecial(int index, char* coloname, char* idatname,
        bool backgroundIsChannel, void* cs_fn, void* cs_data) const;
    QorVImage qorColorSpecial(char* sourcename, int index, char* coloname, char* idatname,
        bool backgroundIsChannel, void* cs_fn, void* cs_data) const;
    QorVImage qorColorSpecial(QorVImage original, void* pColorSpecial, void* cs_fn,
        void* cs_data) const;
    QorVImage qorColorSpecial(char* originalName, void* pColorSpecial, void* cs_fn,
        void* cs_data) const;
    QorVImage qorColorSpecial(void* pColorSpecial, void* cs_fn, void* cs_data) const;
    QorVImage qorColorLayout(int specialColors, double resolution, double factor,
        int headerExport, int bodyDirHorizontal, int bodyCompact, int bodyHideBackground,
        char* sysFilePath, char* srcFileName, int index, char* coloFileName, char* IDatFileName,
        char* lytFileName, void* cs_fn, void* cs_data) const;
    QorVImage qorColorLayout(void* layoutFilter, void* profileData, int profileSize, int outType,
        int outWidth, int outHeight, double resolution, void* cs_fn, void* cs_data) const;
    QorVImage qorMaskLayout(double resolution, double factor, int headerExport,
        int bodyDirHorizontal, int bodyCompact, int bodyHideBackground, char* sysFilePath,
        char* srcFileName, int index, char* coloFileName, char* IDatFileName,
        char* lytFileName) const;
    QorVImage qorChannelNames(char** inknames, int nNames, char* inkcolors, int nColors) const;
    // One texture image (or none) and one parameter record per panel texture; the result keeps
    // this image and every texture image open.
    QorVImage qorVirtualVision(std::vector<QorVTexture> textures, char* modelpath,
        double originalRes, int originalXSize, int originalYSize, double factor, double offsetX,
        double offsetY, int flags) const;
    QorVImage qorProfileCMM(char** arrPerfils, int* arrRender, int* arrSpaces, int nPerfils,
        unsigned long dwFlags, int defMotor) const;
    QorVImage qorProfilesCMM(char** arrPerfils, unsigned long* arrSizes, int* arrRender,
        int* arrSpaces, int nPerfils, unsigned long dwFlags, int defMotor) const;
    QorVImage qorAssignCMM(char* perfil, unsigned long size) const;
    QorVImage qorImageCMM(QorVImage perfil, int render, unsigned long dwFlags, int defMotor)
        const;
    QorVImage qorRipEngineCMM(const char* filename, unsigned long flags, void* pInitSt) const;
    QorVImage qorVantel(char* basename, char* extraparams) const;
    QorVImage qorLibVantelCMM(char* xmlsettings, char* xmlvariables) const;
    QorVImage qorLabPS2LabQ() const;
    QorVImage qorLabQ2LabPS() const;
    QorVImage qorLabPS2LabS() const;
    QorVImage qorLabS2LabPS() const;
    QorVImage qorLab2LabQ() const;
    QorVImage qorLab2LabS() const;
    QorVImage qorLabQ2LabS() const;
    QorVImage qorLabS2Lab() const;
    QorVImage qorLabS2LabQ() const;
    QorVImage qorBpc(int depth) const;
    QorVImage qorEncoder(int levels, int depth, int* map) const;
    QorVImage qorHSL(std::vector<hslTrnsParams> params) const;
    QorVImage qorReplaceColor(std::vector<replaceTrnsParams> params) const;
    QorVImage qorPosterize(double levels) const;
    QorVImage qorCache(int width, int height, int tiles) const;
    QorVImage qorInkLimit(int inklimit, int lockedchannel) const;
    QorVImage qorProfileConvert(char* profile, int interpretation) const;

    // Image sources: blank images, file openers, text and QR codes; no input is recorded.
    QorVImage qorWhite(int x, int y, int bands, double resX, double resY, int depth) const;
    // Although these are called on an image, that image is not an input of the result and is not
    // kept open by it.
    QorVImage qorWhiteRgb(int x, int y, int bands, double resX, double resY, int depth) const;
    QorVImage qorWhiteLab(int x, int y, double resX, double resY, int coding, int depth) const;
    QorVImage qorWhiteCmyk(int x, int y, int bands, double resX, double resY, int depth) const;
    QorVImage qorWhiteBW(int x, int y, int bands, double resX, double resY, int depth) const;
    QorVImage qorPsd2Vips(char* in) const;
    QorVImage qorJpeg2vips(char* in) const;
    static QorVImage qorText(char* text, char* font, int width, int alignment, double dpiX,
        double dpiY, void* fMap);
    static QorVImage qorQR(char* text, int frame, int size);

    // Savers: the image is written when the call returns.
    void qorVips2tiff(char* out) const;
    void qorVips2psd(char* out) const;
    void qorVips2jpeg(char* out) const;
    void qorVips2png(char* out) const;

    // This image with the demand style set on it and on the images of its pipeline that
    // have inputs of their own; 4 or more is taken as small tiles.
    QorVImage qorDemandStyle(QorVipsDemandStyle style) const;

    // Measurements.
    void qorCoverage(double* amount, double* coverage, unsigned int** histogram) const;
    int qorCompare(QorVImage other) const;
    int qorCompareEx(QorVImage other, char* output) const;
    int qorQuantizer(int* numColors, int numColorBits, unsigned char* outBuffer,
        int* outSizeBuffer) const;

    // Affine placement (QorVImageAffine.cpp).
    QorVImage qorAffine(QorVTransform t, int mode) const;
    // The rectangle chooses the part of the output to produce, in contrast to the form above,
    // which takes just the transform and the mode.
    QorVImage qorAffine(QorVTransform t, int x, int y, int w, int h, int mode) const;
    QorVImage qorShrink(double factorX, double factorY) const;
    QorVImage qorResample(double xres, double yres) const;
    QorVImage affinei(VipsInterpolate* interpolate, double a, double b, double c, double d,
        double dx, double dy, int x, int y, int w, int h) const;
    QorVImage extract_area(int left, int top, int width, int height) const;
    // A quarter turn swaps the sides, so 300 x 200 becomes 200 x 300; rot180 keeps them.
    QorVImage rot90() const;
    QorVImage rot180() const;
    QorVImage rot270() const;
    // Keeps one pixel of each block and drops the rest, which is quicker than the averaging in
    // shrink but can alias fine detail.
    QorVImage subsample(int xshrink, int yshrink) const;
    QorVImage zoom(int xfac, int yfac) const;
    // Bands count from 0: extract_bands(1, 2) on a 4-band image gives its second and third band.
    QorVImage extract_bands(int band, int nbands) const;
    QorVImage andimage(int c) const;
    QorVImage bandjoin(QorVImage other) const;
    QorVImage orimage(QorVImage other) const;

    // Blending (QorVImageBlend.cpp).
    QorVImage qorInsert(QorVImage image, int x, int y, int mode, QorVImage mask) const;
    // The wrapping constructor is explicit, so a literal 0 as last argument means opacity 0 and is
    // not taken for a null mask image.
    QorVImage qorInsert(QorVImage image, int x, int y, int mode, double opacity) const;
    // opacity is an int here but a double in qorInsert: a fraction such as 0.5 would be truncated
    // to 0.
    QorVImage qorInsertNoExpand(QorVImage image, int x, int y, int mode, int opacity) const;
    QorVImage blend(QorVImage a, QorVImage b) const;
    QorVImage qorBlend(QorVImage source, int mode, double opacity, int x, int y) const;

private:
    // Core placement shared by both qorAffine forms.
    QorVImage _qorAffine(QorVTransform t, int x, int y, int w, int h, int mode) const;
    // Taking object by pointer in a static helper leaves room for operations such as black, which
    // have no image of their own to work on.
    static QorVImage _standard(const char* op, const QorVImage* object,
        std::initializer_list<QorStdArg> args);
    // Returns nothing itself, so methods that yield numbers or masks must get them back through
    // args.
    static void _standardValues(const char* op, const QorVImage* object,
        std::initializer_list<QorStdArg> args);
    // The elements of args live until the end of the calling expression, so the list must not be
    // stored for later use.
    static void _standardCall(const char* op, const QorVImage* object,
        std::initializer_list<QorStdArg> args, QorVImage* result);
};
