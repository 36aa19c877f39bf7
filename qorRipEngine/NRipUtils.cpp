// NRipUtils.cpp (qorRipUtils)
// The private folder of the toolbox's fixed-name files.

#include "NRipUtils.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// The temporary folder is shared between users: a fixed name there could be planted by another
// user, so fixed-name files live in a folder only this user can enter. It is checked on every
// call, so that a folder replaced after a first check is refused too.
NPath NRipUtils::_privateFolder()
{
    const NPath temp = NPath::Temp();
    if (temp.Empty())
        return NPath();
    const uid_t user = geteuid();
    const std::string folder = temp.Data(4) + "qorRipEngine-" + std::to_string(user);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return NPath();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
        return NPath();
    return NPath(folder + "/", 4);
}
