/*
 * A fid enters through assignRoot or add, may change its File through replace, and leaves through
 * clunk or clear, which close an open File before destroying it. An unknown or already bound fid
 * throws FileException with an errno code. The table takes no lock.
 */
#include "peripherals/virtio/legacy/p9/fid_table.h"

#include <cerrno>
#include <utility>

namespace virtio_v0 {

FidTable::FidTable(std::string rootPath_) : rootPath(std::move(rootPath_)) {}

FidTable::~FidTable()
{
    clear();
}

File& FidTable::assignRoot(uint32_t fid)
{
    if (bound(fid))
        throw FileException(EBUSY, "Failed to assign root to a used fid!");
    auto file = std::make_unique<File>(rootPath);
    if (!file->isDirectory)
        throw FileException(ENOTDIR, "The shared root " + rootPath + " is not a directory!");
    // A second File, so isRoot still works after the guest clunks this fid.
    root = std::make_unique<File>(*file);
    // Taken before the move empties file; the heap object itself stays put.
    File& result = *file;
    files.emplace(fid, std::move(file));
    return result;
}

void FidTable::add(uint32_t fid, std::unique_ptr<File> file)
{
    if (bound(fid))
        throw FileException(EEXIST, "Failed to add a file because fid is in use!");
    files.emplace(fid, std::move(file));
}

File& FidTable::get(uint32_t fid)
{
    auto it = files.find(fid);
    if (it == files.end())
        throw FileException(ENOENT, "Failed to get a file!");
    return *it->second;
}

void FidTable::clunk(uint32_t fid)
{
    auto it = files.find(fid);
    if (it == files.end())
        throw FileException(ENOENT, "Failed to clunk a file!");
    if (it->second->isOpen)
        it->second->close();
    files.erase(it);
}

void FidTable::replace(uint32_t fid, std::unique_ptr<File> file)
{
    auto it = files.find(fid);
    if (it == files.end())
        throw FileException(ENOENT, "Failed to get a file!");
    if (it->second->isOpen)
        throw FileException(EBUSY, "Can't walk an open fid to another file!");
    it->second = std::move(file);
}

void FidTable::clear()
{
    for (auto& entry : files) {
        if (entry.second->isOpen) {
            // One failed close must not keep the remaining Files from being closed.
            try {
                entry.second->close();
            } catch (const FileException&) {
            }
        }
    }
    files.clear();
}

void FidTable::forEach(const std::function<void(File&)>& visit)
{
    // visit must not unbind the fid it is visiting: that would invalidate the loop's iterator.
    for (auto& entry : files)
        visit(*entry.second);
}

bool FidTable::isRoot(const File& file) const
{
    // False until the first successful assignRoot; clear leaves root in place.
    return root && root->sameObject(file);
}

} // namespace virtio_v0
