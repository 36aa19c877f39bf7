// qorVirtualVision.cpp (qorVirtualVision)
// The plain functions of the model holder and the simulation, and the module's registration
// with the image layer.

#include "qorVirtualVision.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NVirtualVisionData.h"
#include "QorLayerServices.h"
#include "VVGuarded.h"
#include "WVirtualVisionData.h"
#include "WVirtualVisionSimulation.h"

namespace
{

using vv::guarded;

// Puts plain C functions in front of the model holder and the simulation, so that callers deal in
// void pointers and int codes. An init function makes the object with new and gives its address as
// the handle, the calls in between cast the handle back without checking its kind, and the end
// function deletes it. A model goes from a holder to a simulation through
// qor_GetModelVirtualVisionData and qor_SetModelVirtualVisionSimulation, while the holder keeps
// ownership. qorVV_install stores the addresses of these functions in the image layer's services
// record, through which that layer can call them.
WVirtualVisionData* holderOf(void* handle)
{
    return static_cast<WVirtualVisionData*>(handle);
}

WVirtualVisionSimulation* simulationOf(void* handle)
{
    return static_cast<WVirtualVisionSimulation*>(handle);
}

// The record's entry reports the change through an int pointer while the controller writes a bool,
// so a local bool stands between them. Passing the int pointer on with a cast would fill just part
// of the caller's int.
int updateVirtualPanelInfo(void* reader, int width, int height, double resolution,
                           int* changed)
{
    bool updated = false;
    const int result = qor_RsrcCtrl_UpdateVirtualPanelInfo(reader, width, height, resolution,
                                                           &updated);
    // The caller may pass null if the flag does not matter. Otherwise it is written whatever the
    // result is, and is 0 when the controller left updated alone.
    if (changed)
        *changed = updated ? 1 : 0;
    return result;
}

void disposeReader(void* reader)
{
    qor_RsrcCtrl_Dispose(reader);
}

// qorVV_install hands out the address of this object, which stays valid because it has static
// storage.
const QorRsrcReader kReader = [] {
    QorRsrcReader r;
    r.init = qor_RsrcCtrl_Init;
    r.dispose = disposeReader;
    r.getColorations = qor_RsrcCtrl_GetColorations;
    r.getColorationsHndl = qor_RsrcCtrl_GetColorationsHndl;
    r.getColorationsInfo = qor_RsrcCtrl_GetColorationsInfo;
    r.getChannelNames = qor_RsrcCtrl_GetChannelNames;
    r.getChannelColors = qor_RsrcCtrl_GetChannelColors;
    r.getThumbnail = qor_RsrcCtrl_GetThumbnail;
    r.getVirtualVision = qor_RsrcCtrl_GetVirtualVision;
    r.getVirtualVisionHndl = qor_RsrcCtrl_GetVirtualVisionHndl;
    r.getVirtualPanelInfo = qor_RsrcCtrl_GetVirtualPanelInfo;
    r.updateVirtualPanelInfo = updateVirtualPanelInfo;
    r.calculateVirtualTexturePt = qor_RsrcCtrl_CalculateVirtualTexturePt;
    r.getVRapResource = qor_RsrcCtrl_GetVRapResource;
    r.setVRapResource = qor_RsrcCtrl_SetVRapResource;
    return r;
}();

} // namespace

