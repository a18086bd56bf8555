#include "loaders/object_loader.h"

#include "framework/host/environment.h"
#include "loaders/coff_loader.h"
#include "loaders/elf_loader.h"
#include "loaders/in_file_loader.h"
#include "loaders/intel_hex_loader.h"
#include "loaders/srec_loader.h"
#include "loaders/verilog_hex_loader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

const AddressSpaceDescription kDefaultSpaces[] = {{0, 1, 1, 64, "default", 1}};
const MemoryConfiguration kDefaultConfiguration = {1, kDefaultSpaces, 0, nullptr, 0};

}  // namespace

void ObjectLoaderFormatSpecificLoader::setLoaderParameter(const char* parameterName,
                                                          const char* value) {
    throw ObjectLoaderError(
        std::string("loader '") + getName() + "': loader does not accept parameters", -1);
}

uint64_t ObjectLoader::addressMask(const AddressSpaceDescription* space) {
    return space->addressBits < 64 ? (uint64_t(1) << space->addressBits) - 1 : ~uint64_t(0);
}

ObjectLoader::ObjectLoader(const MemoryConfiguration* configuration,
                           ObjectLoaderInterface* receiver)
    : configuration_(configuration ? configuration : &kDefaultConfiguration),
      receiver_(receiver) {
    defaultAddressSpace_ = &configuration_->addressSpaces[configuration_->defaultAddressSpace];
    defaultAddressMask_ = addressMask(defaultAddressSpace_);
    try {
        // Registration order is the order of trying.
        std::unique_ptr<ObjectLoaderFormatSpecificLoader> loaders[] = {
            std::make_unique<ObjectLoaderFormatSpecificLoaderELFType>(),
            std::make_unique<ObjectLoaderFormatSpecificLoaderSRecType>(),
            std::make_unique<ObjectLoaderFormatSpecificLoaderHexType>(),
            std::make_unique<ObjectLoaderFormatSpecificLoaderVerilogHexType>(),
            std::make_unique<ObjectLoaderFormatSpecificLoaderCOFFType>(),
            std::make_unique<ObjectLoaderFormatSpecificLoaderInType>(),
        };
        trying_.reserve(8);
        owned_.reserve(8);
        for (auto& loader : loaders) {
            registerObjectLoaderFormatSpecificLoader(loader.release(), true, true);
        }
    } catch (...) {
        for (auto* loader : owned_) {
            delete loader;
        }
        throw;
    }
    std::string value;
    if (mn::readEnvironmentVariable("OBJECT_LOADER_VERBOSE", value, true)) {
        verbose_ = value.empty() ? 0xFFFFFFFFu
                                 : static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 0));
    }
}

ObjectLoader::~ObjectLoader() {
    for (auto* loader : owned_) {
        delete loader;
    }
}

void ObjectLoader::registerObjectLoaderFormatSpecificLoader(
    ObjectLoaderFormatSpecificLoader* loader, bool owned, bool atEnd) {
    if (verbose_ & 0x1) {
        printf("ObjectLoader::registerObjectLoaderFormatSpecificLoader(%s);\n", loader->getName());
    }
    if (atEnd) {
        trying_.push_back(loader);
    } else {
        trying_.insert(trying_.begin(), loader);
    }
    if (owned) {
        owned_.push_back(loader);
    }
    loader->owner = this;
}

void ObjectLoader::setLoaderParameter(const char* loaderName, const char* parameterName,
                                      const char* value) {
    if (verbose_ & 0x1) {
        printf("ObjectLoader::setLoaderParameter(\"%s\",\"%s\",\"%s\");\n", loaderName,
               parameterName, value);
    }
    if (strcmp(loaderName, "ObjectLoader") == 0) {
        setObjectLoaderParameter(parameterName, value);
        return;
    }
    for (auto* loader : trying_) {
        if (strcmp(loader->getName(), loaderName) == 0) {
            loader->setLoaderParameter(parameterName, value);
            return;
        }
    }
    throw ObjectLoaderError(std::string("unknown loader '") + loaderName + "'", -1);
}

void ObjectLoader::setObjectLoaderParameter(const char* parameterName, const char* value) {
    if (strcmp(parameterName, "putPacketChunks") == 0) {
        putPacketChunks_ = strtol(value, nullptr, 0) != 0;
        return;
    }
    throw ObjectLoaderError(
        std::string("ObjectLoader::setLoaderParameter: unknown loader parameter '") +
            parameterName + "'!",
        -1);
}

