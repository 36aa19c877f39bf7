// ProbeXcmLoadSpecialTest.cpp (qorOlderLayer tests)
// Outside probes of the XCM load and the four-ink special colour against what the code gave
// before they were made faster: every value an item read from a set shows (gradients, tables,
// opacity parts, streams, copies, equality, the set written back), over sets with and without
// gradients, odd profile names and damaged text; and the composed bytes of every level against
// every tone over band shapes, widths and alignments, with each build of the four-ink loop.
// The digests in the tables are those of the earlier code, run on the same inputs: built with
// PROBE_EARLIER_CODE defined, this file compiles against that code (it leaves out the calls
// that choose the loop and defer an item's defaults), and its failures print the digests.

#include "UXcmColoration.h"
#include "qorColorationGlue.h"

#include "CColorSpecialIC.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CountingController.h"
#include "NXML.h"
#include "SchemesFixture.h"
#include "TProfileDesc.h"

#include "BandFixture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace probeXcmLoad {

// ---- digests

struct Digest
{
    // The start value and the multiplier are part of the tables' contract: change either and no
    // digest listed in kOldXcm or kOldSpecial matches any more.
    uint64_t h = 1469598103934665603ull;

    // The length is mixed in after the content, so neighbouring blocks cannot run together: "ab"
    // then "c" feeds different bytes from "a" then "bc". An empty block still feeds the eight zero
    // bytes of its length, so leaving a block out also changes the digest.
    void bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // Exclusive-or first, then multiply, one byte at a time, so the result depends on the
        // order of the bytes. Describing an item's values in another order therefore needs new
        // table entries.
        for (size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
        number(static_cast<int64_t>(size));
    }
    // A value of any integer type or bool is widened to 64 bits and fed as eight bytes, lowest
    // first, so neither the caller's type nor the machine's byte order matters. 258 feeds 2, 1 and
    // six zeros; -1 feeds eight bytes of 255.
    void number(int64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint8_t>(v >> (8 * i));
            h *= 1099511628211ull;
        }
    }
    // Uses the string's own size, so zero bytes inside it count. That lets whole structs pass
    // through here once raw has copied them into a string.
    void text(const std::string& s) { bytes(s.data(), s.size()); }
};

// Sixteen digits, padded with leading zeros, is the exact spelling of the table values. ExpectOld
// compares strings, so a digest printed without its leading zero would fail to match.
std::string hex(uint64_t v)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

// Replaces every occurrence of from in s.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    // An empty search text is found at any position, so the loop below would go on inserting
    // without end.
    if (from.empty())
        return s;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" ends after one pass.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Copies memory as it lies, zero bytes and any struct padding included. The pointer must not be
// null, which is why callers test the getters that can answer null before coming here.
std::string raw(const void* data, size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}

// ---- XCM sets

std::string wrap(const std::string& colorations, const std::string& head = "")
{
    // The head stands inside the root element, ahead of the colorations, which is where the cases
    // put their WorkingProfiles. Nothing is escaped, so callers can pass entities, comments or
    // broken markup through unchanged.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Set\">" + head
           + colorations + "</Colorations>";
}

std::string coloration(const std::string& attributes, const std::string& body)
{
    // A default name is added only when the caller gives none, since an element with the same
    // attribute twice is not well-formed XML. The test is a plain substring search, so an
    // attribute such as ProfileName would also count as a name.
    const std::string name =
        attributes.find("Name=") == std::string::npos ? "Name=\"C\" " : "";
    return "<Coloration " + name + attributes + ">" + body + "</Coloration>";
}

std::string item(int id, const std::string& body, const std::string& attributes = "")
{
    // As with the coloration's name, the default method gives way to one in the attributes. The ID
    // argument may repeat or run out of order, which the "ids out of order" case uses.
    const std::string method =
        attributes.find("Method=") == std::string::npos ? "Method=\"Add\" " : "";
    return "<ColorationItem ID=\"" + std::to_string(id) + "\" " + method + attributes + ">"
           + body + "</ColorationItem>";
}

// A stop is a colour, an at sign and a position, with semicolons between stops. Many cases share
// this text, so an edit here moves all of their digests at once.
const std::string kSRGB = "<sRGBGradient>1,2,3@0;200,100,50@255</sRGBGradient>";
// The four levels take both ends of the byte range, a small value and the middle: 255, 10, 0 and
// 128.
const std::string kInks = "<InkLevels Num=\"4\"><Head ID=\"0\" Level=\"255\"/><Head ID=\"1\" "
                          "Level=\"10\"/><Head ID=\"2\" Level=\"0\"/><Head ID=\"3\" "
                          "Level=\"128\"/></InkLevels>";

std::string gradient(const std::string& space, const std::string& stops,
                     const std::string& attributes = "")
{
    // The extra attributes follow Space within the same tag, so they must not repeat it. The stops
    // go in as they are, which lets cases place comments, CDATA or malformed numbers there.
    return "<Gradient Space=\"" + space + "\" " + attributes + ">" + stops + "</Gradient>";
}

// A set with every kind of item in it: with and without gradients, sRGB gradients, opacity,
// background items, ink levels, comments, textures, colour-library data, children in other
// cases or twice.
std::string richSet(const std::string& profile, const std::string& space = "RGB")
{
    // The space argument reaches the ProfileInfo alone; the ProofingInfo stays at RGB. The sets
    // for LAB, CMYK and GRAY owners differ from "rich listed" in this one attribute, and the table
    // gives all four the same "tables first" digest but different full ones.
    const std::string owner =
        "<ProfileInfo ProfileName=\"" + profile + "\" Space=\"" + space + "\"/>"
        + "<ProofingInfo ProfileName=\"" + profile + "\" Space=\"RGB\" Active=\"Y\"/>";
    std::string items;
    // The item names the same profile as its owner and asks for its use, so one odd spelling of
    // the name is looked up at both levels.
    items += item(0, gradient("RGB", "20,30,40@0;200,10,90@255",
                              "ProfileName=\"" + profile + "\" UseProfile=\"Y\"") + kSRGB,
                  "ChannelNo=\"0\" ChannelName=\"Red ink\" Opacity=\"200\"");
    // CMYK stops carry four values, and the last one sits at 128 rather than 255, so the entries
    // beyond it are also part of what the digest records.
    items += item(1, gradient("CMYK", "1,2,3,4@0;9,8,7,6@128"), "ChannelNo=\"1\"");
    items += item(2, "<sRGBGradient>7,8,9@0;70,80,90@200</sRGBGradient>", "ChannelNo=\"2\"");
    items += item(3, "", "ChannelNo=\"3\" ChannelName=\"Plain\" Visible=\"N\"");
    // The method comes in through the attributes here, so item leaves its "Add" default out.
    // Opacity 128 keeps the opacity parts away from both ends of their range.
    items += item(4, kInks, "ChannelNo=\"4\" Opacity=\"128\" Method=\"Pigment\"");
    // Channel -2 marks a background item, as in the special colour tests below. Item 11 is a
    // second one, with an opacity of its own.
    items += item(5, "", "ChannelNo=\"-2\" Method=\"Multiply\"");
    items += item(6, gradient("LAB", "50,10,20@0;250,128,128@255"),
                  "ChannelNo=\"6\" Opacity=\"0\" Comments=\"six\"");
    // The gradients here hold 9s, 5s and 1s, so the digest shows which of the differently spelled
    // or repeated children was taken.
    items += item(7, "<GRADIENT Space=\"RGB\">9,9,9@0</GRADIENT><srgbgradient>5,5,5@0"
                     "</srgbgradient><Gradient Space=\"RGB\">1,1,1@0</Gradient><inklevels/>",
                  "ChannelNo=\"7\" LockEdit=\"Y\"");
    // The sRGB child stands twice with the same content, and the colour-library data brings
    // records of the form name, type and value between bars.
    items += item(8, gradient("RGB", "0,0,0@0;255,255,255@255") + kSRGB + kSRGB
                         + "<ColorLibData>[Name|19|Spot 8][Density|9|12][Ratio|13|0.5][On|2|Y]</ColorLibData>",
                  "ChannelNo=\"8\" Transparency=\"40\"");
    items += item(9, "<Texture Path=\"tex.tif\" RepeatMode=\"Repeatsize\" OriginH=\"1 mm\" "
                     "OriginV=\"2 mm\" Scale=\"50\"/>" + kInks,
                  "ChannelNo=\"9\" Method=\"Texture\"");
    // The profile named here is not among those SetUp registers, so a set with a known owner still
    // holds one item whose profile is unknown.
    items += item(10, gradient("RGB", "10,20,30@0", "ProfileName=\"Nobody Knows\""),
                  "ChannelNo=\"10\"");
    items += item(11, "", "ChannelNo=\"-2\" Opacity=\"17\"");
    // The name mixes letters of two and three bytes and is 50 bytes long: 10 for the words in
    // front and 40 for the n's. The comment adds a character of four bytes.
    items += item(12, gradient("RGB", "1,1,1@0"),
                  "ChannelNo=\"12\" ChannelName=\"Caf\xC3\xA9 \xE2\x82\xAC " + std::string(40, 'n')
                      + "\" Comments=\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xA8\"");
    // The second coloration makes the set two long, which the tests that select by index rely on.
    // It repeats the pattern of bare, filled and background items on a small scale.
    return wrap(coloration("", owner + items)
                + coloration("Name=\"Second\"",
                             item(0, "") + item(1, gradient("RGB", "3,3,3@0"))
                                 + item(2, "", "ChannelNo=\"-2\"")),
                "<WorkingProfiles><Profile Space=\"RGB\" Name=\"" + profile + "\"/></WorkingProfiles>");
}

void table(Digest& d, const uint8_t* t)
{
    // A table must hold at least 1024 readable bytes. A null pointer is digested as the word
    // "null", so a missing table becomes a recorded result instead of a crash.
    d.text(t ? raw(t, 1024) : std::string("null"));
}