extern "C" {

void* qor_InitVirtualVisionData()
{
    // An exception must not cross into a C caller, so a failed allocation or constructor becomes a
    // null handle.
    try {
        return new WVirtualVisionData();
    }
    catch (...) {
        return nullptr;
    }
}

int qor_LoadVirtualVisionData(void* holder, const char* path)
{
    if (!holder)
        return -1;
    return guarded(-1, [&] { return holderOf(holder)->LoadFile(path); });
}

int qor_RsrcVirtualVisionData(void* holder, VipsImage* image, double resolution, int width,
                              int height)
{
    if (!holder)
        return -1;
    return guarded(-1,
                   [&] { return holderOf(holder)->LoadRsrc(image, resolution, width, height); });
}

void* qor_GetModelVirtualVisionData(void* holder)
{
    // Null stands both for a null holder and for one with nothing loaded, since Loaded is asked
    // before the model is handed out.
    return holder && holderOf(holder)->Loaded() ? holderOf(holder)->GetModel() : nullptr;
}

int qor_CountPanelsVirtualVisionData(void* holder)
{
    return holder ? holderOf(holder)->CountPanels() : 0;
}

int qor_EndVirtualVisionData(void* holder)
{
    // Deleting null does nothing, so a null handle needs no test. A model taken from this holder
    // goes with it and must not be used afterwards.
    delete holderOf(holder);
    return 0;
}

void* qor_InitVirtualVisionSimulation()
{
    try {
        return new WVirtualVisionSimulation();
    }
    catch (...) {
        return nullptr;
    }
}

int qor_SetModelVirtualVisionSimulation(void* simulation, void* model)
{
    if (!simulation)
        return -1;
    // The cast assumes that the pointer was an NVirtualVisionData pointer when it became void; a
    // base or derived class pointer could hold another address.
    return guarded(-1, [&] {
        return simulationOf(simulation)->SetModel(static_cast<NVirtualVisionData*>(model));
    });
}

int qor_DoParametersVirtualVisionSimulation(void* simulation, VipsImage* image,
                                            const vvTxtrPrms* records, int count, double factor,
                                            double offsetX, double offsetY, int flags)
{
    if (!simulation)
        return -1;
    // -108 goes to guarded here and in the preparation, where the other calls pass -1; it matches
    // the header's code for a failure while setting parameters.
    return guarded(-108, [&] {
        return simulationOf(simulation)->DoParameters(image, records, count, factor, offsetX,
                                                      offsetY, flags);
    });
}

int qor_DoPrepareVirtualVisionSimulation(void* simulation, VipsImage** textures,
                                         const vvTxtrPrms* records, int count, int flags)
{
    if (!simulation)
        return -1;
    return guarded(-108, [&] {
        return simulationOf(simulation)->DoPrepare(textures, records, count, flags);
    });
}

int qor_DoPrefilterVirtualVisionSimulation(void* simulation, int panel,
                                           qorTypes::TImageRect* source,
                                           qorTypes::TImageRect* texture, int kind,
                                           float resolution, int direction, int fractionHigh,
                                           int fractionLow)
{
    if (!simulation)
        return -1;
    return guarded(-1, [&] {
        return simulationOf(simulation)->DoPrefilter(panel, source, texture, kind, resolution,
                                                     direction, fractionHigh, fractionLow);
    });
}

int qor_DoFilterVirtualVisionSimulation(void* simulation, int panel,
                                        qorTypes::TImageRect* source,
                                        qorTypes::TImageRect* destination)
{
    if (!simulation)
        return -1;
    return guarded(-1, [&] {
        return simulationOf(simulation)->DoFilter(panel, source, destination);
    });
}

int qor_DoFinishVirtualVisionSimulation(void* simulation)
{
    return simulation ? simulationOf(simulation)->DoFinish() : -1;
}

int qor_EndVirtualVisionSimulation(void* simulation)
{
    delete simulationOf(simulation);
    return 0;
}

// Entries a test or host has already set are kept.
void qorVV_install()
{
    if (!qor_layer_services().rsrcReader)
        qor_layer_services().rsrcReader = &kReader;
    QorVirtualVisionCalls& calls = qor_layer_services().virtualVision;
    // initData stands for the whole record: once it is set, none of the entries below is written,
    // so whoever sets it first supplies the full set. A second call of qorVV_install therefore
    // changes nothing.
    if (calls.initData)
        return;
    calls.initData = qor_InitVirtualVisionData;
    calls.loadData = qor_LoadVirtualVisionData;
    calls.rsrcData = qor_RsrcVirtualVisionData;
    calls.getModelData = qor_GetModelVirtualVisionData;
    calls.endData = qor_EndVirtualVisionData;
    calls.initSimulation = qor_InitVirtualVisionSimulation;
    calls.setModelSimulation = qor_SetModelVirtualVisionSimulation;
    calls.doParametersSimulation = qor_DoParametersVirtualVisionSimulation;
    calls.doPrepareSimulation = qor_DoPrepareVirtualVisionSimulation;
    calls.doPrefilterSimulation = qor_DoPrefilterVirtualVisionSimulation;
    calls.doFilterSimulation = qor_DoFilterVirtualVisionSimulation;
    calls.doFinishSimulation = qor_DoFinishVirtualVisionSimulation;
    calls.endSimulation = qor_EndVirtualVisionSimulation;
}

} // extern "C"
