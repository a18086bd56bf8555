#pragma once
// Read-only files through which every format loader reads an image, plain or gzip-compressed,
// with stdio-named helpers so that the loaders read like stdio code.

#include <cstdint>
#include <cstdio>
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

private:
    char* name_;
};

class RawFileInterface : public FileInterface {
public:
    // Throws std::runtime_error("unable to open file") when path cannot be opened.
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

// Inflates the whole file at construction and serves reads from memory. Construction failures
// throw a C string (const char*) that stays valid for the catcher.
class GzFileInterface : public FileInterface {
public:
    explicit GzFileInterface(const char* path);
    ~GzFileInterface() override;

    int seek(int64_t offset, int origin) override;
    int64_t tell() override;
    int eof() override;
    uint64_t read(void* buffer, uint64_t length) override;
    void rewind() override;

    int64_t size() const { return size_; }
    int64_t capacity() const { return capacity_; }

private:
    unsigned char* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    int64_t position_ = 0;
};

uint64_t fread(void* data, size_t size, size_t count, FileInterface* file);
int fseek(FileInterface* file, int64_t offset, int origin);
int64_t ftell(FileInterface* file);
int feof(FileInterface* file);
void rewind(FileInterface* file);
// Reads a line without its newline; a byte 0xFF ends the input like the end of the file.
char* fgets(char* buffer, int size, FileInterface* file);
void getline(FileInterface* file, std::string& text);
int64_t fileSize(FileInterface* file);

// Reads exactly count bytes. A read error throws; a file that ends early prints a warning and
// zero-fills the unread tail, so no stale memory is ever passed on.
void readExact(void* data, int32_t count, FileInterface* file);
void readExact(void* data, uint32_t count, FileInterface* file);
void readExact(void* data, uint64_t count, FileInterface* file);

// Throws ObjectLoaderErrorCouldNotOpenFile for "open", otherwise ObjectLoaderError, with the
// system's error text.
[[noreturn]] void reportFileError(const char* what);
