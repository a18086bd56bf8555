// A toggle_xolt configuration from outside, then the bytes the software transmits (after the
// first NUL byte). Whatever the text, the control reports instead of throwing, is active exactly
// when a profile holds without an error, and every unit is back where it started once an empty
// configuration is applied; applying one text twice leaves the units as applying it once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "trace/toggle_xolt.h"

namespace {

struct Unit : ToggleXoltInterface
{
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t minRev, uint32_t*) override
    {
        return minRev == 0 ? this : nullptr;
    }
    void enable() override { ++count; }
    void disable() override { --count; }
    long count = 0;
};

struct NotAUnit : rezoza::CAInterface
{
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

struct Registry : mn::ComponentRegistry
{
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    rezoza::CAInterface* findComponent(const char* name) override
    {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, rezoza::CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void visitComponents(ComponentListVisitor* v) override
    {
        for (auto& e : entries)
            v->visit(e.first.c_str(), e.second);
    }
    std::map<std::string, rezoza::CAInterface*> entries;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkResult(const ToggleXoltControl& control, const ToggleXoltControl::Result& r)
{
    check(r.warnings.empty() || r.warnings.back() == '\n');
    check(r.errors.empty() || r.errors.back() == '\n');
    check(control.isActive() == (r.errors.empty() && !control.toggleInterface().profiles().empty()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string config = input.substr(0, split);
    const std::string output = split == std::string::npos ? std::string() : input.substr(split + 1);

    Unit a, b;
    NotAUnit c;
    Registry registry;
    registry.registerComponent("ToggleXoltInterfaceA", &a);
    registry.registerComponent("ToggleXoltInterfaceB", &b);
    registry.registerComponent("ToggleXoltInterfaceC", &c);

    ToggleXoltControl control;
    checkResult(control, control.apply(config, &registry));
    const long a1 = a.count, b1 = b.count;

    toggle_xolt_host::LineBuffer line(control);
    for (char c : output)
        line.put(static_cast<uint8_t>(c));
    line.put('\n');

    checkResult(control, control.apply(config, &registry));
    check(a.count == a1 && b.count == b1);
    checkResult(control, control.apply("[]", &registry));
    check(a.count == 0 && b.count == 0 && !control.isActive());
    checkResult(control, control.apply(config, nullptr));
    return 0;
}
