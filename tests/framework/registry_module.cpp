// A second module carrying its own copy of the framework, loaded with dlopen by the tests.
#include "framework/registry/process_registry.h"

// dlsym looks functions up by plain string, so C linkage keeps the names unmangled. Default
// visibility exports them even when the module is built with hidden symbols.
#define MODULE_API extern "C" __attribute__((visibility("default")))

MODULE_API void* regmod_instance() { return mn::ProcessRegistry::instance(); }
MODULE_API void* regmod_lookup(const char* name, bool take) {
    return mn::ProcessRegistry::lookup(name, take);
}
MODULE_API void regmod_add(const char* name, void* object) { mn::ProcessRegistry::add(name, object); }
MODULE_API bool regmod_remove(const char* name) { return mn::ProcessRegistry::remove(name); }
MODULE_API const void* regmod_owner() { return mn::ProcessRegistry::moduleOwnerTag(); }

#include "framework/component/component_base.h"
MODULE_API void* regmod_null_port() { return mn::getProcessNullPort(); }

#include "framework/connect/node.h"
// The caller owns the ProtocolId and passes its address, so no C++ object is returned through a
// C-linkage function.
MODULE_API void regmod_protocol(const char* name, mn::ProtocolId* out) { *out = mn::ProtocolId(name); }
