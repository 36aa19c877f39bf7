// QorPackageTest.cpp (qorVips tests)
// The package "conversion", the registry kept apart from libvips' own, and the runner.

#include "QorPackage.h"
#include "VipsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Pins down the package of operations and the registry that serves it. One table lists the
// expected name, description, flags and arguments of the package's entries, and a loop compares it
// with the live package by reducing argument descriptors to letters. Other tests look operations
// up, allocate their arguments, call them directly or run them from texts as a command line would.
// The registry is global to the process, so tests that close it load the package again before they
// end, because the others expect to find it there. Error texts are compared whole, so the error
// buffer is cleared before the calls whose messages matter.
struct Entry
{
    const char* name;
    const char* description;
    int flags;
    const char* kinds;      // I/O image, V imagevec, D/d double, N intvec, i/o integer, s string
    // Argument names in order, joined by commas without spaces, as the loop over the live
    // descriptors builds them.
    const char* arguments;
};

// Turns a descriptor into the letter used in kinds. Only images, doubles and integers get
// different letters for input and output; vectors and strings have one letter whichever way they
// go.
char _kind(const im_arg_desc& arg)
{
    // Held as a std::string so that the comparisons below look at the characters of the type name
    // and not at the address of a literal.
    const std::string type = arg.desc->type;
    const bool out = arg.desc->flags & IM_TYPE_OUTPUT;
    if (type == IM_TYPE_IMAGE)
        return out ? 'O' : 'I';
    if (type == IM_TYPE_DOUBLE)
        return out ? 'd' : 'D';
    if (type == IM_TYPE_INT)
        return out ? 'o' : 'i';
    if (type == IM_TYPE_IMAGEVEC)
        return 'V';
    if (type == IM_TYPE_INTVEC)
        return 'N';
    if (type == IM_TYPE_STRING)
        return 's';
    // An unknown type becomes a letter that no expected entry contains, so it shows up as a
    // mismatch in the kinds text instead of passing unnoticed.
    return '?';
}

// Gives the bytes of storage a descriptor must ask for. Vector objects hold a count and a pointer,
// which take 4 + 4 padding + 8 = 16 bytes on a 64-bit platform. Images and strings ask for 0,
// which tells the allocator to leave their slots null.
int _size(char kind)
{
    switch (kind) {
    case 'V': case 'N': return 16;
    case 'D': case 'd': return 8;
    case 'i': case 'o': return 4;
    default: return 0;
    }
}

} // namespace

