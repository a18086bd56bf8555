/*
 * Wraps getenv, setenv, unsetenv and the environ array behind one mutex. The first locked call
 * finds that mutex in the process registry or adds it, and call_once then keeps the pointer for
 * this module. Values are copied into strings while the lock is held, because a later change to
 * the environment can invalidate the host's pointers.
 */
#include "framework/host/environment.h"

#include "framework/registry/process_registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace mn {

namespace {

// Registered under this fixed key by every module, whatever its compiler calls the type.
const char* const kEnvMutexKey = "class EnvMutex";

class EnvMutex : public std::mutex
{
};

EnvMutex* moduleEnvMutex = nullptr;
std::once_flag moduleEnvMutexOnce;

EnvMutex& envMutex()
{
    std::call_once(moduleEnvMutexOnce, [] {
        // The registry's own lock covers lookup and add together, so two modules starting at
        // once cannot register two different locks.
        ProcessRegistry* registry = ProcessRegistry::instance();
        std::lock_guard<std::recursive_mutex> guard(registry->lock);
        // The cast is unchecked, so whatever is registered under this key has to be an EnvMutex.
        auto* found = static_cast<EnvMutex*>(ProcessRegistry::lookup(kEnvMutexKey, true));
        if (!found) {
            found = new EnvMutex;
            ProcessRegistry::add(kEnvMutexKey, found);
        }
        moduleEnvMutex = found;
    });
    return *moduleEnvMutex;
}

// An '=' would end the name early in the environment's "name=value" form, and a zero byte would
// cut it short in c_str().
bool validName(const std::string& name)
{
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

std::string getEnvironmentVariable(const std::string& name)
{
    std::string value;
    // Only an absent variable throws; one set to nothing returns an empty string.
    if (!readEnvironmentVariable(name, value, true))
        throw EnVarNotPresent();
    return value;
}

bool readEnvironmentVariable(const std::string& name, std::string& value, bool useLock)
{
    // Without a mutex attached, the guard does nothing when it is destroyed.
    std::unique_lock<EnvMutex> guard;
    if (useLock)
        guard = std::unique_lock<EnvMutex>(envMutex());
    const char* v = std::getenv(name.c_str());
    if (!v)
        return false;
    value = v;
    return true;
}

bool isEnvironmentVariableSet(const std::string& name)
{
    std::lock_guard<EnvMutex> guard(envMutex());
    return std::getenv(name.c_str()) != nullptr;
}

bool setEnvironmentVariable(const std::string& name, const std::string& value)
{
    // A zero byte in the value would silently store only the part before it.
    if (!validName(name) || value.find('\0') != std::string::npos)
        return false;
    std::lock_guard<EnvMutex> guard(envMutex());
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const std::string& name)
{
    if (!validName(name))
        return false;
    std::lock_guard<EnvMutex> guard(envMutex());
    return ::unsetenv(name.c_str()) == 0;
}

std::vector<std::pair<std::string, std::string>> environmentVariablesStartingWith(const std::string& prefix)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::lock_guard<EnvMutex> guard(envMutex());
    for (char** e = environ; e && *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        // The length test keeps the match inside the name: for the prefix "AB=" the entry "AB=1"
        // passes strncmp, but its name has two characters against three and is skipped.
        if (!equals || std::strncmp(*e, prefix.c_str(), prefix.size()) != 0 ||
            static_cast<size_t>(equals - *e) < prefix.size())
            continue;
        found.emplace_back(std::string(*e, static_cast<size_t>(equals - *e)), std::string(equals + 1));
    }
    return found;
}

} // namespace mn