// Everything an item shows, in a fixed order (getters remake tables, so the order counts).
void describeItem(Digest& d, CColorationItem& item, CColoration* owner)
{
    // A copy made before any table, compared before and after the item's tables are made.
    CColorationItem early(&item, reinterpret_cast<char*>(owner));
    d.number(early == item);
    // This getter may answer null, which is digested as "stale". It is asked with 0 before
    // anything else has been made and with 1 after all the tables, so both answers enter the
    // digest.
    const qorTypes::TGradient* srgb = item.GetChannelGradientSRGB(0);
    d.text(srgb ? raw(srgb, sizeof *srgb) : std::string("stale"));
    d.text(raw(item.GetChannelGradient(), sizeof(qorTypes::TGradient)));
    d.text(raw(item.GetColorColoration(), sizeof(qorTypes::TGradient)));
    d.number(item.GetChannelColorSpace());
    // The buffer starts zeroed, so whatever the getter leaves in it ends as a C string, and a
    // getter that writes nothing digests as an empty one.
    char profile[64] = {};
    item.GetChannelColorProfile(profile, sizeof profile);
    d.text(profile);
    unsigned char colour[4] = {};
    item.GetChannelColor(colour);
    d.bytes(colour, 4);
    d.number(item.GetUseColorProfile());
    d.number(item.GetVisible());
    d.number(item.GetMaskMode());
    d.number(item.IsEditLocked());
    char comments[256] = {};
    item.GetComments(comments, sizeof comments);
    d.text(comments);
    unsigned char name[256] = {};
    item.GetChannelName(name);
    // Names are Pascal strings: byte 0 is the length and the text follows. Digesting 1 + name[0]
    // bytes covers both, and with a length of 255 it reaches exactly the end of the 256 byte
    // buffer.
    d.bytes(name, 1u + name[0]);
    d.number(item.GetChannelNo());
    d.number(item.GetOpacity());
    d.number(item.GetChannelMethod());
    d.number(item.GetTransparency());
    d.number(item.IsInkEnable());
    d.text(raw(item.GetInkLevelsAddr(), sizeof(qorTypes::TRipInkLevels)));
    d.number(item.HaveImageFile());
    d.number(item.HaveCurve());
    d.number(item.GetColorLibDataSize());
    // The size is digested before this test, so an item without library data is still told apart
    // from one that has some.
    if (item.GetColorLibData())
        d.bytes(item.GetColorLibData(), static_cast<size_t>(item.GetColorLibDataSize()));
    unsigned char part[4] = {};
    item.GetChannelColorOpacityPart(part);
    d.bytes(part, 4);
    d.text(raw(item.GetChannelGradientOpacityPart(), sizeof(qorTypes::TGradient)));
    d.text(raw(item.GetColorColorationOpacityPart(), sizeof(qorTypes::TGradient)));
    table(d, item.GetColorColorationRGB(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationLab(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationCMYK(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationRGBOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationLabOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationCMYKOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationRGBFromLabOpacityPart(nullptr, 0, -1, -1));
    srgb = item.GetChannelGradientSRGB(1);
    d.text(srgb ? raw(srgb, sizeof *srgb) : std::string("stale"));

    // Sixteen spare zero bytes stand behind the size the item states. For this stream just the
    // bytes reported as written are digested, so the spare ones do not count.
    std::vector<char> stream(static_cast<size_t>(item.GetStreamSize()) + 16, 0);
    int written = 0;
    d.number(item.SaveToStreamOffset(stream.data(), &written));
    d.bytes(stream.data(), static_cast<size_t>(written));
    // Unlike the stream above, this buffer and the flat one below are digested whole, with their
    // zero tails. That fixes the stated sizes as well as the content, and shows a write that runs
    // a few bytes past the stated size.
    std::vector<char> ext(static_cast<size_t>(item.GetStreamSizeEXT()) + 16, 0);
    d.number(item.SaveToStreamEXT(ext.data()));
    d.bytes(ext.data(), ext.size());
    std::vector<char> flat(static_cast<size_t>(item.GetPtrSizeV60()) + 64, 0);
    short version = 0;
    d.number(item.GetAsPtr(flat.data(), &version));
    d.number(version);
    d.bytes(flat.data(), flat.size());

    // The same comparison as at the top, but now the item has made its tables and the early copy
    // has not. Equality is asked in both directions because the two sides are in different states.
    d.number(early == item);
    d.number(item == early);
    // The early copy makes its tables from the opacity parts backwards, another order than the
    // item used, and is then compared once more.
    table(d, early.GetColorColorationCMYKOpacityPart(nullptr, 0, -1, -1));
    d.text(raw(early.GetColorColorationOpacityPart(), sizeof(qorTypes::TGradient)));
    table(d, early.GetColorColorationRGB(nullptr, 0, -1, -1));
    d.number(early == item);

    // A copy, and an item read back from the stream, against the item.
    CColorationItem copy(&item, reinterpret_cast<char*>(owner));
    // This copy is taken after the item's tables exist, where the early one was taken before. The
    // pair shows whether a copy depends on the state its source was in.
    d.number(copy == item);
    d.number(item == copy);
    const qorTypes::TGradient* copySRGB = copy.GetChannelGradientSRGB(0);
    d.text(copySRGB ? raw(copySRGB, sizeof *copySRGB) : std::string("stale"));
    d.text(raw(copy.GetChannelGradient(), sizeof(qorTypes::TGradient)));
    table(d, copy.GetColorColorationRGB(nullptr, 0, -1, -1));
    // Starts as a copy and is then loaded over from the bytes the item just wrote. The result
    // code, the count of bytes read and the equality all go into the digest, so a round trip that
    // loses something shows.
    CColorationItem reread(&item, reinterpret_cast<char*>(owner));
    int read = 0;
    d.number(reread.LoadFromStreamOffset(stream.data(), static_cast<long>(written), &read));
    d.number(read);
    d.number(reread == item);
}

// The derived tables asked for first, opacity parts before the rest.
void describeItemTablesFirst(Digest& d, CColorationItem& item)
{
    // Making one table can depend on another having been made. This order begins with the parts
    // describeItem asks for late, so a table that relies on an earlier call gives other bytes
    // here. An item must be fresh from a read for this to mean anything.
    d.text(raw(item.GetColorColorationOpacityPart(), sizeof(qorTypes::TGradient)));
    d.text(raw(item.GetChannelGradientOpacityPart(), sizeof(qorTypes::TGradient)));
    table(d, item.GetColorColorationCMYKOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationRGBFromLabOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationLabOpacityPart(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationCMYK(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationLab(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationRGB(nullptr, 0, -1, -1));
    table(d, item.GetColorColorationRGBOpacityPart(nullptr, 0, -1, -1));
    unsigned char part[4] = {};
    item.GetChannelColorOpacityPart(part);
    d.bytes(part, 4);
    const qorTypes::TGradient* srgb = item.GetChannelGradientSRGB(0);
    d.text(srgb ? raw(srgb, sizeof *srgb) : std::string("stale"));
    d.text(raw(item.GetChannelGradient(), sizeof(qorTypes::TGradient)));
}

// What a damaged read left: the gradients and the stream of each item.
void describeItemLight(Digest& d, CColorationItem& item)
{
    // Kept short because the tests that use it read hundreds of texts. It makes no copies and asks
    // for no colour tables, only two gradients and the item's stream.
    const qorTypes::TGradient* srgb = item.GetChannelGradientSRGB(0);
    d.text(srgb ? raw(srgb, sizeof *srgb) : std::string("stale"));
    d.text(raw(item.GetChannelGradient(), sizeof(qorTypes::TGradient)));
    std::vector<char> stream(static_cast<size_t>(item.GetStreamSize()) + 16, 0);
    int written = 0;
    d.number(item.SaveToStreamOffset(stream.data(), &written));
    d.bytes(stream.data(), static_cast<size_t>(written));
}

// kAll also writes the list back as XCM; kLight suits the many damaged reads; kTablesFirst changes
// the order of the getters. ReadAndDigest reads into a new list for each call, so one view does
// not disturb another.
enum class View { kAll, kLight, kTablesFirst };

void describeList(Digest& d, CColorations& list, View view = View::kAll)
{
    // The count comes first, so a read that failed before its first coloration still leaves a
    // digest of its own, and an empty list simply skips the loops.
    d.number(list.CountItems());
    for (int c = 0; c < list.CountItems(); ++c) {
        CColoration* col = list.ItemAt(c);
        unsigned char name[256] = {};
        col->GetName(name);
        d.bytes(name, 1u + name[0]);
        char profile[256] = {};
        // One buffer serves both profile names without being cleared between them, so a second
        // getter that wrote nothing would show the first name again.
        col->GetColorProfileName(profile, 64);
        d.text(profile);
        col->GetRGBWorkingProfile(profile, sizeof profile);
        d.text(profile);
        d.number(col->CountItems());
        for (int i = 0; i < col->CountItems(); ++i) {
            if (view == View::kLight)
                describeItemLight(d, *col->ItemAt(i));
            else if (view == View::kTablesFirst)
                describeItemTablesFirst(d, *col->ItemAt(i));
            else
                describeItem(d, *col->ItemAt(i), col);
        }
    }
}

// Each test reads XCM text while a few oddly named profiles are registered, turns all that the
// result shows into one digest, and compares that with the entry of the same name in kOldXcm.
class XcmLoadProbe : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
        // Profiles the list knows by odd names: plain, Mac OS Roman with an accent, and a UTF-8
        // name with its mark.
        Schemes::WriteProfile(folder / "listed.icc");
        // The third name is written as two literals because a hexadecimal escape takes in every
        // hex digit after it: the C of "Cr" would otherwise become part of the last byte of the
        // mark.
        for (const char* name : {"Listed RGB", "Caf\x8E rgb", "\xEF\xBB\xBF" "Cr\xC3\xA8me Lab",
                                 "Ink@[x]^_ \xE9"}) {
            // All four descriptors point at the same file and differ in name alone, so a lookup
            // that picks the wrong one shows by its name. The strcpy calls need names and paths
            // that fit the descriptor's fields.
            TProfileDesc listed;
            std::strcpy(listed.name, name);
            std::strcpy(listed.path, Path("listed.icc").c_str());
            listed.colorSpace = 0;
            CStProfileList::AddProfileDescriptor(listed, true);
        }
    }

    void TearDown() override
    {
        handler.reports.clear();
        SchemesTest::TearDown();
    }

    // Reads text into a fresh list (random start colours from a fixed seed) and digests the
    // result code, what the list shows, the reports and the set written back.
    uint64_t ReadAndDigest(const std::string& text, int index = -1, View view = View::kAll)
    {
        CColorations list{&controller, nullptr};
        handler.reports.clear();
        // Items without a gradient start with random colours. Seeding anew for each read makes the
        // digest repeatable and independent of the reads and tests that ran before it.
        std::srand(4242);
        Digest d;
        const int rc = UXcmColoration::LoadColorationsFromStream(&list, text, "", index, nullptr,
                                                                 nullptr);
        d.number(rc);
        d.number(static_cast<int64_t>(handler.reports.size()));
        // Reports can name files, and the test folder's path is not the same on each run, so the
        // path is swapped for a fixed mark before digesting.
        for (const std::string& r : handler.reports)
            d.text(replaced(r, folder.string(), "<F>"));
        describeList(d, list, view);
        // Writing the list back belongs to the full view alone. The other views skip it, so their
        // digests say nothing about the saved text.
        if (view == View::kAll)
            Written(d, list);
        // An item made after the read has its defaults, from the generator as the read left it.
        unsigned char name[256] = "\x05fresh";
        // This item takes its start colours from the generator after the read. A reader that draws
        // one random number more or fewer therefore changes the digest even when the items it read
        // look the same.
        CColorationItem fresh(&controller, 3, name, nullptr, nullptr);
        const qorTypes::TGradient* srgb = fresh.GetChannelGradientSRGB(0);
        d.text(srgb ? raw(srgb, sizeof *srgb) : std::string("stale"));
        d.text(raw(fresh.GetChannelGradient(), sizeof(qorTypes::TGradient)));
        handler.reports.clear();
        // The digest covers, in order, the result code, the reports, the list, the text written
        // back in the full view, and the fresh item. Adding or moving a step needs new values for
        // all the cases that come through here.
        return d.h;
    }

    // Digests the saved text, then a copy of the list and its equality with the source, so both
    // ways of duplicating a set are covered.
    void Written(Digest& d, CColorations& list)
    {
        std::string out;
        d.number(UXcmColoration::SaveColorationsFromStream(&list, out, ""));
        d.text(replaced(out, folder.string(), "<F>"));
        CColorations copy(&list, 1, 0);
        d.number(copy == list);
        // The counts are tested first because a failed read can leave the list empty, and there
        // would be no first coloration to compare. Such a list digests as false here.
        d.number(list.CountItems() > 0 && copy.CountItems() > 0
                 && *copy.ItemAt(0) == *list.ItemAt(0));
    }

    CStPrefColorSettings prefs;
    CStProfileList profiles{false};
};

// Digests of the earlier code, by case name.
const std::map<std::string, std::string> kOldXcm = {
    {"rich listed", "dfec55ad643a4bec"},
    {"rich listed tables first", "d815d46e4be5ce81"},
    {"rich lower case", "7c48170a6e28432c"},
    {"rich lower case tables first", "5f26b816dd656101"},
    {"rich upper case", "d6913c3dfba0556c"},
    {"rich upper case tables first", "087e1b5deecea701"},
    {"rich marked", "596f1ad996af1eba"},
    {"rich marked tables first", "6a93133239f77914"},
    {"rich unknown", "2fb3efbf13ed20e3"},
    {"rich unknown tables first", "11a31df536e6e2ff"},
    {"rich accent utf8", "f491bdf42db7b93b"},
    {"rich accent utf8 tables first", "b62112e0389ad6b8"},
    {"rich accent upper utf8", "79a8a621323e08c2"},
    {"rich accent upper utf8 tables first", "c1c4bb0c6445aaec"},
    {"rich accent marked", "9da1e67eebcfbc52"},
    {"rich accent marked tables first", "ecc80f433f7c22f1"},
    {"rich accent reference", "039661f80861203b"},
    {"rich accent reference tables first", "458e5ca32e3ad778"},
    {"rich marked name", "5506add5ef875fa6"},
    {"rich marked name tables first", "e3f3a80fdb5d94ca"},
    {"rich marked name upper", "bf10f2a518880dc2"},
    {"rich marked name upper tables first", "5da67704325118b0"},
    {"rich sharp s", "2f814709c2afdc5f"},
    {"rich sharp s tables first", "94ece9b73fa41344"},
    {"rich dotless i", "a268bfadeb34e883"},
    {"rich dotless i tables first", "a7ca98393ae99a44"},
    {"rich empty name", "d98a2b8987fa12b7"},
    {"rich empty name tables first", "6126d78461713c2d"},
    {"rich lab owner", "1d4371cf521c3362"},
    {"rich lab owner tables first", "d815d46e4be5ce81"},
    {"rich long name", "7e060757498f2350"},
    {"rich long name tables first", "eb01f549bb9525fc"},
    {"rich long name cut in a letter", "7e060757498f2350"},
    {"rich long name cut in a letter tables first", "eb01f549bb9525fc"},
    {"rich name outside mac roman", "816bd8c51a6c2547"},
    {"rich name outside mac roman tables first", "cbe01466f75dadb6"},
    {"rich name with marks inside", "f164576cf99fff19"},
    {"rich name with marks inside tables first", "7cef88b91624855a"},
    {"rich name with entities", "50e390a95e0c1edd"},
    {"rich name with entities tables first", "64318ae34838ec8b"},
    {"rich cmyk owner", "5079623aec5fb2be"},
    {"rich cmyk owner tables first", "d815d46e4be5ce81"},
    {"rich gray owner", "28cf289b107b44dc"},
    {"rich gray owner tables first", "d815d46e4be5ce81"},
    {"no items", "ce7cca472f8d1f38"},
    {"no items tables first", "a9a1ab53c51bf2e8"},
    {"one bare item", "55143f4058760c10"},
    {"one bare item tables first", "aa8c29d6e97ece53"},
    {"bare items", "f5b43fc899ec303e"},
    {"bare items tables first", "4dd104c3dc7faf81"},
    {"gradient only", "4de363d9bb5617f1"},
    {"gradient only tables first", "378e295410ed09ec"},
    {"gradient then bare", "bf6b1a8cc7e641c3"},
    {"gradient then bare tables first", "89df2419686227fb"},
    {"srgb only", "b0fbefb529c394f8"},
    {"srgb only tables first", "2671e3405e35e4d1"},
    {"gradient twice", "d89a6c2b24aa2e35"},
    {"gradient twice tables first", "1defec95a366f171"},
    {"gradient lower case", "eeb58b30cea3e87f"},
    {"gradient lower case tables first", "9ef7af302b6264a4"},
    {"background with gradient", "9aef0ee8e89b7b67"},
    {"background with gradient tables first", "9e407f5de7ce3492"},
    // Its item at opacity 300 stretches its opacity gradient and tables as at 255 (the earlier
    // code left them as they were); the items within 0-255 read as before.
    {"opacity values", "fad2a64f21575778"},
    {"opacity values tables first", "8e3c371379a00a7d"},
    {"bad stops last", "339e893f36df6049"},
    {"bad stops last tables first", "54673844847e6af0"},
    {"bad stops first", "7cab84b32976b19d"},
    {"bad stops first tables first", "6adac57f24ded386"},
    {"lab32", "eb2be8ab97970655"},
    {"lab32 tables first", "9015834124c8324a"},
    {"unknown space", "7cab84b32976b19d"},
    {"unknown space tables first", "6adac57f24ded386"},
    {"item profile unknown", "b5cb31c9d612e9ae"},
    {"item profile unknown tables first", "338fd8813043051b"},
    {"item profile mixed case", "03dc42921e3e06ff"},
    {"item profile mixed case tables first", "d79c80a32c7a79d0"},
    {"item profile mac roman upper", "d26cfac8f84583c4"},
    {"item profile mac roman upper tables first", "eb4807dd6222eacb"},
    {"colour-library bad type", "6c29f6c0859149fc"},
    {"colour-library bad type tables first", "7f885a2bbd7c11a4"},
    {"ids out of order", "b1de9cc5c8dd40b4"},
    {"ids out of order tables first", "fba8b8cff30bf93c"},
    {"attribute named like a child", "eb9d01691523162c"},
    {"attribute named like a child tables first", "f8e187941fc4512d"},
    {"gradient only nested deeper", "4395a3532db1dbfc"},
    {"gradient only nested deeper tables first", "f8e187941fc4512d"},
    {"comments and instructions", "d051713cf3852276"},
    {"comments and instructions tables first", "111de51237420cf8"},
    {"character data stops", "8fb475b1805acc67"},
    {"character data stops tables first", "e22e085ba55c1347"},
    {"prefixed and dotted children", "6854c66cac0d68ad"},
    {"prefixed and dotted children tables first", "83573b2b155d70f0"},
    {"empty children", "7cab84b32976b19d"},
    {"empty children tables first", "6adac57f24ded386"},
    {"nested items and colorations", "eb9d01691523162c"},
    {"nested items and colorations tables first", "f8e187941fc4512d"},
    {"interleaved elements", "71b6af5eb54c8205"},
    {"interleaved elements tables first", "a188d2a5d7bfef0c"},
    {"children named in other scripts", "892d2c4c846c6394"},
    {"children named in other scripts tables first", "5d328065b2186b25"},
    {"coloration children", "6ee5f92058008446"},
    {"coloration children tables first", "daaa48777cdc66dc"},
    {"coloration children failing", "46fd6eed1965e005"},
    {"coloration children failing tables first", "84d013dbc22e05a1"},
    {"working profiles", "41672a6bc8938417"},
    {"working profiles tables first", "f9c49ea8bd430dc4"},
    {"tables", "4b675183fbf1e89b"},
    {"resolver", "edfb59ddeb453f5d"},
    {"odd folders", "0dbfc53e2699a767"},
    {"failed allocations", "3a0673067a66727d"},
    {"stops RGB Gradient", "c01d7f553b93cea5"},
    {"stops RGB sRGBGradient", "384f1076ff9668dc"},
    {"stops CMYK Gradient", "94790c519eb0925b"},
    {"stops CMYK sRGBGradient", "384f1076ff9668dc"},
    {"stops LAB Gradient", "3d7e9cb04ced235e"},
    {"stops LAB sRGBGradient", "384f1076ff9668dc"},
    {"stops LAB32 Gradient", "1c69960b5abc1576"},
    {"stops LAB32 sRGBGradient", "384f1076ff9668dc"},
    {"index 0", "2ffac6d5794e1ceb"},
    {"index 1", "126665b5c4022435"},
    {"index 2", "e62679d2e77bb055"},
    {"index 7", "e62679d2e77bb055"},
    {"interleaved index 0", "37508ddaabc6ffdc"},
    {"interleaved index 1", "787b8078e735c377"},
    {"interleaved index 2", "37508ddaabc6ffdc"},
    {"interleaved index 3", "69dccee12030cbf8"},
    {"interleaved index 4", "3e9ab3628c67de47"},
    {"interleaved index 5", "e62679d2e77bb055"},
    {"file", "a57aaa2578526957"},
    {"document twice", "f2da558393d43319"},
    {"element", "459003b706a25d1e"},
    {"cuts", "9fdfc57146e19a9d"},
    {"changed", "9a13795611ae9fff"},
    {"searches", "f5b2309f1ed0fe93"},
};

void ExpectOld(const std::map<std::string, std::string>& table, const std::string& name,
               uint64_t digest)
{
    const auto found = table.find(name);
    // A new case has no entry yet. It fails with its digest in the message, which is the value to
    // enter once the result is known to be right.
    if (found == table.end()) {
        ADD_FAILURE() << "no earlier digest for " << name << ": " << hex(digest);
        return;
    }
    // An expectation, not an assertion, so the remaining cases of a loop still run and one run
    // prints each digest that differs.
    EXPECT_EQ(found->second, hex(digest)) << name;
}

struct XcmCase
{
    // Also the key into kOldXcm. The same key with " tables first" added finds the second digest,
    // so renaming a case means renaming two entries.
    std::string name;
    std::string text;
};

std::vector<XcmCase> xcmCases()
{
    // The two long names test cutting. "Listed RGB" with 60 x's is 70 bytes long. The other has 62
    // a's and then two letters of two bytes each, so a cut to 63 bytes falls between the two bytes
    // of the first accented letter. Other groups vary a single thing: which child comes first,
    // which item fails, how a child's name is written, or what stands between the elements.
    std::vector<XcmCase> cases = {
        {"rich listed", richSet("Listed RGB")},
        {"rich lower case", richSet("listed rgb")},
        {"rich upper case", richSet("LISTED RGB")},
        {"rich marked", richSet("\xEF\xBB\xBF" "Listed RGB")},
        {"rich unknown", richSet("Nobody")},
        {"rich accent utf8", richSet("Caf\xC3\xA9 RGB")},
        {"rich accent upper utf8", richSet("CAF\xC3\x89 RGB")},
        {"rich accent marked", richSet("\xEF\xBB\xBF" "caf\xC3\xA9 rgb")},
        {"rich accent reference", richSet("Caf&#233; rgb")},
        {"rich marked name", richSet("cr\xC3\xA8me lab")},
        {"rich marked name upper", richSet("CR\xC3\x88ME LAB")},
        {"rich sharp s", richSet("Listed RGB\xC3\x9F")},
        {"rich dotless i", richSet("L\xC4\xB1sted RGB")},
        {"rich empty name", richSet("")},
        {"rich lab owner", richSet("Listed RGB", "LAB")},
        {"rich long name", richSet("Listed RGB" + std::string(60, 'x'))},
        {"rich long name cut in a letter", richSet(std::string(62, 'a') + "\xC3\xA9\xC3\xA9")},
        {"rich name outside mac roman", richSet("Listed \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x8E\xA8")},
        {"rich name with marks inside", richSet("Listed\xEF\xBB\xBF RGB")},
        {"rich name with entities", richSet("Listed&#32;RGB &amp;#65;")},
        {"rich cmyk owner", richSet("Listed RGB", "CMYK")},
        {"rich gray owner", richSet("Listed RGB", "GRAY")},
        {"no items", wrap(coloration("", ""))},
        {"one bare item", wrap(coloration("", item(0, "")))},
        {"bare items",
         wrap(coloration("", item(0, "") + item(1, "") + item(2, "", "ChannelNo=\"-2\"")
                                 + item(3, "", "Opacity=\"1\"")))},
        {"gradient only", wrap(coloration("", item(0, gradient("RGB", "5,6,7@0;8,9,10@255"))))},
        {"gradient then bare",
         wrap(coloration("", item(0, gradient("RGB", "5,6,7@0")) + item(1, "") + item(2, "")))},
        {"srgb only", wrap(coloration("", item(0, kSRGB) + item(1, "")))},
        {"gradient twice",
         wrap(coloration("", item(0, gradient("RGB", "1,1,1@0") + gradient("CMYK", "2,2,2,2@0"))
                                 + item(1, "")))},
        {"gradient lower case",
         wrap(coloration("", item(0, "<gradient Space=\"RGB\">4,4,4@0</gradient>") + item(1, "")))},
        {"background with gradient",
         wrap(coloration("", item(0, gradient("RGB", "9,8,7@0"), "ChannelNo=\"-2\"")
                                 + item(1, "", "ChannelNo=\"-2\"")))},
        {"opacity values",
         wrap(coloration("", item(0, "", "Opacity=\"0\"") + item(1, "", "Opacity=\"255\"")
                                 + item(2, gradient("RGB", "100,0,0@0"), "Opacity=\"64\"")
                                 + item(3, "", "Opacity=\"300\"")))},
        {"bad stops last",
         wrap(coloration("", item(0, "") + item(1, gradient("RGB", "1,2,x@0")) + item(2, "")))},
        {"bad stops first",
         wrap(coloration("", item(0, gradient("RGB", "1,2,x@0")) + item(1, "") + item(2, "")))},
        {"lab32", wrap(coloration("", item(0, gradient("LAB32", "50,10,-20@0")) + item(1, "")))},
        {"unknown space",
         wrap(coloration("", item(0, gradient("XYZ", "1,2,3@0")) + item(1, "")))},
        {"item profile unknown",
         wrap(coloration("", item(0, gradient("RGB", "1,2,3@0", "ProfileName=\"Nope\"")) + item(1, "")))},
        {"item profile mixed case",
         wrap(coloration("", item(0, gradient("RGB", "1,2,3@0", "ProfileName=\"lIsTeD rGb\""))))},
        {"item profile mac roman upper",
         wrap(coloration("", item(0, gradient("RGB", "1,2,3@0", "ProfileName=\"CAF\xC3\x89 RGB\""))))},
        {"colour-library bad type",
         wrap(coloration("", item(0, "") + item(1, gradient("RGB", "1,2,3@0")
                                                  + "<ColorLibData>[Name|TEXT|x]</ColorLibData>")
                                 + item(2, "")))},
        {"ids out of order",
         wrap(coloration("", item(3, gradient("RGB", "1,2,3@0")) + item(0, "") + item(0, "")))},
        {"attribute named like a child",
         wrap(coloration("", item(0, "", "Gradient=\"1,2,3@0\" sRGBGradient=\"x\"") + item(1, "")))},
        {"gradient only nested deeper",
         wrap(coloration("", item(0, "<Texture Path=\"t.tif\">" + gradient("RGB", "7,7,7@0")
                                         + "</Texture><Other>" + kSRGB + "</Other>")
                                 + item(1, "")))},
        {"comments and instructions",
         wrap(coloration("", item(0, "<!-- a -->" + gradient("RGB", "<!-- b -->1,2,3@0")
                                         + "<?pi x?>" + kSRGB)
                                 + item(1, "text<!-- c -->")))},
        {"character data stops",
         wrap(coloration("", item(0, "<Gradient Space=\"RGB\"><![CDATA[4,5,6@0;7,8,9@255]]>"
                                     "</Gradient>")))},
        {"prefixed and dotted children",
         wrap(coloration("", item(0, "<x:Gradient xmlns:x=\"u\" Space=\"RGB\">1,1,1@0</x:Gradient>"
                                     "<Gradient.Extra Space=\"RGB\">2,2,2@0</Gradient.Extra>")
                                 + item(1, "<Gradient.Extra/>" + gradient("RGB", "3,3,3@0"))))},
        {"empty children",
         wrap(coloration("", item(0, "<Gradient/><sRGBGradient/>") + item(1, "<Gradient Space=\"RGB\">"
                                                                       "</Gradient>")
                                 + item(2, "<InkLevels/><InkLevels Num=\"1\"><Head ID=\"0\" "
                                           "Level=\"9\"/></InkLevels>")))},
        {"nested items and colorations",
         wrap(coloration("", item(0, item(0, gradient("RGB", "1,2,3@0")))
                                 + coloration("Name=\"Inner\"", item(0, ""))
                                 + item(1, "")))},
        {"interleaved elements",
         wrap("<Foo/>" + coloration("Name=\"A\"", item(0, "")) + "<!-- x -->text<Bar><Coloration/></Bar>"
              + coloration("Name=\"B\"", item(0, gradient("RGB", "5,5,5@0"))))},
        {"children named in other scripts",
         wrap(coloration("", item(0, "<\xC5\xBFRGBGradient>1,2,3@0</\xC5\xBFRGBGradient>"
                                     "<In\xE2\x84\xAALevels Num=\"1\"><Head ID=\"0\" Level=\"5\"/>"
                                     "</In\xE2\x84\xAALevels><GRAD\xC4\xB0" "ENT Space=\"RGB\">"
                                     "9,9,9@0</GRAD\xC4\xB0" "ENT>")
                                 + item(1, "<Gradient Space=\"RGB\">8,8,8@0</Gradient>")))},
        {"coloration children",
         wrap(coloration("DarkPredominance=\"254\" MaxInk=\"300\" LockEdit=\"Y\"",
                         "<Comments>gr\xC3\xBC\xC3\x9F</Comments><InkSettings Name=\"Inks\"/>"
                         "<IData>[Client|19|North][__USR_CLR_Town|19|Oslo][Mark|19|&amp;#233;]"
                         "[Count|8|12]</IData><IDataHex></IDataHex>"
                         + item(0, gradient("RGB", "1,2,3@0")) + item(1, "")
                         + "<Comments>second</Comments><IData>[Client|19|South]</IData>"))},
        {"coloration children failing",
         wrap(coloration("", "<IData>[N|x|1]</IData>" + item(0, "")))},
        {"working profiles",
         wrap(coloration("", item(0, "")),
              "<WorkingProfiles><Profile Space=\"RGB\" Name=\"caf\xC3\xA9 rgb\"/><Profile "
              "Space=\"CMYK\" Name=\"\xEF\xBB\xBF" "K\"/></WorkingProfiles>")},
    };
    return cases;
}

TEST_F(XcmLoadProbe, SetsReadAsBefore)
{
    // Each text is read twice, into separate lists. The getters remake tables as they go, so the
    // second view must not meet items that the first has already described.
    for (const XcmCase& c : xcmCases()) {
        SCOPED_TRACE(c.name);
        ExpectOld(kOldXcm, c.name, ReadAndDigest(c.text));
        ExpectOld(kOldXcm, c.name + " tables first", ReadAndDigest(c.text, -1, View::kTablesFirst));
    }
}

TEST_F(XcmLoadProbe, TablesFollowChangesAsBefore)
{
    // An item's derived tables across changes, copies and assignments: their bytes, and
    // whether the addresses handed out stay.
    std::srand(99);
    unsigned char name[256] = "\x03ink";
    CColorationItem a(&controller, 1, name, nullptr, nullptr);
    CColorationItem b(&controller, 2, name, nullptr, nullptr);
    Digest d;
    // Asks for five derived tables and digests their content, then returns their addresses so that
    // a later call can be checked for having reused the same memory.
    const auto tables = [&](CColorationItem& item) {
        uint8_t* rgb = item.GetColorColorationRGB(nullptr, 0, -1, -1);
        uint8_t* lab = item.GetColorColorationLab(nullptr, 0, -1, -1);
        uint8_t* cmyk = item.GetColorColorationCMYK(nullptr, 0, -1, -1);
        uint8_t* opacity = item.GetColorColorationCMYKOpacityPart(nullptr, 0, -1, -1);
        qorTypes::TGradient* part = item.GetColorColorationOpacityPart();
        table(d, rgb);
        table(d, lab);
        table(d, cmyk);
        table(d, opacity);
        d.text(raw(part, sizeof *part));
        return std::vector<const void*>{rgb, lab, cmyk, opacity, part};
    };
    // Addresses differ from run to run, so only whether they are equal goes into the digest. Both
    // lists come from the lambda above and so have the same five entries.
    const auto same = [&](const std::vector<const void*>& x, const std::vector<const void*>& y) {
        for (size_t i = 0; i < x.size(); ++i)
            d.number(x[i] == y[i]);
    };
    d.number(a == b);
    // The addresses of a's tables right after they are first made. Later calls compare with this
    // list, through colour, opacity, gradient and colour space changes and through two
    // assignments.
    const auto first = tables(a);
    // Nothing has changed between the two calls, which gives the base case: what a repeated
    // request alone does to content and addresses.
    same(first, tables(a));
    unsigned char colour[4] = {10, 200, 30, 0};
    a.ChangeChannelColor(colour, 0, nullptr, 0);
    same(first, tables(a));
    a.SetOpacity(77);
    same(first, tables(a));
    // Takes b's gradient and changes one component of entry 128, so a receives a gradient that is
    // almost b's but not equal to it.
    qorTypes::TGradient g = *b.GetChannelGradient();
    g.colors[128][0] = 1;
    a.SetChannelGradient(&g, 0, nullptr, 0);
    same(first, tables(a));
    // Two conversions follow one another, so the second starts from colours the first has already
    // converted and rounding in the first carries into the second.
    a.ConvertColorSpace(2, nullptr, 0, 0, 0);
    same(first, tables(a));
    a.ConvertColorSpace(3, nullptr, 0, 0, 0);
    same(first, tables(a));
    d.number(a == b);
    b = a;                       // b's tables never made
    d.number(a == b);
    d.number(b == a);
    // The first call makes b's tables after the assignment; the second gives the addresses that
    // the UpdateColorColoration step at the end is compared with.
    tables(b);
    const auto bt = tables(b);
    CColorationItem c(&controller, 3, name, nullptr, nullptr);
    // Makes c's tables before the assignment, so a, which has tables, receives from an item that
    // has them too. The assignment from e below covers a source without any.
    tables(c);
    a = c;                       // a's tables made, c's made
    same(first, tables(a));
    CColorationItem e(&controller, 4, name, nullptr, nullptr);
    a = e;                       // e's never made
    same(first, tables(a));
    d.number(a == e);
    b.UpdateColorColoration(1);
    same(bt, tables(b));
    ExpectOld(kOldXcm, "tables", d.h);
}

// Records what the reader asks of a profile resolver; knows one alias.
struct ResolverLog
{
    // Each request is added as "[alias|name]", so the digest holds how often the reader asked, in
    // which order and with which spelling.
    std::string calls;
    std::string path;

    // Static because the reader takes a plain function pointer; the log itself travels as the
    // context argument. Returning 1 means that out has been set, while 0 leaves it untouched.
    static int Resolve(const char* alias, const char* name, char** out, void* context)
    {
        auto* self = static_cast<ResolverLog*>(context);
        // A null pointer is logged as "(null)", which keeps it apart from an empty string in the
        // digest and avoids building a string from null.
        self->calls += std::string("[") + (alias ? alias : "(null)") + "|" + (name ? name : "(null)")
                       + "]";
        if (alias && std::strcmp(alias, "known.icc") == 0) {
            *out = static_cast<char*>(std::malloc(self->path.size() + 1));
            // The path is handed out in malloc memory with room for the terminator and is not
            // released here, so it belongs to the caller from this point.
            std::strcpy(*out, self->path.c_str());
            return 1;
        }
        return 0;
    }
};

TEST_F(XcmLoadProbe, ResolverIsAskedAsBefore)
{
    // Profiles the list does not know go to the resolver with their alias and name.
    ResolverLog log;
    log.path = Path("listed.icc");
    // Seven names with three aliases give 21 reads, all in one digest. The names cover plain,
    // other case, unknown, accented, marked and empty ones; the aliases are empty, known to the
    // resolver and unknown to it.
    std::vector<std::string> names = {"Listed RGB", "listed rgb", "Nobody", "caf\xC3\xA9 RGB",
                                      "\xEF\xBB\xBF" "CAF\xC3\x89 RGB", "CR\xC3\x88ME lab", ""};
    Digest d;
    for (const std::string& name : names)
        for (const char* alias : {"", "known.icc", "other.icc"}) {
            // The owner and the first item carry the same attributes, so a name the list does not
            // know can come up at both levels of one read.
            const std::string attributes =
                "ProfileName=\"" + name + "\" Alias=\"" + alias + "\" UseProfile=\"Y\"";
            const std::string text = wrap(coloration(
                "", "<ProfileInfo " + attributes + " Space=\"RGB\"/>"
                        + item(0, gradient("RGB", "20,30,40@0;200,10,90@255", attributes))
                        + item(1, "")));
            CColorations list{&controller, nullptr};
            std::srand(7);
            // Cleared for each read, so the digest takes the requests of this combination alone
            // and not those gathered so far.
            log.calls.clear();
            d.number(UXcmColoration::LoadColorationsFromStream(&list, text, "", -1,
                                                               &ResolverLog::Resolve, &log));
            d.text(log.calls);
            describeList(d, list, View::kLight);
            char profile[64] = {};
            // A read may fail for some combinations and leave no item. The profile buffer then
            // stays empty and is still digested below, so failing and succeeding reads both leave
            // a trace.
            if (list.CountItems() > 0 && list.ItemAt(0)->CountItems() > 0) {
                list.ItemAt(0)->ItemAt(0)->GetChannelColorProfile(profile, sizeof profile);
                table(d, list.ItemAt(0)->ItemAt(0)->GetColorColorationRGB(nullptr, 0, -1, -1));
            }
            d.text(profile);
            handler.reports.clear();
        }
    ExpectOld(kOldXcm, "resolver", d.h);
}

TEST_F(XcmLoadProbe, FilesInOddlyWrittenFoldersReadAsBefore)
{
    // Profile aliases and texture paths are found beside the file, however its path is
    // written.
    std::filesystem::create_directories(folder / "sub");
    // The first texture names a file written below and the second one that is not written, so one
    // set covers both a found and a missing image.
    const std::string text = wrap(coloration(
        "", "<ProfileInfo ProfileName=\"Unlisted\" Alias=\"listed.icc\" Space=\"RGB\"/>"
                + item(0, gradient("RGB", "1,2,3@0", "ProfileName=\"Unlisted\" Alias=\"listed.icc\""))
                + item(1, "<Texture Path=\"tex.tif\"/>")
                + item(2, "<Texture Path=\"sub/tex.tif\"/>")));
    Schemes::WriteFile(folder / "rich.xcm", text);
    Schemes::WriteFile(folder / "tex.tif", "not an image");
    const std::string f = folder.string();
    // Six spellings of the way to one file: plain, with a dot, with a doubled slash, through a
    // subfolder and back, with a trailing slash, and relative to the current directory. With three
    // base folders that makes 18 loads.
    const std::vector<std::string> paths = {
        f + "/rich.xcm", f + "/./rich.xcm", f + "//rich.xcm", f + "/sub/../rich.xcm",
        f + "/rich.xcm/", std::filesystem::relative(folder / "rich.xcm").string(),
    };
    Digest d;
    for (size_t n = 0; n < paths.size(); ++n) {
        for (const std::string& base : {std::string(), f, f + "/sub"}) {
            CColorations list{&controller, nullptr};
            // Seeded before each load, so a failing or shorter load does not shift the random
            // colours of the loads after it.
            std::srand(5);
            d.number(UXcmColoration::LoadColorations(&list, paths[n], base, -1, nullptr, nullptr));
            describeList(d, list, View::kLight);
            for (int c = 0; c < list.CountItems(); ++c)
                for (int i = 0; i < list.ItemAt(c)->CountItems(); ++i) {
                    CColorationItem* it = list.ItemAt(c)->ItemAt(i);
                    std::string image, relative;
                    // The image path is asked for both in its default form and with the argument
                    // 1, and both results have the test folder replaced before they are digested.
                    d.number(it->GetImageFile(&image));
                    d.number(it->GetImageFile(&relative, 1));
                    d.text(replaced(image, f, "<F>"));
                    d.text(replaced(relative, f, "<F>"));
                    char profile[64] = {};
                    it->GetChannelColorProfile(profile, sizeof profile);
                    d.text(profile);
                }
            handler.reports.clear();
        }
    }
    ExpectOld(kOldXcm, "odd folders", d.h);
}

#ifndef PROBE_EARLIER_CODE
TEST_F(XcmLoadProbe, DeferredDefaultsAreTheConstructorsOnceFinished)
{
    // An item made while a DeferDefaults lives shows, once finished, what an item made
    // without one shows; a DeferDefaults that made no item leaves the next item alone, and
    // only the next item is deferred.
    unsigned char name[256] = "\x02ch";
    // Items are described without an owner here, unlike in describeList, so the digests are
    // compared with one another and not with the table.
    const auto view = [&](CColorationItem& item) {
        Digest d;
        describeItem(d, item, nullptr);
        return d.h;
    };
    std::srand(31);
    CColorationItem plain1(&controller, 1, name, nullptr, nullptr);
    CColorationItem plain2(&controller, 2, name, nullptr, nullptr);
    // Both plain items are built before either is described, the same order in which the deferred
    // pair is built below, so the random draws line up.
    const uint64_t want1 = view(plain1), want2 = view(plain2);

    std::srand(31);
    // Held outside the inner block so that the items outlive the DeferDefaults object and can be
    // finished after it is gone.
    std::unique_ptr<CColorationItem> deferred;
    std::unique_ptr<CColorationItem> after;
    {
        CColorationItem::DeferDefaults defer;
        deferred = std::make_unique<CColorationItem>(&controller, 1, name, nullptr, nullptr);
        // Built while the first item is still unfinished. Its colours can match the second plain
        // item only if the deferred constructor left the random generator where an ordinary one
        // does.
        after = std::make_unique<CColorationItem>(&controller, 2, name, nullptr, nullptr);
    }
    // Called after the DeferDefaults object has ended, so finishing may not depend on that object
    // still being there.
    deferred->FinishDefaults();
    EXPECT_EQ(hex(want1), hex(view(*deferred)));
    EXPECT_EQ(hex(want2), hex(view(*after)));

    std::srand(31);
    { CColorationItem::DeferDefaults unused; }
    CColorationItem next(&controller, 1, name, nullptr, nullptr);
    // The getter answers null for an item without a valid sRGB gradient, so this shows directly
    // that the unused DeferDefaults did not reach the item made after it.
    EXPECT_NE(nullptr, next.GetChannelGradientSRGB(0));
    EXPECT_EQ(hex(want1), hex(view(next)));
}

TEST_F(XcmLoadProbe, DeferredItemBeforeItIsFinished)
{
    // What an item still waiting for its defaults shows through the calls that do not finish
    // them, against an item made plainly.
    unsigned char name[256] = "\x02ch";
    std::srand(57);
    CColorationItem plain(&controller, 1, name, nullptr, nullptr);
    // The same seed again, so the waiting item is given the same random start colours as the plain
    // one and the two can be compared byte for byte.
    std::srand(57);
    std::unique_ptr<CColorationItem> waiting;
    {
        CColorationItem::DeferDefaults defer;
        waiting = std::make_unique<CColorationItem>(&controller, 1, name, nullptr, nullptr);
    }
    unsigned char a[4] = {}, b[4] = {};
    plain.GetChannelColor(a);
    waiting->GetChannelColor(b);
    EXPECT_EQ(0, std::memcmp(a, b, 4)) << "channel colour";
    const qorTypes::TGradient* ps = plain.GetChannelGradientSRGB(0);
    const qorTypes::TGradient* ws = waiting->GetChannelGradientSRGB(0);
    // Whether both answer null is checked first; the bytes are compared only when both have a
    // gradient.
    EXPECT_EQ(ps != nullptr, ws != nullptr) << "sRGB gradient";
    if (ps && ws)
        EXPECT_EQ(0, std::memcmp(ps, ws, sizeof *ps)) << "sRGB gradient bytes";
    EXPECT_EQ(0, std::memcmp(plain.GetColorColorationRGB(nullptr, 0, -1, -1),
                             waiting->GetColorColorationRGB(nullptr, 0, -1, -1), 1024))
        << "RGB table";
    std::vector<char> s1(static_cast<size_t>(plain.GetStreamSize()) + 16, 0);
    // The second buffer takes its size from the plain item. Both are compared whole further down,
    // so bytes written past the stated length also count as a difference.
    std::vector<char> s2(s1.size(), 0);
    int w1 = 0, w2 = 0;
    plain.SaveToStreamOffset(s1.data(), &w1);
    waiting->SaveToStreamOffset(s2.data(), &w2);
    EXPECT_TRUE(w1 == w2 && s1 == s2) << "stream";
    EXPECT_TRUE(plain == *waiting) << "equality";
    // Copies the item while it is still waiting; the copy must equal a plainly made item although
    // FinishDefaults has not been called on its source.
    CColorationItem copy(waiting.get(), nullptr);
    EXPECT_TRUE(copy == plain) << "copy";
    // Last on purpose: once the defaults are finished, none of the checks above would test the
    // waiting state.
    waiting->FinishDefaults();
    EXPECT_TRUE(plain == *waiting);
}
#endif

TEST_F(XcmLoadProbe, FailedAllocationsReadAsBefore)
{
    // The controller refuses its n-th allocation: the code and what was read up to it.
    const std::string text = richSet("Listed RGB");
    Digest d;
    for (int n = 0; n < 80; ++n) {
        // Set before ReadAndDigest builds its list and left on through the fresh item at its end,
        // so a refused allocation can fall before, during or after the read itself.
        controller.failAfter = n;
        d.number(static_cast<int64_t>(ReadAndDigest(text, -1, View::kLight)));
        // Puts the controller back to -1 so that the limit of one round does not reach into the
        // next round or the test's tear-down.
        controller.failAfter = -1;
    }
    ExpectOld(kOldXcm, "failed allocations", d.h);
}

TEST_F(XcmLoadProbe, StopListsReadAsBefore)
{
    // Stop lists written every way a hand or another program might: spaces, signs, decimals,
    // exponents, out-of-range and overflowing numbers, empty and missing parts, odd separators.
    const char* stops[] = {
        "1,2,3@0", " 1,2,3@0", "1, 2, 3 @ 0", "1 ,2 ,3@ 0 ", "\t1,\n2,\r3@0", "+1,+2,+3@+0",
        "-1,2,3@0", "1,2,3@-1", "1.5,2.5,3.5@0.5", "1e1,2,3@0", "0x10,2,3@0", "010,2,3@0",
        "256,2,3@0", "1,2,3@256", "99999999999,2,3@0", "4294967297,2,3@0", "1,2,3@4294967296",
        "1,2,3", "1,2@0", "1,2,3,4,5@0", "1,2,3@0@1", "@0", "1,,3@0", ",2,3@0", "1,2,3@",
        "1,2,3@0;", ";1,2,3@0", "1,2,3@0;;4,5,6@9", "1,2,3@0 ; 4,5,6@9", "1,2,3@9;4,5,6@0",
        "1,2,3@5;4,5,6@5", "1,2,3@0;4,5,6@255;7,8,9@128", "", " ", ";", "1;2;3@0",
        "1,2,3@0,4,5,6@9", "a,b,c@d", "1,2,3@0x", "1,2,3x@0", "1 2 3@0", "\xC2\xA0" "1,2,3@0",
        "\xEF\xBC\x91,2,3@0", "1,2,3@0\n;4,5,6@10\n", "12345678901234567890,1,1@1",
        "-0,-0,-0@-0", "1,2,3@0.99", "1,2,3@254.6", "nan,1,1@0", "inf,1,1@0", "1,2,3@1e2",
    };
    // Four spaces and two element names give eight digests, each over the whole list of stops. The
    // table has one value for all four sRGBGradient rows, so the Space attribute changes nothing
    // in that child.
    for (const char* space : {"RGB", "CMYK", "LAB", "LAB32"})
        for (const char* which : {"Gradient", "sRGBGradient"}) {
            Digest d;
            for (const char* stopList : stops) {
                SCOPED_TRACE(stopList);
                const std::string child = std::string("<") + which + " Space=\"" + space + "\">"
                                          + stopList + "</" + which + ">";
                // A bare second item follows the one under test, so the digest also shows whether
                // the read went on after a stop list it could not take.
                d.number(static_cast<int64_t>(
                    ReadAndDigest(wrap(coloration("", item(0, child) + item(1, ""))), -1,
                                  View::kLight)));
            }
            ExpectOld(kOldXcm, std::string("stops ") + space + " " + which, d.h);
        }
}

TEST_F(XcmLoadProbe, SelectedColorationsReadAsBefore)
{
    const std::string text = richSet("Listed RGB");
    // The set holds two colorations, so 0 and 1 select one and 2 and 7 lie past the end. The table
    // has the same digest for those two.
    for (int index : {0, 1, 2, 7}) {
        SCOPED_TRACE(index);
        ExpectOld(kOldXcm, "index " + std::to_string(index), ReadAndDigest(text, index));
    }
}

TEST_F(XcmLoadProbe, SelectionOverOtherElementsAsBefore)
{
    // The root's children are, from 0: WorkingProfiles, Foo, coloration A, Bar, coloration B and a
    // lower-case coloration, with a comment in between. The six indexes therefore cover one number
    // per element, whichever of them the reader counts.
    const std::string text =
        wrap("<Foo/>" + coloration("Name=\"A\"", item(0, "")) + "<!-- x --><Bar/>"
                 + coloration("Name=\"B\"", item(0, gradient("RGB", "5,5,5@0")))
                 + "<coloration Name=\"c\"/>",
             "<WorkingProfiles><Profile Space=\"RGB\" Name=\"R\"/></WorkingProfiles>");
    for (int index : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(index);
        ExpectOld(kOldXcm, "interleaved index " + std::to_string(index), ReadAndDigest(text, index));
    }
}

TEST_F(XcmLoadProbe, FilesAndDocumentsReadAsBefore)
{
    // The same set from a file, from a document handed in (twice: it must stay whole) and
    // as one coloration element.
    const std::string text = richSet("listed rgb");
    Schemes::WriteFile(folder / "rich.xcm", text);
    {
        CColorations list{&controller, nullptr};
        std::srand(4242);
        Digest d;
        // This digest leaves out the reports and the fresh item that ReadAndDigest adds, so it
        // differs from "rich lower case" although the text and the seed are the same.
        d.number(UXcmColoration::LoadColorations(&list, Path("rich.xcm"), "", -1, nullptr,
                                                 nullptr));
        describeList(d, list);
        Written(d, list);
        ExpectOld(kOldXcm, "file", d.h);
    }
    {
        NXML document;
        std::istringstream in(text);
        ASSERT_TRUE(document.LoadFromStream(in));
        // The document as text before any load; each round compares with it, so a reader that
        // takes children out of the document or alters them is caught at once.
        const std::string before = document.GetAsString(0);
        CColorations list{&controller, nullptr};
        std::srand(4242);
        Digest d;
        // Both rounds load into the same list without a new seed, and the list is described once
        // afterwards, so the digest covers what the second load did on top of the first.
        for (int round = 0; round < 2; ++round) {
            d.number(UXcmColoration::LoadColorations(&list, document, "", "", -1, nullptr,
                                                     nullptr));
            EXPECT_EQ(before, document.GetAsString(0));
        }
        describeList(d, list);
        ExpectOld(kOldXcm, "document twice", d.h);
    }
    {
        // One coloration element handed in, into a coloration of a list.
        NXML element;
        // The root here is the Coloration element itself, without the surrounding set, because
        // LoadColoration is given a single element.
        std::istringstream in(coloration("", item(0, gradient("RGB", "1,2,3@0") + kSRGB)
                                                 + item(1, "", "Opacity=\"99\"")
                                                 + item(2, kSRGB, "ChannelNo=\"-2\"")));
        ASSERT_TRUE(element.LoadFromStream(in));
        CColorations list{&controller, nullptr};
        std::srand(4242);
        // The coloration is made by the list first and then filled, so describeList can reach it
        // like one that was read as part of a set.
        CColoration* col = list.NewItem(0, const_cast<char*>(""));
        Digest d;
        d.number(UXcmColoration::LoadColoration(col, element, "", "", nullptr, nullptr));
        describeList(d, list);
        ExpectOld(kOldXcm, "element", d.h);
    }
    handler.reports.clear();
}

TEST_F(XcmLoadProbe, DamagedSetsReadAsBefore)
{
    // Every cut of a rich set, and bytes changed at seeded places: the result codes and what
    // was read up to the failure.
    const std::string text = richSet("Listed RGB");
    Digest cuts;
    // The cut length goes up in sevens from 0, the empty text, so cuts fall at changing places
    // inside tags, attributes and multi-byte letters. All results go into one digest, so a
    // mismatch does not say which length caused it.
    for (size_t n = 0; n < text.size(); n += 7)
        cuts.number(static_cast<int64_t>(ReadAndDigest(text.substr(0, n), -1, View::kLight)));
    ExpectOld(kOldXcm, "cuts", cuts.h);

    Digest changed;
    // A generator of its own is needed because ReadAndDigest seeds std::rand on each call. With
    // std::rand the places would repeat from round to round. Unsigned arithmetic makes the
    // overflow wrap in a defined way.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        // Each round starts again from the undamaged text, so a text carries at most three changed
        // bytes and the damage does not pile up.
        std::string t = text;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the lowest eight are
            // dropped before the remainder is taken.
            const size_t at = (seed >> 8) % t.size();
            seed = seed * 1103515245u + 12345u;
            // Characters that mean something to the XML and number readers, and the two bytes of
            // one UTF-8 letter, which break the encoding when they land singly.
            const char pool[] = "<>/\"=@;,0-9xYN& \xC3\x80";
            // The size less one leaves out the terminator, so 18 characters can be drawn. In the
            // first round the seed goes from 12345 to 3554416254, which picks the place, and then
            // to 2802067423; shifted by eight that is 10945575, whose remainder by 18 is 9, so a
            // '-' is written.
            t[at] = pool[(seed >> 8) % (sizeof pool - 1)];
        }
        changed.number(static_cast<int64_t>(ReadAndDigest(t, -1, View::kLight)));
    }
    ExpectOld(kOldXcm, "changed", changed.h);
}

TEST_F(XcmLoadProbe, ProfileNamesMatchAsBefore)
{
    // The lookup by name over the odd names the list holds, as the earlier code answered:
    // ASCII letters match in any case, with or without a UTF-8 mark; other letters do not.
    const char* const rgb = "Listed RGB";
    const char* const cafe = "Caf\x8E rgb";
    const char* const creme = "\xEF\xBB\xBF" "Cr\xC3\xA8me Lab";
    struct Case { const char* search; const char* found; };
    // In Mac OS Roman 0x8E is the small accented e and 0x83 the capital, so "CAF\x83 RGB" must
    // miss. The "ink`{x}~" search guards against folding by bit 0x20: '@' and '`', '[' and '{',
    // '^' and '~' differ by that bit as letters do, yet they are not pairs of cases. For the same
    // reason 0xC9 must not match 0xE9.
    const Case cases[] = {
        {"Listed RGB", rgb}, {"listed rgb", rgb}, {"LISTED RGB", rgb},
        {"\xEF\xBB\xBF" "Listed RGB", rgb}, {"\xEF\xBB\xBF" "LISTED rgb", rgb},
        {"Caf\x8E rgb", cafe}, {"CAF\x8E RGB", cafe}, {"caf\x8E RGB", cafe},
        {"CAF\x83 RGB", nullptr}, {"\xEF\xBB\xBF" "Caf\xC3\xA9 rgb", cafe},
        {"\xEF\xBB\xBF" "CAF\xC3\x89 RGB", nullptr}, {"Caf\xC3\xA9 rgb", nullptr},
        {"Cr\x8Fme Lab", creme}, {"CR\x8FME LAB", creme}, {"CR\xE9ME LAB", nullptr},
        {"\xEF\xBB\xBF" "cr\xC3\xA8me lab", creme}, {"\xEF\xBB\xBF" "CR\xC3\x88ME LAB", nullptr},
        {"cr\xC3\xA8me lab", nullptr}, {"", nullptr}, {"\xEF\xBB\xBF", nullptr}, {"L", nullptr},
        {"Listed RGB ", nullptr}, {" Listed RGB", nullptr}, {"Listed\tRGB", nullptr},
        {"LISTED RGB\xC3\x9F", nullptr}, {"\xFE\xFF" "Listed RGB", nullptr},
        {"generic cmyk profile", "Generic CMYK Profile"},
        {"GENERIC CMYK PROFILE", "Generic CMYK Profile"}, {"Listed RGB\x80", nullptr},
        {"INK@[X]^_ \xE9", "Ink@[x]^_ \xE9"}, {"ink@[x]^_ \xE9", "Ink@[x]^_ \xE9"},
        {"ink`{x}~\x7F \xE9", nullptr}, {"INK@[X]^_\x00\xE9", nullptr},
        {"INK@[X]^_ \xC9", nullptr}, {"iNK@[x]^_ \xE9", "Ink@[x]^_ \xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        TProfileDesc out;
        // A known text in the name makes a lookup that answers true without filling the descriptor
        // fail the comparison below. After a miss the name is not looked at.
        std::strcpy(out.name, "untouched");
        EXPECT_EQ(c.found != nullptr,
                  CStProfileList::GetProfileItemByName(std::string(c.search), &out, false, -1));
        if (c.found)
            EXPECT_STREQ(c.found, out.name);
    }
}

TEST_F(XcmLoadProbe, ProfileSearchesAsBefore)
{
    // The other searches over the same odd names, and file names in other cases and marks.
    const char* keys[] = {
        "Listed RGB", "LISTED rgb", "\xEF\xBB\xBF" "listed RGB", "CAF\x8E RGB",
        "\xEF\xBB\xBF" "caf\xC3\xA9 RGB", "CR\x8FME LAB", "CAF\x83 RGB", "listed.icc",
        "LISTED.ICC", "Listed.Icc", "\xEF\xBB\xBF" "listed.icc", "listed", "isted.icc", "",
        "INK@[X]^_ \xE9", "ink`{x}~\x7F \xE9",
    };
    Digest d;
    for (const char* key : keys)
        for (int mode : {0, 1, 3}) {
            TProfileDesc out;
            std::strcpy(out.name, "untouched");
            const bool found = CStProfileList::SeachProfileDescriptor(key, mode, &out, -1);
            d.number(found);
            if (found) {
                d.text(out.name);
                // The path lies in the folder of this run, so it is replaced like the paths in the
                // reports.
                d.text(replaced(out.path, folder.string(), "<F>"));
            }
            TProfileDesc byFile;
            const bool file = CStProfileList::GetProfileItemByFileName(std::string(key), &byFile,
                                                                       false, -1);
            d.number(file);
            if (file)
                d.text(byFile.name);
        }
    ExpectOld(kOldXcm, "searches", d.h);
}

// ---- the special colour

struct SpecialRun
{
    CColorSpecialIC composition;
    // A reference into the composition's own parameter block, so what add writes is what Filter
    // reads. The composition must stay declared above it, since members are initialised in that
    // order, and a copied SpecialRun would still point at the block of the one it was copied from.
    TColorSpecialData& data;

    SpecialRun()
        : data(*reinterpret_cast<TColorSpecialData*>(composition.GetFilterDataAddr()))
    {
    }

    void add(int channel, int method, const std::vector<int>& levels)
    {
        // Takes the next free record and counts it in one step. The index is not tested here, so
        // callers must keep within the arrays of the parameter block.
        const uint64_t i = data.itemCount++;
        data.sourceChannel[i] = channel;
        data.method[i] = method;
        // The count follows the length of the list given, which may be shorter or longer than the
        // number of destination channels. The shape test uses both.
        data.inkLevels[i].count = static_cast<int16_t>(levels.size());
        for (size_t k = 0; k < levels.size(); ++k)
            data.inkLevels[i].level[k] = static_cast<uint8_t>(levels[k]);
    }
};

// An interleaved band at an offset of its own inside a buffer with guard bytes around it.
struct OffsetBand
{
    // Bytes of 0xA5 surround the band. For a band 5 wide, 2 high, with 4 channels at offset 3, the
    // band takes 40 bytes, the buffer has 107, the band starts at 35, and 32 guard bytes remain
    // behind it.
    std::vector<uint8_t> buffer;
    qorTypes::TImageRect rect{};
    size_t start;
    size_t size;

    // The offset moves the start of the band within the allocation and so varies its alignment.
    // padRow adds bytes at the end of each row, so rows do not have to follow one another
    // directly.
    OffsetBand(int w, int h, int n, size_t offset, int padRow = 0)
        : buffer(static_cast<size_t>((w * n + padRow) * h) + offset + 64, 0xA5),
          start(offset + 32), size(static_cast<size_t>((w * n + padRow) * h))
    {
        rect.version = 2;
        rect.bounds = {0, 0, h, w};
        rect.firstChannel = 0;
        rect.lastChannel = static_cast<int16_t>(n - 1);
        // The band is interleaved: pixels lie n bytes apart and the channels of a pixel one byte
        // apart. A planar band would have these steps the other way round.
        rect.stepCols = n;
        rect.stepRows = static_cast<int64_t>(w) * n + padRow;
        rect.stepPlanes = 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = buffer.data() + start;
    }
    uint8_t& at(int x, int y, int k)
    {
        // Goes through the steps stored in the rectangle, as a reader of the band would. With
        // width 5, 4 channels and 3 bytes of padding a row takes 23 bytes, so x 2, y 1, channel 3
        // lies 23 + 8 + 3 = 34 bytes after the start.
        return buffer[start + static_cast<size_t>(y * rect.stepRows + x * rect.stepCols + k)];
    }
};

qorTypes::VRect wholeOf(const qorTypes::TImageRect& r)
{
    // The size of the band with its origin at 0, so the rectangle covers the band from its first
    // row and column.
    return qorTypes::VRect{0, 0, r.bounds.bottom - r.bounds.top, r.bounds.right - r.bounds.left};
}

// Runs the composition over bands of the given shapes and digests the result and every byte
// of the destination buffer, guards included.
struct SpecialShape
{
    // Callers fill this struct by position, so the order matters: width and height, channels of
    // base, tone and destination bands, the three offsets in the same order, and last whether a
    // tone band is passed.
    int width, height, baseChannels, toneChannels, dstChannels;
    size_t baseOffset, toneOffset, dstOffset;
    bool tones;
};

void composeInto(Digest& d, SpecialRun& run, const SpecialShape& s, int seed, bool byteEntry)
{
    OffsetBand base(s.width, s.height, s.baseChannels, s.baseOffset);
    // The tone band alone has padded rows, so code that assumed the same row length for all three
    // bands would read shifted tones from the second row on.
    OffsetBand tones(s.width, s.height, s.toneChannels, s.toneOffset, 3);
    OffsetBand dst(s.width, s.height, s.dstChannels, s.dstOffset);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < s.baseChannels; ++k)
                base.at(x, y, k) = static_cast<uint8_t>(seed + 37 * x + 11 * y + 53 * k);
            // Channel 0 simply holds x, so a width of 256 runs through all the tones. Higher
            // channels climb faster and wrap: channel 1 at x 200 with seed 5 is 405, stored as
            // 149. The part with y is a multiple of 256 and drops out in the cast.
            for (int k = 0; k < s.toneChannels; ++k)
                tones.at(x, y, k) = static_cast<uint8_t>((x + 256 * y) * (k + 1) + seed * k);
        }
    qorTypes::VRect baseRect = wholeOf(base.rect), toneRect = wholeOf(tones.rect),
                    dstRect = wholeOf(dst.rect);
    // Both entries get the same arguments. Without tones a null band is passed, though the tone
    // rectangle still goes along.
    const int16_t result =
        byteEntry ? run.composition.FilterByte(&base.rect, s.tones ? &tones.rect : nullptr,
                                               &dst.rect, &baseRect, &toneRect, &dstRect)
                  : run.composition.Filter(&base.rect, s.tones ? &tones.rect : nullptr,
                                           &dst.rect, &baseRect, &toneRect, &dstRect);
    d.number(result);
    // Starts behind the alignment offset, so the same number of bytes is digested at each offset:
    // 32 guard bytes, the band and 32 guard bytes.
    d.bytes(dst.buffer.data() + s.dstOffset, dst.buffer.size() - s.dstOffset);
}

#ifndef PROBE_EARLIER_CODE
// The builds of the four-ink loop this process can run.
std::vector<CColorSpecialIC::FourInkLoop> runnableLoops()
{
    // Asking whether a build can run also selects it, so the choice in force is noted first and
    // put back once the list is complete.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    std::vector<CColorSpecialIC::FourInkLoop> loops;
    for (auto loop : {CColorSpecialIC::kPlainFourInks, CColorSpecialIC::kAvx2FourInks,
                      CColorSpecialIC::kAvx512FourInks})
        if (CColorSpecialIC::UseFourInkLoop(loop))
            loops.push_back(loop);
    CColorSpecialIC::UseFourInkLoop(used);
    return loops;
}
#endif

// Runs work once per build of the four-ink loop (once on the earlier code), each digest
// against the earlier code's.
template <class Work>
void eachLoop(const std::map<std::string, std::string>& table, const std::string& name,
              Work work)
{
#ifdef PROBE_EARLIER_CODE
    Digest d;
    work(d);
    ExpectOld(table, name, d.h);
#else
    // The loop is chosen through static calls, not for a single composition, so it has to be put
    // back or the tests that follow would run on the last build tried.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    for (auto loop : runnableLoops()) {
        SCOPED_TRACE(testing::Message() << "loop " << loop);
        ASSERT_TRUE(CColorSpecialIC::UseFourInkLoop(loop));
        // A new digest for each build, checked against the one entry for that name. That holds the
        // plain and vector builds to the same bytes, not merely to similar ones.
        Digest d;
        work(d);
        ExpectOld(table, name, d.h);
    }
    CColorSpecialIC::UseFourInkLoop(used);
#endif
}