TEST(QorPackage, EveryEntryInTableOrderWithItsArguments)
{
    // The order here is the order of the package table, and the texts are compared letter for
    // letter. An operation that is added, moved or renamed in the package therefore needs the same
    // change at the same place here. For qor_bpc, the letters IOi stand for an input image, an
    // output image and an input integer.
    const Entry entries[] = {
        {"qor_halftone_m", "document halftone with multiple settings", 3,
         "IOsi", "input,output,cfgs,bMinIsWhite"},
        {"qor_rapport", "document rapport", 3,
         "IOiiiiiiiiii", "input,output,dir,fHigh,fLow,repX,"
         "repY,offsetX,offsetY,width,height,flags"},
        {"qor_expand", "document expansion", 3,
         "IODD", "input,output,factorX,factorY"},
        {"qor_white", "blank document", 3,
         "OiiiDDi", "output,x,y,bands,resX,resY,depth"},
        {"qor_psd2vips", "convert PSD file to VIPS image", 0,
         "sO", "in,out"},
        {"qor_colorsampler", "document colorsampler", 3,
         "IOiissss", "input,output,specialColors,index,coloname,idatname,cs_fn,cs_data"},
        {"qor_colorspecial", "document colorspecial", 3,
         "IIOississ", "input,original,output,index,"
             "coloname,idatname,backgroundIsChannel,cs_fn,cs_data"},
        {"qor_colorspecial2", "document colorspecial2", 3,
         "IOississ", "input,output,index,coloname,idatname,backgroundIsChannel,cs_fn,cs_data"},
        {"qor_colorspecial3", "document colorspecial3", 3,
         "IIOississ", "input,sourcename,output,index,"
             "coloname,idatname,backgroundIsChannel,cs_fn,cs_data"},
        {"qor_colorsamplerex", "document colorsampler extended", 3,
         "IOssiiss", "input,output,colorSampler,profileData,profileSize,outType,cs_fn,cs_data"},
        {"qor_colorspecialex", "document colorspecial", 3,
         "IIsOsss", "input,original,originalName,output,pColorSpecial,cs_fn,cs_data"},
        {"qor_colorlayout", "colorlayout", 3,
         "IOiDDiiiississsss", "input,out,specialColors,resolution,"
         "factor,headerExport,bodyDirHorizontal,bodyCompact,"
             "bodyHideBackground,sysFilePath,srcFileName,index,coloFileName,IDatFileName,"
             "lytFileName,cs_fn,cs_data"},
        {"qor_colorlayoutex", "colorlayout", 3,
         "IOssiiiiDss", "input,out,layoutFilter,profileData,profileSize,"
             "outType,outWidth,outHeight,resolution,cs_fn,cs_data"},
        {"qor_masklayout", "masklayout", 3,
         "IODDiiiississs", "input,out,resolution,factor,headerExport,bodyDirHorizontal,bodyCompact,"
             "bodyHideBackground,sysFilePath,srcFileName,"
             "index,coloFileName,IDatFileName,lytFileName"},
        {"qor_whiteRgb", "blank document RGB", 3,
         "OiiiDDi", "output,x,y,bands,resX,resY,depth"},
        {"qor_whiteLab", "blank document Lab", 3,
         "OiiDDii", "output,x,y,resX,resY,coding,depth"},
        {"qor_whiteCmyk", "blank document Cmyk", 3,
         "OiiiDDi", "output,x,y,bands,resX,resY,depth"},
        {"qor_whiteBW", "blank document BW", 3,
         "OiiiDDi", "output,x,y,bands,resX,resY,depth"},
        {"qor_profilecmm", "document profilecmm", 3,
         "IOsssiii", "input,output,arrPerfils,arrRender,arrSpaces,nPerfils,dwFlags,defMotor"},
        {"qor_profilescmm", "document profilescmm", 3,
         "IOssssiii", "input,output,arrPerfils,arrSizes,"
         "arrRender,arrSpaces,nPerfils,dwFlags,defMotor"},
        {"qor_assigncmm", "document assigncmm", 3,
         "IOsi", "input,output,perfil,size"},
        {"qor_imagecmm", "document imagecmm", 3,
         "IOIiii", "input,output,perfil,render,dwFlags,defMotor"},
        {"qor_vantel", "vantel filter", 3,
         "IOss", "input,output,basename,extraparams"},
        {"qor_vips2tiff", "convert VIPS image to TIFF file", 0,
         "Is", "in,out"},
        {"qor_vips2jpeg", "convert VIPS image to JPEG file", 0,
         "Is", "in,out"},
        {"qor_vips2psd", "convert VIPS image to PSD file", 0,
         "Is", "in,out"},
        {"qor_vips2png", "convert VIPS image to PNG file", 0,
         "Is", "in,out"},
        {"qor_channelnames", "write channel names", 0,
         "IOsisi", "in,out,inknames,nNames,inkcolors,nColors"},
        {"qor_LabPS2LabQ", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabQ2LabPS", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabPS2LabS", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabS2LabPS", "write channel names", 1,
         "IO", "in,out"},
        {"qor_Lab2LabQ", "write channel names", 1,
         "IO", "in,out"},
        {"qor_Lab2LabS", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabQ2LabS", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabS2Lab", "write channel names", 1,
         "IO", "in,out"},
        {"qor_LabS2LabQ", "write channel names", 1,
         "IO", "in,out"},
        {"qor_coverage", "compute image coverage", 1,
         "Iddo", "in,amount,coverage,histogram"},
        {"qor_encoder", "encoding filter", 3,
         "IOiiN", "input,output,levels,depth,map"},
        {"qor_compare", "compare 2 images", 1,
         "IIs", "input 1,input 2,res"},
        {"qor_compareex", "compare 2 images", 1,
         "IIIs", "input 1,input 2,output,res"},
        {"qor_pdf2vips", "convert PDF file to VIPS image", 0,
         "ssiO", "pdffile,xmlSettings,pageIndex,out"},
        {"qor_libvantelcmm", "libvantelcmm filter", 3,
         "IOss", "input,output,xmlsettings,xmlvariables"},
        {"qor_insert", "insert a image", 1,
         "IIOii", "input,image,output,x,y"},
        {"qor_insert_many", "insert some images", 1,
         "IVONNi", "input,image,output,x,y,n"},
        {"qor_insert_noexpand", "insert a image with noexpand", 1,
         "IIOii", "input,image,output,x,y"},
        {"qor_jpeg2vips", "convert JPEG file to VIPS image", 0,
         "sO", "in,out"},
        {"qor_invert", "invert some image bands", 1,
         "IOii", "input,output,startBand,nBands"},
        {"qor_bandorder", "sort some image bands", 1,
         "IOsi", "input,output,order,bands"},
        {"qor_calculatechannel", "calculate two image bands", 1,
         "IIOiiii", "input1,input2,output,channel1,channel1,channelout,method"},
        {"qor_calculateall", "calculate two image bands", 1,
         "IIOiiii", "input1,input2,output,channel1,channel1,channelout,method"},
        {"qor_virtualvision", "virtualvision simulation", 3,
         "IOVssDiiDDDi", "input,output,texturevec,paramsvec,modelpath,originalRes,"
             "originalXSize,originalYSize,factor,offsetX,offsetY,flags"},
        {"qor_coloration", "document coloration extended", 3,
         "IOsiiii", "input,output,colorationPath,index,flags,outDepth,defEngine"},
        {"qor_colorationex", "document coloration extended", 3,
         "IOssssiiii", "input,output,colorationFilter,colorationData,schemeData,"
             "profileData,profileSize,outType,outDepth,defEngine"},
        {"qor_nscmm", "Rip CMM engine", 3,
         "IOsis", "input,output,filename,flags,pInitSt"},
        {"qor_text", "generate text image", 1,
         "OssiiDDs", "out,text,font,width,alignment,dpiX,dpiY,fMap"},
        {"qor_bpc", "change image bpc", 1,
         "IOi", "input,output,depth"},
        {"qor_hsl", "change image hsl", 1,
         "IOis", "input,output,paramsnum,paramsvec"},
        {"qor_replacecolor", "change image replacecolor", 1,
         "IOis", "input,output,paramsnum,paramsvec"},
        {"qor_shrink", "document expansion", 3,
         "IODD", "input,output,factorX,factorY"},
        {"qor_posterize", "change image posterize", 1,
         "IOD", "input,output,levels"},
        {"qor_cache", "intermediate cache", 1,
         "IOiii", "input,output,width,height,tiles"},
        {"qor_qrencode", "QR code", 3,
         "Osii", "out,text,frame,size"},
        {"qor_quantizer", "color quantification", 3,
         "Isiss", "input,numColors,numColorBits,outBuffer,outSizeBuffer"},
        {"qor_inklimit", "Ink limit", 3,
         "IOii", "input,output,inklimit,lockedchannel"},
        {"qor_profileconvert", "convert to a profile or an interpretation", 3,
         "IOsi", "input,output,profile,interpretation"},
    };
    im_package* package = qor_find_package("conversion");
    ASSERT_NE(package, nullptr);
    // This has to stop the test when it fails, since the loop below uses the package's own count
    // to index the expected entries.
    ASSERT_EQ(package->nfuncs, int(std::size(entries)));
    for (int n = 0; n < package->nfuncs; ++n) {
        const Entry& e = entries[n];
        const im_function* fn = package->table[n];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(fn->name, e.name);
        EXPECT_STREQ(fn->desc, e.description);
        EXPECT_EQ(int(fn->flags), e.flags);
        std::string kinds, names;
        // Builds both texts from the live descriptors, so one comparison each covers the number,
        // order, type, direction and naming of the arguments.
        for (int i = 0; i < fn->argc; ++i) {
            kinds += _kind(fn->argv[i]);
            names += std::string(i ? "," : "") + fn->argv[i].name;
            // The expected size follows from the letter just added, so a wrong size is reported at
            // the argument it belongs to.
            EXPECT_EQ(fn->argv[i].desc->size, _size(kinds.back()));
            EXPECT_EQ(fn->argv[i].print, nullptr);
        }
        EXPECT_EQ(kinds, e.kinds);
        EXPECT_EQ(names, e.arguments);
        // Only the presence of a dispatch function is checked; nothing is run here.
        EXPECT_NE(fn->disp, nullptr);
    }
}

