// NRipWorkFolder.h (qorRipEngine)
// Work folders of exports in the temporary folder: each holds a lock file while its run lives,
// so that a later run can tell and remove the folders of runs that were killed.

#pragma once

#include <string>

// Locks the new work folder for the run: its lock file appears only once it is locked, so a
// folder with one is never taken for a dead run's while its run lives. The descriptor, to be
// closed once the folder is gone, or -1 where the volume takes no locks (the folder is then
// never removed by another run).
int NRipLockWorkFolder(const std::string& folder);

// Takes the lock file out of a work folder that is to be put in place, then lets the lock go:
// without one, no later run takes the folder for a dead run's.
void NRipReleaseWorkFolder(const std::string& folder, int lock);

// Removes the "qorTmp-" work folders in `temp` whose run is gone, with whatever they hold and
// the "<folder>.tmp" file that reserved the name: their lock file is there and no process holds
// it (a run killed, or the power lost). Folders without one are another's.
void NRipRemoveDeadWorkFolders(const std::string& temp);
