#include "loaders/file_interface.h"

#include "loaders/object_loader_error.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <stdexcept>

FileInterface::FileInterface(const char* name) : name_(strdup(name ? name : "")) {
    if (!name_) {
        throw std::bad_alloc();
    }
}

FileInterface::~FileInterface() { free(name_); }

RawFileInterface::RawFileInterface(const char* path) : FileInterface(path), stream_(nullptr) {
    stream_ = path ? fopen(path, "rb") : nullptr;
    if (!stream_) {
        throw std::runtime_error("unable to open file");
    }
}

RawFileInterface::~RawFileInterface() { fclose(stream_); }

int RawFileInterface::seek(int64_t offset, int origin) {
    return fseeko(stream_, static_cast<off_t>(offset), origin);
}

int64_t RawFileInterface::tell() { return static_cast<int64_t>(ftello(stream_)); }

int RawFileInterface::eof() { return ::feof(stream_); }

uint64_t RawFileInterface::read(void* buffer, uint64_t length) {
    return ::fread(buffer, 1, static_cast<size_t>(length), stream_);
}

void RawFileInterface::rewind() { ::rewind(stream_); }

namespace {

const char kAllocFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to allocate read buffer before "
    "reading compressed input file!";
const char kReallocFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to realloc when reading "
    "compressed input file!";
const char kOverflow[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: overflow error ocured while "
    "determining the size of the next chunk!";
const char kShrinkFailed[] =
    "GzFileInterface::GzFileInterface (const char *): ERROR: failed to realloc when reducing to "
    "actually needed size!";

// The composed zlib message must outlive the throw; one per thread is enough.
const char* keepMessage(const std::string& text) {
    thread_local std::string message;
    message = text;
    return message.c_str();
}

}  // namespace

GzFileInterface::GzFileInterface(const char* path) : FileInterface(path) {
    FILE* probe = path ? fopen(path, "rb") : nullptr;
    if (!probe) {
        throw "no such file";
    }
    unsigned char magic[2];
    size_t got = ::fread(magic, 1, 2, probe);
    fclose(probe);
    if (got < 2) {
        throw "could not read file header";
    }
    if (magic[0] != 0x1F || magic[1] != 0x8B) {
        throw "incorrect magic number for gzip file";
    }
    gzFile gz = gzopen(path, "rb");
    if (!gz) {
        throw "cannot open gzip file";
    }
    capacity_ = 0x4000;
    data_ = static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity_)));
    if (!data_) {
        gzclose(gz);
        throw kAllocFailed;
    }
    auto fail = [&](const char* text) {
        free(data_);
        data_ = nullptr;
        gzclose(gz);
        throw text;
    };
    while (!gzeof(gz)) {
        if (size_ >= capacity_) {
            capacity_ = capacity_ < 0x40000000 ? capacity_ * 2 : capacity_ + 0x10000000;
            void* grown = realloc(data_, static_cast<size_t>(capacity_));
            if (!grown) {
                fail(kReallocFailed);
            }
            data_ = static_cast<unsigned char*>(grown);
        }
        if (capacity_ < size_) {
            fail(kOverflow);
        }
        int64_t chunk = std::min<int64_t>(capacity_ - size_, 0x7FFFFFFF);
        int result = gzread(gz, data_ + size_, static_cast<unsigned>(chunk));
        if (result < 0) {
            int code = 0;
            const char* text = gzerror(gz, &code);
            fail(keepMessage(
                std::string("GzFileInterface::GzFileInterface (const char *): ERROR: overflow "
                            "error occurred while determining the size of the next chunk!") +
                " gzerror code: " + std::to_string(code) + " gzerror message: " + (text ? text : "")));
        }
        if (result == 0 && !gzeof(gz)) {
            // No progress without reaching the end would loop forever on a broken stream.
            int code = 0;
            const char* text = gzerror(gz, &code);
            fail(keepMessage(std::string("GzFileInterface::GzFileInterface (const char *): ERROR: "
                                         "no progress while reading compressed input file!") +
                             " gzerror code: " + std::to_string(code) +
                             " gzerror message: " + (text ? text : "")));
        }
        size_ += result;
    }
    {
        // A truncated stream ends with the end flag set and the data so far; it is still an
        // error, not a shorter image.
        int code = Z_OK;
        const char* text = gzerror(gz, &code);
        if (code != Z_OK) {
            fail(keepMessage(std::string("GzFileInterface::GzFileInterface (const char *): ERROR: "
                                         "compressed input file is damaged or truncated!") +
                             " gzerror code: " + std::to_string(code) +
                             " gzerror message: " + (text ? text : "")));
        }
    }
    // realloc to zero bytes would free the buffer: an empty image fails here without touching it.
    if (size_ == 0) {
        fail(kShrinkFailed);
    }
    void* trimmed = realloc(data_, static_cast<size_t>(size_));
    if (!trimmed) {
        fail(kShrinkFailed);
    }
    data_ = static_cast<unsigned char*>(trimmed);
    capacity_ = size_;
    gzclose(gz);
    position_ = 0;
}

