// NProfileTest.cpp (qorColor tests)

#include "NProfile.h"
#include "NGradient.h"
#include "NProofing.h"

#include "NChecksum.h"
#include "NDataContainerArray.h"
#include "NPath.h"
#include "NString.h"
#include "RecordingHandlerTest.h"
#include "qorCMMTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using qorCMMTest::Environment;
using qorCMMTest::TempFolder;
using qorCMMTest::srgbBytes;
using qorCMMTest::writeFile;

namespace {

NXML parsed(const std::string& text)
{
    NXML document;
    std::istringstream stream(text);
    document.LoadFromStream(stream);
    return document;
}

// Returns "absent" when the object lacks the attribute, so a missing attribute can't be mistaken
// for one that is present but empty.
std::string attribute(NColorBaseXML& object, const char* name)
{
    NString value;
    return object.AttributeForKey(name, value) ? value.Data(4) : "absent";
}

// Null gives "none", so a profile that was not found fails a comparison with readable text. The
// buffer starts zeroed and so reads as an empty string if the call writes nothing.
std::string describe(void* profile)
{
    if (profile == nullptr)
        return "none";
    char text[256] = {};
    qorCMM_GetProfileInformation(profile, 8, text, sizeof text);
    return text;
}

// Keeps the document's own order, so comparing the result with a list also checks the order in
// which attributes are written.
std::vector<std::string> attributeNames(NXML& document)
{
    std::vector<std::string> names;
    for (const NDataContainerAttributes& a : *document.GetMainAttributesPtr())
        names.push_back(a.name);
    return names;
}

// A resolver that counts its calls, checks its arguments and answers a malloc'ed path.
struct ResolverScript
{
    std::string answer;         // empty: not found
    // Lets the resolver set the pointer while returning 0, which checks that the return value
    // decides and not the pointer.
    bool setPointerAnyway = false;
    int calls = 0;
    std::string lastName;

    // Static, so that it can be passed as a plain function pointer; the script itself travels
    // through the context argument. It returns 1 for found and 0 for not found.
    static int resolve(const char* name, const char* same, char** resolved, void* context)
    {
        ResolverScript* script = static_cast<ResolverScript*>(context);
        ++script->calls;
        script->lastName = name;
        EXPECT_STREQ(name, same);
        if (script->answer.empty()) {
            if (script->setPointerAnyway)
                *resolved = strdup("unused");
            return 0;
        }
        *resolved = strdup(script->answer.c_str());
        return 1;
    }
};

}   // namespace

// Only the indexed folder is named in the environment variable. Profiles in the loose folder are
// therefore reached by path in these tests, and those in the indexed one also by description or
// file name.
class NProfileTest : public RecordingHandlerTest
{
protected:
    void SetUp() override
    {
        RecordingHandlerTest::SetUp();
        writeFile(indexed.path + "/Indexed.icc", srgbBytes("Indexed One"));
        writeFile(loose.path + "/Direct.icc", srgbBytes("Direct One"));
        writeFile(loose.path + "/Resolved.icc", srgbBytes("Resolved One"));
        environment.Set("QOR_CMM_PROFILE_FOLDERS", indexed.path);
    }

    TempFolder indexed;
    TempFolder loose;
    // Declared after the folders and so destroyed before them.
    Environment environment;
};

TEST_F(NProfileTest, NewReferenceDefaults)
{
    NProfile profile;
    EXPECT_EQ(attribute(profile, "Space"), "RGB");
    EXPECT_EQ(attribute(profile, "Intent"), "Default");
    EXPECT_EQ(attribute(profile, "BlackPoint"), "D");
    EXPECT_EQ(attribute(profile, "PreserveColors"), "N");
    EXPECT_EQ(profile.MainKey(), "ProfileInfo");
    // Data() hands over a document that the caller must delete, hence the unique_ptr.
    std::unique_ptr<NXML> data(profile.Data());
    EXPECT_EQ(data->GetMainKey(), "ProfileInfo");
    EXPECT_EQ(attributeNames(*data),
              (std::vector<std::string>{"Space", "Intent", "BlackPoint", "PreserveColors"}));

    NProofing proofing;
    EXPECT_EQ(proofing.MainKey(), "ProofingInfo");
    EXPECT_EQ(attribute(proofing, "GammutColor"), "255,0,0");
    EXPECT_EQ(attribute(proofing, "Space"), "RGB");
    std::unique_ptr<NXML> proof(proofing.Data());
    EXPECT_EQ(proof->GetMainKey(), "ProofingInfo");
    EXPECT_EQ(attributeNames(*proof),
              (std::vector<std::string>{"Space", "Intent", "BlackPoint", "PreserveColors",
                                        "Active", "BlackInk", "WhitePaper", "ShowGammut",
                                        "GammutSpace", "GammutColor"}));
}

