// The 9P server's connection state: the guest's fids bound to host Files, and the shared root.
#pragma once

#include "peripherals/virtio/legacy/p9/host_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace virtio_v0 {

class FidTable
{
public:
    explicit FidTable(std::string rootPath);
    ~FidTable();
    FidTable(const FidTable&) = delete;
    FidTable& operator=(const FidTable&) = delete;

    File& assignRoot(uint32_t fid);
    void add(uint32_t fid, std::unique_ptr<File> file);
    File& get(uint32_t fid);
    void clunk(uint32_t fid);
    // Binds fid to file in place of the File it holds (a walk whose new fid is its fid).
    void replace(uint32_t fid, std::unique_ptr<File> file);
    // Unbinds every fid, closing open Files (a new session, or a device reset).
    void clear();
    bool bound(uint32_t fid) const { return files.count(fid) != 0; }
    size_t size() const { return files.size(); }
    void forEach(const std::function<void(File&)>& visit);
    // True when file is the shared root directory (by host identity, not by path text).
    bool isRoot(const File& file) const;

    const std::string rootPath;

private:
    std::map<uint32_t, std::unique_ptr<File>> files;
    std::unique_ptr<File> root;  // the root as last attached
};

} // namespace virtio_v0