TEST(QorPackage, FindsOwnOperationsAndLeavesLibvipsOnesToLibvips)
{
    vips_error_clear();
    const im_function* white = qor_find_function("qor_white");
    ASSERT_NE(white, nullptr);
    EXPECT_STREQ(white->name, "qor_white");
    EXPECT_STREQ(vips_error_buffer(), "");

    // An operation of libvips itself is not found through this lookup, and the message carries the
    // im_ name of the libvips function although a qor_ function was called.
    EXPECT_EQ(qor_find_function("im_add"), nullptr);
    EXPECT_STREQ(vips_error_buffer(), "im_find_function: \"im_add\" not found\n");
    vips_error_clear();

    // The registry hands out the package object itself and not a copy, so the addresses can be
    // compared.
    EXPECT_EQ(qor_find_package("conversion"), &qor_conversion_package);
    EXPECT_EQ(qor_find_package("arithmetic"), nullptr);
    EXPECT_STREQ(vips_error_buffer(), "im_find_package: \"arithmetic\" not found\n");
    vips_error_clear();

    // This lookup answers from the libvips registry, the opposite of qor_find_function: im_add is
    // found in arithmetic, while the package's own qor_white is not.
    im_package* arithmetic = qor_package_of_function("im_add");
    ASSERT_NE(arithmetic, nullptr);
    EXPECT_STREQ(arithmetic->name, "arithmetic");
    EXPECT_EQ(qor_package_of_function("qor_white"), nullptr);
    EXPECT_STREQ(vips_error_buffer(), "im_package_of_function: \"qor_white\" not found\n");
    vips_error_clear();

    // Names must match in full. qor_insert is not confused with qor_insert_many or
    // qor_insert_noexpand, and the shortened qor_inser finds nothing.
    EXPECT_EQ(qor_search_package(&qor_conversion_package, "qor_insert")->name,
              std::string("qor_insert"));
    EXPECT_EQ(qor_search_package(&qor_conversion_package, "qor_inser"), nullptr);
}

