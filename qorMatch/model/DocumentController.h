// DocumentController.h (qormatch_model)
// The open documents, each with its references controller: new, open, save, save as and
// close, and the current document (the one whose window was active last).

#pragma once

#include "ReferencesController.h"
#include "qorMatchDocument.h"

#include <memory>
#include <string>
#include <vector>

class DocumentController
{
public:
    DocumentController() = default;
    DocumentController(const DocumentController&) = delete;
    DocumentController& operator=(const DocumentController&) = delete;
    ~DocumentController();

    // An untitled document; it becomes the current one.
    qorMatchDocument& newDocument();
    // The document of that file, opened unless it is open already; null with the error.
    qorMatchDocument* openDocument(const std::string& path, DocumentError& error);
    // Saves to the document's own file; an untitled document needs saveDocumentAs.
    bool saveDocument(qorMatchDocument& document, DocumentError& error);
    // Writes a new file beside the old one and puts it in place, so a failed write keeps the
    // former file; the document then belongs to that file, typed by its extension.
    bool saveDocumentAs(qorMatchDocument& document, const std::string& path,
                        DocumentError& error);
    void closeDocument(qorMatchDocument& document);

    qorMatchDocument* currentDocument() const;
    void setCurrentDocument(qorMatchDocument* document);
    ReferencesController* referencesController(const qorMatchDocument* document) const;
    std::vector<qorMatchDocument*> documents() const;
    // The file name, or "Untitled", "Untitled 2", ... in the order the documents were made.
    std::string displayName(const qorMatchDocument& document) const;

private:
    struct Entry
    {
        std::unique_ptr<qorMatchDocument> document;
        std::unique_ptr<ReferencesController> references;
        int untitledNumber = 0;
    };
    Entry& _add(std::unique_ptr<qorMatchDocument> document);
    const Entry* _find(const qorMatchDocument* document) const;

    std::vector<Entry> mEntries;
    std::vector<qorMatchDocument*> mActivation;     // last activated at the back
    int mUntitledCount = 0;
};
