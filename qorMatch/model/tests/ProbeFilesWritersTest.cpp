// ProbeFilesWritersTest.cpp (qormatch_model tests)
// Writers fed awkward names and paths, read back by our readers and by lcms; token signing and
// Base64 against known vectors; profile conversions against plain lcms.

#include "ColorFileExport.h"

#include "ColorFileImport.h"
#include "JsonWebToken.h"
#include "Profile.h"
#include "RGBAImage.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <cmath>

namespace {

// Copies by the string's length, so zero bytes survive; the Base64 cases depend on that.
std::vector<uint8_t> raw(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Turns a table field into a number, so the checks do not depend on how many digits a writer puts
// out. A field that does not start with a number gives 0.
double number(const std::string& field)
{
    return std::strtod(field.c_str(), nullptr);
}

// The reverse of raw(): decoded bytes become a string of the same length, zero bytes included.
std::string text(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

class ProbeWritersTest : public FilesTest
{
protected:
    // The import readers are registered as well, because these tests read back what the writers
    // produce.
    void SetUp() override
    {
        FilesTest::SetUp();
        ColorFileImport::registerReaders();
    }

    // Passed to the writers that need a document, and filled by the readers in the round-trip
    // tests.
    qorMatchDocument document;
};

using ProbeTokenTest = FilesTest;
using ProbeProfileTest = FilesTest;

// Packs Lab into components from 0 to 1: L is divided by 100, and a and b are shifted by 128 and
// divided by 255. A neutral a of 0 becomes 128/255, about 0.502. The profile test undoes this with
// times 255 minus 128.
Color lab(double L, double a, double b)
{
    return Color(Color::Space::GenericLab, L / 100, (a + 128) / 255, (b + 128) / 255, 1);
}

} // namespace

// ---- Writers ----

TEST_F(ProbeWritersTest, CTI3KeepsAwkwardNamesAndValues)
{
    // Each name on a sheet of its own beside a plain colour: lcms must load what we wrote, and
    // the name and the Lab must read back.
    const std::vector<std::string> names = {"Plain", "With space", "Grün", "semi;colon", "#hash",
                                            "quote\"d", "tab\there", "line\nbreak", "x # y"};
    // One sheet per name, so a name that breaks its sheet cannot hide the result for the others.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The plain "After" row shows whether an awkward name has swallowed or shifted what
        // follows it, for example through a stray quote or tab.
        const DeltaColorList items = {labReference(name, 12.5, -20.5, 33.25, 1),
                                      labReference("After", 60, 1, 2, 2)};
        const std::string path = file("awkward.ti3");
        ASSERT_TRUE(ColorFileExport::exportCTI3(document, items, 20, path));
        const std::string sheet = read(path);
        // lcms serves as an independent judge: a sheet our own reader accepts could still be
        // malformed.
        cmsHANDLE it8 = cmsIT8LoadFromMem(nullptr, sheet.data(), cmsUInt32Number(sheet.size()));
        EXPECT_NE(it8, nullptr) << "lcms cannot load the sheet we wrote:\n" << sheet;
        // EXPECT with continue, not ASSERT, so that one bad name does not keep the remaining ones
        // from being tried.
        if (!it8)
            continue;
        cmsIT8Free(it8);
        const CSVTable rows = ColorFileImport::importFromCIT3(raw(sheet));
        ASSERT_EQ(rows.size(), 3u) << sheet;
        // A CGATS text cannot hold a line break: the writer puts a space in its place.
        const std::string expected = name == "line\nbreak" ? "line break" : name;
        // "#" starts a comment in CGATS and a quote mark ends a text, so these names come back
        // whole only if the writer quotes them in a form the reader understands.
        EXPECT_EQ(rows[1][1], expected) << "the name does not read back as written";
        EXPECT_NEAR(number(rows[1][2]), 12.5, 1e-3);
        EXPECT_NEAR(number(rows[1][3]), -20.5, 1e-3);
        EXPECT_NEAR(number(rows[1][4]), 33.25, 1e-3);
        EXPECT_EQ(rows[2][1], "After");
        EXPECT_NEAR(number(rows[2][2]), 60, 1e-3);
    }
}

TEST_F(ProbeWritersTest, CTI3SpectraOfUnequalLengths)
{
    DeltaColorRef longOne = labReference("Long", 50, 0, 0, 1);
    // 36 reference values but just three measured ones; the second sheet below relies on this gap.
    longOne->setRefSpectrum(std::vector<float>(36, 0.5f));
    longOne->setMeasuredSpectrum(std::vector<float>{0.1f, 0.2f, 0.3f});
    DeltaColorRef none = labReference("None", 60, 0, 0, 2);
    DeltaColorRef shortRef = labReference("Short", 70, 0, 0, 3);
    shortRef->setRefSpectrum(std::vector<float>(4, 0.25f));
    // Here the measured spectrum is the longer one. It must not widen the sheet, since the
    // reference spectrum sets the number of fields.
    shortRef->setMeasuredSpectrum(std::vector<float>(36, 0.75f));

    // The last colour with a reference spectrum decides: four spectral fields.
    const std::optional<std::string> four =
        ColorFileExport::cti3Text(document, {longOne, none, shortRef}, 30, "d");
    ASSERT_TRUE(four);
    cmsHANDLE it8 = cmsIT8LoadFromMem(nullptr, four->data(), cmsUInt32Number(four->size()));
    ASSERT_NE(it8, nullptr) << *four;
    // Five standard fields plus four spectral ones. Starting at 380 in steps of 10, the fourth is
    // 410, so 420 must be missing; lcms reports a missing field with a negative index.
    EXPECT_EQ(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_FIELDS"), 9.0);
    EXPECT_GE(cmsIT8FindDataFormat(it8, "SPECTRAL_410"), 0);
    EXPECT_LT(cmsIT8FindDataFormat(it8, "SPECTRAL_420"), 0);
    cmsIT8Free(it8);

    // Thirty-six fields while one colour has only three measured values and one none.
    const std::optional<std::string> wide = ColorFileExport::cti3Text(document, {none, longOne}, 30, "d");
    ASSERT_TRUE(wide);
    it8 = cmsIT8LoadFromMem(nullptr, wide->data(), cmsUInt32Number(wide->size()));
    ASSERT_NE(it8, nullptr) << *wide;
    // longOne is now the last colour with a reference spectrum, and its 36 values give 5 + 36 = 41
    // fields.
    EXPECT_EQ(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_FIELDS"), 41.0);
    // Patch "2" is longOne, the second item passed in. The value is the second measured one, 0.2,
    // and not the 0.5 of the reference spectrum.
    EXPECT_NEAR(cmsIT8GetDataDbl(it8, "2", "SPECTRAL_390"), 0.2, 1e-4);
    cmsIT8Free(it8);
}

TEST_F(ProbeWritersTest, ColorLibraryRoundTripsHostileNames)
{
    // The last name is the literal text "&amp;". It returns intact only if its ampersand is
    // escaped again on writing; otherwise it would come back as a plain "&".
    const std::vector<std::string> names = {"A&B@0", "A&B@128", "<x>", "q\"'", "]]>", "Ünï",
                                            "X@10@junk", "&amp;"};
    DeltaColorList items;
    for (size_t i = 0; i < names.size(); ++i) {
        DeltaColorRef c = labReference(names[i], 40, 5, -5, double(i));
        // The measured L of 41 differs from the reference's 40, so the items look like colours
        // that have been measured.
        setMeasured(*c, 41, 5, -5);
        items.push_back(c);
    }
    const std::string path = file("lib.xml");
    ASSERT_TRUE(ColorFileExport::exportItemsForQorColorBox(items, path, 10));
    const std::string xml = read(path);
    // The name "<x>" must be stored escaped; as raw text it would open an element and break the
    // file.
    EXPECT_EQ(xml.find("<x>"), std::string::npos);
    EXPECT_EQ(xml.find('\r'), std::string::npos);

    ASSERT_TRUE(ColorFileImport::readFromQorColorBoxDocument(document, raw(xml))) << xml;
    std::vector<std::string> back;
    for (const DeltaColorRef& r : document.references())
        back.push_back(r->name().value_or(""));
    // Order and names survive, with one exception: "X@10@junk" returns as "X", because the text
    // from its first "@" on is not kept as part of the name.
    const std::vector<std::string> expected = {"A&B@0", "A&B@128", "<x>", "q\"'", "]]>", "Ünï",
                                               "X", "&amp;"};
    EXPECT_EQ(back, expected) << xml;
    logger.lines.clear();
}

TEST_F(ProbeWritersTest, WritesOntoAFolderFailWithAnAlert)
{
    // A folder already sits at the target path, so none of the four writers can put its file
    // there.
    std::filesystem::create_directories(folder / "taken");
    const std::string path = (folder / "taken").string();
    EXPECT_FALSE(ColorFileExport::exportItems(document, {labReference("R", 1, 2, 3, 1)}, path, 20));
    EXPECT_FALSE(ColorFileExport::exportItemsForQorCatalog({labReference("R", 1, 2, 3, 1)}, path, 10));
    EXPECT_FALSE(ColorFileExport::exportItemsForQorColorBox({labReference("R", 1, 2, 3, 1)}, path, 10));
    EXPECT_FALSE(ColorFileExport::exportCTI3(document, {labReference("R", 1, 2, 3, 1)}, 20, path));
    // Each failed writer raises exactly one alert, and the loop below checks that it names the
    // path.
    EXPECT_EQ(alerts.alerts.size(), 4u);
    for (const Alert& a : alerts.alerts)
        EXPECT_NE(a.text.find(path), std::string::npos) << a.text;
    alerts.alerts.clear();
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    // The folder should hold "taken" and nothing else. A writer that first writes a temporary file
    // beside its target and then fails to move it into place would raise the count to 2.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    logger.lines.clear();
}

TEST_F(ProbeWritersTest, EmptyListsStillWriteValidFiles)
{
    ASSERT_TRUE(ColorFileExport::exportItems(document, {}, file("e.csv"), 0));
    // With no items the file is the heading line alone. Note the capital A and B, unlike the "a"
    // and "b" in the headings the import tests use.
    EXPECT_EQ(read(file("e.csv")), "ORDER;NAME;L;A;B;DELTA_E\n");
    ASSERT_TRUE(ColorFileExport::exportItemsForQorColorBox({}, file("e.xml"), 10));
    const std::string xml = read(file("e.xml"));
    EXPECT_NE(xml.find("</ColorLibraries>"), std::string::npos);
    // Both outcomes are accepted for an empty sheet, but not a silent one: a written sheet must
    // load in lcms, and a refused one must raise an alert and leave no file.
    const bool written = ColorFileExport::exportCTI3(document, {}, 0, file("e.ti3"));
    if (written) {
        const std::string sheet = read(file("e.ti3"));
        cmsHANDLE it8 = cmsIT8LoadFromMem(nullptr, sheet.data(), cmsUInt32Number(sheet.size()));
        EXPECT_NE(it8, nullptr) << sheet;
        if (it8)
            cmsIT8Free(it8);
    } else {
        EXPECT_FALSE(alerts.alerts.empty()) << "a CTI3 sheet that is not written is not reported";
        EXPECT_FALSE(std::filesystem::exists(file("e.ti3")));
    }
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ProbeWritersTest, ImageWriterRefusesBrokenImages)
{
    struct Case { const char* what; RGBAImage image; };
    // Each image starts out consistent and then has one property spoiled, so a refusal can be
    // traced to that property.
    std::vector<Case> cases;
    cases.push_back({"empty", RGBAImage()});
    RGBAImage shortPixels(64, 64, 4);
    // 64 by 64 pixels of four samples need 16,384 bytes; 100 remain.
    shortPixels.pixels.resize(100);
    cases.push_back({"pixels shorter than the rows", shortPixels});
    RGBAImage narrowRows(16, 4, 4);
    // 16 pixels of four samples need 64 bytes per row, so rows of 8 bytes would overlap or read
    // past their end.
    narrowRows.bytesPerRow = 8;
    cases.push_back({"rows narrower than the width", narrowRows});
    RGBAImage oddSamples(4, 4, 4);
    oddSamples.samplesPerPixel = 7;
    cases.push_back({"seven samples", oddSamples});
    RGBAImage negative(4, 4, 4);
    negative.width = -4;
    cases.push_back({"negative width", negative});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("broken.tif");
        EXPECT_FALSE(exportCGImageToFileWithDestination(c.image, path, "public.tiff", 72));
        // A refused image must not leave a partial file. The cases share one path, so a leftover
        // would also fail the later ones.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Cleared before the valid image is written, so the check for no alerts below concerns that
    // write alone.
    alerts.alerts.clear();
    logger.lines.clear();

    // RGB without alpha writes a three-sample TIFF.
    RGBAImage rgb(5, 3, 3);
    EXPECT_TRUE(exportCGImageToFileWithDestination(rgb, file("rgb.tif"), "public.tiff", 300));
    EXPECT_TRUE(alerts.alerts.empty());
}

// ---- Base64 and tokens ----

TEST(ProbeBase64, KnownVectorsAndHostileText)
{
    struct Case { std::string data, encoded; };
    // The lengths cover the three padding forms: one byte over gives "==", two give "=", none
    // gives no padding. The last case uses zero and high bytes, and its "/" and "+" show that the
    // standard alphabet is in use, not the URL variant.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                          {std::string("\0\xFF\xFE", 3), "AP/+"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64Encoding_xcd(raw(c.data)), c.encoded);
        const std::optional<std::vector<uint8_t>> back = dataWithBase64Encoding_xcd(c.encoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(text(*back), c.data);
    }
    // All byte values and a long buffer: no line breaks, exact round trip.
    std::vector<uint8_t> all(256 * 40);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint8_t(i * 7 + i / 256);
    const std::optional<std::string> encoded = base64Encoding_xcd(all);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find_first_of("\r\n \t"), std::string::npos);
    // Four characters for each started group of three bytes: 10,240 bytes make 3,414 groups and
    // 13,656 characters.
    EXPECT_EQ(encoded->size(), (all.size() + 2) / 3 * 4);
    EXPECT_EQ(dataWithBase64Encoding_xcd(*encoded), all);

    // The decoder is strict. It refuses a length that is no multiple of four, foreign characters,
    // line breaks, padding at the front, too much padding and text after the padding, instead of
    // skipping the bad part.
    for (const char* bad : {"Zm9", "Zm9v!mFy", "=Zm9", "Zm9v\n", "Zm<v", "Zm9v</data><data>",
                            "\xC3\xA4\xC3\xA4", "Z===", "Zm9vYmFy====x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dataWithBase64Encoding_xcd(bad));
    }
}

TEST_F(ProbeTokenTest, HmacVectors)
{
    JsonWebToken token;
    struct Case { std::string key, message, mac; };
    // The expected values are the 32-byte HMAC-SHA256 results in padded standard Base64. The first
    // key is 20 equal bytes, and the last case has characters outside ASCII in both key and
    // message.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "sDRMYdjbOFNcqK/OrwvxK4gdwgDJgz2nJuk3bC4yz/c="},
        {"Jefe", "what do ya want for nothing?", "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
        {"", "", "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0="},
        {"schlüssel", "Grüße", "WVQSjufGOglToqGu2NrWiqPDfN9XOwInd2sr9J9LnfU="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The secret is a plain field, so one token object can serve all cases.
        token.sharedSecret = c.key;
        EXPECT_EQ(token.computeHmac256WithString(c.message), c.mac);
    }
}

TEST_F(ProbeTokenTest, SignedTokensAndClaims)
{
    const JwtDate expiry = JwtDate(std::chrono::seconds(1700000000));
    // "sub" and "exp" are reserved claim names and "x" is a private one. The value of "x" holds a
    // quote, a backslash and a line break, which JSON requires to be escaped.
    std::shared_ptr<JsonWebToken> token = JsonWebToken::jwtWithDict(
        {{"sub", std::string("me")}, {"x", std::string("a\"b\\c\n</d>")}, {"exp", expiry}}, "secret");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->header()->CEKEncryption(), std::string("HS256"));

    // The reserved claim moves into its field when the body is encoded.
    const std::string jwt = token->jwtAsString();
    EXPECT_EQ(token->body()->subject, std::string("me"));
    const size_t first = jwt.find('.');
    const size_t second = jwt.find('.', first + 1);
    // This covers the first dot as well: without one, first + 1 would wrap round to 0 and the
    // second search would also fail.
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(jwt.find('.', second + 1), std::string::npos);
    const std::string header = jwt.substr(0, first);
    const std::string body = jwt.substr(first + 1, second - first - 1);
    // The signature is computed over the encoded header and body joined by a dot, not over the
    // JSON inside them, so any change in encoding changes it.
    EXPECT_EQ(jwt.substr(second + 1), token->computeHmac256WithString(header + "." + body));

    // The parts are in the same padded Base64 as above, so the strict decoder can read them
    // directly.
    const std::optional<std::vector<uint8_t>> headerJson = dataWithBase64Encoding_xcd(header);
    const std::optional<std::vector<uint8_t>> bodyJson = dataWithBase64Encoding_xcd(body);
    ASSERT_TRUE(headerJson && bodyJson);
    const std::string h = text(*headerJson), b = text(*bodyJson);
    EXPECT_NE(h.find("\"alg\":\"HS256\""), std::string::npos) << h;
    EXPECT_NE(h.find("\"typ\":\"JWT\""), std::string::npos) << h;
    // "sub" is written once, as the subject; the other value is a properly escaped JSON string.
    EXPECT_NE(b.find("\"sub\":\"me\""), std::string::npos) << b;
    // The second search starts one character after the first hit, so finding nothing means "sub"
    // occurs once.
    EXPECT_EQ(b.find("\"sub\"", b.find("\"sub\"") + 1), std::string::npos) << b;
    // Without the C++ escapes, the text looked for is a\"b\\c\n, with the line break written as a
    // backslash and an n.
    EXPECT_NE(b.find("a\\\"b\\\\c\\n"), std::string::npos) << b;
    EXPECT_EQ(b.find('\n'), std::string::npos) << b;
    // The date is written as whole seconds since 1970, as a bare number without quotes.
    EXPECT_NE(b.find("\"exp\":1700000000"), std::string::npos) << b;
}

TEST_F(ProbeTokenTest, AlgorithmsAndAssertions)
{
    JsonWebToken plain;
    // Without an algorithm or a secret the token still has its three parts, the last one empty,
    // which is why it ends in a dot.
    const std::string unsignedToken = plain.jwtAsString();
    ASSERT_FALSE(unsignedToken.empty());
    EXPECT_EQ(unsignedToken.back(), '.');
    EXPECT_FALSE(plain.computeSignature());

    // Passes only if the call throws JsonWebTokenAssertion with the given text somewhere in its
    // message. An exception of another type leaves the helper and fails the test.
    auto expectAssertion = [](auto&& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no assertion: " << message;
        } catch (const JsonWebTokenAssertion& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    JsonWebTokenHeader header;
    // Names are compared exactly: lower-case "hs256" is refused although "HS256" is accepted, and
    // so is an empty name.
    for (const char* bad : {"RS256", "hs256", "HS512", ""})
        expectAssertion([&] { header.setCEKEncryption(std::string(bad)); },
                        "Must provide a supported CEKEncryption type");
    for (const char* good : {"HS256", "none"})
        EXPECT_NO_THROW(header.setCEKEncryption(std::string(good)));
    for (const char* bad : {"RSA-OAEP", "a128kw", "dir"})
        expectAssertion([&] { header.setClaimsEncryption(std::string(bad)); },
                        "Must provide a supported Claims Encryption type");
    for (const char* good : {"RSA1_5", "A128KW", "A256KW", "A128CBC-HS256", "A256CBC-HS512"})
        EXPECT_NO_THROW(header.setClaimsEncryption(std::string(good)));
    expectAssertion([&] { plain.setHeader(nullptr); }, "Header cannot be nil");
    expectAssertion([&] { plain.setBody(nullptr); }, "Body cannot be nil");

    // "alg" among the extra header entries goes through the same check.
    auto viaExtra = std::make_shared<JsonWebTokenHeader>();
    viaExtra->extraFields["alg"] = std::string("RS256");
    // Putting the entry into extraFields checks nothing yet; the assertion comes when the header
    // is encoded.
    expectAssertion([&] { viaExtra->encodedString(); }, "Must provide a supported CEKEncryption type");
    auto signing = std::make_shared<JsonWebTokenHeader>();
    signing->extraFields["alg"] = std::string("HS256");
    ASSERT_TRUE(signing->encodedString());
    // Encoding has moved the accepted value from the extra entries into the header's own field.
    EXPECT_EQ(signing->CEKEncryption(), std::string("HS256"));
}

// ---- Profiles against plain lcms ----

TEST_F(ProbeProfileTest, SingleColoursMatchPlainLcms)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Profile opens profiles by path, so the sRGB profile lcms creates has to go through a file
    // first.
    const std::string path = file("srgb.icc");
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, path.c_str()));
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    // These two transforms are the yardstick: the same profile, relative colorimetric intent and
    // no extra flags.
    cmsHTRANSFORM toRGB = cmsCreateTransform(labProfile, TYPE_Lab_DBL, srgb, TYPE_RGB_16,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, labProfile, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    ProfileRef profile = Profile::profileWithPath(path);
    ASSERT_TRUE(profile);
    struct Case { double L, a, b; };
    const Case cases[] = {{50, 0, 0}, {70, 20, 30}, {45, -10, -20}, {85, -10, 60}, {30, 40, -20},
                          {95, 2, -3}, {60, 50, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.L << " " << c.a << " " << c.b);
        const cmsCIELab in = {c.L, c.a, c.b};
        uint16_t expected[3];
        cmsDoTransform(toRGB, &in, expected, 1);
        const Color rgb = profile->labToRGB(lab(c.L, c.a, c.b));
        // The 16-bit result is scaled to the range 0 to 1. The tolerance is one and a half steps
        // of an 8-bit channel, about 0.006.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb.component(i), expected[i] / 65535.0, 1.5 / 255) << "channel " << i;

        cmsCIELab back;
        // Both ways back start from the 16-bit colour lcms produced, so a deviation in our first
        // conversion does not carry over into this check.
        cmsDoTransform(toLab, expected, &back, 1);
        const Color ours = profile->RGBToLab(Color(Color::Space::sRGB, expected[0] / 65535.0,
                                                   expected[1] / 65535.0, expected[2] / 65535.0, 1));
        // The packed components are turned back into Lab before comparing, with a tolerance of
        // half a unit.
        EXPECT_NEAR(ours.component(0) * 100, back.L, 0.5);
        EXPECT_NEAR(ours.component(1) * 255 - 128, back.a, 0.5);
        EXPECT_NEAR(ours.component(2) * 255 - 128, back.b, 0.5);
    }
    cmsDeleteTransform(toRGB);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
}

TEST_F(ProbeProfileTest, HostileProfileFilesAndLongPaths)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // As with the CGATS sheets, the first call reports the size and the second one fills the
    // buffer.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(srgb, bytes.data(), &size);

    write("empty.icc", "");
    // 100 bytes are less than the 128-byte header an ICC profile begins with.
    write("short.icc", bytes.substr(0, 100));
    write("text.icc", "CTI3\nBEGIN_DATA\nEND_DATA\n");
    std::filesystem::create_directories(folder / "dir.icc");
    // dir.icc is a folder and missing.icc is not created at all; both must give an empty result
    // just like the files with bad contents.
    for (const std::string& name : {"empty.icc", "short.icc", "text.icc", "dir.icc", "missing.icc"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Profile::profileWithPath(file(name)));
    }
    logger.lines.clear();

    // A path far beyond 255 bytes is kept whole and opens.
    std::filesystem::path deep = folder;
    // Eight nested folders with names of 50 characters add over 400 characters to the path, while
    // each single name stays within the 255 bytes that common file systems allow.
    for (int i = 0; i < 8; ++i)
        deep /= std::string(50, char('a' + i));
    std::filesystem::create_directories(deep);
    const std::string longPath = (deep / "long-name-profile.icc").string();
    ASSERT_GT(longPath.size(), 400u);
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, longPath.c_str()));
    cmsCloseProfile(srgb);
    ProfileRef profile = Profile::profileWithPath(longPath);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->path(), longPath);
    EXPECT_NE(profile->ref(), nullptr);
    // The colour space signature has four characters, so "RGB" needs its trailing blank.
    EXPECT_EQ(profile->spaceType(), fourCharCode("RGB "));
    logger.lines.clear();
}

