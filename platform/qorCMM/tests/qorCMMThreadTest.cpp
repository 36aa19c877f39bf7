// qorCMMThreadTest.cpp (qorCMM tests)
// Eight threads on one transform, on duplicates, and on the process-wide profile services;
// what transforms of equal and unequal chains share.

#include "qorCMM.h"

#include "qorCMMTestSupport.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

using namespace qorCMMTest;

namespace {

// Runs qorCMM conversions and profile calls on eight threads at once and compares the results with
// values worked out beforehand on one thread. The first test writes each thread's results into its
// own Outputs and compares them after the join; two others count failures in an atomic that is
// read after the join. One test uses no threads: it makes the same four chains twice and compares
// their inks. Handles used by several threads are made before the threads start and closed after
// they are joined.
constexpr int kThreads = 8;
constexpr long kPixels = 20000;

std::vector<uint8_t> randomRgb()
{
    // The seed is fixed and the standard defines this generator's sequence, so every call returns
    // the same 60000 bytes and a failing run can be repeated.
    std::mt19937 random(1234);
    std::vector<uint8_t> rgb(kPixels * 3);
    for (uint8_t& v : rgb)
        v = static_cast<uint8_t>(random() & 0xFF);
    return rgb;
}

// Each thread converts the same buffer into formats that take different paths.
struct Outputs
{
    // The buffers get their full size here because convert writes through raw pointers: 80000
    // bytes of CMYK, 60000 floats of Lab and 80000 bytes for the packed result.
    std::vector<uint8_t> cmyk8 = std::vector<uint8_t>(kPixels * 4);
    std::vector<float> lab = std::vector<float>(kPixels * 3);
    std::vector<uint8_t> labq = std::vector<uint8_t>(kPixels * 4);
    // Stays at -99 when convert never finishes, so a later check for 0 also shows that the thread
    // did its work.
    int result = -99;

    bool operator==(const Outputs& o) const
    {
        // The floats are compared exactly, without a tolerance: threads must give the same values
        // as the reference, not close ones. The result code is left out and checked on its own.
        return cmyk8 == o.cmyk8 && lab == o.lab && labq == o.labq;
    }
};

void convert(qorCMMTransform toCmyk, qorCMMTransform toLab, const std::vector<uint8_t>& rgb,
             Outputs& out)
{
    // The codes are joined with OR, so the sum is 0 only if all three calls returned 0; a non-zero
    // value may mix several codes and does not name one.
    int r = qorCMM_ConvertColors(toCmyk, rgb.data(), qorCMM_RGB8, out.cmyk8.data(), qorCMM_CMYK8,
                                 kPixels, nullptr);
    r |= qorCMM_ConvertColors(toLab, rgb.data(), qorCMM_RGB8, out.lab.data(), qorCMM_Lab32,
                              kPixels, nullptr);
    // Reads the Lab floats the call above has just written, so this step must come last; an error
    // there shows up in labq too.
    r |= qorCMM_ConvertLab2Lab(out.lab.data(), 25, out.labq.data(), 28, kPixels);
    out.result = r;
}

} // namespace

