// DocumentController.cpp (qormatch_model)

#include "DocumentController.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

DocumentController::~DocumentController()
{
    // Controllers go before their documents.
    for (Entry& entry : mEntries)
        entry.references.reset();
}

DocumentController::Entry& DocumentController::_add(std::unique_ptr<qorMatchDocument> document)
{
    Entry entry;
    entry.document = std::move(document);
    entry.references = std::make_unique<ReferencesController>(*entry.document);
    entry.document->windowControllerDidLoadNib();
    mEntries.push_back(std::move(entry));
    setCurrentDocument(mEntries.back().document.get());
    return mEntries.back();
}

const DocumentController::Entry* DocumentController::_find(const qorMatchDocument* document) const
{
    for (const Entry& entry : mEntries)
        if (entry.document.get() == document)
            return &entry;
    return nullptr;
}

qorMatchDocument& DocumentController::newDocument()
{
    Entry& entry = _add(std::make_unique<qorMatchDocument>());
    entry.untitledNumber = ++mUntitledCount;
    return *entry.document;
}

qorMatchDocument* DocumentController::openDocument(const std::string& path, DocumentError& error)
{
    for (Entry& entry : mEntries)
        if (entry.document->fileURL() && *entry.document->fileURL() == path) {
            setCurrentDocument(entry.document.get());
            return entry.document.get();
        }
    auto document = std::make_unique<qorMatchDocument>();
    if (!document->readFromURL(path, error))
        return nullptr;
    // A colour file of another program opens as an untitled document of the own type.
    const bool own = qorMatchDocument::typeForFileName(path) == qorMatchDocument::kOwnType;
    document->setFileURL(own ? std::optional<std::string>(path) : std::nullopt);
    document->setFileType(qorMatchDocument::kOwnType);
    Entry& entry = _add(std::move(document));
    if (!own)
        entry.untitledNumber = ++mUntitledCount;
    return entry.document.get();
}

bool DocumentController::saveDocument(qorMatchDocument& document, DocumentError& error)
{
    if (!document.fileURL()) {
        error = {qorMatchDocument::kUnknownTypeError, "The document has no file yet."};
        return false;
    }
    return saveDocumentAs(document, *document.fileURL(), error);
}

bool DocumentController::saveDocumentAs(qorMatchDocument& document, const std::string& path,
                                        DocumentError& error)
{
    const std::string type = qorMatchDocument::typeForFileName(path);
    if (type.empty()) {
        error = {qorMatchDocument::kUnknownTypeError,
                 "The file \"" + lastComponent(path)
                     + "\" is of no known document type (error -2505)."};
        return false;
    }
    const std::string temporary = path + ".saving-" + std::to_string(getpid());
    if (!document.writeToURL(temporary, type, error)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = {-1, "Cannot write \"" + path + "\""};
        return false;
    }
    document.setFileURL(path);
    document.setFileType(type);
    return true;
}

void DocumentController::closeDocument(qorMatchDocument& document)
{
    mActivation.erase(std::remove(mActivation.begin(), mActivation.end(), &document),
                      mActivation.end());
    auto found = std::find_if(mEntries.begin(), mEntries.end(),
                              [&](const Entry& e) { return e.document.get() == &document; });
    if (found == mEntries.end())
        return;
    found->references.reset();
    mEntries.erase(found);
}

qorMatchDocument* DocumentController::currentDocument() const
{
    return mActivation.empty() ? nullptr : mActivation.back();
}

void DocumentController::setCurrentDocument(qorMatchDocument* document)
{
    if (!document || !_find(document))
        return;
    mActivation.erase(std::remove(mActivation.begin(), mActivation.end(), document),
                      mActivation.end());
    mActivation.push_back(document);
}

ReferencesController* DocumentController::referencesController(
    const qorMatchDocument* document) const
{
    const Entry* entry = _find(document);
    return entry ? entry->references.get() : nullptr;
}

std::vector<qorMatchDocument*> DocumentController::documents() const
{
    std::vector<qorMatchDocument*> list;
    for (const Entry& entry : mEntries)
        list.push_back(entry.document.get());
    return list;
}

std::string DocumentController::displayName(const qorMatchDocument& document) const
{
    if (document.fileURL())
        return lastComponent(*document.fileURL());
    const Entry* entry = _find(&document);
    const int number = entry ? entry->untitledNumber : 1;
    return number <= 1 ? "Untitled" : "Untitled " + std::to_string(number);
}