GzFileInterface::~GzFileInterface() { free(data_); }

int GzFileInterface::seek(int64_t offset, int origin) {
    switch (origin) {
    case 0: position_ = offset; break;
    case 1: position_ += offset; break;
    case 2: position_ = size_ + offset; break;
    default: break;
    }
    return 0;
}

int64_t GzFileInterface::tell() { return position_; }

int GzFileInterface::eof() { return position_ >= size_; }

uint64_t GzFileInterface::read(void* buffer, uint64_t length) {
    if (position_ >= size_ || position_ < 0) {
        return 0;
    }
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size_ - position_), length);
    memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += static_cast<int64_t>(count);
    return count;
}

void GzFileInterface::rewind() { position_ = 0; }

uint64_t fread(void* data, size_t size, size_t count, FileInterface* file) {
    return file->read(data, static_cast<uint64_t>(size) * count);
}

int fseek(FileInterface* file, int64_t offset, int origin) { return file->seek(offset, origin); }

int64_t ftell(FileInterface* file) { return file->tell(); }

int feof(FileInterface* file) { return file->eof(); }

void rewind(FileInterface* file) { file->rewind(); }

char* fgets(char* buffer, int size, FileInterface* file) {
    if (size <= 0) {
        return nullptr;
    }
    int stored = 0;
    bool ended = false;
    while (stored < size - 1) {
        unsigned char c;
        if (file->read(&c, 1) != 1 || c == 0xFF) {
            ended = true;
            break;
        }
        if (c == '\n') {
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (ended && stored == 0) {
        return nullptr;
    }
    return buffer;
}

void getline(FileInterface* file, std::string& text) {
    text.clear();
    unsigned char c;
    while (file->read(&c, 1) == 1 && c != '\n' && c != 0xFF) {
        text.push_back(static_cast<char>(c));
    }
}

int64_t fileSize(FileInterface* file) {
    int64_t position = file->tell();
    file->seek(0, 2);
    int64_t size = file->tell();
    file->seek(position, 0);
    return size;
}

void readExact(void* data, uint64_t count, FileInterface* file) {
    int64_t position = file->tell();
    uint64_t got = fread(data, 1, static_cast<size_t>(count), file);
    if (got == count) {
        return;
    }
    if (!file->eof()) {
        reportFileError("fread error");
    }
    memset(static_cast<unsigned char*>(data) + got, 0, static_cast<size_t>(count - got));
    std::ios_base::fmtflags flags = std::cout.flags();
    char fill = std::cout.fill();
    std::cout << "Warning: tried to read 0x" << std::hex << std::nouppercase << count
              << " bytes from file '" << file->getName() << "' at offset 0x" << std::setfill('0')
              << std::setw(8) << position << " while file is only 0x" << std::setw(8)
              << fileSize(file) << " bytes long (bytes successfully read: 0x" << got << ")!"
              << std::endl;
    std::cout.flags(flags);
    std::cout.fill(fill);
}

void readExact(void* data, int32_t count, FileInterface* file) {
    readExact(data, static_cast<uint64_t>(count < 0 ? 0 : count), file);
}

void readExact(void* data, uint32_t count, FileInterface* file) {
    readExact(data, static_cast<uint64_t>(count), file);
}

void reportFileError(const char* what) {
    std::string text = std::string(what) + ": " + strerror(errno);
    if (strcmp(what, "open") == 0) {
        throw ObjectLoaderErrorCouldNotOpenFile(text);
    }
    throw ObjectLoaderError(text, -1);
}
