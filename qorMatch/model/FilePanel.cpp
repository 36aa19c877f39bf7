// FilePanel.cpp (qormatch_model)

#include "FilePanel.h"

#include <cstdlib>

// Finds the Documents folder from the environment; an empty variable counts as unset, and without
// HOME the result is "/Documents".
std::string FilePanel::documentsFolder()
{
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents)
        return documents;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/Documents";
}