const std::map<std::string, std::string> kOldSpecial = {
    {"glue", "463f0a4da883f574"},
    {"levels t3 b4 filter", "f6ebdccfa1ff61f9"},
    {"levels t4 b4 filter", "6b0281c3d758ddbd"},
    {"levels t4 b4 byte", "6b0281c3d758ddbd"},
    {"levels t4 b5 filter", "6b0281c3d758ddbd"},
    {"levels t4 b5 byte", "6b0281c3d758ddbd"},
    {"levels t6 b4 filter", "dc6a4479f7ceba87"},
    {"shapes d3", "7fed5bc898295008"},
    {"shapes d4", "2b5f7ee8ee31a46b"},
    {"shapes d6", "f3bded5c6ae5faa3"},
    {"planar", "574a210f264de23b"},
    {"odd records", "1956288d3b603abf"},
    {"fenced", "94902ea7dc629a0b"},
    {"threads", "2b3b0a6e867172d3"},
    {"refused", "b7ebdb134bf396e8"},
};

TEST(ProbeSpecialColour, EveryLevelAndToneComposesAsBefore)
{
    // Tones 0 to 255 across the row; one run per level, every method, items on each tone
    // channel and a background item; tone bands of 3, 4 and 6 channels.
    for (int toneChannels : {3, 4, 6})
        for (int baseChannels : {4, 5})
            for (bool byteEntry : {false, true}) {
                // The byte entry and the five-channel base are run with four tone channels alone,
                // which leaves six names in the table. The four names with t4 share one digest:
                // neither the entry nor the extra base channel changes the result.
                if ((byteEntry || baseChannels == 5) && toneChannels != 4)
                    continue;
                const std::string name = "levels t" + std::to_string(toneChannels) + " b"
                                         + std::to_string(baseChannels)
                                         + (byteEntry ? " byte" : " filter");
                SCOPED_TRACE(name);
                eachLoop(kOldSpecial, name, [&](Digest& d) {
                    for (int level = 0; level < 256; ++level) {
                        SpecialRun run;
                        // The tone channel moves with the level, so each method meets each channel
                        // in the course of the run. Level 5 with method 2 and four channels reads
                        // channel 3, with ink levels 5, 250, 35 and 95.
                        for (int method = 1; method <= 6; ++method)
                            run.add((method + level) % toneChannels, method,
                                    {level, 255 - level, (level * 7) & 255, level ^ 0x5A});
                        run.add(-2, 2 + level % 5, {level / 2, 0, level, 255});
                        run.add(-1, 2, {255, 255, 255, 255});
                        run.add(toneChannels - 1, 4, {0, level, 0, 255 - level});
                        // A width of 256 is what makes channel 0 of the tone band hold each value
                        // from 0 to 255 once.
                        const SpecialShape shape{256, 1, baseChannels, toneChannels, 4, 0, 0, 0, true};
                        composeInto(d, run, shape, level, byteEntry);
                    }
                });
            }
}

