#pragma once
// Format loader for "in" data files (hex data lines, "@" byte addresses, "#" directives) and
// ".sym" symbol files of address-and-name lines.

#include "loaders/object_loader.h"

#include <string>

class ObjectLoaderFormatSpecificLoaderInType : public ObjectLoaderFormatSpecificLoader {
public:
    void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) override;
    const char* getName() override { return "ZEMB 'in'-file"; }
    bool isHiddenFormat() override { return true; }

    void loadSymbolFile(FileInterface* file, const std::string& sectionName, const char* fileName,
                        ObjectLoaderRawInterface* receiver, bool verbose);
    // False when the text is blank; throws for a malformed line.
    bool defineSymbolFromLine(const char* text, const std::string& sectionName,
                              const char* fileName, ObjectLoaderRawInterface* receiver,
                              bool verbose, int lineNumber);
};

[[noreturn]] void reportInFileError(const std::string& message, const char* fileName,
                                    int lineNumber, bool recognised);
