#include "loaders/elf_loader.h"

#include "loaders/elf_load.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace elf_load;

void ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(const char* parameterName,
                                                                 const char* value) {
    std::string name = parameterName;
    long number = strtol(value, nullptr, 0);
    auto refuse = [&](const char* range) {
        throw ObjectLoaderError(
            std::string("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"") +
                parameterName + "\", \"" + value + "\"): value must be " + range,
            -1);
    };
    if (name == "ignoreProgramHeader") {
        ignoreProgramHeader = number != 0;
    } else if (name == "loadLocalFunctionsForFunctionInfo") {
        loadLocalFunctionsForFunctionInfo = number != 0;
    } else if (name == "loadWeakFunctionsForFunctionInfo") {
        loadWeakFunctionsForFunctionInfo = number != 0;
    } else if (name == "localFunctionPrefix") {
        localFunctionPrefix = value;
    } else if (name == "weakFunctionPrefix") {
        weakFunctionPrefix = value;
    } else if (name == "useVirtualAddresses") {
        if (number < 0 || number > 3) {
            refuse("0, 1, 2 or 3");
        }
        useVirtualAddresses = static_cast<int32_t>(number);
    } else if (name == "putLineInfoIntoSimulator") {
        putLineInfoIntoSimulator = number != 0;
    } else if (name == "tryToLoadExtLineInfo") {
        tryToLoadExtLineInfo = static_cast<int32_t>(number);
    } else if (name == "loadDWARFDebugInfo") {
        loadDWARFDebugInfo = number != 0;
    } else if (name == "loadNOBITSRegions") {
        if (number < 0 || number > 2) {
            refuse("0, 1, or 2");
        }
        loadNOBITSRegions = static_cast<int32_t>(number);
    } else {
        throw ObjectLoaderError(
            std::string("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown "
                        "loader parameter '") +
                parameterName + "'!",
            -1);
    }
}

// The steps in their order: each reads what the ones before it found (elf_load.h).
void ObjectLoaderFormatSpecificLoaderELFType::load(FileInterface* file,
                                                   ObjectLoaderRawInterface* receiver,
                                                   bool verbose) {
    if (!file) {
        reportFileError("open");
    }
    ElfLoad load(file, receiver, verbose);
    readFileHeader(load);
    const ElfHeader& h = load.h;
    load.deliverZeroes = loadNOBITSRegions == 1 ||
                         (loadNOBITSRegions == 2 && h.e_machine != kMachine40);
    if (load.useProgramHeader) {
        loadSegments(load);
    } else if (verbose) {
        printf("ELF loader: loading data from sections ...\n");
    }
    if (!load.useProgramHeader && verbose && h.e_phoff != 0 && h.e_phnum != 0 && !ignoreProgramHeader) {
        // The fallback above already announced itself; both lines appear.
        printf("ELF loader: loading data from sections ...\n");
    }
    readSectionNames(load);
    chooseDebugRoot(load);
    declareSections(load);
    loadSections(load);
    handOverDebugInfo(load);
}
