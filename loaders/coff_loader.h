#pragma once
// Format loader for COFF executables of a 16-bit DSP toolchain (magic 0x0019, either byte order).

#include "loaders/object_loader.h"

class ObjectLoaderFormatSpecificLoaderCOFFType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    const char* getName() override { return "COFF"; }
    bool isHiddenFormat() override { return true; }
};