TEST(QorPackage, VersionsAreLibvipsOwn)
{
    vips_error_clear();
    EXPECT_EQ(qor_version(0), vips_version(0));
    EXPECT_EQ(qor_version(1), vips_version(1));
    EXPECT_EQ(qor_version(2), vips_version(2));
    EXPECT_STREQ(qor_version_string(), vips_version_string());
    // Flags 0 to 2 are passed through to the libvips numbers; 3 is refused with -1 and a message.
    EXPECT_EQ(qor_version(3), -1);
    EXPECT_STREQ(vips_error_buffer(), "im_version: flag not 0,1,2\n");
    vips_error_clear();
}

TEST(QorPackage, RegistryLoadsClosesAndRefusesCorruptTables)
{
    // The first argument is a printf-style format and the second fills it. The load fails and the
    // list keeps the one entry it had.
    EXPECT_EQ(qor_load_plugins("%s", "*.plg"), -1);
    EXPECT_EQ(g_slist_length(qor_plugin_list), 1u);

    ASSERT_EQ(qor_close_plugins(), 0);
    EXPECT_EQ(qor_plugin_list, nullptr);
    // Closing an empty registry succeeds, so callers may close twice.
    EXPECT_EQ(qor_close_plugins(), 0);
    vips_error_clear();
    // Lookups depend on the registry alone: the package is still linked into the program, but
    // after closing it can no longer be found.
    EXPECT_EQ(qor_find_function("qor_white"), nullptr);
    vips_error_clear();

    // A negative function count together with a null table is what marks this package as corrupt.
    im_package corrupt = {const_cast<char*>("corrupt"), -1, nullptr};
    EXPECT_EQ(qor_register_package("bad", &corrupt), nullptr);
    EXPECT_STREQ(vips_error_buffer(), "plugin: corrupted package table in plugin \"bad\"\n");
    // The refused package still leaves an entry in the list, which is why the registry is closed
    // once more before the real package is loaded.
    EXPECT_EQ(g_slist_length(qor_plugin_list), 1u);
    vips_error_clear();
    ASSERT_EQ(qor_close_plugins(), 0);

    // Puts the package back for the tests that follow, and checks that loading returns the
    // built-in package object.
    ASSERT_EQ(qor_load_plugin("ondrel"), &qor_conversion_package);
    auto* plugin = static_cast<qor_plugin*>(qor_plugin_list->data);
    EXPECT_STREQ(plugin->name, "ondrel");
    // The package comes from the program itself, so there is no loaded module for the registry to
    // hold.
    EXPECT_EQ(plugin->module, nullptr);
}

