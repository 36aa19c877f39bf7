// DocumentController.h (qormatch_model)
// The open documents, each with its references controller: new, open, save, save as and
// close, and the current document (the one whose window was active last).

#pragma once

#include "ReferencesController.h"
#include "qorMatchDocument.h"

#include <cstdint>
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
    // former file; the document then belongs to that file, typed by its extension. A link at
    // the name is written through, the replaced file's mode is kept, and a file that another
    // open document holds is refused. A failure names the file and the system's reason.
    bool saveDocumentAs(qorMatchDocument& document, const std::string& path,
                        DocumentError& error);
    // Whether the document's file was changed on disk (by another window, program or
    // instance) since the document was opened or last saved; a file gone is no change.
    bool changedOnDisk(const qorMatchDocument& document) const;
    // The open document, other than except, whose file the path names (through links too).
    qorMatchDocument* documentOfFile(const std::string& path,
                                     const qorMatchDocument* except = nullptr) const;
    void closeDocument(qorMatchDocument& document);

    qorMatchDocument* currentDocument() const;
    void setCurrentDocument(qorMatchDocument* document);
    ReferencesController* referencesController(const qorMatchDocument* document) const;
    std::vector<qorMatchDocument*> documents() const;
    // The file name, or "Untitled", "Untitled 2", ... in the order the documents were made.
    std::string displayName(const qorMatchDocument& document) const;

private:
    // What a file on disk was when the document last read or wrote it.
    struct DiskStamp
    {
        bool known = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const DiskStamp& other) const;
    };
    static DiskStamp _stampOf(const std::string& path);

    struct Entry
    {
        std::unique_ptr<qorMatchDocument> document;
        std::unique_ptr<ReferencesController> references;
        int untitledNumber = 0;
        DiskStamp stamp;
    };
    Entry& _add(std::unique_ptr<qorMatchDocument> document);
    const Entry* _find(const qorMatchDocument* document) const;
    Entry* _find(const qorMatchDocument* document);

    std::vector<Entry> mEntries;
    std::vector<qorMatchDocument*> mActivation;     // last activated at the back
    int mUntitledCount = 0;
};
