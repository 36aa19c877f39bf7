// ProbeColorationGlueTest.cpp (qorOlderLayer tests)
// Outside probes of the coloration globals and holders and of the colour-sampler and
// special-colour plain functions: item counts at the record limit, bands of unequal size,
// hostile coloration files and streams, the host callback's colour types and buffers, odd
// working-profile texts, and one special-colour wrapper shared by four threads.

#include "qorColorationGlue.h"

#include "BandFixture.h"
#include "CColorSamplerIF.h"
#include "CColorSpecialIC.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"
#include "SchemesFixture.h"
#include "TProfileDesc.h"
#include "UXclColoration.h"
#include "WColorSampler.h"
#include "WColorSpecial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The 64-byte buffer starts zeroed and strnlen stops at its end, so a getter that filled it
// without a terminating zero would still give a bounded string.
std::string profileOf(void (*get)(char*, long))
{
    char name[64] = {};
    get(name, sizeof name);
    return std::string(name, strnlen(name, sizeof name));
}

// The glue functions take non-const char pointers, so the text needs a writable copy. An empty
// string gives a vector of one zero byte, so data() still points at a readable empty text.
std::vector<char> cText(const std::string& text)
{
    std::vector<char> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Appends a visible item with transparency 255. The ink flag decides which consumer takes it: the
// colour sampler tests rely on ink off, the special-colour tests on ink on. The returned pointer
// is for further setup only; callers do not delete it.
CColorationItem* addItem(CColoration& c, short channel, short method, bool ink = false,
                         unsigned char red = 200)
{
    CColorationItem* item = c.NewItem(nullptr);
    item->SetChannelNo(channel);
    item->SetChannelMethod(method);
    item->SetVisible(1);
    item->SetTransparency(255);
    item->SetInkEnable(ink ? 1 : 0);
    unsigned char colour[4] = {red, 60, 30, 0};
    item->SetChannelColor(colour, 0, nullptr, 0);
    return item;
}

class ProbeGlue : public SchemesTest
{
protected:
    // The base fixture comes first, then the globals. The four empty texts put the working
    // profiles into a known state before each test; WorkingProfilesWithOddTexts expects "Generic
    // Lab Profile" without ever setting a Lab name itself.
    void SetUp() override
    {
        SchemesTest::SetUp();
        globals = qor_InitColorationGlobals();
        ASSERT_NE(globals, nullptr);
        char empty[] = "";
        ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, empty, empty, empty, 0), 0);
    }
    // The globals end before the base fixture is torn down. Tests that provoke load errors on
    // purpose set allowReports, and their collected reports are dropped here before the base
    // TearDown runs.
    void TearDown() override
    {
        EXPECT_EQ(qor_EndColorationGlobals(globals), 0);
        if (allowReports)
            handler.reports.clear();
        SchemesTest::TearDown();
    }

    // The caller owns the result, while samplers and special colours receive only the raw pointer
    // from get(). The tests therefore keep the unique_ptr alive until the matching qor_End call
    // has been made.
    std::unique_ptr<CColoration> coloration(short space = 0)
    {
        return std::make_unique<CColoration>(&controller, nullptr, space, nullptr, nullptr);
    }

    // One RGB coloration of one item with stops at 0, 128 and 255, written as XCL.
    std::string writeSet(const char* fileName, unsigned char red = 200)
    {
        std::string empty;
        CColorations set(&controller, &empty);
        CColoration* c = set.NewItem(0, nullptr);
        CColorationItem* item = addItem(*c, 0, 3, false, red);
        // Works on a copy of the gradient the item already has, because the setter takes a whole
        // gradient; entries not touched below keep their values.
        qorTypes::TGradient gradient = *item->GetChannelGradient();
        // Stops left over from setting the channel colour would otherwise be saved along with the
        // three below, and the callback test, which expects exactly tones 0 and 128 to be asked,
        // would see extra ones.
        std::memset(gradient.marks, 0, sizeof gradient.marks);
        for (int stop : {0, 128, 255}) {
            gradient.marks[stop] = 255;
            // With the default red this gives (200, 0, 30) at stop 0, (200, 64, 30) at 128 and
            // (200, 127, 30) at 255. The callback test recognises an untouched first stop by the
            // values 200, 0, 30.
            const uint8_t colour[4] = {uint8_t(red), uint8_t(stop / 2), 30, 0};
            std::memcpy(gradient.colors[stop], colour, 4);
        }
        item->SetChannelGradient(&gradient, 0, nullptr, 0);
        const std::string path = Path(fileName);
        // EXPECT rather than ASSERT, because a fatal googletest assertion can only be used in a
        // function returning void.
        EXPECT_EQ(UXclColoration::SaveColorations(&set, path), 0);
        return path;
    }

    // Gives null when the set holds no coloration, so callers assert the result before reading
    // through it.
    static CColorationItem* firstItem(void* holder)
    {
        auto* c = static_cast<CColoration*>(qor_GetColorations(holder, 0));
        return c ? c->ItemAt(0) : nullptr;
    }

    void* globals = nullptr;
    bool allowReports = false;
};

