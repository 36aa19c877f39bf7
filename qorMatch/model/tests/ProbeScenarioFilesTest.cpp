// ProbeScenarioFilesTest.cpp (qormatch_model tests)
// Hostile scenario texts for the simulated eXact and Spectropad libraries: each is refused with
// a message that names the key, and leaves what was loaded before as it was.

#include "ProbeDeviceSupport.h"

#include "I1Simulator.h"
#include "SpectropadSimulator.h"
#include "eXactSimulator.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds malformed scenario texts to two instrument simulators and checks that each is refused with
// a usable message. Table rows pair a text with the key path its message must quote; deep() and
// many() build texts too long to write out. The Spectropad simulator is a shared object that
// reports through a bool and a std::string. The eXact one is reached through a control opened on a
// library path, with C strings, an int result and a buffer sized by the caller, so its test also
// covers cut messages and null arguments.
struct Hostile
{
    std::string json;
    std::string key;        // what the message must name
};

// deep("x", 3) gives {"x": [[[]]]}. The brackets balance, so the text is well-formed JSON and is
// hostile through its depth and its array value only.
std::string deep(const std::string& part, int depth)
{
    return "{\"" + part + "\": " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']')
           + "}";
}

// many("{}", 3) gives [{},{},{}], and n = 0 gives []; the comma goes before each item except the
// first.
std::string many(const std::string& item, size_t n)
{
    std::string text = "[";
    for (size_t i = 0; i < n; ++i)
        text += (i ? "," : "") + item;
    return text + "]";
}

} // namespace

TEST(ProbeScenarioFiles, SpectropadRefusesHostileScenarios)
{
    // Each row holds a single fault, so the key to be named is unambiguous. A missing member is
    // named as well: a strip without patches must yield "spectropad.strips[0].patches". The last
    // row puts 5000 valid spots and 3000 valid patches ahead of the stray 9, so the fault comes
    // late in a long text.
    const std::vector<Hostile> cases = {
        {"{\"spectropad\": 1}", "spectropad"},
        {"{\"spectropad\": {\"attached\": \"yes\"}}", "spectropad.attached"},
        {"{\"spectropad\": {\"calibration\": []}}", "spectropad.calibration"},
        {"{\"spectropad\": {\"calibration\": {\"code\": 1e40}}}", "spectropad.calibration.code"},
        {"{\"spectropad\": {\"calibration\": {\"code\": 1.5}}}", "spectropad.calibration.code"},
        {"{\"spectropad\": {\"spots\": {}}}", "spectropad.spots"},
        {"{\"spectropad\": {\"spots\": [1]}}", "spectropad.spots[0]"},
        {"{\"spectropad\": {\"spots\": [{\"L\": \"5\"}]}}", "spectropad.spots[0].L"},
        {"{\"spectropad\": {\"spots\": [{\"delay\": -1}]}}", "spectropad.spots[0].delay"},
        {"{\"spectropad\": {\"spots\": [{\"delay\": 1e300}]}}", "spectropad.spots[0].delay"},
        {"{\"spectropad\": {\"spots\": [{\"reply\": 7}]}}", "spectropad.spots[0].reply"},
        {"{\"spectropad\": {\"spots\": [{\"spectrum\": [1, null]}]}}",
         "spectropad.spots[0].spectrum[1]"},
        {"{\"spectropad\": {\"strips\": [{}]}}", "spectropad.strips[0].patches"},
        {"{\"spectropad\": {\"strips\": [{\"patches\": [{}, []]}]}}",
         "spectropad.strips[0].patches[1]"},
        {"{\"spectropad\": {\"spots\": " + many("{}", 5000) + ", \"strips\": [{\"patches\": "
             + many("{\"L\": 1}", 3000) + "}, 9]}}",
         "spectropad.strips[1]"},
    };
    SpectropadSimulator& simulator = SpectropadSimulator::shared();
    for (const Hostile& c : cases) {
        std::string error;
        EXPECT_FALSE(simulator.loadScenario(c.json, error)) << c.json.substr(0, 200);
        // The quotes are part of the search: a message naming "spectropad.spots[0]" does not
        // satisfy a row that expects "spectropad.spots".
        EXPECT_NE(error.find("\"" + c.key + "\""), std::string::npos)
            << c.key << ": " << error;
    }
    // These fail as a whole or in their syntax, so only a non-empty message is required. At 100000
    // levels, a parser that recursed once per level could run out of stack.
    for (const std::string& text : {deep("spectropad", 100000), std::string("[1]"),
                                    std::string("{\"spectropad\": {"), std::string("")}) {
        std::string error;
        EXPECT_FALSE(simulator.loadScenario(text, error)) << text.substr(0, 80);
        EXPECT_FALSE(error.empty());
    }
    // A good scenario still loads afterwards.
    std::string error;
    EXPECT_TRUE(simulator.loadScenario(
        "{\"spectropad\": {\"spots\": [{\"L\": 50, \"a\": 1, \"b\": 2}]}}", error))
        << error;
    // The simulator is shared, so the scenario just loaded would otherwise remain for later tests
    // in the same process.
    simulator.reset();
}

