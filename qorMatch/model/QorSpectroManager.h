// QorSpectroManager.h (qormatch_model)
// Owns one driver of each instrument family, connects the first that answers at construction
// and keeps the selected one. Lives for the whole process on the main thread.

#pragma once

#include "QorSpectro.h"

#include <memory>
#include <vector>

class QorSpectroManager
{
public:
    using SpectroList = std::vector<std::unique_ptr<QorSpectro>>;

    // Built with the i1 Pro, eXact and Spectropad drivers on first use.
    static QorSpectroManager& sharedQorSpectroManager();
    static bool sharedQorSpectroManagerExists();

    // Selects the first driver of the list that connects; posts nothing meanwhile.
    explicit QorSpectroManager(SpectroList list);
    QorSpectroManager(const QorSpectroManager&) = delete;
    QorSpectroManager& operator=(const QorSpectroManager&) = delete;

    bool setSelectedSpectro(QorSpectro* spectro);
    QorSpectro* getSelectedSpectro() const { return mSpectroSelected; }
    const SpectroList& spectroList() const { return mSpectroList; }

private:
    QorSpectro* mSpectroSelected = nullptr;
    SpectroList mSpectroList;
    bool mInitializing = true;
};