// ---- 57 slots --------------------------------------------------------------------------------

TEST_F(ProbeGlue, FiftySevenTakenItemsFitWhateverIsSkipped)
{
    // 57 taken items plus items that are not taken: never -108.
    auto c = coloration();
    // Channels cycle through 0, 1, 2, so the last taken item, index 56, sits on channel 56 % 3 =
    // 2. That value is the marker checked after each later call.
    for (int i = 0; i < 57; ++i)
        addItem(*c, short(i % 3), 3);
    addItem(*c, 1, 3, true);                      // inked: kind 0 skips it
    addItem(*c, 2, 3)->SetVisible(0);             // invisible
    void* sampler = qor_InitColorSampler();
    qor_SetColorationColorSampler(sampler, c.get());
    short outMode = -1;
    EXPECT_EQ(qor_DoParametersColorSampler(sampler, 0, 3, nullptr, &outMode, nullptr, nullptr), 0);
    // The data pointer is fetched once and read again after the later parameter calls, so the
    // checks below also depend on the wrapper keeping its data in the same place.
    TColorSamplerData* data = static_cast<WColorSampler*>(sampler)->Data();
    EXPECT_EQ(data->itemCount, 57);
    EXPECT_EQ(data->sourceChannel[56], 56 % 3);

    // An item dropped by the channel map after 57 kept ones is still a 58th taken item
    // (visible, ink off): either answer keeps slots 0-56 as they were.
    addItem(*c, 3, 3);
    qorTypes::TChannelMap map{};
    map.mode = 3;
    map.groups[qorTypes::TChannelMap::kColor] = 7;
    // Both answers are accepted here, so the one actually given is written to the test report
    // through RecordProperty instead of being asserted.
    const int mapped = qor_DoParametersColorSampler(sampler, 0, 3, &map, &outMode, nullptr,
                                                    nullptr);
    EXPECT_TRUE(mapped == 0 || mapped == -108) << mapped;
    EXPECT_EQ(data->sourceChannel[56], 56 % 3);
    RecordProperty("mapDroppedFiftyEighth", mapped);

    // Without the map the item on channel 3 is the 58th taken one.
    EXPECT_EQ(qor_DoParametersColorSampler(sampler, 0, 3, nullptr, &outMode, nullptr, nullptr),
              -108);
    EXPECT_EQ(data->sourceChannel[56], 56 % 3);   // slots 0-56 stay
    // A refused call must not free or clear what it had built: all 57 colour tables have to be
    // present even though the call returned -108.
    for (int k = 0; k < 57; ++k)
        ASSERT_NE(data->colorTables[k], nullptr) << k;
    EXPECT_EQ(qor_EndColorSampler(sampler), 0);

    // The special colour: 57 inked items and non-inked ones give 0; one more inked gives -108.
    auto s = coloration(2);
    // Here the channels cycle through four values, so index 56 is on channel 0.
    for (int i = 0; i < 57; ++i)
        addItem(*s, short(i % 4), 2, true);
    for (int i = 0; i < 5; ++i)
        addItem(*s, 0, 2, false);
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSpecial(special, s.get());
    EXPECT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
    TColorSpecialData* sdata = static_cast<WColorSpecial*>(special)->Data();
    EXPECT_EQ(sdata->itemCount, 57u);
    addItem(*s, 3, 2, true);
    // The flag is 1 here but was 0 in the successful call. Slot 56 therefore held 0 before and
    // must hold 0 + 1 = 1 now, which shows that the slots were rewritten before the 58th item
    // stopped the call.
    EXPECT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 1), -108);
    // slot 56 was written by the last call (channel 56 % 4 = 0, moved up by the flag)
    EXPECT_EQ(sdata->sourceChannel[56], 1);
    EXPECT_EQ(qor_EndColorSpecial(special), 0);
}

