// QorVargvTest.cpp (qorVips tests)
// Calling operations by name: the system's packages first, libvips' registry second.

#include "QorVargv.h"

#include "QorPackage.h"
#include "QorVImage.h"
#include "VipsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A package whose "im_add" subtracts, to tell it from libvips' own.
int _shadowAdd(im_object* argv)
{
    // The slots follow g_shadowArgs: argv[0] minus argv[1] goes to argv[2].
    return im_subtract(static_cast<VipsImage*>(argv[0]), static_cast<VipsImage*>(argv[1]),
                       static_cast<VipsImage*>(argv[2]));
}

// The order of the entries is the slot order that callers use with QorVargv::data().
im_arg_desc g_shadowArgs[] = {
    {const_cast<char*>("in1"), &im__input_image, nullptr},
    {const_cast<char*>("in2"), &im__input_image, nullptr},
    {const_cast<char*>("out"), &im__output_image, nullptr},
};
// The name equals that of the libvips operation on purpose, so the lookup order decides which one
// runs. The 3 must match the length of g_shadowArgs.
im_function g_shadowAdd = {
    const_cast<char*>("im_add"), const_cast<char*>("subtract"), IM_FN_PIO, _shadowAdd, 3,
    g_shadowArgs
};
im_function* g_shadowTable[] = {&g_shadowAdd};
im_package g_shadowPackage = {const_cast<char*>("shadow"), 1, g_shadowTable};

// Runs a two-input operation found by name. libvips computes pixels on demand, so the result may
// still read from a and b after the call; the addref calls tie both inputs to it.
QorVImage _byName(const char* name, const QorVImage& a, const QorVImage& b)
{
    QorVImage result;
    QorVargv vargv(name);
    vargv.data(0) = a.image();
    vargv.data(1) = b.image();
    vargv.data(2) = result.image();
    vargv.call();
    result.addref(a);
    result.addref(b);
    return result;
}

class QorVargvTest : public testing::Test
{
protected:
    // The libvips error buffer is shared by the whole process and collects text, so a leftover
    // from another test would spoil the exact message comparisons.
    void SetUp() override { vips_error_clear(); }
    void TearDown() override { vips_error_clear(); }

    // The byte vectors are declared before the images that are built on their data. Members are
    // destroyed in reverse order, so the pixels outlive the images. 48 is 8 × 6 × 1 samples.
    std::vector<uint8_t> bytesA = gradientBytes(8, 6, 1);
    std::vector<uint8_t> bytesB = std::vector<uint8_t>(48, 3);
    QorVImage a{bytesA.data(), 8, 6, 1, vips::VImage::FMTUCHAR};
    QorVImage b{bytesB.data(), 8, 6, 1, vips::VImage::FMTUCHAR};
};

} // namespace

TEST_F(QorVargvTest, MissingNameCarriesBothNotFoundLines)
{
    // The lookup happens in the constructor, so it throws before any slot is filled. The line
    // appears twice because the packages and the libvips registry are searched in turn and both
    // report the miss.
    try {
        QorVargv vargv("no_such");
        FAIL() << "no exception";
    }
    catch (const vips::VError& e) {
        EXPECT_STREQ(e.what(), "im_find_function: \"no_such\" not found\n"
                               "im_find_function: \"no_such\" not found\n");
    }
    // The buffer keeps its text for whoever reports next.
    EXPECT_STRNE(vips_error_buffer(), "");
}

TEST_F(QorVargvTest, LibvipsOperationRunsWhenNoPackageHasIt)
{
    QorVImage sum = _byName("im_add", a, b);
    std::vector<uint8_t> pixels = pixelsOf(sum.image());
    ASSERT_EQ(pixels.size(), 48u * 2);      // im_add widens uchar to ushort
    const auto* samples = reinterpret_cast<const uint16_t*>(pixels.data());
    for (size_t i = 0; i < 48; ++i)
        EXPECT_EQ(samples[i], bytesA[i] + 3);
}