TEST_F(ProbeProfileTest, CubesWithHostileGridsAndShortData)
{
    ProfileRef srgb = Profile::profileWithGenericRGB();
    ASSERT_TRUE(srgb);
    // A grid of 1 << 20 would have 2 to the power 60 entries. At four floats of 4 bytes each, that
    // is 2 to the power 64 bytes, which wraps to 0 in a 64-bit size, so the limit must be checked
    // before multiplying.
    for (int n : {0, -1, -1000, 1 << 20}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(srgb->dataForCISoftproofTextureWithGridSize(n));
        EXPECT_FALSE(srgb->dataForCIWorkingTextureWithGridSize(n));
        EXPECT_FALSE(srgb->dataForCISelfSoftproofithGridSize(n));
    }
    RGBAImage image(4, 4, 4);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(i * 13);
    // A cube shorter than its grid, and grids of 0 and 1: nothing read beyond the data.
    const std::vector<float> shortCube(4 * 8 - 4, 0.5f);
    Profile::applyColorCube(image, shortCube, 2);
    Profile::applyColorCube(image, {}, 0);
    // With a grid of 1 there is a single entry and no interval to interpolate in; grid minus one
    // is 0 and must not be used as a divisor.
    Profile::applyColorCube(image, std::vector<float>{1, 0, 0, 1}, 1);
    logger.lines.clear();
}