// ---- Bands of unequal size -------------------------------------------------------------------

TEST_F(ProbeGlue, UnequalBandsGiveMinusOneAndDrawNothing)
{
    auto c = coloration();
    addItem(*c, 0, 3);
    void* sampler = qor_InitColorSampler();
    qor_SetColorationColorSampler(sampler, c.get());
    short outMode = -1;
    // The parameters are set up once and serve every row below; filtering depends on this call
    // having succeeded, hence the ASSERT.
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 7, nullptr, &outMode, nullptr, nullptr), 0);

    // sw and sh size the source band, dw and dh the destination. Only a difference in size is an
    // error: equal sizes at different positions and two empty bands both give 0.
    struct SamplerCase
    {
        const char* what;
        int sw, sh, dw, dh;
        int result;
    } const samplerCases[] = {
        {"taller destination", 3, 2, 3, 3, -1},
        {"shorter destination", 3, 2, 3, 1, -1},
        {"narrower destination", 3, 2, 2, 2, -1},
        {"same size, other place", 3, 2, 3, 2, 0},
        {"empty bands", 0, 0, 0, 0, 0},
    };
    for (const SamplerCase& test : samplerCases) {
        SCOPED_TRACE(test.what);
        // The two bands are placed at different offsets in every row, so a check that compared
        // whole rectangles instead of their sizes would fail the "same size, other place" case.
        TestBand design(test.sw, test.sh, 1, false, 5, 7);
        TestBand out(test.dw, test.dh, 3, false, 100, 200);
        design.pattern(1);
        out.pattern(2);
        // The destination holds a pattern rather than zeros, so even a partial write before the
        // size check would show up in the byte comparison.
        const std::vector<uint8_t> before = out.bytes;
        EXPECT_EQ(qor_DoFilterColorSampler(sampler, &design.rect, &out.rect), test.result);
        if (test.result != 0)
            EXPECT_EQ(out.bytes, before);
    }
    qor_EndColorSampler(sampler);

    auto s = coloration(2);
    CColorationItem* item = addItem(*s, 0, 2, true);
    qorTypes::TRipInkLevels levels{};
    levels.count = 1;
    levels.level[0] = 255;
    item->SetInkLevels(&levels);
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSpecial(special, s.get());
    ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
    // Sizes of base, tones and destination in that order. Each row breaks exactly one relation,
    // and all must give -1. With tones false a null tone band is passed, and the base alone is
    // compared with the destination: 4 x 3 against 4 x 2.
    struct SpecialCase
    {
        const char* what;
        int bw, bh, tw, th, dw, dh;
        bool tones;
    } const specialCases[] = {
        {"tones one row short", 4, 3, 4, 2, 4, 3, true},
        {"destination one column short", 4, 3, 4, 3, 3, 3, true},
        {"base one row long", 4, 4, 4, 3, 4, 3, true},
        {"no tones, destination differs from base", 4, 3, 0, 0, 4, 2, false},
    };
    for (const SpecialCase& test : specialCases) {
        SCOPED_TRACE(test.what);
        // The tone band is built even for the row without tones, as an empty 0 x 0 band; the call
        // below then passes null in its place.
        TestBand base(test.bw, test.bh, 4), tones(test.tw, test.th, 1), out(test.dw, test.dh, 4);
        base.pattern(3);
        tones.pattern(4);
        out.pattern(5);
        const std::vector<uint8_t> before = out.bytes;
        EXPECT_EQ(qor_DoFilterColorSpecial(special, &base.rect, test.tones ? &tones.rect : nullptr,
                                           &out.rect), -1);
        EXPECT_EQ(out.bytes, before);
    }
    qor_EndColorSpecial(special);
}

// ---- Hostile coloration files ----------------------------------------------------------------