TEST(QorPackage, ArgumentVectorsGetStorageOnlyForSizedKinds)
{
    im_function* fn = qor_find_function("qor_insert_many");
    ASSERT_NE(fn, nullptr);
    // The slots start with a non-null value that points nowhere. A null found afterwards must
    // therefore have been written by the allocator.
    std::vector<im_object> slots(fn->argc, reinterpret_cast<im_object>(1));
    ASSERT_EQ(qor_allocate_vargv(fn, slots.data()), 0);
    for (int i = 0; i < fn->argc; ++i) {
        SCOPED_TRACE(fn->argv[i].name);
        // For this operation, with kinds IVONNi, the two image slots stay null while the image
        // vector, both integer vectors and the integer get storage.
        if (fn->argv[i].desc->size == 0)
            EXPECT_EQ(slots[i], nullptr);
        else
            ASSERT_NE(slots[i], nullptr);
    }
    // Slot 3 is the integer vector x. Its storage arrives zeroed, so an argument not yet filled in
    // reads as an empty vector.
    const auto* vec = static_cast<im_intvec_object*>(slots[3]);
    EXPECT_EQ(vec->n, 0);
    EXPECT_EQ(vec->vec, nullptr);
    EXPECT_EQ(qor_free_vargv(fn, slots.data()), 0);
    // Freeing also resets the slots to null, so no pointer to released storage is left in the
    // caller's array.
    for (im_object slot : slots)
        EXPECT_EQ(slot, nullptr);
}