TEST(ProbeSpecialColour, BandShapesComposeAsBefore)
{
    // Widths 1 to 33 over two rows, destinations of 3, 4 and 6 channels, buffers at every
    // alignment, with and without a tone band, items of short and long level records.
    for (int dstChannels : {3, 4, 6}) {
        const std::string name = "shapes d" + std::to_string(dstChannels);
        SCOPED_TRACE(name);
        eachLoop(kOldSpecial, name, [&](Digest& d) {
            // Widths up to 33 leave every remainder that a loop working on 4, 8, 16 or 32 pixels
            // at a time can have, so the code for the last few pixels of a row is run at each
            // length.
            for (int width = 1; width <= 33; ++width)
                for (size_t offset : {0u, 1u, 3u, 7u, 13u})
                    for (int toneChannels : {3, 4, 6})
                        for (bool tones : {true, false}) {
                            SpecialRun run;
                            // The level lists hold from three to eight entries against
                            // destinations of 3, 4 and 6 channels, so some records are too short
                            // for the destination and others carry levels beyond it.
                            run.add(0, 2, {200, 0, 90, 17, 33, 250});
                            run.add(toneChannels - 1, 4, {0, 255, 30});
                            run.add(-2, 3, {5, 0, 0, 60, 9});
                            run.add(1, 5, {120, 0, 0, 255, 1, 2, 3, 4});
                            run.add(2, 2, {255, 255, 255, 255});
                            run.add(1, 6, {255, 1, 0, 128});
                            run.add(0, 1, {9, 9, 9, 9});
                            // Odd widths give the base one channel more than the destination. The
                            // three offsets differ from one another: offset 13 puts the tones at
                            // 65 % 17 = 14 and the destination at 39 % 11 = 6, so the bands do not
                            // share an alignment.
                            const SpecialShape shape{width, 2, dstChannels + (width & 1),
                                                     toneChannels, dstChannels, offset,
                                                     (offset * 5) % 17, (offset * 3) % 11,
                                                     tones};
                            composeInto(d, run, shape, width, false);
                        }
        });
    }
}

