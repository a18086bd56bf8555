#pragma once
// Format loaders for memory-image text files of hardware simulators: whitespace-separated data
// words in a fixed number base, "@" word addresses and C-style comments.

#include "loaders/object_loader.h"

// Verilog lines have no natural length; no generator writes one this long.
constexpr size_t kVerilogLineLimit = 64 * 1024;

// Words wider than a byte hold their bytes least significant first unless the parameter
// "bigEndianWords" is set: producers follow the image's byte order or always write big-endian
// words, and the file does not say which.
class ObjectLoaderFormatSpecificLoaderVerilogType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    void setLoaderParameter(const char* parameterName, const char* value) override;
    virtual int getNumberBase() = 0;  // 2 or 16

    bool bigEndianWords = false;
};

class ObjectLoaderFormatSpecificLoaderVerilogHexType
    : public ObjectLoaderFormatSpecificLoaderVerilogType {
public:
    const char* getName() override { return "Verilog-Hex"; }
    int getNumberBase() override { return 16; }
};
