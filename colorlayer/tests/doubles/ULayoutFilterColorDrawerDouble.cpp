// ULayoutFilterColorDrawerDouble.cpp (qorOlderLayer tests)
// A swatch painter that records its calls.

#include "ULayoutFilterColorDrawer.h"

#include "LayoutPaintRecorder.h"

#include <cstring>

// Replaces painting with recording: each drawing method here appends one PaintCall to the list
// behind LayoutPaintRecorder::Calls(), so the list order is the call order. A record starts from
// the PaintCall defaults, so whatever a method does not set, such as an argument left unnamed in
// its signature, reads as zero, null, false or empty. The list and the path result are shared by
// the whole process, and Clear() empties only the list.
unsigned char ULayoutFilterColorDrawer::sGapLastColor[4] = {0, 0, 0, 0};

namespace {

// A null pointer becomes an empty string, because building std::string from null is undefined; a
// record therefore cannot tell null from "".
std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

} // namespace

std::vector<PaintCall>& LayoutPaintRecorder::Calls()
{
    // Built on the first call, so use during static initialisation works too. A later push_back
    // may move the elements, so do not hold a reference to one across another draw call.
    static std::vector<PaintCall> calls;
    return calls;
}

short& LayoutPaintRecorder::PathResult()
{
    // Starts at 0 and keeps an assigned value until the next assignment, so a test that changes it
    // has to put it back.
    static short result = 0;
    return result;
}

void ULayoutFilterColorDrawer::Draw1Color(void* drawer, qorTypes::Rect rect,
                                          unsigned char* colour, short kind, long gapWidth,
                                          long gapHeight, long gapDelta, unsigned char marker,
                                          char* colourProfile, char space, char* profile,
                                          unsigned char, long intent, char blackPoint,
                                          char* proofProfile, long, char, char, char,
                                          unsigned char softProof, char, unsigned char*)
{
    PaintCall c;
    c.what = "color";
    c.drawer = drawer;
    c.rect = rect;
    // Copies the bytes so that the record outlives the caller's buffer; colour must point to at
    // least four readable bytes.
    std::memcpy(c.colour, colour, 4);
    c.kind = kind;
    c.gapWidth = gapWidth;
    c.gapHeight = gapHeight;
    c.gapDelta = gapDelta;
    c.extra = marker;
    c.colourProfile = text(colourProfile);
    c.space = space;
    c.profile = text(profile);
    c.intent = intent;
    c.blackPoint = blackPoint;
    c.proofProfile = text(proofProfile);
    c.softProof = softProof;
    LayoutPaintRecorder::Calls().push_back(c);
}

void ULayoutFilterColorDrawer::Filter1Color(qorTypes::TImageRect*, long format,
                                            qorTypes::VRect rect, long originH, long originV,
                                            unsigned char* colour, short kind, long gapWidth,
                                            long gapHeight, long gapDelta, char* colourProfile,
                                            char space, char* profile, unsigned char,
                                            long intent, char blackPoint, char* bandProfile,
                                            unsigned char sameSpace, long, char)
{
    PaintCall c;
    c.what = "filter";
    // The rectangle goes into vrect here, so rect stays zero and drawer stays null in a "filter"
    // record.
    c.vrect = rect;
    c.format = format;
    c.originH = originH;
    c.originV = originV;
    std::memcpy(c.colour, colour, 4);
    c.kind = kind;
    c.gapWidth = gapWidth;
    c.gapHeight = gapHeight;
    c.gapDelta = gapDelta;
    c.colourProfile = text(colourProfile);
    c.space = space;
    c.profile = text(profile);
    c.intent = intent;
    c.blackPoint = blackPoint;
    c.proofProfile = text(bandProfile);
    c.sameSpace = sameSpace;
    LayoutPaintRecorder::Calls().push_back(c);
}

void ULayoutFilterColorDrawer::Draw1Composition(
    void* drawer, qorTypes::Rect rect, unsigned char* colour, short kind, short compositionSpace,
    short, unsigned char* separator, unsigned char, char*, short, short, unsigned char,
    qorTypes::RGBColor, unsigned char, char* colourProfile, char space, char* profile,
    unsigned char, long intent, char blackPoint, bool inks, qorTypes::TRipInkLevels*,
    qorTypes::TRipInkColors*, bool, bool, unsigned char tone)
{
    PaintCall c;
    c.what = "composition";
    c.drawer = drawer;
    c.rect = rect;
    std::memcpy(c.colour, colour, 4);
    c.kind = kind;
    c.extra = compositionSpace;
    // The first byte is the length and the characters follow: bytes 2, 'a', 'b' give "ab". A null
    // separator gives an empty text.
    c.text = separator ? std::string(reinterpret_cast<char*>(separator + 1), separator[0]) : "";
    c.colourProfile = text(colourProfile);
    c.space = space;
    c.profile = text(profile);
    c.intent = intent;
    c.blackPoint = blackPoint;
    c.inks = inks;
    // The tone is kept in gapDelta because extra already holds the composition space.
    c.gapDelta = tone;
    LayoutPaintRecorder::Calls().push_back(c);
}

void ULayoutFilterColorDrawer::Draw1Parts(void* drawer, qorTypes::Rect rect,
                                          unsigned char* label, char*, short, short,
                                          unsigned char, qorTypes::RGBColor)
{
    PaintCall c;
    c.what = "parts";
    c.drawer = drawer;
    c.rect = rect;
    // The length comes from the first byte, not from a terminator, so zero bytes inside the label
    // are kept.
    c.text = label ? std::string(reinterpret_cast<char*>(label + 1), label[0]) : "";
    LayoutPaintRecorder::Calls().push_back(c);
}

void ULayoutFilterColorDrawer::Draw1CtrlPt(void* drawer, qorTypes::Rect rect,
                                           unsigned char mark)
{
    PaintCall c;
    c.what = "ctrlpt";
    c.drawer = drawer;
    c.rect = rect;
    c.extra = mark;
    LayoutPaintRecorder::Calls().push_back(c);
}