std::string ObjectLoader::environmentVariableOf(const std::string& loaderName) {
    std::string variable = "OBJECT_LOADER_PARAMETERS_";
    for (char c : loaderName) {
        variable += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return variable;
}

std::string ObjectLoader::applyParameterText(const std::string& loaderName, const std::string& text) {
    if (text.empty()) {
        return "";  // a variable set to nothing names no parameter
    }
    size_t start = 0;
    for (;;) {
        size_t cut = text.find_first_of(":;", start);
        std::string piece = text.substr(start, cut == std::string::npos ? std::string::npos
                                                                        : cut - start);
        size_t equals = piece.find('=');
        std::string name = piece.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        try {
            setLoaderParameter(loaderName.c_str(), name.c_str(), value.c_str());
        } catch (const ObjectLoaderError& error) {
            return error.what();
        }
        if (cut == std::string::npos) {
            return "";
        }
        start = cut + 1;
    }
}

void ObjectLoader::readParametersFromEnvironment(const char* variableName,
                                                 const char* loaderName) {
    std::string text;
    if (!mn::readEnvironmentVariable(variableName, text, true)) {
        if (verbose_ & 0x1) {
            printf("Not found params in env-var %s\n", variableName);
        }
        return;
    }
    // A setting that cannot be applied would load the image otherwise than asked: the load fails.
    const std::string error = applyParameterText(loaderName, text);
    if (!error.empty()) {
        throw ObjectLoaderError(std::string("environment variable ") + variableName + "='" + text +
                                    "': " + error,
                                -1);
    }
}

std::vector<std::string> ObjectLoader::environmentParameterErrors() {
    ObjectLoader probe(nullptr, nullptr);
    std::vector<std::string> errors;
    auto check = [&](const std::string& variable, const std::string& loaderName) {
        std::string text;
        if (!mn::readEnvironmentVariable(variable, text, true)) {
            return;
        }
        const std::string error = probe.applyParameterText(loaderName, text);
        if (!error.empty()) {
            errors.push_back("environment variable " + variable + "='" + text + "': " + error);
        }
    };
    check("OBJECT_LOADER_PARAMETERS", "ObjectLoader");
    std::string names;
    std::set<std::string> known;
    for (ObjectLoaderFormatSpecificLoader* loader : probe.trying_) {
        const std::string variable = environmentVariableOf(loader->getName());
        known.insert(variable);
        names += (names.empty() ? "" : ", ") + variable;
        check(variable, loader->getName());
    }
    // A variable no loader reads is a name mistyped: its parameters would never be applied.
    for (const auto& v : mn::environmentVariablesStartingWith("OBJECT_LOADER_PARAMETERS_")) {
        if (!known.count(v.first)) {
            errors.push_back("environment variable " + v.first + "='" + v.second +
                             "': no loader reads it (the loaders read " + names + ")");
        }
    }
    return errors;
}

void ObjectLoader::load(const char* path) {
    // Every road reads an image as the ELF loader component does: gzip data inflated, any other
    // file as it is.
    std::unique_ptr<FileInterface> file;
    try {
        file = openImageFile(path ? path : "");
    } catch (...) {
        if (verbose_ & 0x1) {
            printf("ObjectLoader: loading file '%s'\n", path ? path : "");
        }
        throw;
    }
    load(file.get());
}

void ObjectLoader::load(FileInterface* file) {
    if (file) {
        if (file->seek(0, 2) != 0) {
            throw ObjectLoaderError(
                std::string(file->getName()) + " - system error message: " + strerror(errno), -1);
        }
        file->rewind();
    }
    const char* fileName = file ? file->getName() : "";
    notLoadedList_.clear();
    readParametersFromEnvironment("OBJECT_LOADER_PARAMETERS", "ObjectLoader");
    std::string supported;
    for (size_t i = 0; i < trying_.size(); ++i) {
        ObjectLoaderFormatSpecificLoader* loader = trying_[i];
        std::string loaderName = loader->getName();
        if (!loader->isHiddenFormat()) {
            if (!supported.empty()) {
                supported += ", ";
            }
            supported += loaderName;
        }
        readParametersFromEnvironment(environmentVariableOf(loaderName).c_str(), loaderName.c_str());
        if (verbose_ & 0x1) {
            printf("ObjectLoader: trying '%s' loader ... \n", loaderName.c_str());
        }
        // Data that turned out damaged while a loader read them explain whatever it made of
        // them: that is the error, and no other format is tried on them.
        auto failOnDamage = [&](bool checkToEnd) {
            std::string damage = file ? file->damage(checkToEnd) : std::string();
            if (!damage.empty()) {
                throw ObjectLoaderError(std::string(fileName) + ": " + damage, -1);
            }
        };
        try {
            loader->load(file, this, (verbose_ & 0x80) != 0);
        } catch (const ObjectLoaderErrorFormatNotRecognized&) {
            if (verbose_ & 0x1) {
                printf("ObjectLoader: error: format not recognized\n");
            }
            failOnDamage(false);
            continue;
        } catch (const ObjectLoaderErrorCouldNotOpenFile& error) {
            if (verbose_ & 0x1) {
                printf("ObjectLoader: error: could not open file '%s'\n", fileName);
            }
            throw ObjectLoaderErrorCouldNotOpenFile(std::string("Could not open file '") +
                                                    fileName + "': " + error.what());
        } catch (const ObjectLoaderError& error) {
            if (verbose_ & 0x1) {
                printf("ObjectLoader: error\n");
            }
            failOnDamage(false);
            throw ObjectLoaderError(std::string(fileName) + ": error while loading '" + loaderName +
                                        "' file: " + error.what(),
                                    -1);
        }
        // A load that ended before the end of the data has not seen all of them checked.
        failOnDamage(true);
        if (!notLoadedList_.empty() && (verbose_ & 0x10000) && !notLoadedNames_.empty()) {
            const char* first = notLoadedNames_.begin()->c_str();
            printf("Warning: File %s contains the following sections which were not\n"
                   "         loaded because they were not mapped to any address space\n"
                   "         and have no flags/types which indicate that loading them is useful:\n"
                   "         %s\n"
                   "         In order to load a section into an address space please specify\n"
                   "         the name of the address space it should be mapped into.\n"
                   "         E.g. add the following line to memory.conf for section '%s' and "
                   "recompile the simulator:\n"
                   "             section \"%s\" { address_space = \"<my-address-space-name>\"; };\n",
                   fileName, notLoadedList_.c_str(), first, first);
        }
        if (verbose_ & 0x1) {
            printf("ObjectLoader: file '%s' of format '%s' successfully loaded\n", fileName,
                   loaderName.c_str());
        }
        return;
    }
    throw ObjectLoaderErrorFormatNotRecognized(std::string(fileName) +
                                               ": file format not recognized (supported formats "
                                               "are: '" +
                                               supported + "')");
}