TEST_F(ProbeGlue, ColorationFilesAreChosenByExtensionAndBadContentFails)
{
    allowReports = true;
    // The red value 123 is the mark by which a successful load is recognised further down.
    const std::string good = writeSet("good.xcl", 123);
    const std::string goodText = Schemes::ReadFile(good);
    // Guards the fixture itself: the truncated and renamed copies mean something only if real
    // content was written.
    ASSERT_GT(goodText.size(), 16u);
    // A folder whose name carries a valid extension gets past the choice by extension and has to
    // fail at reading instead.
    std::filesystem::create_directories(folder / "dir.xcl");
    // This copy and the next two hold the same valid text, so a different result among them can
    // come only from the name. The mixed-case extension must be accepted, while ".xcl.tif" must be
    // judged by its last part.
    Schemes::WriteFile(folder / "noext", goodText);
    Schemes::WriteFile(folder / "set.xcl.tif", goodText);
    Schemes::WriteFile(folder / "UPPER.XcL", goodText);
    Schemes::WriteFile(folder / "garbage.xcm", std::string("\x01\x02 not xml at all <<<"));
    Schemes::WriteFile(folder / "garbage.xcl", std::string(300, '\xff'));
    Schemes::WriteFile(folder / "empty.xcl", "");
    Schemes::WriteFile(folder / "half.xcl", goodText.substr(0, goodText.size() / 2));
    Schemes::WriteFile(folder / "open.xcm", "<?xml version=\"1.0\"?><Colorations Name=\"x\">"
                                            "<Coloration Name=\"A\"><ColorationItem");

    struct Case
    {
        const char* name;
        // 0 and -43 are compared exactly. 2 means that the result is not checked at all, only that
        // the call returns and the holder stays usable.
        int expect;           // 1: any non-zero
        // Set for the names refused with -43: the refusal must also remove the colorations that
        // the good load had put into the holder.
        bool emptySet;
    } const cases[] = {
        {"noext", -43, true},
        {"set.xcl.tif", -43, true},
        {"xcl", -43, true},
        {"", -43, true},
        {"UPPER.XcL", 0, false},
        {"dir.xcl", 1, false},
        {"garbage.xcm", 1, false},
        {"garbage.xcl", 1, false},
        {"empty.xcl", 1, false},
        {"half.xcl", 2, false},          // the buffer reader answers 0 by design
        {"open.xcm", 1, false},
        {"missing.xcm", 1, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new holder for each row keeps the loaded path and the set of one case from influencing
        // the next.
        void* holder = qor_InitColorations();
        // A first good load so that "the set is empty" is observable.
        std::vector<char> goodPath = cText(good);
        ASSERT_EQ(qor_LoadColorations(holder, goodPath.data(), nullptr, 0, -1, nullptr, nullptr,
                                      nullptr, nullptr), 0);
        // The empty name is passed as an empty text and not run through Path, which would turn it
        // into a location below the test folder.
        std::vector<char> path = cText(*test.name ? Path(test.name) : std::string());
        const int result = qor_LoadColorations(holder, path.data(), nullptr, 0, -1, nullptr,
                                               nullptr, nullptr, nullptr);
        if (test.expect == 1)
            EXPECT_NE(result, 0);
        else if (test.expect != 2)
            EXPECT_EQ(result, test.expect);
        // A null first coloration is how an empty set is seen from outside.
        if (test.emptySet)
            EXPECT_EQ(qor_GetColorations(holder, 0), nullptr);
        if (test.expect == 0) {
            ASSERT_NE(firstItem(holder), nullptr);
            EXPECT_EQ(firstItem(holder)->GetChannelGradient()->colors[0][0], 123);
        }
        // A failed load leaves the loaded path: loading the good file again is done anew
        // only when the path changed; either way the set must be readable afterwards.
        EXPECT_EQ(qor_LoadColorations(holder, goodPath.data(), nullptr, 0, -1, nullptr, nullptr,
                                      nullptr, nullptr), 0);
        EXPECT_EQ(qor_EndColorations(holder), 0);
    }
}

TEST_F(ProbeGlue, HostileStreamsAreReadWithinTheirSize)
{
    allowReports = true;
    const std::string goodText = Schemes::ReadFile(writeSet("good.xcl", 77));
    void* holder = qor_InitColorations();

    // Every truncation of a valid XCL stream, in an exact-size heap buffer (ASan sees overreads).
    int failures = 0;
    // Steps through about a hundred lengths, however long the file is: 1000 bytes give a step of
    // 10 and cuts 0, 10, up to 990. A file shorter than 97 bytes is cut at every byte. The full
    // length is never reached, since cut stays below the size.
    for (size_t cut = 0; cut < goodText.size(); cut += std::max<size_t>(1, goodText.size() / 97)) {
        // A cut of 0 still allocates one byte, so the pointer refers to real storage while the
        // size passed on is 0.
        std::unique_ptr<char[]> bytes(new char[cut ? cut : 1]);
        std::memcpy(bytes.get(), goodText.data(), cut);
        const int result = qor_LoadColorationsFromStream(holder, bytes.get(), unsigned(cut),
                                                         nullptr, 0, -1, nullptr, nullptr,
                                                         nullptr, nullptr);
        // The XCL buffer reader answers 0 whatever it finds; the caller tells success by
        // the colorations that appeared.
        if (result != 0)
            ++failures;
        // Fewer than 8 bytes must yield no coloration. For longer cuts nothing is asserted,
        // because a prefix may already contain a readable coloration; there the test is that
        // reading stays inside the buffer.
        if (cut < 8)
            EXPECT_EQ(qor_GetColorations(holder, 0), nullptr) << "cut " << cut;
    }
    RecordProperty("failedTruncations", failures);

    // Bytes that are neither XML nor XCL: no coloration appears.
    std::vector<char> junk(64, '\x7f');
    // The holder is the one that read the truncations, so the null expected next also requires
    // that any coloration left by a long prefix has been cleared by this load.
    qor_LoadColorationsFromStream(holder, junk.data(), unsigned(junk.size()), nullptr, 0, -1,
                                  nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(qor_GetColorations(holder, 0), nullptr);
    // XML without a terminating zero inside its size: the text must stop at the size.
    const std::string xml = "<?xml version=\"1.0\"?><Colorations Name=\"S\"></Colorations>";
    // Exactly as long as the text, with no spare byte, so a reader that looks for a terminating
    // zero leaves the allocation and a memory checker reports it. The return value is not
    // examined.
    std::unique_ptr<char[]> unterminated(new char[xml.size()]);
    std::memcpy(unterminated.get(), xml.data(), xml.size());
    qor_LoadColorationsFromStream(holder, unterminated.get(), unsigned(xml.size()), nullptr, 0,
                                  -1, nullptr, nullptr, nullptr, nullptr);

    // The full stream still loads afterwards.
    std::vector<char> whole(goodText.begin(), goodText.end());
    // Loading into the same holder shows that the bad streams left no state behind that blocks a
    // good one; the red value 77 identifies the data.
    ASSERT_EQ(qor_LoadColorationsFromStream(holder, whole.data(), unsigned(whole.size()), nullptr,
                                            0, -1, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(firstItem(holder), nullptr);
    EXPECT_EQ(firstItem(holder)->GetChannelGradient()->colors[0][0], 77);
    EXPECT_EQ(qor_EndColorations(holder), 0);
}

// ---- The host callback -----------------------------------------------------------------------

struct Answer
{
    // The default type goes with plain one-byte components, as in the cases below that are about
    // names and paths rather than colour conversion.
    int type = 8;
    // Sixteen bytes are enough for four floats or eight 16-bit values, the largest answers used
    // here.
    unsigned char colour[16] = {};
    bool fillName = false;       // 256 bytes without a terminating zero
    bool fillPath = false;       // likewise
    std::string path;            // returned path (empty keeps the coloration's)
    std::vector<int> tones;

    // Static, so that it can be passed as a plain function pointer; the Answer to give arrives
    // through the user argument. 0 means the colour was answered, 1 that it was declined.
    static int call(void* colour, int tone, int* type, char* path, int pathSize, char* name,
                    int nameSize, unsigned long*, void* user)
    {
        Answer& a = *static_cast<Answer*>(user);
        if (!colour)
            return 1;
        // Recorded before the tone is judged, so declined tones are listed too. Calls without a
        // colour buffer return earlier and leave no entry.
        a.tones.push_back(tone);
        if (tone != 0)
            return 1;                         // only tone 0 is answered
        *type = a.type;
        std::memcpy(colour, a.colour, 16);    // the scratch colour holds 16 bytes
        // memset fills the complete buffer and leaves no terminating zero, so the caller must
        // bound its own reading. The snprintf branch always terminates.
        if (a.fillPath)
            std::memset(path, 'p', size_t(pathSize));
        else
            std::snprintf(path, size_t(pathSize), "%s", a.path.c_str());
        if (a.fillName)
            std::memset(name, 'N', size_t(nameSize));
        else
            std::snprintf(name, size_t(nameSize), "Answered");
        return 0;
    }
};

TEST_F(ProbeGlue, CallbackColourTypesAndBuffers)
{
    const std::vector<char> file = cText(writeSet("design.xcl", 200));
    // This helper and the next copy the values in their native memory layout. They do not check
    // the length: at most four floats or eight 16-bit values fit into the 16-byte colour.
    auto f = [](std::initializer_list<float> v, unsigned char* out) {
        std::vector<float> values(v);
        std::memcpy(out, values.data(), values.size() * sizeof(float));
    };
    auto w = [](std::initializer_list<uint16_t> v, unsigned char* out) {
        std::vector<uint16_t> values(v);
        std::memcpy(out, values.data(), values.size() * sizeof(uint16_t));
    };
    // kWhite wants the first three bytes at 250 or more, which leaves room for rounding. kReplaced
    // only wants something other than the colour from the file, and kKept wants exactly that
    // colour.
    enum Expect { kWhite, kReplaced, kKept };
    struct Case
    {
        const char* what;
        int type;
        Expect expect;
        std::string name;          // expected "Name" field; empty: not checked
    };
    std::vector<std::pair<Case, Answer>> cases;
    {
        Answer a;
        a.type = 26;
        a.colour[0] = 255;
        a.colour[1] = 128;
        a.colour[2] = 128;
        cases.push_back({{"Lab 8-bit white", 26, kReplaced, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 25;
        f({100.0f, 0.0f, 0.0f, 0.0f}, a.colour);
        cases.push_back({{"Lab float white", 25, kReplaced, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 27;
        // 32896 is 128 * 257, the 16-bit form of the neutral 128 used in the 8-bit Lab case. The
        // trailing values only fill the rest of the 16 bytes and must not affect the result.
        w({65535, 32896, 32896, 0, 0xffff, 0xffff, 0xffff, 0xffff}, a.colour);
        cases.push_back({{"Lab 16-bit white", 27, kReplaced, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 7;
        f({1.0f, 1.0f, 1.0f, 1.0f}, a.colour);
        cases.push_back({{"RGB float white, 16 bytes", 7, kWhite, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 9;
        w({65535, 65535, 65535, 65535, 1, 2, 3, 4}, a.colour);
        cases.push_back({{"RGB 16-bit white", 9, kWhite, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 10;
        f({0.0f, 100.0f, 0.0f, 0.0f}, a.colour);
        cases.push_back({{"CMYK float, 16 bytes", 10, kReplaced, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 12;
        w({0, 65535, 0, 0, 9, 9, 9, 9}, a.colour);
        cases.push_back({{"CMYK 16-bit", 12, kReplaced, "Answered"}, a});
    }
    {
        Answer a;
        a.type = 99;
        // A non-zero byte makes a mistake visible: if the colour were applied despite the unknown
        // type, the first byte would no longer be 200.
        a.colour[0] = 1;
        cases.push_back({{"unknown type skips the tone", 99, kKept, ""}, a});
    }
    {
        Answer a;
        a.type = 8;
        a.colour[0] = 10;
        a.colour[1] = 20;
        a.colour[2] = 30;
        // The expected name stays empty for this case, which switches off the exact comparison;
        // the stored text is examined separately at the end of the loop.
        a.fillName = true;
        cases.push_back({{"a name filling its whole buffer", 8, kReplaced, ""}, a});
    }
    {
        Answer a;
        a.type = 8;
        a.colour[0] = 10;
        a.fillPath = true;
        cases.push_back({{"a path filling its whole buffer is no listed profile", 8, kKept, ""},
                         a});
    }
    {
        Answer a;
        a.type = 8;
        a.colour[0] = 10;
        a.path = ColorProfiles::Folder() + "/../nowhere/none.icc";
        cases.push_back({{"a path not in the profile list", 8, kKept, ""}, a});
    }

    // The answer is bound by reference because the callback writes the asked tones into it while
    // the file is loading.
    for (auto& [test, answer] : cases) {
        SCOPED_TRACE(test.what);
        void* holder = qor_InitColorations();
        ASSERT_EQ(qor_LoadColorations(holder, const_cast<char*>(file.data()), nullptr, 0, -1,
                                      Answer::call, &answer, nullptr, nullptr), 0);
        // The file has stops at 0, 128 and 255, but only the first two are expected to reach the
        // recording part of the callback.
        EXPECT_EQ(answer.tones, (std::vector<int>{0, 128}));
        CColorationItem* item = firstItem(holder);
        ASSERT_NE(item, nullptr);
        // Points into the item, which belongs to the holder, so it may be used only until
        // qor_EndColorations at the end of the loop body.
        const uint8_t* c0 = item->GetChannelGradient()->colors[0];
        switch (test.expect) {
        case kWhite:
            for (int k = 0; k < 3; ++k)
                EXPECT_GE(c0[k], 250) << "byte " << k << " of " << int(c0[0]) << ","
                                      << int(c0[1]) << "," << int(c0[2]);
            break;
        case kReplaced:
            EXPECT_FALSE(c0[0] == 200 && c0[1] == 0 && c0[2] == 30)
                << int(c0[0]) << "," << int(c0[1]) << "," << int(c0[2]);
            break;
        case kKept:
            EXPECT_EQ(c0[0], 200);
            EXPECT_EQ(c0[1], 0);
            EXPECT_EQ(c0[2], 30);
            break;
        }
        unsigned int length = 0;
        unsigned char type = 0;
        // The key is a counted string: a length byte of 4, then the four letters. The hex escape
        // ends before the N, which is not a hex digit. It is an array because the parameter is not
        // const.
        unsigned char key[] = "\x04Name";
        const char* name = item->GetColorLibFieldDataAddr(key, &length, &type);
        if (!test.name.empty()) {
            ASSERT_NE(name, nullptr);
            // The value is counted as well, with its length in the first byte. Without the cast to
            // uint8_t, a length above 127 would turn negative where char is signed; 255 would
            // become -1.
            EXPECT_EQ(std::string(name + 1, uint8_t(name[0])), test.name);
        }
        if (answer.fillName) {
            ASSERT_NE(name, nullptr);
            const std::string stored(name + 1, uint8_t(name[0]));
            EXPECT_LE(stored.size(), 255u);
            // The exact length is left open, but each stored character must be an N: anything else
            // would have been read from beyond the name buffer.
            EXPECT_EQ(stored.find_first_not_of('N'), std::string::npos);
        }
        EXPECT_EQ(qor_EndColorations(holder), 0);
    }
}

// ---- Working profiles ------------------------------------------------------------------------

TEST_F(ProbeGlue, WorkingProfilesWithOddTexts)
{
    char empty[] = "";
    char cmykName[] = "Generic CMYK Profile";
    // The texts are RGB name, RGB file, CMYK name and CMYK file. Null is accepted like an empty
    // text, so only the CMYK name takes effect here; later steps use it as the value that must
    // survive failed calls.
    ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, nullptr, nullptr, cmykName, nullptr, 0),
              0);
    ASSERT_EQ(profileOf(CStPrefColorSettings::GetCMYKWorkingProfile), "Generic CMYK Profile");

    // A name longer than the 64-byte working buffers is cut, never overflowed.
    std::string longName(200, 'L');
    std::vector<char> longText = cText(longName);
    EXPECT_EQ(qor_WorkingProfilesColorationGlobals(globals, longText.data(), empty, empty, empty,
                                                   0), 0);
    const std::string stored = profileOf(CStPrefColorSettings::GetRGBWorkingProfile);
    EXPECT_LT(stored.size(), 64u);
    // Only a clean prefix of the long name is accepted, whatever its exact length, so stray bytes
    // after the cut would fail.
    EXPECT_EQ(stored, longName.substr(0, stored.size()));

    // A folder as the RGB file: -1 at once, CMYK and Lab untouched.
    std::vector<char> dir = cText(folder.string());
    char otherCmyk[] = "Other CMYK";
    // A CMYK name different from the current one is passed on purpose. Had the call gone on after
    // the RGB failure, the next check would read "Other CMYK".
    EXPECT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, dir.data(), otherCmyk, empty,
                                                   0), -1);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetCMYKWorkingProfile), "Generic CMYK Profile");
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetLabWorkingProfile), "Generic Lab Profile");

    // An unreadable CMYK file after a good RGB name: -1; RGB was already set.
    char rgbName[] = "Generic sRGB Profile";
    std::vector<char> missing = cText(Path("missing.icc"));
    EXPECT_EQ(qor_WorkingProfilesColorationGlobals(globals, rgbName, empty, empty, missing.data(),
                                                   0), -1);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile), "Generic sRGB Profile");
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetCMYKWorkingProfile), "Generic CMYK Profile");

    // A readable file reached through "..": opened as given, added once.
    const std::string own = Path("sub/own.icc");
    // The folder "other" has to exist, because on POSIX systems a path through "other/.." resolves
    // only if "other" is really there.
    std::filesystem::create_directories(folder / "other");
    Schemes::WriteProfile(own);
    std::vector<char> dotted = cText(Path("other/../sub/own.icc"));
    TProfileDesc desc;
    // The expected name is read from the profile file itself, so the test does not depend on what
    // WriteProfile puts into it.
    ASSERT_TRUE(CStProfileList::GetProfileFromFile(own.c_str(), &desc));
    // The second round repeats the call with the profile already known and must give the same
    // result and the same name.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, dotted.data(), empty, empty,
                                                       0), 0);
        EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile),
                  std::string(desc.name));
    }
}

// ---- Threads ---------------------------------------------------------------------------------

TEST_F(ProbeGlue, OneSpecialColourOnFourThreadsGivesTheSequentialResult)
{
    auto s = coloration(2);
    for (int i = 0; i < 4; ++i) {
        CColorationItem* item = addItem(*s, short(i), short(2 + i % 3), true);
        qorTypes::TRipInkLevels levels{};
        levels.count = 4;
        // Rotates the values 30, 90, 150 and 210 by one place per item: item 0 gets 30, 90, 150,
        // 210 and item 1 gets 90, 150, 210, 30. The items thus differ, and the largest value still
        // fits into a byte.
        for (int k = 0; k < 4; ++k)
            levels.level[k] = uint8_t(60 * ((i + k) % 4) + 30);
        item->SetInkLevels(&levels);
    }
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSpecial(special, s.get());
    // The parameters are fixed before any thread starts; the workers only filter, so they share
    // the wrapper without a lock.
    ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
    std::vector<TestBand> bases, tones, sequential, parallel;
    for (int band = 0; band < 4; ++band) {
        // Each band is 12 high and offset by 12 * band, giving 0, 12, 24 and 36, like four strips
        // of one image. The rect addresses are taken only after these vectors are complete,
        // because emplace_back may move earlier elements.
        bases.emplace_back(48, 12, 4, false, 12 * band, 0);
        bases.back().pattern(band * 5);
        tones.emplace_back(48, 12, 4, false, 12 * band, 0);
        tones.back().pattern(band * 11 + 3);
        sequential.emplace_back(48, 12, 4, false, 12 * band, 0);
        parallel.emplace_back(48, 12, 4, false, 12 * band, 0);
    }
    // The reference run goes first, on a single thread, with the same wrapper and the same input
    // bands that the workers use later.
    for (int band = 0; band < 4; ++band)
        ASSERT_EQ(qor_DoFilterColorSpecial(special, &bases[band].rect, &tones[band].rect,
                                           &sequential[band].rect), 0);
    // -99 is neither 0 nor the -1 and -108 seen elsewhere, so a worker that stored nothing would
    // be noticed. Each worker writes only its own element, which needs no lock.
    std::vector<int> results(4, -99);
    std::vector<std::thread> workers;
    for (int band = 0; band < 4; ++band)
        workers.emplace_back([&, band] {
            // band is captured by value, since the loop variable changes while the worker may
            // still be running; everything else is captured by reference and outlives the join.
            results[band] = qor_DoFilterColorSpecial(special, &bases[band].rect,
                                                     &tones[band].rect, &parallel[band].rect);
        });
    // All workers must be finished before their results are read and before the shared wrapper is
    // ended.
    for (std::thread& worker : workers)
        worker.join();
    for (int band = 0; band < 4; ++band) {
        EXPECT_EQ(results[band], 0);
        EXPECT_EQ(parallel[band].bytes, sequential[band].bytes) << "band " << band;
        // Without this check, two runs that merely copied the base would also compare equal and
        // the test would prove nothing.
        EXPECT_NE(sequential[band].bytes, bases[band].bytes) << "the inks changed nothing";
    }
    qor_EndColorSpecial(special);
}

} // namespace