TEST_F(NProfileTest, SpaceCodes)
{
    NProfile lab(3, 0);
    EXPECT_FALSE(lab.Empty());
    EXPECT_EQ(lab.Space(), 3);
    EXPECT_EQ(lab.Components(), 3u);
    // Code 5 leaves the Space attribute out, so the reference counts as empty and Space() falls
    // back to 1, the RGB code.
    NProfile unknownCode(5, 0);
    EXPECT_TRUE(unknownCode.Empty()) << "no Space written";
    EXPECT_EQ(unknownCode.Space(), 1);

    struct Case { const char* word; int space; };
    // Words match without regard to case. NCHA followed by n gives n + 5, so ncha5 is 10 and NCHA8
    // is 13. An unknown or empty word gives -1, unlike a missing attribute, which gives 1.
    const Case cases[] = {{"lab", 3}, {"Gray", 2}, {"CMYK", 4}, {"ncha5", 10}, {"NCHA8", 13},
                          {"XYZ", -1}, {"", -1}};
    for (const Case& c : cases) {
        NXML element = parsed(std::string("<ProfileInfo Space=\"") + c.word + "\"/>");
        NProfile profile(element, 0);
        EXPECT_EQ(profile.Space(), c.space) << c.word;
    }
}

// The sources are tried in this order: the Alias path, the resolver, the file name of the Alias
// among the indexed profiles, ProfileName, and the working profile. Each row makes the earlier
// sources fail or leaves them out. Without an Alias the resolver is not asked at all, even when it
// has an answer ready, as the last row shows.
TEST_F(NProfileTest, ResolutionOrder)
{
    struct Case
    {
        const char* name;
        std::string alias;
        std::string profileName;
        std::string resolverAnswer;
        const char* description;
        int resolverCalls;
    };
    const Case cases[] = {
        {"the file", loose.path + "/Direct.icc", "", loose.path + "/Resolved.icc", "Direct One",
         0},
        {"the resolver", "/nonexistent/Missing.icc", "", loose.path + "/Resolved.icc",
         "Resolved One", 1},
        {"the file name", "/nonexistent/Indexed.icc", "", "", "Indexed One", 1},
        {"the name", "/nonexistent/Nothing.icc", "Indexed One", "", "Indexed One", 1},
        {"the name alone", "", "sRGB IEC61966-2.1", "", "sRGB IEC61966-2.1", 0},
        {"the working profile", "", "", loose.path + "/Resolved.icc", "sRGB IEC61966-2.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResolverScript script;
        script.answer = c.resolverAnswer;
        // In the rows without an answer the resolver now returns 0 but still sets a path, and the
        // search must go on to the next source.
        script.setPointerAnyway = true;
        NXML element;
        element.Create("ProfileInfo");
        // Set only when not empty, so that the element truly lacks the attribute instead of
        // carrying an empty one.
        if (!c.alias.empty())
            element.SetAttributeForKey("ProfileInfo", "Alias", c.alias);
        if (!c.profileName.empty())
            element.SetAttributeForKey("ProfileInfo", "ProfileName", c.profileName);
        NProfile profile(7);
        EXPECT_EQ(profile.SetData(element, &ResolverScript::resolve, &script, 7), 0);
        EXPECT_EQ(describe(profile.ProfileAddr(false)), c.description);
        EXPECT_EQ(script.calls, c.resolverCalls);
        // The resolver receives the Alias as UTF-8 with a byte-order mark in front.
        if (script.calls > 0)
            EXPECT_EQ(script.lastName, "\xEF\xBB\xBF" + c.alias);
    }
}

TEST_F(NProfileTest, NotFoundIsReportedAndKeepsTheElement)
{
    ResolverScript script;
    NXML element = parsed("<ProfileInfo Alias=\"x\" Intent=\"Relative\"/>");
    NProfile profile;
    EXPECT_EQ(profile.SetData(element, &ResolverScript::resolve, &script, 0), -1);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(profile.ProfileAddr(false), nullptr);
    EXPECT_EQ(attribute(profile, "Alias"), "x");
    EXPECT_EQ(attribute(profile, "Intent"), "Relative");
    // Asserted rather than expected, because the next lines index into the recorded messages.
    ASSERT_EQ(handler.messages.size(), 2u) << "loading, then the retry of ProfileAddr";
    EXPECT_EQ(handler.messages[0], "Profile 'x' not found");
    EXPECT_EQ(handler.reports[0], std::string(QorRuntimeException("", 0).name()));

    // With an empty path, an empty name and no resolver there is nothing to search for: the answer
    // is null, and the failure is reported with an empty name.
    NPath none("");
    NString nothing("");
    EXPECT_EQ(NGradient::_resolveProfile(none, nothing, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(handler.messages.back(), "Profile '' not found");
    // The failures above were expected, so they are removed from the handler before the test ends.
    handler.reports.clear();
    handler.messages.clear();
}

TEST_F(NProfileTest, FromModuleProfileAndFromFile)
{
    void* srgb = qorCMM_LoadProfileFromFile("@sRGB");
    NProfile fromHandle(srgb, 3);
    EXPECT_EQ(attribute(fromHandle, "Description"), "sRGB IEC61966-2.1");
    EXPECT_EQ(attribute(fromHandle, "Space"), "RGB");
    // Compared before the close below, while srgb still holds the open handle.
    EXPECT_EQ(fromHandle.ProfileAddr(false), srgb);
    EXPECT_EQ(fromHandle.Engine(), 3);
    qorCMM_CloseProfile(&srgb);
    EXPECT_EQ(describe(fromHandle.ProfileAddr(false)), "sRGB IEC61966-2.1") << "own reference";

    void* lab = qorCMM_LoadProfileFromFile("@CIELAB");
    NProfile labReference(lab, 0);
    EXPECT_EQ(labReference.Space(), 3);
    qorCMM_CloseProfile(&lab);

    NPath file(loose.path + "/Direct.icc");
    NProfile fromFile(file, 0);
    EXPECT_EQ(attribute(fromFile, "Alias"), loose.path + "/Direct.icc");
    EXPECT_EQ(attribute(fromFile, "Space"), "RGB");
    EXPECT_EQ(describe(fromFile.ProfileAddr(false)), "Direct One");

    NPath missing("/nonexistent/none.icc");
    NProfile fromMissing(missing, 0);
    EXPECT_TRUE(fromMissing.Empty());
}

// Only name and alias count, both without regard to case. The fourth pair differs because one side
// has no ProfileName, not because of "a" and "A". Two references with neither are equal even if
// their Space differs. Both directions are checked, since equality must be symmetric.
TEST_F(NProfileTest, EqualityByNameAndAlias)
{
    struct Case { const char* first; const char* second; bool equal; };
    const Case cases[] = {
        {"<ProfileInfo Alias=\"a\" Intent=\"Relative\"/>", "<ProfileInfo Alias=\"a\"/>", true},
        {"<ProfileInfo ProfileName=\"sRGB\"/>", "<ProfileInfo ProfileName=\"srgb\"/>", true},
        {"<ProfileInfo Alias=\"a\"/>", "<ProfileInfo/>", false},
        {"<ProfileInfo Alias=\"a\" ProfileName=\"n\"/>", "<ProfileInfo Alias=\"A\"/>", false},
        {"<ProfileInfo/>", "<ProfileInfo Space=\"LAB\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " / " << c.second);
        NXML one = parsed(c.first), two = parsed(c.second);
        NProfile first(one, 0), second(two, 0);
        EXPECT_EQ(first == second, c.equal);
        EXPECT_EQ(second == first, c.equal);
    }

    NDataContainerArray list;
    NXML one = parsed("<ProfileInfo Alias=\"a\"/>");
    NXML same = parsed("<ProfileInfo Alias=\"A\" Intent=\"Absolute\"/>");
    NXML other = parsed("<ProfileInfo ProfileName=\"n\"/>");
    NProfile a(one, 0), sameAsA(same, 0), b(other, 0);
    // AppendToArray skips a reference equal to one already listed: alias "A" equals "a" despite
    // its Intent, so the size stays 1, and only b raises it to 2.
    NProfile::AppendToArray(a, list);
    NProfile::AppendToArray(sameAsA, list);
    EXPECT_EQ(list.size(), 1u);
    NProfile::AppendToArray(b, list);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(NProfileTest, ChecksumAndCopies)
{
    NXML element = parsed("<ProfileInfo Intent=\"Relative\"/>");
    NProfile unresolved(element, 0);
    NChecksum before;
    // Must be taken before ProfileAddr, which loads the profile; from then on the loaded profile
    // changes the checksum.
    unresolved.UpdateChecksum(&before);
    ASSERT_NE(unresolved.ProfileAddr(false), nullptr) << "the working RGB profile";
    NChecksum after;
    unresolved.UpdateChecksum(&after);
    EXPECT_NE(before.Checksum(), after.Checksum());

    NXML named = parsed("<ProfileInfo Intent=\"Relative\" ProfileName=\"other\"/>");
    NProfile differentName(named, 0);
    NChecksum byName;
    differentName.UpdateChecksum(&byName);
    EXPECT_EQ(byName.Checksum(), before.Checksum()) << "names take no part";

    // Copy and assignment take over the resolved profile, so all three objects answer the same
    // handle.
    NProfile copy(unresolved);
    EXPECT_EQ(copy.ProfileAddr(false), unresolved.ProfileAddr(false));
    NProfile assigned;
    assigned = unresolved;
    EXPECT_EQ(attribute(assigned, "Intent"), "Relative");
    EXPECT_EQ(assigned.ProfileAddr(false), unresolved.ProfileAddr(false));

    NProofing proofing;
    NChecksum proofSum;
    proofing.UpdateChecksum(&proofSum);
    NProofing active;
    // The cast lets a literal reach a parameter of type char*.
    active.SetAttributeForKey("Active", const_cast<char*>("Y"));
    NChecksum activeSum;
    active.UpdateChecksum(&activeSum);
    EXPECT_NE(proofSum.Checksum(), activeSum.Checksum());
}