TEST(ProbeSpecialColour, PlanarBandsAndPartsComposeAsBefore)
{
    // Planar bands (one plane per channel), any of the three, with reversed plane maps, and
    // rectangles that are parts of their bands at different places; items on tone channels the
    // band lacks.
    eachLoop(kOldSpecial, "planar", [&](Digest& d) {
        // The three bits choose the layout of base, tone and destination band in turn, so 0 has no
        // planar band and 7 has three.
        for (int mask = 0; mask < 8; ++mask)
            for (int width : {1, 5, 8, 17, 33, 40})
                for (int toneChannels : {1, 4, 6}) {
                    // The bands are three columns and one row larger than the part composed, which
                    // leaves room to place the three rectangles differently.
                    const int w = width + 3, h = 3;
                    TestBand base(w, h, 4, mask & 1), tones(w, h, toneChannels, mask & 2),
                        dst(w, h, 4, mask & 4);
                    base.pattern(width);
                    tones.pattern(3 * width + 1);
                    // A known byte in the whole destination makes a write outside its rectangle
                    // visible: row 0 and the three columns on the right must keep it.
                    std::fill(dst.bytes.begin(), dst.bytes.end(), 0x3C);
                    // Base channel k is then read from plane 3 - k. Code that walks the planes in
                    // memory order instead of through the map would lay the colours in reverse.
                    if (mask == 7)
                        for (int k = 0; k < 4; ++k)
                            base.rect.planeMap[k] = static_cast<int16_t>(3 - k);
                    SpecialRun run;
                    run.add(0, 2, {200, 0, 90, 17});
                    run.add(toneChannels - 1, 4, {0, 255, 30, 5});
                    // Which channels exist depends on the band: with one tone channel both 3 and 5
                    // are missing, with four only 5, and with six neither.
                    run.add(3, 2, {50, 50, 50, 50});
                    run.add(5, 3, {1, 2, 3, 4});
                    run.add(-2, 5, {0, 0, 7, 0});
                    // The sides come in the order top, left, bottom, right, so each part is two
                    // rows by width columns, from (1, 2) in the base, (0, 3) in the tones and (1,
                    // 0) in the destination. The tone part ends exactly at the right edge of its
                    // band.
                    qorTypes::VRect baseRect{1, 2, 1 + 2, 2 + width};
                    qorTypes::VRect toneRect{0, 3, 2, 3 + width};
                    qorTypes::VRect dstRect{1, 0, 3, width};
                    d.number(run.composition.Filter(&base.rect, &tones.rect, &dst.rect, &baseRect,
                                                    &toneRect, &dstRect));
                    d.bytes(dst.bytes.data(), dst.bytes.size());
                }
    });
}

