// A file written in full beside its target and put in the target's place only when complete:
// a failed write never cuts or corrupts the file it was meant to replace.
#pragma once

#include <string>

namespace mn {
namespace host {

class ReplacementFile
{
public:
    ReplacementFile() = default;
    // Removes a temporary file that was neither committed nor discarded.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file in the target's directory (a symbolic link's target is the file it
    // names), with the target's permissions, or those a new file would get. The descriptor, or -1
    // on failure (error() says why). A target that is there but is no regular file (a device such
    // as /dev/null, a pipe) is never replaced: the descriptor writes to it directly. A regular
    // file without any write permission is refused. Temporary files of the same target that a
    // killed save left (no save holds them) are removed.
    int open(const std::string& target);
    // Gives the descriptor up to a caller that closes it (a stream that owns it).
    void releaseDescriptor() { fd_ = -1; }
    // Flushes the written file to disk and renames it over the target. False (the temporary file
    // removed, the target untouched) on failure.
    bool commit();
    void discard();

    const std::string& temporaryPath() const { return temporary_; }
    const std::string& error() const { return error_; }
    // The last open failed because the target is a read-only file.
    bool refusedReadOnly() const { return readOnly_; }

    // Removes the temporary files of replacements still being written. Async-signal-safe: for a
    // signal handler that ends the process at once, so that no half-written file is left behind.
    static void removeUnfinished();

private:
    void releaseLock();

    int slot_ = -1; // where the temporary file's name is kept for removeUnfinished()
    int lock_ = -1; // holds the temporary file's lock while it is written

    std::string target_;
    std::string temporary_;
    std::string error_;
    int fd_ = -1;
    bool direct_ = false; // writing to the target itself
    bool readOnly_ = false;
};

}  // namespace host
}  // namespace mn