TEST(QorPackage, OperationsOfPartsNotBuiltFailNamingWhatIsMissing)
{
    struct Case { const char* name; const char* text; };
    const Case cases[] = {
        {"qor_colorspecial2",
         "qor_colorspecial: not available: layout drawing and colour-sampling filters not built "
         "in\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        im_function* fn = qor_find_function(c.name);
        ASSERT_NE(fn, nullptr);
        std::vector<im_object> slots(fn->argc);
        ASSERT_EQ(qor_allocate_vargv(fn, slots.data()), 0);
        vips_error_clear();
        // The dispatch function is called directly, with image and text slots still null. It has
        // to refuse before it uses them.
        EXPECT_EQ(fn->disp(slots.data()), -1);
        EXPECT_STREQ(vips_error_buffer(), c.text);
        vips_error_clear();
        qor_free_vargv(fn, slots.data());
    }
}

TEST(QorPackage, RunCommandChecksTheNumberOfTexts)
{
    TempFolder folder;
    const std::string in = folder.path("in.v"), out = folder.path("out.v");
    writeGradient(in.c_str());
    // The command takes writable char pointers, so the constness is cast away. The strings have to
    // outlive the calls, because the pointers refer to their buffers.
    char* input = const_cast<char*>(in.c_str());
    char* output = const_cast<char*>(out.c_str());
    char depth[] = "8", extra[] = "extra";

    struct Case { std::vector<char*> texts; const char* error; };
    // qor_bpc takes three arguments: an input, an output and a depth. Two texts are one too few
    // and four are one too many.
    const Case cases[] = {
        {{input, output, nullptr}, "im_run_command: too few arguments\n"},
        {{input, output, depth, extra, nullptr}, "im_run_command: too many arguments\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        vips_error_clear();
        // The run function takes a non-const array, so the texts are copied out of the const case.
        std::vector<char*> texts = c.texts;
        // The closing null is not counted, hence the size minus one.
        EXPECT_EQ(qor_run_command("qor_bpc", int(texts.size()) - 1, texts.data()), -1);
        EXPECT_STREQ(vips_error_buffer(), c.error);
    }

    vips_error_clear();
    char* none[] = {nullptr};
    EXPECT_EQ(qor_run_command("no_such", 0, none), -1);
    EXPECT_STREQ(vips_error_buffer(), "im_find_function: \"no_such\" not found\n");
    vips_error_clear();
}

TEST(QorPackage, RunCommandRunsAnOperationFromTexts)
{
    // A package of our own whose one operation inverts through libvips.
    static im_arg_desc args[] = {
        {const_cast<char*>("in"), &im__input_image, nullptr},
        {const_cast<char*>("out"), &im__output_image, nullptr},
        {const_cast<char*>("times"), &im__input_int, nullptr},
    };
    static im_function invert = {
        const_cast<char*>("qor_test_invert"), const_cast<char*>("test"), IM_FN_PIO,
        [](im_object* argv) -> int {
            // By the time the operation runs, the texts have become open images and an integer. It
            // answers only to the value 1, which proves that the third text was converted and
            // reached the right slot.
            return *static_cast<int*>(argv[2]) == 1
                ? im_invert(static_cast<VipsImage*>(argv[0]), static_cast<VipsImage*>(argv[1]))
                : -1;
        },
        3, args};
    static im_function* table[] = {&invert};
    static im_package package = {const_cast<char*>("test"), 1, table};
    ASSERT_EQ(qor_register_package("test", &package), &package);

    TempFolder folder;
    const std::string in = folder.path("in.v"), out = folder.path("out.v");
    writeGradient(in.c_str());
    char* texts[] = {const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                     const_cast<char*>("1"), nullptr};
    EXPECT_EQ(qor_run_command("qor_test_invert", 3, texts), 0) << vips_error_buffer();

    char* bad[] = {const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                   const_cast<char*>("one"), nullptr};
    // A text that is no number must end in -1, whether the conversion refuses it or the operation
    // sees a value other than 1.
    EXPECT_EQ(qor_run_command("qor_test_invert", 3, bad), -1);
    vips_error_clear();

    // Drops the test package and restores the usual one, leaving the registry as the other tests
    // expect it.
    ASSERT_EQ(qor_close_plugins(), 0);
    ASSERT_NE(qor_load_plugin("ondrel"), nullptr);

    // The result is read back from disk, so the command must have written and closed its output
    // file by itself. The failed run named the same file, so the pixels of the first run must also
    // have survived it.
    VipsImage* result = vips_image_new_from_file(out.c_str(), nullptr);
    VipsImage* source = vips_image_new_from_file(in.c_str(), nullptr);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(pixelsOf(result), invertedPixels(pixelsOf(source)));
    g_object_unref(result);
    g_object_unref(source);
}

TEST(QorPackage, RegionAndHeaderHelpersForwardToLibvips)
{
    VipsImage* canvas = vips_image_new_memory();
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 6, 4, nullptr), 0);
    // The black image is written into a memory image because drawing changes pixels in place and
    // needs a buffer it can write to.
    ASSERT_EQ(vips_image_write(black, canvas), 0);
    g_object_unref(black);

    VipsPel ink[] = {200};
    // A filled square of 2 × 2 from (1, 1) covers columns and rows 1 and 2. That is why (2, 2)
    // holds the ink below while (3, 2) is still black.
    EXPECT_EQ(qor_draw_rect(canvas, 1, 1, 2, 2, 1, ink), 0);
    VipsRegion* region = qor_region_create(canvas);
    ASSERT_NE(region, nullptr);
    const VipsRect all = {0, 0, 6, 4};
    // The region must be prepared before any address in it is read, since preparing it is what
    // makes the pixels available.
    ASSERT_EQ(qor_prepare(region, &all), 0);
    EXPECT_EQ(*VIPS_REGION_ADDR(region, 2, 2), 200);
    EXPECT_EQ(*VIPS_REGION_ADDR(region, 3, 2), 0);
    EXPECT_EQ(qor_region_free(region), 0);

    // sizeof counts the closing null, so the stored blob has 5 bytes and can be read back as a C
    // string.
    const char blob[] = "8BIM";
    vips_image_set_blob_copy(canvas, "photoshop-resources-data", blob, sizeof blob);
    const void* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(qor_meta_get_blob(canvas, "photoshop-resources-data", &data, &length), 0);
    EXPECT_EQ(length, sizeof blob);
    EXPECT_STREQ(static_cast<const char*>(data), "8BIM");
    EXPECT_EQ(qor_meta_get_blob(canvas, "missing", &data, &length), -1);
    vips_error_clear();
    g_object_unref(canvas);
}
