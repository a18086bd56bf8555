/*
 * Both fileStatus overloads fill the result through take, and on failure return errno with the
 * status untouched.
 */
#include "framework/host/file_status.h"

#include <cerrno>
#include <sys/stat.h>

namespace mn {
namespace host {

namespace {

void take(const struct stat& st, FileStatus& status)
{
    status.directory = S_ISDIR(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
}

} // namespace

int fileStatus(const std::string& path, FileStatus& status)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    take(st, status);
    return 0;
}

int fileStatus(int fd, FileStatus& status)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    take(st, status);
    return 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    FileStatus x, y;
    // Inode numbers are unique only within one device, so both are compared. Two different names
    // for missing files are not the same file, while equal text is accepted without asking the
    // host.
    return fileStatus(a, x) == 0 && fileStatus(b, y) == 0 && x.device == y.device && x.inode == y.inode;
}

}  // namespace host
}  // namespace mn
