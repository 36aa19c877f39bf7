// NRipWorkFolder.h (qorRipEngine)
// Work folders of exports in the temporary folder: each holds a lock file while its run lives,
// so that a later run can tell and remove the folders of runs that were killed.

#pragma once

#include <string>
#include <vector>

// Locks the new work folder for the run: its lock file appears only once it is locked, so a
// folder with one is never taken for a dead run's while its run lives. The descriptor, to be
// closed once the folder is gone, or -1 where the volume takes no locks (the folder is then
// never removed by another run).
int NRipLockWorkFolder(const std::string& folder);

// Lets the lock go, then takes the lock file out of the folder: closed first, so that a volume
// that keeps open files it is told to remove (FUSE) removes it at once and the folder can go.
void NRipReleaseWorkFolder(const std::string& folder, int lock);

// Removes a work folder of the run, locked by `lock`: what it holds first and its lock file
// last, so that a run killed on the way leaves a folder that is still proved to be ours.
void NRipRemoveWorkFolder(const std::string& folder, int lock);

// Removes the "qorTmp-" work folders in `temp` whose run is gone, with whatever they hold and
// the "<folder>.tmp" file that reserved the name: their lock file is there and no process holds
// it (a run killed, or the power lost). Folders without one are another's.
void NRipRemoveDeadWorkFolders(const std::string& temp);

// A new name "qorTmp-XXXXXX.old" in `folder` for a file or folder set aside, with its marker
// folder "qorTmp-XXXXXX/" made and locked first, so that a run killed while it is aside leaves
// it marked as ours. The marker's lock goes to `lock`: -1 where none could be made.
std::string NRipMarkedAsideName(const std::string& folder, int& lock);

// Lets go of the marker of `aside` (locked by `lock`) once it is no longer the run's.
void NRipDropMarker(const std::string& aside, int lock);

// The files and folders "qorTmp-XXXXXX.old" in `folder` that a run which is gone set aside:
// their marker is there and no process holds its lock. Sorted; a user's own file that merely
// begins so has no marker and is not one of them.
std::vector<std::string> NRipDeadKeptFiles(const std::string& folder);

// Whether a volume that folds case may take the two names as one: equal once both are
// normalised and case-folded (Unicode), or, for names that are not UTF-8, equal but for the
// case of ASCII letters.
bool NRipFoldedNamesEqual(const std::string& a, const std::string& b);
