// Host calls behind the memory-mapped card image: file status, open and close, and views of
// a file mapped into the address space. Each answers 0 or the host error number.
#ifndef FRAMEWORK_HOST_MAPPED_FILE_H
#define FRAMEWORK_HOST_MAPPED_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mn {
namespace host {

// The granularity of view offsets (the page size).
uint64_t mappingGranularity();
// The size of the file at path, or of the open file fd: for a block device, what it holds.
int fileSize(const char* path, uint64_t& size);
int descriptorFileSize(int fd, uint64_t& size);
// Opens for reading and writing, or for reading only.
int openFile(const char* path, bool writable, int& fd);
int duplicateDescriptor(int fd, int& copy);
int closeDescriptor(int fd);
// A shared view of length bytes from offset; the changes reach the file.
int mapFileView(int fd, uint64_t offset, size_t length, bool writable, void*& address);
int unmapFileView(void* address, size_t length);
// The bytes an unprivileged writer may still add to the file system that holds fd.
int availableSpace(int fd, uint64_t& bytes);

// A view of a file that another program may shrink. A SIGBUS on a page of a watched view (the
// file no longer reaches it) maps a zero page there and sets *lost, so the access completes and
// the owner can tell; any other SIGBUS goes to the handler that was there before. False when no
// more views can be watched. unwatchFileView before the view is unmapped.
bool watchFileView(void* address, size_t length, bool writable, std::atomic<bool>* lost);
void unwatchFileView(void* address);

}  // namespace host
}  // namespace mn

#endif
