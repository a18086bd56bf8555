#include "loaders/object_loader_error.h"

ObjectLoaderError::ObjectLoaderError(const std::string& message, int line) : message_(message) {
    if (line >= 0) {
        message_ += " (line " + std::to_string(line) + ")";
    }
}
