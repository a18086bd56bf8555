#include "framework/registry/process_registry.h"

#include "framework/host/process_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace mn {

namespace {

constexpr uint64_t kMagic = 0x4B5452454749535ull; // identifies our record among stray memory

// Per module (the library is built with hidden visibility, so each module has its own copy).
ProcessRegistry* g_cached = nullptr;
// The record this module created; never cleared, since the record is never freed.
ProcessRegistry* g_createdHere = nullptr;
std::mutex g_instanceLock;
const char g_ownerTag = 0;

void releaseReference(ProcessRegistry* r) {
    // Called with r->lock held.
    if (--r->references <= 0 && g_cached == r)
        g_cached = nullptr;
}

// Holds the record's lock and one extra reference for the duration of an operation.
class Operation {
public:
    explicit Operation(ProcessRegistry* r) : r_(r), guard_(r->lock) { ++r_->references; }
    ~Operation() { releaseReference(r_); }

private:
    ProcessRegistry* r_;
    std::lock_guard<std::recursive_mutex> guard_;
};

bool looksLikeRecord(const void* address) {
    if (!host::isReadableMemory(address, sizeof(ProcessRegistry::Header)))
        return false;
    ProcessRegistry::Header h;
    std::memcpy(&h, address, sizeof h);
    return h.size == sizeof(ProcessRegistry) && h.layoutWord1 == ProcessRegistry::kLayoutWord1 &&
           h.layoutWord2 == ProcessRegistry::kLayoutWord2 && h.magic == kMagic && h.self == address;
}

// Every module joins the registry while its statics are built and lets go of it at exit.
struct ModuleLifetime {
    ModuleLifetime() { ProcessRegistry::instance(); }
    ~ModuleLifetime() {
        ProcessRegistry* r = g_cached;
        if (r == nullptr)
            return;
        std::lock_guard<std::recursive_mutex> guard(r->lock);
        if (!r->released) {
            r->released = true;
            releaseReference(r);
        }
    }
};
ModuleLifetime g_moduleLifetime;

} // namespace

struct ProcessRegistryAccess {
    static ProcessRegistry* create() { return new ProcessRegistry(); }
};

ProcessRegistry::ProcessRegistry()
    : header{sizeof(ProcessRegistry), kLayoutWord1, kLayoutWord2, kMagic, this}, references(1),
      released(false), table(8) {
    table.max_load_factor(1.0f);
}

std::string ProcessRegistry::variableName() {
    return "KY_SINGLETON_REGISTRY_" + std::to_string(getProcessId());
}

const void* ProcessRegistry::moduleOwnerTag() { return &g_ownerTag; }

ProcessRegistry* ProcessRegistry::instance() {
    if (ProcessRegistry* r = g_cached)
        return r;
    std::lock_guard<std::mutex> moduleGuard(g_instanceLock);
    if (ProcessRegistry* r = g_cached)
        return r;
    const std::string name = variableName();
    std::string value;
    if (host::rawGetEnvironment(name.c_str(), value)) {
        void* address = nullptr;
        int consumed = -1;
        int fields = std::sscanf(value.c_str(), "%p%n", &address, &consumed);
        if (fields != 1 || consumed < 0 || static_cast<size_t>(consumed) != value.size() ||
            address == nullptr) {
            std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s", name.c_str(),
                         value.c_str());
            std::fflush(stderr);
            std::exit(1);
        }
        if (looksLikeRecord(address)) {
            auto* found = static_cast<ProcessRegistry*>(address);
            std::lock_guard<std::recursive_mutex> guard(found->lock);
            ++found->references;
            g_cached = found;
            return found;
        }
    }
    // The record lives until the process ends: modules may still reach it during their exit.
    ProcessRegistry* created = ProcessRegistryAccess::create();
    g_createdHere = created;
    g_cached = created;
    std::ostringstream text;
    text << static_cast<const void*>(created);
    host::rawSetEnvironment(name.c_str(), text.str().c_str());
    return created;
}

void* ProcessRegistry::lookupEntry(const std::string& name, bool takeReference) {
    Operation op(this);
    auto it = table.find(name);
    if (it == table.end())
        return nullptr;
    if (takeReference)
        ++it->second.references;
    return it->second.object;
}

void ProcessRegistry::addEntry(const std::string& name, void* object, const void* owner) {
    Operation op(this);
    auto result = table.insert_or_assign(name, Entry{object, owner, 1});
    if (result.second)
        ++references; // the entry holds one reference on the record
}

bool ProcessRegistry::removeEntry(const std::string& name, const void* callerOwner) {
    Operation op(this);
    auto it = table.find(name);
    if (it == table.end())
        return false;
    if (--it->second.references > 0)
        return false;
    bool owned = it->second.owner == callerOwner;
    table.erase(it);
    --references;
    return owned;
}

int64_t ProcessRegistry::referenceCount() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return references;
}

int64_t ProcessRegistry::entryReferences(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second.references;
}

void* ProcessRegistry::lookup(const std::string& name, bool takeReference) {
    return instance()->lookupEntry(name, takeReference);
}

void ProcessRegistry::add(const std::string& name, void* object) {
    instance()->addEntry(name, object, &g_ownerTag);
}

void ProcessRegistry::addWithOwner(const std::string& name, void* object, const void* owner) {
    instance()->addEntry(name, object, owner);
}

void* ProcessRegistry::findOrAdd(const std::string& name, void* (*make)()) {
    ProcessRegistry* registry = instance();
    std::lock_guard<std::recursive_mutex> guard(registry->lock);
    if (void* object = registry->lookupEntry(name, false))
        return object;
    void* object = make();
    registry->addEntry(name, object, &g_ownerTag);
    return object;
}

bool ProcessRegistry::remove(const std::string& name) {
    return instance()->removeEntry(name, &g_ownerTag);
}

void ProcessRegistry::unpublish() {
    instance();
    host::rawUnsetEnvironment(variableName().c_str());
}

} // namespace mn
