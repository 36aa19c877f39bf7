// DocumentMenuValidation.h (qormatch_model)
// Titles and enabling of the document's menu items that depend on its state: measuring a
// printed chart, the overwrite mode and publishing.

#pragma once

#include <string>

class LastReferenceController;
class qorMatchDocument;

struct MenuItemState
{
    std::string title;      // empty: the item keeps its own title
    bool enabled = true;
};

// The state of the item whose action is given ("startReadingLastReference:",
// "toggleOverwrite:", "doPublishColor:"); every other item is enabled as it stands.
MenuItemState validateDocumentMenuItem(const std::string& action,
                                       const qorMatchDocument& document,
                                       LastReferenceController* controller,
                                       bool referencesSelected);