TEST_F(QorVargvTest, OwnEntryShadowsLibvipsOne)
{
    // The pixels are fetched while the shadow package is still registered. Closing the packages
    // then removes it, so that "im_add" means the libvips operation again, and "ondrel" is loaded
    // anew for the tests that follow.
    ASSERT_EQ(qor_register_package("shadow", &g_shadowPackage), &g_shadowPackage);
    QorVImage difference = _byName("im_add", a, b);
    std::vector<uint8_t> pixels = pixelsOf(difference.image());
    ASSERT_EQ(qor_close_plugins(), 0);
    ASSERT_NE(qor_load_plugin("ondrel"), nullptr);

    ASSERT_EQ(pixels.size(), 48u * 2);      // im_subtract gives signed short
    // A byte below 3 gives a negative difference, for example 1 - 3 = -2, so the samples are read
    // as signed.
    const auto* samples = reinterpret_cast<const int16_t*>(pixels.data());
    for (size_t i = 0; i < 48; ++i)
        EXPECT_EQ(samples[i], bytesA[i] - 3);
}

TEST_F(QorVargvTest, FailingCallThrowsTheBufferWithoutPrefix)
{
    QorVImage out;
    QorVargv vargv("qor_white");
    // "qor_white" exists, so construction succeeds and the failure comes from call(), which has to
    // turn the operation's error status into an exception.
    vargv.data(0) = out.image();
    *static_cast<int*>(vargv.data(1)) = -4;
    try {
        vargv.call();
        FAIL() << "no exception";
    }
    catch (const vips::VError& e) {
        EXPECT_STREQ(e.what(), "untranslated: qor_white: bad parameter\n");
    }
    EXPECT_FALSE(out.isValid());
}

TEST_F(QorVargvTest, VectorSlotsOwnTheirElementArrays)
{
    // Released by the vector whether the call succeeds or not (ASan checks).
    QorVImage out;
    // Slot 0 is the base image, slot 1 the images to insert, slot 2 the output, slots 3 and 4 the
    // positions and slot 5 the number of insertions.
    QorVargv vargv("qor_insert_many");
    EXPECT_EQ(vargv.count(), 6);
    vargv.data(0) = a.image();
    auto* images = static_cast<im_imagevec_object*>(vargv.data(1));
    images->n = 2;
    // The arrays are made with new[] and not deleted in this test, because the QorVargv takes them
    // over.
    images->vec = new VipsImage*[2]{a.image(), b.image()};
    for (int slot : {3, 4}) {
        auto* vec = static_cast<im_intvec_object*>(vargv.data(slot));
        vec->n = 2;
        vec->vec = new int[2]{1, 2};
    }
    vargv.data(2) = out.image();
    *static_cast<int*>(vargv.data(5)) = 2;
    EXPECT_NO_THROW(vargv.call());
    // The second 8 pixel wide image goes in at offset 2, so the output grows to 2 + 8 = 10.
    EXPECT_EQ(out.Xsize(), 10);

    // A count beyond the lists fails before the operation reads them.
    QorVImage none;
    QorVargv failing("qor_insert_many");
    failing.data(0) = a.image();
    failing.data(2) = none.image();
    auto* one = static_cast<im_imagevec_object*>(failing.data(1));
    one->n = 1;
    one->vec = new VipsImage*[1]{b.image()};
    *static_cast<int*>(failing.data(5)) = 2;
    EXPECT_THROW(failing.call(), vips::VError);
    vips_error_clear();
}

TEST_F(QorVargvTest, VerrorCarriesTheTextUnchanged)
{
    try {
        // An explicit text is thrown as it stands, with no prefix and nothing added from the error
        // buffer.
        QorVargv::verror("plain text");
    }
    catch (const vips::VError& e) {
        EXPECT_STREQ(e.what(), "plain text");
    }
}
