// QorSpectroManager.cpp (qormatch_model)

#include "QorSpectroManager.h"

#include "NotificationCenter.h"
#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1Spectro.h"

namespace {

// Holds the one shared manager, built on first use, and switches between instruments. The
// constructor tries the drivers in list order through setSelectedSpectro, which connects the
// chosen one and disconnects the others.
QorSpectroManager* _gShared = nullptr;

} // namespace

QorSpectroManager& QorSpectroManager::sharedQorSpectroManager()
{
    if (!_gShared) {
        SpectroList list;
        list.push_back(std::make_unique<i1Spectro>());
        list.push_back(std::make_unique<eXactSpectro>());
        list.push_back(std::make_unique<Spectropad>());
        // Never destroyed: drivers receive events until the process ends.
        _gShared = new QorSpectroManager(std::move(list));
    }
    return *_gShared;
}

bool QorSpectroManager::sharedQorSpectroManagerExists()
{
    return _gShared != nullptr;
}

QorSpectroManager::QorSpectroManager(SpectroList list)
    : mSpectroList(std::move(list))
{
    // If none connects, the last driver tried stays selected, because the selection is set before
    // the connection is attempted.
    for (const auto& spectro : mSpectroList)
        if (setSelectedSpectro(spectro.get()))
            break;
    mInitializing = false;
}

bool QorSpectroManager::setSelectedSpectro(QorSpectro* spectro)
{
    bool result = false;
    if (!spectro)
        return false;
    const std::string name = spectro->spectroName();
    for (const auto& entry : mSpectroList) {
        if (entry->spectroName() == name) {
            mSpectroSelected = spectro;
            // The result is true only when this call makes the connection.
            if (!spectro->isConnected())
                result = spectro->connect();
            // Nothing is posted during construction, while the drivers are merely being tried in
            // turn.
            if (!mInitializing)
                NotificationCenter::defaultCenter().post({"changePopupAction", spectro, {}});
        }
        else if (entry->isConnected()) {
            entry->disconnect();
        }
    }
    return result;
}
