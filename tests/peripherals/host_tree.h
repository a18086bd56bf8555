// A temporary host directory tree for the host-file and 9P tests: made under TMPDIR, filled with
// real files, links and FIFOs, read back with plain POSIX calls as the oracle, removed afterwards.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hosttree {

struct HostTree
{
    std::string top;   // holds root/ and a sibling outside/ that nothing may reach
    std::string root;

    HostTree()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kt_p9_XXXXXX";
        top = ::mkdtemp(&pattern[0]) ? pattern : "";
        root = top + "/root";
        ::mkdir(root.c_str(), 0755);
        ::mkdir((top + "/outside").c_str(), 0755);
        put(top + "/outside/secret", "outside data");
    }
    ~HostTree()
    {
        if (!top.empty())
            removeAll(top);
    }

    std::string at(const std::string& relative) const { return root + "/" + relative; }

    static void put(const std::string& path, const std::string& data)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ssize_t written = ::write(fd, data.data(), data.size());
            (void)written;
            ::close(fd);
        }
    }
    void file(const std::string& relative, const std::string& data) const { put(at(relative), data); }
    void dir(const std::string& relative) const { ::mkdir(at(relative).c_str(), 0755); }
    void link(const std::string& relative, const std::string& target) const
    {
        int made = ::symlink(target.c_str(), at(relative).c_str());
        (void)made;
    }

    static std::string read(const std::string& path)
    {
        std::string data;
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return "<missing>";
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return data;
    }
    std::string contents(const std::string& relative) const { return read(at(relative)); }
    bool exists(const std::string& relative) const
    {
        struct stat st;
        return ::lstat(at(relative).c_str(), &st) == 0;
    }
    static std::set<std::string> names(const std::string& path)
    {
        std::set<std::string> result;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                result.insert(e->d_name);
            ::closedir(d);
        }
        return result;
    }
    // Everything outside the share, to compare before and after a hostile request.
    std::string outsideSnapshot() const
    {
        std::string text;
        for (const auto& name : names(top + "/outside"))
            text += name + "=" + (name[0] == '.' ? "" : read(top + "/outside/" + name)) + ";";
        for (const auto& name : names(top))
            text += name + ";";
        return text;
    }

    static void removeAll(const std::string& path)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            ::chmod(path.c_str(), 0755);
            for (const auto& name : names(path))
                if (name != "." && name != "..")
                    removeAll(path + "/" + name);
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }
};

} // namespace hosttree