TEST_F(ProbeTokenTest, NumbersJSONCannotHoldAreNotWrittenAsJSON)
{
    // JSON has no notation for NaN or the infinities. The body may refuse such a claim and log it,
    // or write something else in its place, but the number's C++ spelling must not reach the
    // output.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        JsonWebTokenBody body;
        body.privateClaims["v"] = bad;
        const std::optional<std::string> encoded = body.encodedString();
        if (!encoded) {
            EXPECT_TRUE(logger.contains("ERROR ENCODING BODY DATA"));
            logger.lines.clear();
            continue;
        }
        const std::optional<std::vector<uint8_t>> json = dataWithBase64Encoding_xcd(*encoded);
        ASSERT_TRUE(json);
        const std::string t = text(*json);
        // The search respects case, so both the lower-case C spellings and the JavaScript ones are
        // listed.
        for (const char* token : {"nan", "inf", "NaN", "Infinity"})
            EXPECT_EQ(t.find(token), std::string::npos) << "not JSON: " << t;
    }
}

TEST_F(ProbeWritersTest, LibraryNameFromAnAwkwardFileNameIsEscaped)
{
    // The name contains four of the five characters XML has predefined entities for; ">" is the
    // one left out.
    const std::string path = file("a\"b&c<d'.xml");
    ASSERT_TRUE(ColorFileExport::exportItemsForQorColorBox({labReference("R", 1, 2, 3, 1)}, path, 10));
    const std::string xml = read(path);
    // The library is named after the file without its ".xml" ending: the closing quote follows
    // directly on the escaped apostrophe.
    EXPECT_NE(xml.find("<ColorLibrary Name=\"a&quot;b&amp;c&lt;d&apos;\""), std::string::npos) << xml;
    ASSERT_TRUE(ColorFileImport::readFromQorColorBoxDocument(document, raw(xml))) << xml;
    ASSERT_EQ(document.references().size(), 1u);
    logger.lines.clear();
}
