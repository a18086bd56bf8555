#pragma once
// Read-only files through which every format loader reads an image, plain or gzip-compressed,
// with stdio-named helpers so that the loaders read like stdio code.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class FileInterface {
public:
    explicit FileInterface(const char* name);
    virtual ~FileInterface();
    FileInterface(const FileInterface&) = delete;
    FileInterface& operator=(const FileInterface&) = delete;

    // origin: 0 from start, 1 from the current position, 2 from the end. Returns 0 on success.
    virtual int seek(int64_t offset, int origin) = 0;
    virtual int64_t tell() = 0;
    virtual int eof() = 0;
    virtual uint64_t read(void* buffer, uint64_t length) = 0;
    virtual void rewind() = 0;

    const char* getName() const { return name_; }

    // For a file decoded while it is read (a compressed image): what makes its data unusable,
    // as found so far or, with checkToEnd, after decoding the rest; empty when the data are
    // sound. A plain file has no such problem.
    virtual std::string damage(bool checkToEnd) { return std::string(); }

private:
    char* name_;
};

class RawFileInterface : public FileInterface {
public:
    // Throws std::runtime_error("unable to open file...") when path cannot be opened or names a
    // FIFO or a device (whose open or reads could block); a directory opens and fails its reads.
    explicit RawFileInterface(const char* path);
    ~RawFileInterface() override;

    int seek(int64_t offset, int origin) override;
    int64_t tell() override;
    int eof() override;
    uint64_t read(void* buffer, uint64_t length) override;
    void rewind() override;

private:
    FILE* stream_;
};

// Inflates the file as far as it is read and serves reads from memory: a loader that finds from
// the first bytes that the data are not its format costs no more than those bytes, however large
// the inflated image would be. Construction inflates the first MiB and fails, throwing a C string
// (const char*) that stays valid for the catcher, when the file is no gzip file, is empty or its
// first data are damaged. Damage found later ends the data there and is told by damage().
class GzFileInterface : public FileInterface {
public:
    explicit GzFileInterface(const char* path);
    ~GzFileInterface() override;
    // As the constructor, but a file that cannot be opened so gives null and problem in words:
    // what is wrong with it and, for damaged data, where in the file and in the inflated bytes.
    static std::unique_ptr<GzFileInterface> open(const char* path, std::string& problem);

    int seek(int64_t offset, int origin) override;
    int64_t tell() override;
    int eof() override;
    uint64_t read(void* buffer, uint64_t length) override;
    void rewind() override;
    // In words, as open() gives it; the constructor throws the same problem in its own form.
    std::string damage(bool checkToEnd) override;

    int64_t size() const { return size_; }  // bytes inflated so far; all of them once ended()
    int64_t capacity() const { return capacity_; }
    bool ended() const { return gz_ == nullptr; }

private:
    struct Quiet {};
    GzFileInterface(const char* path, Quiet);
    // Opens path and inflates its first MiB: null, or the constructor's text of the failure
    // (with damage_ saying it in words).
    const char* start(const char* path);
    // Inflates until at least `wanted` bytes are held or the data end.
    void inflateTo(int64_t wanted);
    void finish();

    void* gz_ = nullptr;  // the open gzip stream until the data end
    unsigned char* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    int64_t position_ = 0;
    bool atEnd_ = false;  // positioned relative to an end not yet known
    int64_t endOffset_ = 0;
    std::string damage_;      // in words
    std::string damageText_;  // the same in the form the constructor throws
};

// Why path cannot hold an image although it exists: "it is a directory" or "it is not a
// regular file" (a FIFO or a device, whose open or reads would block or never end). Empty for a
// regular file and for a path that cannot be examined (its open then says why).
std::string imageFileProblem(const char* path);

// Opens an image file as clients do: a file that starts with the gzip magic is inflated (and
// one that cannot be is an error of its own, not a plain file of an unknown format), any other
// file is read as it is. Throws ObjectLoaderErrorCouldNotOpenFile or ObjectLoaderError.
std::unique_ptr<FileInterface> openImageFile(const char* path);

uint64_t fread(void* data, size_t size, size_t count, FileInterface* file);
int fseek(FileInterface* file, int64_t offset, int origin);
int64_t ftell(FileInterface* file);
int feof(FileInterface* file);
void rewind(FileInterface* file);
// Reads a line without its newline; a byte 0xFF ends the input like the end of the file.
char* fgets(char* buffer, int size, FileInterface* file);
void getline(FileInterface* file, std::string& text);
int64_t fileSize(FileInterface* file);

// Reads the lines of a text image in blocks. A line ends at a newline (not kept) or at the end of
// the file. NUL and 0xFF bytes occur in no text format: they end the text (Binary). A line longer
// than the limit comes back cut (TooLong); the rest follows as the next line. So a file that is
// not text is known as such after at most one limit's worth of bytes.
class TextLineReader {
public:
    enum Result { Line, End, Binary, TooLong };
    TextLineReader(FileInterface* file, size_t limit);
    Result next(std::string& line);
    // After Binary: the byte, its offset in the file, and whether every byte from it to the end
    // of the file is that same byte (the padding of an image kept in erased flash or a block
    // device), which a recognised file may end with.
    unsigned char binaryByte() const { return binaryByte_; }
    uint64_t binaryOffset() const { return binaryOffset_; }
    bool restIsPadding();

private:
    bool fill();
    FileInterface* file_;
    size_t limit_;
    std::string block_;
    size_t position_ = 0;
    uint64_t blockOffset_ = 0;  // file offset of block_[0]
    bool ended_ = false;
    unsigned char binaryByte_ = 0;
    uint64_t binaryOffset_ = 0;
};

// Reads exactly count bytes. A read error throws; a file that ends early prints a warning and
// zero-fills the unread tail, so no stale memory is ever passed on.
void readExact(void* data, int32_t count, FileInterface* file);
void readExact(void* data, uint32_t count, FileInterface* file);
void readExact(void* data, uint64_t count, FileInterface* file);

// Throws ObjectLoaderErrorCouldNotOpenFile for "open", otherwise ObjectLoaderError, with the
// system's error text.
[[noreturn]] void reportFileError(const char* what);