TEST(ProbeSpecialColour, OddRecordsComposeAsBefore)
{
    // Level counts below the destination's channels with levels set past them, methods and
    // tone channels outside their ranges.
    eachLoop(kOldSpecial, "odd records", [&](Digest& d) {
        for (int count : {0, 1, 2, 3, 4, 32, 33, -1})
            for (int64_t channel : {-3, -100, 3, 4, 6, 1000})
                for (int64_t method : {0, 7, -1, 2, 4})
                    for (int toneChannels : {3, 4}) {
                        SpecialRun run;
                        run.add(0, 2, {90, 80, 70, 60});
                        run.add(1, 4, {5, 6, 7, 8});
                        // Changes the stated count after add has stored four levels, so with a
                        // count of 2 the levels 7 and 8 still lie behind the stated end, and with
                        // 32, 33 or -1 the count does not describe the list at all.
                        run.data.inkLevels[1].count = static_cast<int16_t>(count);
                        run.add(static_cast<int>(channel), static_cast<int>(method),
                                {200, 150, 100, 50});
                        run.data.inkLevels[2].count = static_cast<int16_t>(count);
                        if (channel >= toneChannels || channel < -2)
                            continue;
                        composeInto(d, run, SpecialShape{21, 2, 4, toneChannels, 4, 1, 2, 3, true},
                                    count + static_cast<int>(method), false);
                    }
    });
}

