// CVntWorkflowXML.cpp (vantelCMM)

#include "CVntWorkflowXML.h"

#include "CVntBlack.h"
#include "CVntClrSpace.h"
#include "CVntCoreTransform.h"
#include "CVntDotGain.h"
#include "CVntHSLSelection.h"
#include "CVntInkLimit.h"
#include "CVntRampTransform.h"
#include "CVntTransList.h"
#include "VntNumbers.h"
#include "XMLElement.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Values and ramp texts longer than this, and tokens longer than kMaxToken, build no node.
const size_t kMaxValue = 1023;
const size_t kMaxToken = 127;

// A node that cannot be built; its parent skips it.
struct Refused
{
};

bool _named(const std::string& name, const char* expected)
{
    return strcasecmp(name.c_str(), expected) == 0;
}

// The text of an attribute; absent gives false, an over-long value refuses the node.
bool _text(const XMLElement& e, const char* name, std::string& value)
{
    const auto variable = e.FindVariableZ(name);
    if (!variable)
        return false;
    // Checked before the copy, so value is unchanged both when the attribute is absent and when
    // the node is refused.
    if (variable->GetValue().size() > kMaxValue)
        throw Refused();
    value = variable->GetValue();
    return true;
}

std::string _required(const XMLElement& e, const char* name)
{
    std::string value;
    // An attribute that is present but empty passes; absence is what refuses the node.
    if (!_text(e, name, value))
        throw Refused();
    return value;
}

// A number that is not finite (NaN, infinite, or beyond single precision when single) counts as
// absent; keepInfinite lets an infinite value through where the caller takes its limit.
double _number(const XMLElement& e, const char* name, double fallback, bool single,
               bool keepInfinite = false)
{
    std::string value;
    if (!_text(e, name, value))
        return fallback;
    double v = vntStrtod(value.c_str(), nullptr);
    // Rounds to single precision, so 0.1 becomes about 0.1000000015, and turns a value such as
    // 1e39 into infinity for the test below.
    if (single)
        v = double(float(v));
    return std::isfinite(v) || (keepInfinite && std::isinf(v)) ? v : fallback;
}

int _integer(const XMLElement& e, const char* name, int fallback)
{
    const auto variable = e.FindVariableZ(name);
    return variable ? variable->GetValueInt() : fallback;
}

bool _yes(const XMLElement& e, const char* name)
{
    std::string value;
    return _text(e, name, value) && _named(value, "yes");
}

vntMaskMethod _method(const XMLElement& e)
{
    std::string value;
    return _text(e, "method", value) ? vntMaskMethodByName(value.c_str()) : vntMaskNormal;
}

// A channel token; an absent one is -1, which no node accepts.
int _channel(const XMLElement& e, const char* name)
{
    std::string value;
    if (!_text(e, name, value))
        return -1;
    if (value.size() > kMaxToken)
        throw Refused();
    return CVntChannel::parseChannelByChars(value.c_str()).id;
}

int _requiredChannel(const XMLElement& e, const char* name)
{
    const int id = _channel(e, name);
    // Accepted ids later index arrays of kVntPixelChannels entries, so the range is settled here.
    if (id < 0 || id >= kVntPixelChannels)
        throw Refused();
    return id;
}

std::unique_ptr<CVntClrSpace> _space(const XMLElement& e, const char* name)
{
    const std::string text = _required(e, name);
    // Takes ownership of the parsed space at once, so that it is freed if the validity test
    // throws.
    std::unique_ptr<CVntClrSpace> space(CVntClrSpace::parseClrSpace(text.c_str(), "32"));
    if (!space->IsValid())
        throw Refused();
    return space;
}

std::vector<double> _list(const std::string& text)
{
    std::vector<double> values;
    size_t position = 0;
    // The test includes the end position so that a piece after a trailing comma still counts. For
    // "5,7" the pieces start at 0 and 2, and position then becomes 4, past the length 3. Empty
    // pieces keep their place, so later numbers stay aligned with their channels.
    while (position <= text.size()) {
        const size_t comma = std::min(text.find(',', position), text.size());
        values.push_back(vntStrtod(text.substr(position, comma - position).c_str(), nullptr));
        position = comma + 1;
    }
    return values;
}

// The k-th number of a list belongs to the k-th channel of the space.
void _byChannel(const XMLElement& e, const char* name, const CVntClrSpace& space, double* out)
{
    std::string text;
    if (!_text(e, name, text))
        return;
    const std::vector<double> values = _list(text);
    // A short list leaves the remaining channels at their defaults, and surplus numbers are
    // ignored. With channels 1, 2 and 3, the list "80,90" sets out[1] and out[2] and leaves out[3]
    // alone.
    for (int k = 0; k < space.GetNChannels() && k < int(values.size()); ++k) {
        const int id = space.GetId(k);
        // A non-finite number leaves the channel's default.
        if (id >= 0 && id < kVntPixelChannels && std::isfinite(values[k]))
            out[id] = values[k];
    }
}

