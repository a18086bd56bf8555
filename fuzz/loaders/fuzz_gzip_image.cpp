// A gzip image file as the loaders open it, from arbitrary bytes written to a real file: it never
// crashes; a file it refuses, or whose damage shows while it is read, is named with the reason in
// words; one it takes reads back the same bytes whether read at once or in pieces.
#include "loaders/file_interface.h"
#include "loaders/object_loader_error.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file in memory, named as a path: the inputs never touch the disk.
int scratchFile() {
    static const int fd = memfd_create("kt_fuzz_gzip", 0);
    if (fd < 0) {
        std::abort();
    }
    return fd;
}

std::vector<unsigned char> readAll(FileInterface& f, size_t piece) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(piece);
    f.rewind();
    for (uint64_t got; (got = f.read(buffer.data(), piece)) != 0;) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = scratchFile();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    std::unique_ptr<FileInterface> file;
    try {
        file = openImageFile(path.c_str());
    } catch (const ObjectLoaderError& e) {
        // Only gzip data are refused here: a plain file of any bytes opens.
        const std::string text = e.what();
        if (size < 2 || data[0] != 0x1F || data[1] != 0x8B || text.rfind(path + ": ", 0) != 0 ||
            text.size() == path.size() + 2) {
            std::abort();
        }
        return 0;
    }
    const std::vector<unsigned char> whole = readAll(*file, 1 << 20);
    const std::string damage = file->damage(true);
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
        // Damage found late is said in the same words as damage found at once.
        if (!damage.empty() && (damage.rfind("the gzip ", 0) != 0 || damage.find("gzerror") != std::string::npos)) {
            std::abort();
        }
    } else if (!damage.empty() || whole != std::vector<unsigned char>(data, data + size)) {
        std::abort();
    }
    // Damage ends the data where it was found: the bytes before read the same in any pieces.
    if (readAll(*file, 7) != whole) {
        std::abort();
    }
    return 0;
}
