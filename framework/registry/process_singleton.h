// One object per process, shared by every module of the process even though each module
// carries its own copy of the framework. Objects live in the process's object registry,
// reached through the singleton-registry library when present, else through the per-user
// cross-process table.
#pragma once

#include "framework/host/shared_library.h"
#include "framework/registry/singleton_registry_interface.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>

namespace mn {

struct SingletonRegistryLibrary
{
    qel::GetSingletonRegistryFn entry = nullptr;
    LibraryHandle handle = nullptr;
    bool usable = false;
};

// Fills record; prints one warning per module when the library cannot be used.
void loadSingletonRegistryLibrary(SingletonRegistryLibrary& record);
// Why the library at path (as KELTRA_SINGLETON_REGISTRY names it) cannot be used: it does not
// load, lacks its entry or gives no registry; empty when it can.
std::string singletonRegistryLibraryProblem(const std::string& path);

} // namespace mn

namespace ProcessSingleton {

// The registry name of T: T::kSingletonName unless specialised.
template <typename T>
struct Name
{
    static constexpr const char* value = T::kSingletonName;
};

// Which cross-process table this module's pointers use; the standard one unless a test
// points the module at a table of its own.
void useRegistryTable(const char* baseName);

constexpr size_t nameLength(const char* s) { return *s ? 1 + nameLength(s + 1) : 0; }

class PointerBase
{
public:
    virtual ~PointerBase();
    PointerBase(const PointerBase&) = delete;
    PointerBase& operator=(const PointerBase&) = delete;

    void* object() const { return object_; }

protected:
    PointerBase();
    virtual void constructObject() = 0;
    virtual void destroyObject() = 0;

    void attach(const char* name, uint64_t size);
    void detach(const char* name, uint64_t size);
    void releaseLibraryRecord();

    void* object_ = nullptr;
    mn::SingletonRegistryLibrary* library_ = nullptr;
};

template <typename T>
class Pointer : public PointerBase
{
public:
    // Names are compared over their 24 stored bytes: a longer one would never be found again.
    static_assert(nameLength(Name<T>::value) <= 23, "process singleton names have at most 23 characters");

    Pointer()
    {
        try {
            attach(Name<T>::value, sizeof(T));
        } catch (...) {
            releaseLibraryRecord();
            throw;
        }
    }
    ~Pointer() override
    {
        if (object_) {
            detach(Name<T>::value, sizeof(T));
            object_ = nullptr;
        }
        releaseLibraryRecord();
    }

    T* get() const { return static_cast<T*>(object_); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

protected:
    void constructObject() override { new (object_) T(); }
    void destroyObject() override { get()->~T(); }
};

} // namespace ProcessSingleton

namespace mn {

// Shared by every module; the leading fields keep their initial values.
struct GlobalData
{
    static constexpr char kSingletonName[] = "GlobalData";
    int32_t reserved0 = 9;
    bool reservedFlag = false;
    uint64_t reserved1 = 32;
    uint64_t reserved2 = 512;
    uint64_t reserved3 = 10;
    uint64_t reserved4 = 30;
    // instance name -> parameter name -> value text, as the parameter logger records them
    std::map<std::string, std::map<std::string, std::string>> parameterLog;
    bool quiet = false;
};

// Lets a module of the process take over the models' printf output.
struct MessagePasser
{
    static constexpr char kSingletonName[] = "MessagePasser";
    std::function<int(int, const char*, va_list)> receiver;
    bool hasReceiver = false;
};

int messagePasserPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int messagePasserPrintfTo(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quietPrintf(FILE* file, const char* format, va_list args);
bool isQuiet();
void setQuiet(bool quiet);

} // namespace mn
