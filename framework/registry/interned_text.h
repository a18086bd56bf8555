#ifndef FRAMEWORK_REGISTRY_INTERNED_TEXT_H
#define FRAMEWORK_REGISTRY_INTERNED_TEXT_H

#include <string_view>

namespace mn {

// One NUL-terminated copy of the text, kept for the life of the process: equal texts give the
// same pointer. For the few thousand names and descriptions that every build of a platform
// repeats (protocol names, interface names, trace fields), which would otherwise be copied into
// each of the objects that carry them. Thread-safe.
const char* internText(std::string_view text);

} // namespace mn

#endif