ST_RAMP_PARAMS _rampParams(const XMLElement& e)
{
    // Zeroed first, so an element without content yields an empty ramp text.
    ST_RAMP_PARAMS params{};
    params.xRange = _number(e, "rangeX", 100, true);
    params.yRange = _number(e, "rangeY", 100, true);
    params.invertX = _yes(e, "invertX");
    params.invertY = _yes(e, "invertY");
    const auto content = e.GetContent();
    if (content) {
        if (content->GetValue().size() > kMaxValue)
            throw Refused();
        snprintf(params.text, sizeof params.text, "%s", content->GetValue().c_str());
    }
    return params;
}

// Gives -1 for an unknown word. The vantelBlack element is refused on it, while a Channel child
// falls back to generation.
int _blackMethod(const std::string& text)
{
    for (const char* name : {"blackAddition", "addition", "add", "blackAdd"})
        if (_named(text, name))
            return CVntBlack::kAddition;
    return _named(text, "blackgen") ? CVntBlack::kGeneration : -1;
}

// Finds the one method that can stand for a group and its single child. Multiply around a normal
// child gives multiply, and a normal group gives the child's method. Two methods other than normal
// cannot merge, and 0 reports that.
int _combineSubGroupMasks(int groupMethod, int childMethod)
{
    if (groupMethod == vntMaskNormal)
        return childMethod;
    return childMethod == vntMaskNormal ? groupMethod : 0;
}

} // namespace

// Builds the whole tree and returns a list even if no element can be built. An over-long method
// text is caught here and leaves the method at normal, because the root has no parent that could
// skip it.
std::unique_ptr<CVntTransList> CVntWorkflowXML::buildRoot(const XMLElement& root) const
{
    vntMaskMethod method = vntMaskNormal;
    try {
        method = _method(root);
    }
    catch (const Refused&) {
    }
    auto list = std::make_unique<CVntTransList>(method);
    // A root that matches the HSL pattern runs that one selection.
    if (Node hsl = _hslSelection(root))
        list->addTransform(hsl.release());
    else
        _addChildren(root, *list);
    return list;
}

std::unique_ptr<CVntTransform> CVntWorkflowXML::buildNode(const XMLElement& element) const
{
    using Builder = Node (CVntWorkflowXML::*)(const XMLElement&) const;
    // Element names are matched without regard to case. A new kind of node needs a row here and a
    // builder that either returns a node or throws Refused.
    static const struct
    {
        const char* name;
        Builder build;
    } kNodes[] = {
        {"list", &CVntWorkflowXML::_list},
        {"group", &CVntWorkflowXML::_group},
        {"vantelCore", &CVntWorkflowXML::_core},
        {"ramp", &CVntWorkflowXML::_ramp},
        {"vantelBlack", &CVntWorkflowXML::_black},
        {"vantelInkLimit", &CVntWorkflowXML::_inkLimit},
        {"vantelDotGain", &CVntWorkflowXML::_dotGain},
    };
    const std::string name = element.GetElementName();
    for (const auto& node : kNodes) {
        if (!_named(name, node.name))
            continue;
        // Refused stops here, so a bad element loses its own subtree while its siblings are still
        // built.
        try {
            return (this->*node.build)(element);
        }
        catch (const Refused&) {
            return nullptr;
        }
    }
    return nullptr;
}

void CVntWorkflowXML::_addChildren(const XMLElement& element, CVntTransGroup& group) const
{
    // Document order becomes run order. The release hands the node to the group, which deletes it
    // later.
    for (const XMLElement& child : element.GetChildren())
        if (Node node = buildNode(child))
            group.addTransform(node.release());
}

