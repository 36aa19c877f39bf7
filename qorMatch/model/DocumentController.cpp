// DocumentController.cpp (qormatch_model)

#include "DocumentController.h"

#include "AtomicFileWriter.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// Holds the open documents and decides which is current, which file each one owns and whether that
// file has changed since. Making or opening a document goes through _add, which pairs it with a
// references controller and puts it in mEntries. Saving sets the document's file and takes a fresh
// disk stamp for changedOnDisk to compare with later. mEntries owns the documents, while
// mActivation holds plain pointers to them, so closing a document has to clear both.
const int kFileWriteError = 512;
const int kFileOpenElsewhereError = 513;

// Cuts at the last slash, so "/a/b.txt" gives "b.txt", and a path without a slash comes back
// whole.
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

// The returned reference points into mEntries and holds just until the next entry is added or
// removed. The document itself lives on the heap, so its address, which the controller and
// mActivation rely on, survives a move of the entry.
DocumentController::Entry& DocumentController::_add(std::unique_ptr<qorMatchDocument> document)
{
    Entry entry;
    entry.document = std::move(document);
    entry.references = std::make_unique<ReferencesController>(*entry.document);
    entry.document->windowControllerDidLoadNib();
    mEntries.push_back(std::move(entry));
    // Has to follow the push_back, since setCurrentDocument ignores a document that _find does not
    // know.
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

DocumentController::Entry* DocumentController::_find(const qorMatchDocument* document)
{
    return const_cast<Entry*>(static_cast<const DocumentController*>(this)->_find(document));
}

bool DocumentController::DiskStamp::operator==(const DiskStamp& other) const
{
    return known == other.known && device == other.device && inode == other.inode
           && size == other.size && modifiedNs == other.modifiedNs;
}

// stat follows links, so a link and its target give the same device and inode. On failure known
// stays false and the other fields stay zero.
DocumentController::DiskStamp DocumentController::_stampOf(const std::string& path)
{
    DiskStamp stamp;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.known = true;
    stamp.device = uint64_t(status.st_dev);
    stamp.inode = uint64_t(status.st_ino);
    stamp.size = int64_t(status.st_size);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    stamp.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

qorMatchDocument* DocumentController::documentOfFile(const std::string& path,
                                                     const qorMatchDocument* except) const
{
    const DiskStamp wanted = _stampOf(path);
    for (const Entry& entry : mEntries) {
        const std::optional<std::string>& file = entry.document->fileURL();
        if (entry.document.get() == except || !file)
            continue;
        // Equal text matches without the disk, so a document whose file has since been deleted is
        // still found by its path.
        if (*file == path)
            return entry.document.get();
        const DiskStamp held = _stampOf(*file);
        // Both stamps must be known, or two missing files, both with device 0 and inode 0, would
        // count as the same file.
        if (wanted.known && held.known && held.device == wanted.device
            && held.inode == wanted.inode)
            return entry.document.get();
    }
    return nullptr;
}

bool DocumentController::changedOnDisk(const qorMatchDocument& document) const
{
    const Entry* entry = _find(&document);
    // Without a first stamp there is nothing to compare with, so an untitled document or one this
    // controller does not hold reports no change.
    if (!entry || !document.fileURL() || !entry->stamp.known)
        return false;
    const DiskStamp now = _stampOf(*document.fileURL());
    return now.known && !(now == entry->stamp);
}

qorMatchDocument& DocumentController::newDocument()
{
    Entry& entry = _add(std::make_unique<qorMatchDocument>());
    entry.untitledNumber = ++mUntitledCount;
    return *entry.document;
}

qorMatchDocument* DocumentController::openDocument(const std::string& path, DocumentError& error)
{
    if (qorMatchDocument* open = documentOfFile(path)) {
        setCurrentDocument(open);
        return open;
    }
    // Taken before the read, so that a change made while the file is being read shows up later as
    // changed on disk instead of being hidden by a newer stamp.
    const DiskStamp stamp = _stampOf(path);
    auto document = std::make_unique<qorMatchDocument>();
    // A failed read returns before _add, so the list, the current document and the untitled count
    // stay as they were.
    if (!document->readFromURL(path, error))
        return nullptr;
    // A colour file of another program opens as an untitled document of the own type.
    const bool own = qorMatchDocument::typeForFileName(path) == qorMatchDocument::kOwnType;
    document->setFileURL(own ? std::optional<std::string>(path) : std::nullopt);
    document->setFileType(qorMatchDocument::kOwnType);
    Entry& entry = _add(std::move(document));
    if (own)
        entry.stamp = stamp;
    else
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
    // Two windows on one file would each overwrite the other's work unseen.
    if (documentOfFile(path, &document)) {
        // Passing the document itself as the exception lets it be saved again to its own file.
        error = {kFileOpenElsewhereError,
                 "\"" + lastComponent(path)
                     + "\" is open in another window. Close it there first, or choose another "
                       "name."};
        return false;
    }
    // The data is complete before the disk is touched, so a document that cannot be encoded leaves
    // the target file alone.
    const std::optional<std::vector<uint8_t>> data = document.dataOfType(type, error);
    if (!data)
        return false;
    std::string reason;
    if (!AtomicFileWriter::write(path, std::string(data->begin(), data->end()), reason)) {
        error = {kFileWriteError, "\"" + path + "\" could not be written: " + reason + "."};
        return false;
    }
    // File, type and stamp change only after the write has succeeded; after a failure the document
    // still belongs to its former file.
    document.setFileURL(path);
    document.setFileType(type);
    if (Entry* entry = _find(&document))
        entry->stamp = _stampOf(path);
    return true;
}

void DocumentController::closeDocument(qorMatchDocument& document)
{
    // Goes first, while the address still belongs to a living document. The document activated
    // before this one then becomes current, or none if the list is empty.
    mActivation.erase(std::remove(mActivation.begin(), mActivation.end(), &document),
                      mActivation.end());
    auto found = std::find_if(mEntries.begin(), mEntries.end(),
                              [&](const Entry& e) { return e.document.get() == &document; });
    if (found == mEntries.end())
        return;
    // Needed before the erase: erasing moves later entries down member by member, document first,
    // which would destroy this document while its controller still refers to it.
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
    // Removing the old place first keeps each document in the list once: activating A in A, B, C
    // gives B, C, A.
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
    // A document not held here counts as number 1 and so shows as plain "Untitled".
    const int number = entry ? entry->untitledNumber : 1;
    return number <= 1 ? "Untitled" : "Untitled " + std::to_string(number);
}
