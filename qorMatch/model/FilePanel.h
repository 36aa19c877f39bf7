// FilePanel.h (qormatch_model)
// Open and save panels, run as a sheet on the document's window. The desktop shell gives the
// real one; tests give a scripted one.

#pragma once

#include <functional>
#include <string>
#include <vector>

struct FilePanelRequest
{
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::vector<std::string> extensions;    // without the dot; empty allows every file
    std::string directory;                  // empty: the user's Documents folder
    std::string proposedName;               // save panels only
};

class FilePanel
{
public:
    // Return code 1 is OK, 0 Cancel; the path is the chosen file (empty on Cancel).
    using Completion = std::function<void(int returnCode, const std::string& path)>;

    virtual ~FilePanel() = default;
    // Shows the panel and calls done once it ends (at once or later, on the main thread).
    virtual void begin(const FilePanelRequest& request, Completion done) = 0;

    // $XDG_DOCUMENTS_DIR when set, else $HOME/Documents.
    static std::string documentsFolder();
};
