#ifndef FRAMEWORK_REGISTRY_PROCESS_REGISTRY_H
#define FRAMEWORK_REGISTRY_PROCESS_REGISTRY_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mn {

// A process-wide table of named objects, shared by every module of the process that carries
// this code. Modules find it through the environment variable named by variableName(), which
// holds the table's address; the first module creates the table and publishes it there.
class ProcessRegistry {
public:
    struct Entry {
        void* object;
        const void* owner; // address of a static of the module that added the entry
        int64_t references;
    };

    // Header words identifying the layout; a module that finds other values creates its own table.
    static constexpr uint32_t kLayoutWord1 = 1;
    static constexpr uint32_t kLayoutWord2 = 1929;

    // The module's record: cached, else the published one, else a new one.
    static ProcessRegistry* instance();

    // Object registered under the name or null; takeReference raises the entry's count.
    static void* lookup(const std::string& name, bool takeReference);
    // Registers (or overwrites) the name with this module as owner and a count of 1.
    static void add(const std::string& name, void* object);
    // Same, with an explicit owner tag.
    static void addWithOwner(const std::string& name, void* object, const void* owner);
    // The object registered under the name, else the one make() returns, registered there (under
    // the registry's lock, so two modules cannot both make one). For objects shared by every
    // module that are never deleted: the registry keeps them reachable after a module unloads.
    static void* findOrAdd(const std::string& name, void* (*make)());
    // Drops one reference; true when the entry went away and this module owned it.
    static bool remove(const std::string& name);
    // Removes the environment variable (the record stays).
    static void unpublish();

    // "KY_SINGLETON_REGISTRY_" followed by the process id in decimal.
    static std::string variableName();
    // The owner tag of the calling module.
    static const void* moduleOwnerTag();

    // Record operations (the static forms call them on instance()).
    void* lookupEntry(const std::string& name, bool takeReference);
    void addEntry(const std::string& name, void* object, const void* owner);
    bool removeEntry(const std::string& name, const void* callerOwner);

    int64_t referenceCount();
    int64_t entryReferences(const std::string& name); // -1 when not registered

    // Layout header; kept first so another module can check it before trusting the rest.
    struct Header {
        uint64_t size;
        uint32_t layoutWord1;
        uint32_t layoutWord2;
        uint64_t magic;
        const void* self; // guards against a stale address left by an earlier process image
    };
    Header header;
    int64_t references;
    bool released;
    std::unordered_map<std::string, Entry> table;
    std::recursive_mutex lock;

private:
    ProcessRegistry();
    friend struct ProcessRegistryAccess;
};

} // namespace mn

#endif
