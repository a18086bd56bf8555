#pragma once
// Format loaders for memory-image text files of hardware simulators: whitespace-separated data
// words in a fixed number base, "@" word addresses and C-style comments.

#include "loaders/object_loader.h"

class ObjectLoaderFormatSpecificLoaderVerilogType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    virtual int getNumberBase() = 0;  // 2 or 16
};

class ObjectLoaderFormatSpecificLoaderVerilogHexType
    : public ObjectLoaderFormatSpecificLoaderVerilogType {
public:
    const char* getName() override { return "Verilog-Hex"; }
    int getNumberBase() override { return 16; }
};
