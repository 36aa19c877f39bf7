// DocumentMenuValidation.cpp (qormatch_model)

#include "DocumentMenuValidation.h"

#include "LastReferenceController.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

// Picks a menu item's title and enabling by comparing the action name, reading the document and
// controller without changing them.
MenuItemState validateDocumentMenuItem(const std::string& action,
                                       const qorMatchDocument& document,
                                       LastReferenceController* controller,
                                       bool referencesSelected)
{
    MenuItemState state;
    if (action == "startReadingLastReference:") {
        // A running measurement comes first, so the item can stop it even when the document has a
        // last reference. The controller may be null.
        if (controller && controller->measuringLastReference()) {
            state.title = "Stop Measuring";
        } else if (document.lastReference()) {
            const std::string& path = *document.lastReference();
            const size_t slash = path.find_last_of('/');
            // The folder is cut off first, so "/charts/Proof.txt" hands on "Proof.txt".
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            state.title = "Start Measuring '" + pathWithoutExtension(name) + "'";
        } else {
            state.title = "Select Reference...";
        }
    } else if (action == "toggleOverwrite:") {
        // The title names the mode a click would switch to, not the present one.
        state.title = document.overwriteReferences() ? "Insert References" : "Overwrite References";
    } else if (action == "doPublishColor:") {
        state.enabled = referencesSelected;
    }
    return state;
}
