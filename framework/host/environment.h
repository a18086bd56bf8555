// Every read and write of the process environment, serialised by one lock shared by all
// modules of the process.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace mn {

class EnVarNotPresent : public std::exception
{
public:
    const char* what() const noexcept override { return "environment variable not present"; }
};

// Throws EnVarNotPresent when the variable does not exist.
std::string getEnvironmentVariable(const std::string& name);
// false and value untouched when absent. useLock false only for code that runs beneath the
// lookup of the lock itself (the process registry, the singleton-registry loader).
bool readEnvironmentVariable(const std::string& name, std::string& value, bool useLock = true);
bool isEnvironmentVariableSet(const std::string& name);
// false when the host refuses (invalid name, no memory); nothing changes then.
bool setEnvironmentVariable(const std::string& name, const std::string& value);
// Removes the variable.
bool unsetEnvironmentVariable(const std::string& name);
// Every variable whose name begins with prefix, as (name, value) pairs in the environment's order.
std::vector<std::pair<std::string, std::string>> environmentVariablesStartingWith(const std::string& prefix);

} // namespace mn
