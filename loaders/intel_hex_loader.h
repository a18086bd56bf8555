#pragma once
// Format loader for Intel Hex text images (record types 00 to 05) with L-record references.

#include "loaders/object_loader.h"

class ObjectLoaderFormatSpecificLoaderHexType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    const char* getName() override { return "Intel-Hex"; }
    bool isHiddenFormat() override { return true; }
};
