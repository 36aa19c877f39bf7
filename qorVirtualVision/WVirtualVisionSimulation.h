// WVirtualVisionSimulation.h (qorVirtualVision)
// Renders a model: one panel state per model panel, filled from the caller's texture records
// and flags, and a filter per panel run region by region.

#pragma once

#include "NVirtualVisionFilter.h"
#include "NVirtualVisionPanel.h"
#include "qorTypes.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class NVirtualVisionData;
typedef struct _VipsImage VipsImage;

class WVirtualVisionSimulationPanel
{
public:
    virtual ~WVirtualVisionSimulationPanel() = default;

    NVirtualVisionPanel panel;
    int16_t active = 0;
    NVirtualVisionFilter filter;
    uint8_t usesTexture = 0;
    qorTypes::TImageRect textureBand{};
    int64_t maskIndex = -1;
    int64_t shadowIndex = -2;
    qorTypes::TImageRect maskBand{};
    qorTypes::TImageRect shadowBand{};
};

// Flags of DoParameters and DoPrepare.
enum WVirtualVisionFlags
{
    kVVSquares = 0x1,
    kVVNormal = 0x2,
    kVVLowQuality = 0x4,
    kVVNoShading = 0x100,
};

// The squares colour of a group (GroupID 0, or a negative one, takes the no-group colour).
const uint8_t* qorVV_groupColor(int groupID);

class WVirtualVisionSimulation
{
public:
    WVirtualVisionSimulation() { InitSimulation(); }
    virtual ~WVirtualVisionSimulation() { DisposeSimulation(); }
    WVirtualVisionSimulation(const WVirtualVisionSimulation&) = delete;
    WVirtualVisionSimulation& operator=(const WVirtualVisionSimulation&) = delete;

    virtual int SetModel(NVirtualVisionData* model);
    // Integer codes thrown inside are the result; other failures give -108.
    virtual int DoParameters(VipsImage* image, const vvTxtrPrms* records, int count,
                             double factor, double offsetX, double offsetY, int flags);
    virtual int DoPrepare(VipsImage** textures, const vvTxtrPrms* records, int count,
                          int flags);
    // -887 for a panel index out of range.
    virtual int DoPrefilter(int index, qorTypes::TImageRect* source,
                            qorTypes::TImageRect* texture, int kind, float resolution,
                            int direction, int fractionHigh, int fractionLow);
    // -888 for a panel index out of range; -1 when the bands differ in size.
    virtual int DoFilter(int index, qorTypes::TImageRect* source,
                         qorTypes::TImageRect* destination);
    virtual int DoFinish() { return 0; }
    virtual void InitSimulation() { model = nullptr; }
    virtual void DisposeSimulation();

    size_t CountPanelStates() const { return panels.size(); }
    // The filter record the calling thread's last DoPrefilter of the panel left; null when it
    // made none since the last DoParameters.
    const vvFilterData* PrefilteredData(int index);
    WVirtualVisionSimulationPanel* PanelState(size_t index)
    {
        return index < panels.size() ? panels[index] : nullptr;
    }

private:
    // A record's panel index names a panel state and a model panel.
    bool _knownPanel(int index) const;
    int _parameters(VipsImage* image, const vvTxtrPrms* records, int count,
                    double factor, double offsetX, double offsetY, int flags);
    int _prepare(VipsImage** textures, const vvTxtrPrms* records, int count,
                 int flags);
    void _recomputeSize(VipsImage* image, double from, double to);
    void _fillFilter(WVirtualVisionSimulationPanel& state, const vvTxtrPrms& record,
                     VipsImage* image, int mode, bool dither, int channels, int flags);

    // What one thread's DoPrefilter of a panel leaves for its DoFilter: a copy of the panel's
    // filter with the bands of that call, so that threads render regions at the same time.
    struct PanelCall
    {
        NVirtualVisionFilter filter;
        qorTypes::TImageRect textureBand{};
        qorTypes::TImageRect maskBand{};
        qorTypes::TImageRect shadowBand{};
    };
    using CallKey = std::pair<std::thread::id, int>;
    PanelCall* _call(int index, bool make);

    NVirtualVisionData* model = nullptr;
    std::vector<WVirtualVisionSimulationPanel*> panels;
    std::mutex callsLock;                   // guards the table, not the calls in it
    std::map<CallKey, std::unique_ptr<PanelCall>> calls;
};