// Bytes that end at (or start at) a page no access is allowed to: a read past the band faults.
struct FencedBytes
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Whole pages for the data, rounded up, and one fence page on either side. With pages of 4096
    // bytes, 280 bytes need one page and so three in all. The page size must be declared first
    // because this initialiser uses it.
    size_t pages;
    uint8_t* base;
    uint8_t* data;

    FencedBytes(size_t size, bool atEnd) : pages((size + page - 1) / page + 2)
    {
        void* p = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<uint8_t*>(p);
        // Both fences lose all access after the mapping is made, so a read or write that touches
        // them stops the test instead of quietly giving a plausible result.
        mprotect(base, page, PROT_NONE);
        mprotect(base + (pages - 1) * page, page, PROT_NONE);
        // The data lies against one fence at a time. In the example above it begins at 8192 - 280
        // = 7912 and ends exactly where the last page starts; otherwise it begins right behind the
        // first fence. On the other side there is slack, so both placements have to be run.
        data = atEnd ? base + (pages - 1) * page - size : base + page;
    }
    ~FencedBytes() { munmap(base, pages * page); }
};

qorTypes::TImageRect fencedRect(uint8_t* data, int w, int h, int n)
{
    // Rows follow one another without padding or guard bytes. That is what brings the last pixel
    // of the last row right up to the fence, where OffsetBand would leave room.
    qorTypes::TImageRect r{};
    r.version = 2;
    r.bounds = {0, 0, h, w};
    r.firstChannel = 0;
    r.lastChannel = static_cast<int16_t>(n - 1);
    r.stepCols = n;
    r.stepRows = static_cast<int64_t>(w) * n;
    r.stepPlanes = 1;
    std::memcpy(r.planeMap, qorTypes::kNormalPlaneMap, sizeof r.planeMap);
    r.data = data;
    return r;
}