// Recognises three ramps with the methods normal, mask, mask and folds them into one node. Null
// means that the pattern does not fit, also when an attribute is refused, so callers then build
// the element in the ordinary way.
CVntWorkflowXML::Node CVntWorkflowXML::_hslSelection(const XMLElement& element) const
{
    const std::vector<XMLElement> ramps = element.GetChildren();
    if (ramps.size() != 3)
        return nullptr;
    const vntMaskMethod methods[3] = {vntMaskNormal, vntMaskMask, vntMaskMask};
    const char* sources[3] = {"hslH", "hslS", "hslL"};
    ST_RAMP_PARAMS params[3];
    try {
        for (int i = 0; i < 3; ++i) {
            if (!_named(ramps[i].GetElementName(), "ramp") || _method(ramps[i]) != methods[i])
                return nullptr;
            std::string source;
            // Up to version 2.7 the source channels are not compared, and the methods alone
            // decide.
            if (version > 2.7 &&
                (!_text(ramps[i], "srcChannel", source) || !_named(source, sources[i])))
                return nullptr;
            params[i] = _rampParams(ramps[i]);
        }
        int destination = _channel(element, "dstChannel");
        // The first ramp's channel is used only if the element has no dstChannel at all; one that
        // is present but invalid rejects the pattern.
        if (!element.FindVariableZ("dstChannel"))
            destination = _channel(ramps[0], "dstChannel");
        if (destination < 0 || destination >= kVntPixelChannels)
            return nullptr;
        return std::make_unique<CVntHSLSelection>(destination, params[0], params[1], params[2],
                                                  _method(element));
    }
    catch (const Refused&) {
        return nullptr;
    }
}

CVntWorkflowXML::Node CVntWorkflowXML::_list(const XMLElement& element) const
{
    if (Node hsl = _hslSelection(element))
        return hsl;
    auto list = std::make_unique<CVntTransList>(_method(element));
    _addChildren(element, *list);
    return list;
}

CVntWorkflowXML::Node CVntWorkflowXML::_group(const XMLElement& element) const
{
    if (Node hsl = _hslSelection(element))
        return hsl;
    const vntMaskMethod method = _method(element);
    auto group = std::make_unique<CVntTransGroup>(method);
    // A lone child can replace its group. If the group is normal, the child's blended result would
    // just be copied back; if the child is normal, its plain value would be blended by the group's
    // method. Either way one blend on the caller's pixel does the same without the private copy.
    const bool single = element.GetChildrenNum() == 1;
    for (const XMLElement& child : element.GetChildren()) {
        Node node = buildNode(child);
        if (!node)
            continue;
        // A multiply group around an add child gives 0, so the group stays and both blends run.
        const int combined = _combineSubGroupMasks(method, node->getMaskMethod());
        if (single && combined != 0) {
            node->modifyMaskMethod(combined);
            return node;
        }
        group->addTransform(node.release());
    }
    return group;
}

CVntWorkflowXML::Node CVntWorkflowXML::_core(const XMLElement& element) const
{
    const auto destination = _space(element, "dstColorspace");
    const auto source = _space(element, "srcColorspace");
    // Done before the constructor receives the space, so the core transform is built on the
    // remaining channels.
    destination->DropUnknownChannels();
    std::string fixed;
    const bool fixedAngles =
        _text(element, "fixedAngles", fixed) && (_named(fixed, "yes") || _named(fixed, "true"));
    auto core = std::make_unique<CVntCoreTransform>(*source, *destination, _method(element));
    core->init(fixedAngles);
    for (const XMLElement& child : element.GetChildren()) {
        try {
            // The channel is read first, so a child without a usable one is dropped before its
            // subtree is built.
            const int id = _requiredChannel(child, "dstChannel");
            // Calls _group directly, so the child's element name does not matter. Refused can come
            // from there too, which is why the try block covers both steps and costs just this
            // channel.
            if (Node node = _group(child))
                core->setChannel(node.release(), id);
        }
        catch (const Refused&) {
        }
    }
    return core;
}

CVntWorkflowXML::Node CVntWorkflowXML::_ramp(const XMLElement& element) const
{
    // Both channels are mandatory here, and a missing one refuses the ramp. The gamma passed below
    // is fixed at 1.0.
    const int source = _requiredChannel(element, "srcChannel");
    const int destination = _requiredChannel(element, "dstChannel");
    const ST_RAMP_PARAMS p = _rampParams(element);
    return std::make_unique<CVntRampTransform>(p.text, p.xRange, p.yRange, source, destination,
                                               _method(element), p.invertX, p.invertY, 1.0);
}