TEST(ProbeScenarioFiles, EXactRefusesHostileScenarios)
{
    EXactSimulatorControl control(EXACT_SIM_PATH);
    ASSERT_TRUE(control.isOpen());
    // The numeric rows probe ranges as well as types: 1e39 fits a double but exceeds the largest
    // float, about 3.4e38, and 1e12 exceeds a 32-bit int.
    const std::vector<Hostile> cases = {
        {"{\"eXact\": []}", "eXact"},
        {"{\"eXact\": {\"attached\": 1}}", "eXact.attached"},
        {"{\"eXact\": {\"spectralSets\": \"M0\"}}", "eXact.spectralSets"},
        {"{\"eXact\": {\"spectralSets\": [\"M0\", 2]}}", "eXact.spectralSets[1]"},
        {"{\"eXact\": {\"wavelengths\": {\"count\": 0}}}", "eXact.wavelengths.count"},
        {"{\"eXact\": {\"wavelengths\": {\"count\": 1e12}}}", "eXact.wavelengths.count"},
        {"{\"eXact\": {\"wavelengths\": {\"step\": \"10\"}}}", "eXact.wavelengths.step"},
        {"{\"eXact\": {\"errorString\": {}}}", "eXact.errorString"},
        {"{\"eXact\": {\"failing\": [null]}}", "eXact.failing[0]"},
        {"{\"eXact\": {\"spots\": [{\"sets\": {\"M9\": [1]}}]}}", "eXact.spots[0].sets.M9"},
        {"{\"eXact\": {\"spots\": [{\"sets\": {\"M0\": [1e39]}}]}}", "eXact.spots[0].sets.M0[0]"},
        {"{\"eXact\": {\"spots\": [{\"sets\": {\"M0\": 3}}]}}", "eXact.spots[0].sets.M0"},
        {"{\"eXact\": {\"spots\": [{}]}}", "eXact.spots[0].sets"},
        {"{\"eXact\": {\"scans\": [{\"patches\": " + many("{\"M0\": [1, 2]}", 4000)
             + "}, {\"patches\": [{\"M0\": [1, true]}]}]}}",
         "eXact.scans[1].patches[0].M0[1]"},
        {"{\"eXact\": {\"scans\": [{\"delay\": \"1\", \"patches\": []}]}}",
         "eXact.scans[0].delay"},
    };
    char reason[512];
    for (const Hostile& c : cases) {
        // Emptied for each case, so that a message left by the previous one cannot satisfy the
        // search below.
        reason[0] = '\0';
        // Here 0 means refused and 1 means loaded.
        EXPECT_EQ(control.loadScenario(c.json.c_str(), reason, int(sizeof reason)), 0)
            << c.json.substr(0, 200);
        EXPECT_NE(std::string(reason).find("\"" + c.key + "\""), std::string::npos)
            << c.key << ": " << reason;
    }
    for (const std::string& text : {deep("eXact", 100000), std::string("null"),
                                    std::string("{\"eXact\": {\"spots\": [")}) {
        reason[0] = '\0';
        EXPECT_EQ(control.loadScenario(text.c_str(), reason, int(sizeof reason)), 0);
        EXPECT_NE(reason[0], '\0');
    }
    // A message longer than the caller's buffer is cut, never written past it.
    const std::string longKey(3000, 'k');
    // The buffer has 16 bytes but the call is told 8. A cut message fills indexes 0 to 6 and its
    // terminator index 7, so the '#' at index 8 shows that writing stopped at the stated size.
    char small[16];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(control.loadScenario(("{\"eXact\": {\"spots\": [{\"sets\": {\"" + longKey
                                    + "\": [1]}}]}}")
                                       .c_str(),
                                   small, 8),
              0);
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(small[8], '#');
    EXPECT_EQ(control.loadScenario(nullptr, reason, int(sizeof reason)), 0);
    // A caller may decline the message with a null buffer or a size of 0; valid texts must still
    // load, and an empty object counts as valid.
    EXPECT_EQ(control.loadScenario("{}", nullptr, 0), 1);
    EXPECT_EQ(control.loadScenario("{\"eXact\": {\"spots\": []}}", reason, 0), 1);
    control.reset();
}
