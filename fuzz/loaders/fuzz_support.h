#pragma once
// In-memory image files and a receiver that reads every byte it is handed, so that the
// sanitizers see any delivery that points outside its buffer.

#include "loaders/file_interface.h"
#include "loaders/object_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace loaders_fuzz {

class MemoryFile : public FileInterface {
public:
    MemoryFile(const char* name, const uint8_t* data, size_t size)
        : FileInterface(name), data_(data), size_(static_cast<int64_t>(size)) {}

    int seek(int64_t offset, int origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : origin == 2 ? size_ : -1;
        if (base < 0 || base + offset < 0) {
            return -1;
        }
        position_ = base + offset;
        return 0;
    }
    int64_t tell() override { return position_; }
    int eof() override { return position_ >= size_; }
    uint64_t read(void* buffer, uint64_t length) override {
        if (position_ >= size_) {
            return 0;
        }
        uint64_t count = std::min<uint64_t>(length, static_cast<uint64_t>(size_ - position_));
        memcpy(buffer, data_ + position_, count);
        position_ += static_cast<int64_t>(count);
        return count;
    }
    void rewind() override { position_ = 0; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
};

class TouchingReceiver : public ObjectLoaderRawInterface {
public:
    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                    const unsigned char* data, int32_t flags, int32_t type) override {
        touch(sectionName);
        // Zero-fill blocks may be huge mappings; reading their ends is enough to catch a
        // wrong size without walking gigabytes.
        if (data && size) {
            uint64_t step = size > 4096 ? size / 64 : 1;
            for (uint64_t i = 0; i < size; i += step) {
                sum_ += data[i];
            }
            sum_ += data[size - 1];
        }
    }
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                   const char* sectionName, int32_t binding, int32_t type) override {
        touch(symbolName);
        touch(sectionName);
    }
    void putProgramExecutionStartAddress(uint64_t address) override { sum_ += address; }
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            int32_t lineNumber) override {
        touch(sectionName);
        touch(fileName);
    }
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                               uint64_t numValue, void* anyValue) override {
        touch(key);
        touch(strValue);
    }

    uint64_t sum() const { return sum_; }

private:
    void touch(const char* text) {
        if (text) {
            sum_ += strlen(text);
        }
    }
    uint64_t sum_ = 0;
};

// Sets an environment variable for one input, until unsetenv. setenv keeps a copy of every
// value it was ever given, which millions of inputs turn into gigabytes; putenv takes this
// buffer instead, one per name, free again once the variable is unset.
inline void setVariable(const char* name, const std::string& value) {
    static std::map<std::string, std::string>* entries = new std::map<std::string, std::string>;
    std::string& entry = (*entries)[name];
    entry = std::string(name) + "=" + value;
    putenv(entry.data());
}

// Runs one format loader on the input; every ObjectLoaderError is an expected outcome.
template <typename Loader>
int runLoader(const char* name, const uint8_t* data, size_t size,
              std::initializer_list<std::pair<const char*, const char*>> parameters = {}) {
    Loader loader;
    for (const auto& [parameter, value] : parameters) {
        loader.setLoaderParameter(parameter, value);
    }
    MemoryFile file(name, data, size);
    TouchingReceiver receiver;
    try {
        loader.load(&file, &receiver, false);
    } catch (const ObjectLoaderError&) {
    }
    return 0;
}

}  // namespace loaders_fuzz