TEST(qorCMMThreads, OneTransformAndDuplicatesGiveIdenticalOutput)
{
    const std::vector<uint8_t> rgb = randomRgb();
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Transform toCmyk(chain({srgb, cmyk}, 0));
    Transform toLab(chain({srgb, lab}, 2));
    // A null handle ends the test here, before any thread could use it.
    ASSERT_NE(toCmyk.h, nullptr);
    ASSERT_NE(toLab.h, nullptr);

    Outputs reference;
    {
        // The reference comes from duplicates, so the two originals have converted nothing yet
        // when the threads below start on them together.
        Transform c(qorCMM_DuplicateTransform(toCmyk)), l(qorCMM_DuplicateTransform(toLab));
        convert(c, l, rgb, reference);
        ASSERT_EQ(reference.result, 0);
    }

    // Shared: every thread uses the same two transforms, whose format pairs are made on the way.
    std::vector<Outputs> shared(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while threads start.
    // Each thread writes only its own element, and the vector has its full size already, so no
    // element moves.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { convert(toCmyk, toLab, rgb, shared[i]); });
    // The outputs may be read only after these joins. The vector can be cleared for the second run
    // because destroying a thread that is still joinable would end the program.
    for (std::thread& t : threads)
        t.join();
    threads.clear();

    // Duplicates, each made and closed inside its thread.
    std::vector<Outputs> own(kThreads);
    // Here the duplicating itself also runs at the same time on the same two source handles, not
    // just the converting.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            qorCMMTransform c = qorCMM_DuplicateTransform(toCmyk);
            qorCMMTransform l = qorCMM_DuplicateTransform(toLab);
            convert(c, l, rgb, own[i]);
            qorCMM_CloseTransform(&c, nullptr);
            qorCMM_CloseTransform(&l, nullptr);
        });
    for (std::thread& t : threads)
        t.join();

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(shared[i].result, 0);
        EXPECT_EQ(own[i].result, 0);
        EXPECT_TRUE(shared[i] == reference) << "shared " << i;
        EXPECT_TRUE(own[i] == reference) << "duplicate " << i;
    }
}

TEST(qorCMMThreads, ProfileServicesFromManyThreads)
{
    const std::vector<uint8_t> bytes = srgbBytes("Threaded Cache");
    // One cache serves all threads. It is made with 3, fewer than the eight pairs of alias and
    // intent that the rounds ask for (two aliases times four intents).
    qorCMMTransformCache cache = qorCMM_CreateLRUTransformCache(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // The alias changes with each round and between neighbouring threads: in round 0
                // thread 0 loads @EuroscaleCoated and thread 1 @sRGB, in round 1 the other way
                // round.
                const char* alias = (round + i) % 2 ? "@sRGB" : "@EuroscaleCoated";
                qorCMMProfile p = qorCMM_LoadProfileFromFile(alias);
                qorCMMProfile q = qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size()));
                qorCMMProfile l = qorCMM_LoadStandardProfile(0);
                // The checksum taken from q is the key for the lookup below, which has to find a
                // profile while other threads load and close profiles of the same bytes.
                const uint32_t sum = qorCMM_ChecksumProfile(qorCMM_LockProfile(q, 1));
                qorCMMProfile found = qorCMM_GetProfileFromCache(sum);
                float black[3];
                // The null tests come first, so the black point is not asked of a null p. A
                // failure is only counted, and the round goes on to its closing calls.
                if (!p || !q || !l || !found || qorCMM_GetProfileInformation(p, 7, black, 12) != 0)
                    ++failures;
                const void* list[2] = {p, l};
                const int intents[1] = {round % 4};
                qorCMMTransform t = qorCMM_CreateProfileColorTrans(list, intents, 2, 0, 0, cache);
                // The casts lose nothing: round * 10 reaches at most 190 and i * 30 at most 210.
                const uint8_t in[3] = {uint8_t(round * 10), 128, uint8_t(i * 30)};
                float lab[3];
                // Uses the same parity as the alias above, so three-byte RGB input goes with @sRGB
                // and four-byte ink with @EuroscaleCoated.
                const int format = (round + i) % 2 ? qorCMM_RGB8 : qorCMM_CMYK8;
                const uint8_t ink[4] = {10, 20, 30, 40};
                if (qorCMM_ConvertColors(t, format == qorCMM_RGB8 ? in : ink, format, lab,
                                         qorCMM_Lab32, 1, nullptr) != 0)
                    ++failures;
                // Rounds 0, 5, 10 and 15 replace the working profile, which the whole process
                // shares, while other threads may be reading it. The value read back may come from
                // another thread, so it is not compared.
                if (round % 5 == 0) {
                    qorCMM_SetWorkingProfile(q, 0);
                    qorCMMProfile w = qorCMM_GetWorkingProfile(0);
                    qorCMM_CloseProfile(&w);
                }
                // The transform is closed with the same cache it was created with, and the cache
                // is deleted only after every thread has been joined.
                qorCMM_CloseTransform(&t, cache);
                for (qorCMMProfile* h : {&p, &q, &l, &found})
                    qorCMM_CloseProfile(h);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The rounds left a working profile set; null is passed so that it does not stay set for later
    // tests.
    qorCMM_SetWorkingProfile(nullptr, 0);
    qorCMM_DeleteLRUTransformCache(&cache);
}

