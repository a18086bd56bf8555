// Host calls behind the memory-mapped card image: file status, open and close, and views of
// a file mapped into the address space. Each answers 0 or the host error number.
#ifndef FRAMEWORK_HOST_MAPPED_FILE_H
#define FRAMEWORK_HOST_MAPPED_FILE_H

#include <cstddef>
#include <cstdint>

namespace mn {
namespace host {

// The granularity of view offsets (the page size).
uint64_t mappingGranularity();
int fileSize(const char* path, uint64_t& size);
// Opens for reading and writing, or for reading only.
int openFile(const char* path, bool writable, int& fd);
int duplicateDescriptor(int fd, int& copy);
int closeDescriptor(int fd);
// A shared view of length bytes from offset; the changes reach the file.
int mapFileView(int fd, uint64_t offset, size_t length, bool writable, void*& address);
int unmapFileView(void* address, size_t length);

}  // namespace host
}  // namespace mn

#endif
