// NRipWorkFolder.h (qorRipEngine)
// Work folders of exports in the temporary folder: each holds a lock file while its run lives,
// so that a later run can tell and remove the folders of runs that were killed.

#pragma once

#include <string>
#include <vector>

// Locks the new work folder for the run: its lock file appears only once it is locked, so a
// folder with one is never taken for a dead run's while its run lives. The lock file is empty,
// which proves the folder ours whatever it holds. The descriptor, to be closed once the folder
// is gone, or -1 where the volume takes no locks (the folder is then never removed by another
// run).
int NRipLockWorkFolder(const std::string& folder);

// Writes `target`, the name of the folder beside `folder` that a folder export replaces, into
// the run's lock file (`lock`), so that a later run can give an earlier export kept aside
// ("<folder>.old") back to that name. To be called once the export's copy "job/<target>/" is
// made in the folder: a lock file naming a target is ours only where that copy or the target
// is there. Where the name cannot be written the file stays empty: an earlier export that a
// run killed then keeps aside is named to the user instead of given back.
void NRipNameTarget(int lock, const std::string& target);

// A new work folder "qorTmp-XXXXXX" in `temp` (a local temporary folder), locked for the run:
// made and locked in a private folder of the user's beside it, and only then renamed into
// `temp`, so that a run killed at any point leaves there nothing or a locked folder. Its lock
// goes to `lock`. Where no private folder serves, made in place and then locked. Throws as
// NFile::TempFolder when no folder can be made. Where files in `temp` lose bytes rewritten
// while they are open (some FUSE drivers of FAT volumes), the folder is made in the system's
// temporary folder (P_tmpdir) instead, its dead runs' folders removed first; where that one
// loses them too, throws QorRuntimeException naming `temp`.
std::string NRipMakeWorkFolder(const std::string& temp, int& lock);

// Lets the lock go, then takes the lock file out of the folder: closed first, so that a volume
// that keeps open files it is told to remove (FUSE) removes it at once and the folder can go.
void NRipReleaseWorkFolder(const std::string& folder, int lock);

// Removes a work folder of the run, locked by `lock`: what it holds first and its lock file
// last, so that a run killed on the way leaves a folder that is still proved to be ours. A
// folder made by NRipMakeWorkFolder (`made`) goes back into the private folder before its lock
// file goes, so that nothing unlocked is ever left in the temporary folder.
void NRipRemoveWorkFolder(const std::string& folder, int lock, bool made = false);

// Removes the work folders "qorTmp-XXXXXX" in `temp` whose run is gone (a run killed, or the
// power lost), with the empty "<folder>.tmp" file that reserved the name: those that hold only
// what our runs make there and their lock file, as our runs leave it and held by no process;
// and those left empty or with a lock file never taken, once they have stayed so a moment.
// An earlier export such a run kept aside as "<folder>.old" first gets its name back, named by
// the lock file, where nothing has that name (or the run had only begun to fill it); else it
// stays, with its marker, for the user. Any other folder is left untouched, links in it never
// followed. With `temporary` (the temporary folder, whose work folders NRipMakeWorkFolder
// makes), each goes through the private folder as NRipRemoveWorkFolder takes a made one, and
// what dead runs left in the private folder goes too.
void NRipRemoveDeadWorkFolders(const std::string& temp, bool temporary = false);

// Whether the volume of `folder` (a locked folder of the run) keeps a folder's contents when
// the folder is renamed: some FUSE drivers of FAT volumes lose them. Tried on a small folder
// of its own inside, removed again.
bool NRipRenameKeepsContents(const std::string& folder);

// Moves the tree `from` into the folder `to` file by file (folders are made, never renamed),
// for volumes that lose a renamed folder's contents; a file whose name `to` already has stays
// in `from`. Emptied folders of `from` go, `from` included. True when nothing stayed.
bool NRipMoveTree(const std::string& from, const std::string& to);

// A new name "qorTmp-XXXXXX.old" in `folder` for a file or folder set aside, with its marker
// folder "qorTmp-XXXXXX/" made and locked first, so that a run killed while it is aside leaves
// it marked as ours. The marker's lock goes to `lock`: -1 where none could be made.
std::string NRipMarkedAsideName(const std::string& folder, int& lock);

// Lets go of the marker of `aside` (locked by `lock`) once it is no longer the run's.
void NRipDropMarker(const std::string& aside, int lock);

// The files and folders "qorTmp-XXXXXX.old" in `folder` that a run which is gone set aside:
// their marker is there, with its lock file as our runs leave it, and no process holds that
// lock. Sorted; a user's own file that merely begins so has no such marker and is not one of
// them.
std::vector<std::string> NRipDeadKeptFiles(const std::string& folder);

// The warning that names each of NRipDeadKeptFiles(folder), "." when `folder` is empty.
std::vector<std::string> NRipDeadKeptWarnings(const std::string& folder);

// Whether a volume that folds case may take the two names as one: equal once both are
// normalised and case-folded (Unicode), or, for names that are not UTF-8, equal but for the
// case of ASCII letters.
bool NRipFoldedNamesEqual(const std::string& a, const std::string& b);