TEST(qorCMMThreads, ChainsMadeAgainShareOnlyWhatTheyEqual)
{
    // Transforms of one chain made one after another share the format pairs already made; a
    // chain that differs only in intent or black point must not get them.
    const std::vector<uint8_t> rgb = randomRgb();
    Profile srgb(qorCMM_LoadProfileFromFile("@sRGB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    struct Case { int intent; unsigned long flags; };
    // Neighbouring cases differ in one field: the first two only in intent, the second and third
    // only in flags. The inequality checks at the end rely on this order.
    const Case cases[] = {{0, 0}, {2, 0}, {2, 1}, {1, 0}};
    std::vector<std::vector<uint8_t>> first;
    for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < std::size(cases); ++k) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", case " << k);
            Transform t(chain({srgb, cmyk}, cases[k].intent, cases[k].flags));
            ASSERT_NE(t.h, nullptr);
            std::vector<uint8_t> out(kPixels * 4);
            ASSERT_EQ(qorCMM_ConvertColors(t, rgb.data(), qorCMM_RGB8, out.data(), qorCMM_CMYK8,
                                           kPixels, nullptr), 0);
            // Round 0 stores one output per case in order, so first[k] belongs to case k. Round 1
            // builds each chain again after its earlier transform was closed and must get the same
            // bytes.
            if (round == 0)
                first.push_back(out);
            else
                EXPECT_TRUE(out == first[k]);
        }
    }
    EXPECT_FALSE(first[0] == first[1]);
    EXPECT_FALSE(first[1] == first[2]);
}

TEST(qorCMMThreads, DuplicatesOfAGamutCheckKeepTheirAlarmColour)
{
    // The alarm colour lives in each duplicate's own Little CMS context: threads converting
    // with different alarm colours at once each get their own.
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    Transform checked(chain({lab, cmyk}, 2, qorCMM_GamutCheck));
    ASSERT_NE(checked.h, nullptr);
    const float outside[3] = {50, 120, -120};
    const uint8_t alarms[2][3] = {{255, 0, 0}, {0, 255, 0}};
    uint8_t expected[2][4];
    for (int a = 0; a < 2; ++a)
        ASSERT_EQ(qorCMM_ConvertColors(checked, outside, qorCMM_Lab32, expected[a], qorCMM_CMYK8,
                                       1, alarms[a]), 0);
    // If both alarm colours gave the same ink, the threads could not notice a mix-up, so the test
    // stops here.
    ASSERT_NE(std::memcmp(expected[0], expected[1], 4), 0);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            qorCMMTransform own = qorCMM_DuplicateTransform(checked);
            for (int n = 0; n < 200; ++n) {
                // Cleared on each pass, so that a correct result left from the pass before cannot
                // hide a call that wrote nothing.
                uint8_t got[4] = {};
                // Even threads use the first alarm colour and odd threads the second, four of
                // each, and each compares with the ink expected for its own colour.
                if (qorCMM_ConvertColors(own, outside, qorCMM_Lab32, got, qorCMM_CMYK8, 1,
                                         alarms[i % 2]) != 0 ||
                    std::memcmp(got, expected[i % 2], 4) != 0)
                    ++wrong;
            }
            qorCMM_CloseTransform(&own, nullptr);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