CVntWorkflowXML::Node CVntWorkflowXML::_black(const XMLElement& element) const
{
    std::string methodText;
    // A missing method means addition, but an unknown word refuses the whole node.
    const int method =
        _text(element, "method", methodText) ? _blackMethod(methodText) : CVntBlack::kAddition;
    if (method < 0)
        throw Refused();
    // Summed in 64 bits: only the low flag bits matter, and they are those of the wrapped sum.
    int64_t wideFlags = _integer(element, "GCRversion", 1);
    // This is an addition, not a bitwise or: GCRversion 3 with noKVersion 2 gives 11, binary 1011,
    // before the mask.
    if (_integer(element, "noKVersion", 0) >= 2)
        wideFlags += 8;
    const int flags = int(wideFlags & (CVntBlack::kFlagBodyDark | CVntBlack::kFlagExtraInks |
                                       CVntBlack::kFlagNoK));
    // An infinite start is kept: the darkness blend takes its limit.
    const double start = _number(element, "start", 0, true, true);
    const double light = _number(element, "bodyLight", 50, true);
    const double dark = _number(element, "bodyDark", 100, true);
    const auto space = _space(element, "dstColorspace");
    // Defaults are set before the lists are read, because _byChannel writes just the channels it
    // has a finite number for. Without an end list, channel 0 ends at 100 and channels 1 to 3
    // share 100 equally.
    double end[kVntPixelChannels] = {}, balance[kVntPixelChannels], darkness[kVntPixelChannels] = {};
    std::fill(balance, balance + kVntPixelChannels, 1.0);
    end[0] = 100;
    end[1] = end[2] = end[3] = 33.333333333333336;
    _byChannel(element, "end", *space, end);
    _byChannel(element, "balance", *space, balance);
    _byChannel(element, "darkness", *space, darkness);
    auto black = std::make_unique<CVntBlack>(*space, method, end, start, light, dark, balance,
                                             darkness, flags);
    for (const XMLElement& child : element.GetChildren()) {
        const std::string name = child.GetElementName();
        if (_named(name, "ramp")) {
            Node ramp = buildNode(child);
            // The cast holds because kNodes maps the name "ramp" to _ramp, which creates a
            // CVntRampTransform. The release passes the ramp on to the black node.
            if (ramp)
                black->setInk(static_cast<CVntRampTransform*>(ramp.release()));
        } else if (_named(name, "Channel")) {
            try {
                const int id = _requiredChannel(child, "dstChannel");
                std::string inkMethod;
                const int m = !_text(child, "method", inkMethod) || _blackMethod(inkMethod) == 1
                                  ? CVntBlack::kAddition
                                  : CVntBlack::kGeneration;
                // All the numbers are read before setInk runs, so a refused attribute drops the
                // ink as a whole and leaves nothing half set.
                black->setInk(id, m, _number(child, "start", 0, true),
                              _number(child, "bodyLight", 50, true),
                              _number(child, "bodyDark", 100, true),
                              _number(child, "end", 33.333333333333336, true),
                              _number(child, "balance", 1, true));
            }
            catch (const Refused&) {
            }
        }
    }
    return black;
}

CVntWorkflowXML::Node CVntWorkflowXML::_inkLimit(const XMLElement& element) const
{
    const auto destination = _space(element, "dstColorspace");
    // The result is discarded: the call is there to refuse the node if the source space is absent
    // or invalid.
    _space(element, "srcColorspace");
    // The limit is required; a non-finite one counts as absent.
    const double limit = _number(element, "inkLimit", NAN, true);
    // NAN is the fallback above, so this one test covers both an absent limit and a non-finite
    // one.
    if (std::isnan(limit))
        throw Refused();
    std::string methodText;
    // No method means smooth, while a word other than clip or smooth selects the knee curve.
    int method = CVntInkLimit::kSmooth;
    if (_text(element, "method", methodText))
        method = _named(methodText, "clip")     ? CVntInkLimit::kClip
                 : _named(methodText, "smooth") ? CVntInkLimit::kSmooth
                                                : CVntInkLimit::kKnee;
    auto node = std::make_unique<CVntInkLimit>(*destination, method, limit);
    for (const XMLElement& child : element.GetChildren()) {
        if (!_named(child.GetElementName(), "InkLimitGroup"))
            continue;
        // A group with a missing or invalid colour space is dropped alone, and the limit still
        // applies with the other groups.
        try {
            const auto channels = _space(child, "srcColorspace");
            // A group without a (finite) ratio is not built.
            const double ratio = _number(child, "ratio", NAN, true);
            if (std::isnan(ratio))
                continue;
            node->addGroup(*channels, ratio);
        }
        catch (const Refused&) {
        }
    }
    return node;
}

CVntWorkflowXML::Node CVntWorkflowXML::_dotGain(const XMLElement& element) const
{
    const auto destination = _space(element, "dstColorspace");
    // Read just to refuse the node when the source space is unusable.
    _space(element, "srcColorspace");
    double gain[kVntPixelChannels];
    std::fill(gain, gain + kVntPixelChannels, 1.0);
    // The attribute must exist, but its list may be short: channels without a number keep a gain
    // of 1.0.
    if (!element.FindVariableZ("dotGain"))
        throw Refused();
    _byChannel(element, "dotGain", *destination, gain);
    // The mask bounds are percentages in the text and fractions in the node, so 5 becomes 0.05.
    // They are read in double precision, unlike the ink and black settings.
    return std::make_unique<CVntDotGain>(*destination, gain,
                                         _number(element, "maskMin", 0, false) / 100,
                                         _number(element, "maskMax", 0, false) / 100);
}
