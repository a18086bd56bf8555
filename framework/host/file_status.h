// What the host says of a file named by a path or held open: its kind, size and identity (the
// device and inode it lives on, through symbolic links).
#pragma once

#include <cstdint>
#include <string>

namespace mn {
namespace host {

struct FileStatus
{
    bool directory = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// 0, or the host error number.
int fileStatus(const std::string& path, FileStatus& status);
int fileStatus(int fd, FileStatus& status);
// True when both names are the same text or reach one existing file (links, "./", hard links).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace host
}  // namespace mn