TEST(ProbeSpecialColour, BandsAtTheEdgeOfTheirMemoryComposeAsBefore)
{
    // Each band ends where readable memory ends (then starts where it starts): no build of the
    // loop may read or write outside it, and the bytes are the earlier code's.
    eachLoop(kOldSpecial, "fenced", [&](Digest& d) {
        // A vector loop tends to overrun at the end of a band and a backward step at its start, so
        // the whole series runs once against each fence.
        for (bool atEnd : {true, false})
            for (int toneChannels : {1, 3, 4, 6})
                for (int width = 1; width <= 70; ++width) {
                    const int h = 2;
                    FencedBytes base(static_cast<size_t>(width) * h * 4, atEnd);
                    FencedBytes tones(static_cast<size_t>(width) * h * toneChannels, atEnd);
                    FencedBytes dst(static_cast<size_t>(width) * h * 4, atEnd);
                    for (int i = 0; i < width * h * 4; ++i) {
                        base.data[i] = static_cast<uint8_t>(i * 29 + width);
                        // A fixed start value in the destination keeps bytes the composition
                        // failed to write from depending on what the memory held before.
                        dst.data[i] = 0x11;
                    }
                    for (int i = 0; i < width * h * toneChannels; ++i)
                        tones.data[i] = static_cast<uint8_t>(i * 13 + 7 * width);
                    auto br = fencedRect(base.data, width, h, 4);
                    auto tr = fencedRect(tones.data, width, h, toneChannels);
                    auto dr = fencedRect(dst.data, width, h, 4);
                    SpecialRun run;
                    run.add(0, 2, {200, 0, 90, 17});
                    // The last and the middle tone channel are used, so the read furthest into a
                    // pixel happens too. With one tone channel both of these are channel 0.
                    run.add(toneChannels - 1, 4, {0, 255, 30, 5});
                    run.add(-2, 3, {3, 0, 40, 0});
                    run.add(toneChannels / 2, 5, {60, 70, 0, 255});
                    qorTypes::VRect b = wholeOf(br), t = wholeOf(tr), o = wholeOf(dr);
                    d.number(run.composition.Filter(&br, &tr, &dr, &b, &t, &o));
                    d.bytes(dst.data, static_cast<size_t>(width) * h * 4);
                }
    });
}

TEST(ProbeSpecialColour, BandsComposedAtOnceOnThreadsAsBefore)
{
    // One composition, eight threads each composing its own bands at the same time.
    eachLoop(kOldSpecial, "threads", [&](Digest& d) {
        // All threads share this one composition and no lock is taken, so the filter call must not
        // keep working state in it. The items are complete before the first thread starts.
        SpecialRun run;
        run.add(0, 2, {200, 0, 90, 17});
        run.add(3, 4, {0, 255, 30, 5});
        run.add(-2, 3, {3, 0, 40, 0});
        // One digest per thread, all created before the threads start, so no two threads write to
        // the same object and the vector does not move under them.
        std::vector<Digest> each(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // The thread number is captured by value because the loop variable goes on
                // changing. It also sets the offsets, so the threads work on differently aligned
                // bands at the same time.
                for (int width = 1; width <= 40; ++width)
                    composeInto(each[t], run,
                                SpecialShape{width, 3, 4, 4, 4, size_t(t), size_t(t) / 2, 0, true},
                                width, false);
            });
        // All threads are joined before the digests are read, and these are then taken by index,
        // so the order in which the threads finish has no effect.
        for (std::thread& t : threads)
            t.join();
        for (const Digest& e : each)
            d.number(static_cast<int64_t>(e.h));
    });
}

TEST_F(XcmLoadProbe, SetsComposeTheirSpecialColoursAsBefore)
{
    // A set read from XCM text, through the special-colour plain functions: the items' ink
    // levels scaled by their opacity, over tone bands of every item, with each build of the
    // four-ink loop.
    std::string items;
    const char* methods[] = {"Add", "Pigment", "Multiply", "Corrosion", "Texture", "Disable"};
    // The nine items vary several things at once: the six methods in turn, item 4 as background on
    // channel -2, item 7 hidden, and every third item without a gradient.
    for (int i = 0; i < 9; ++i) {
        std::string heads;
        // The level wraps at 256: item 2, ink 3 gives 122 + 291 = 413, which is 157. The opacity
        // below wraps the same way, so item 3 has 289 - 256 = 33.
        for (int k = 0; k < 4; ++k)
            heads += "<Head ID=\"" + std::to_string(k) + "\" Level=\""
                     + std::to_string((i * 61 + k * 97) % 256) + "\"/>";
        items += item(i, (i % 3 ? gradient("RGB", "1,2,3@0") : std::string())
                             + "<InkLevels Num=\"4\">" + heads + "</InkLevels>",
                      "ChannelNo=\"" + std::to_string(i == 4 ? -2 : i) + "\" Opacity=\""
                          + std::to_string((i * 83 + 40) % 256) + "\" Method=\"" + methods[i % 6]
                          + "\"" + (i == 7 ? " Visible=\"N\"" : ""));
    }
    const std::string text = wrap(coloration("", items));
    eachLoop(kOldSpecial, "glue", [&](Digest& d) {
        // The text is read again for each build of the loop, with the same seed, so nothing one
        // build left in the items can reach the next.
        CColorations list{&controller, nullptr};
        std::srand(3);
        ASSERT_EQ(0, UXcmColoration::LoadColorationsFromStream(&list, text, "", -1, nullptr,
                                                               nullptr));
        ASSERT_EQ(1, list.CountItems());
        void* special = qor_InitColorSpecial();
        // The order matters: the coloration is set, then the parameters are made, and only then
        // are bands filtered. Finish and end close the same handle after the last width.
        EXPECT_EQ(0, qor_SetColorationColorSpecial(special, list.ItemAt(0)));
        EXPECT_EQ(0, qor_DoParametersColorSpecial(special, 4, nullptr, 0));
        for (int width : {1, 7, 16, 33, 64, 259}) {
            TestBand base(width, 2, 4), tones(width, 2, 9), out(width, 2, 4);
            base.pattern(width);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 9; ++k) {
                    // A ramp over the whole row, whatever its width: at width 7, x 3 gives 753 / 6
                    // = 125, plus the channel number. The max keeps width 1 from dividing by zero.
                    // The second row falls instead, and at width 259 it goes below zero and wraps.
                    tones.at(x, 0, k) = static_cast<uint8_t>(x * 251 / std::max(1, width - 1) + k);
                    tones.at(x, 1, k) = static_cast<uint8_t>(255 - x - 13 * k);
                }
            EXPECT_EQ(0, qor_DoFilterColorSpecial(special, &base.rect, &tones.rect, &out.rect));
            // A composition that only copied the base would still give a steady digest, so this
            // check makes sure the items have had an effect.
            EXPECT_NE(base.bytes, out.bytes) << "the items lay inks";
            d.bytes(out.bytes.data(), out.bytes.size());
        }
        d.number(qor_DoFinishColorSpecial(special));
        d.number(qor_EndColorSpecial(special));
        handler.reports.clear();
    });
}

#ifndef PROBE_EARLIER_CODE
TEST(ProbeSpecialColour, LoopsOutsideTheListAreRefused)
{
    // 3, the one value the enumeration holds without naming a build, is refused, the choice
    // stays, and bands still compose as the plain loop does.
    const CColorSpecialIC::FourInkLoop used = CColorSpecialIC::UsedFourInkLoop();
    // A refused value must leave the selection as it was, which the next check confirms before any
    // band is composed.
    EXPECT_FALSE(CColorSpecialIC::UseFourInkLoop(static_cast<CColorSpecialIC::FourInkLoop>(3)));
    EXPECT_EQ(used, CColorSpecialIC::UsedFourInkLoop());
    SpecialRun run;
    run.add(0, 2, {200, 0, 90, 17});
    // These two digests are compared with each other and not with the table, so the band shape
    // used here needs no entry in kOldSpecial.
    Digest chosen, plain;
    composeInto(chosen, run, SpecialShape{37, 2, 4, 4, 4, 1, 2, 3, true}, 5, false);
    // The first composition ran on whichever loop was in use at the start. Switching to the plain
    // loop gives the second result, and the former choice is put back before the comparison.
    ASSERT_TRUE(CColorSpecialIC::UseFourInkLoop(CColorSpecialIC::kPlainFourInks));
    composeInto(plain, run, SpecialShape{37, 2, 4, 4, 4, 1, 2, 3, true}, 5, false);
    CColorSpecialIC::UseFourInkLoop(used);
    EXPECT_EQ(hex(plain.h), hex(chosen.h));
}
#endif

TEST(ProbeSpecialColour, RefusedShapesAsBefore)
{
    // Base narrower than the destination, destination over 32 channels, too many items.
    eachLoop(kOldSpecial, "refused", [&](Digest& d) {
        for (int n : {0, 1, 57, 58, 1000}) {
            SpecialRun run;
            // At most 57 records are written, because add stores into the arrays without testing
            // the index. The larger counts come from the assignment below and not from more items.
            for (int i = 0; i < std::min(n, 57); ++i)
                run.add(i % 4, 2, {i, 255 - i, i, i});
            // Sets the stated count alone. For 58 and 1000 it claims more records than were filled
            // in, so the composition has to judge the count before it reads the records.
            run.data.itemCount = static_cast<uint64_t>(n);
            // The first of the three shapes is an ordinary one, so here the item count alone
            // decides. The next two add a base with fewer channels than the destination and a
            // destination of 33 channels. Both the result code and the bytes left in the
            // destination are digested.
            composeInto(d, run, SpecialShape{9, 2, 4, 4, 4, 1, 2, 3, true}, n, false);
            composeInto(d, run, SpecialShape{9, 2, 3, 4, 4, 1, 2, 3, true}, n, false);
            composeInto(d, run, SpecialShape{5, 1, 33, 4, 33, 0, 0, 0, true}, n, false);
        }
    });
}

} // namespace probeXcmLoad
