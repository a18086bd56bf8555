#include "framework/registry/process_registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// KT_OWN_PROCESS: the registry is made once per process and published in an environment
// variable, which these tests set to foreign and stale values.

namespace {

using mn::ProcessRegistry;

// The functions a separately loaded module exports (see registry_module.cpp).
struct Module {
    void* handle = nullptr;
    void* (*instance)() = nullptr;
    void* (*lookup)(const char*, bool) = nullptr;
    void (*add)(const char*, void*) = nullptr;
    bool (*remove)(const char*) = nullptr;
    const void* (*owner)() = nullptr;

    Module() {
        handle = dlopen(KT_REGISTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        instance = reinterpret_cast<void* (*)()>(dlsym(handle, "regmod_instance"));
        lookup = reinterpret_cast<void* (*)(const char*, bool)>(dlsym(handle, "regmod_lookup"));
        add = reinterpret_cast<void (*)(const char*, void*)>(dlsym(handle, "regmod_add"));
        remove = reinterpret_cast<bool (*)(const char*)>(dlsym(handle, "regmod_remove"));
        owner = reinterpret_cast<const void* (*)()>(dlsym(handle, "regmod_owner"));
    }
};

std::string variableValue() {
    const char* v = getenv(ProcessRegistry::variableName().c_str());
    return v == nullptr ? std::string() : std::string(v);
}

TEST(ProcessRegistry, PublishesItselfUnderTheProcessIdAndIsSharedWithAnotherModule) {
    ProcessRegistry* mine = ProcessRegistry::instance();
    EXPECT_EQ(ProcessRegistry::variableName(), "KY_SINGLETON_REGISTRY_" + std::to_string(getpid()));
    std::ostringstream address;
    address << static_cast<const void*>(mine);
    EXPECT_EQ(variableValue(), address.str());

    Module other;
    ASSERT_NE(other.handle, nullptr) << dlerror();
    // The module is really separate: it has its own owner tag...
    EXPECT_NE(other.owner(), ProcessRegistry::moduleOwnerTag());
    // ...and still finds the same table.
    EXPECT_EQ(other.instance(), mine);
    int object = 0;
    ProcessRegistry::add("shared thing", &object);
    EXPECT_EQ(other.lookup("shared thing", false), &object);
    int second = 0;
    other.add("from module", &second);
    EXPECT_EQ(ProcessRegistry::lookup("from module", false), &second);
    EXPECT_EQ(ProcessRegistry::lookup("From module", false), nullptr); // whole, case-sensitive names
}

TEST(ProcessRegistry, ReferenceCountsAndOwnershipDecideRemove) {
    int a = 0, b = 0;
    ProcessRegistry::add("twice", &a);
    ProcessRegistry::add("twice", &b);
    EXPECT_EQ(ProcessRegistry::lookup("twice", false), &b);
    EXPECT_EQ(ProcessRegistry::instance()->entryReferences("twice"), 1);

    ProcessRegistry::add("mine", &a);
    EXPECT_EQ(ProcessRegistry::lookup("mine", true), &a);
    EXPECT_FALSE(ProcessRegistry::remove("mine")); // 2 -> 1
    EXPECT_EQ(ProcessRegistry::lookup("mine", false), &a);
    EXPECT_TRUE(ProcessRegistry::remove("mine")); // erased, and we added it
    EXPECT_EQ(ProcessRegistry::lookup("mine", false), nullptr);
    EXPECT_FALSE(ProcessRegistry::remove("mine"));

    // The last remove from a module that did not add the entry erases it but answers false.
    Module other;
    ASSERT_NE(other.handle, nullptr) << dlerror();
    ProcessRegistry::add("theirs", &a);
    EXPECT_FALSE(other.remove("theirs"));
    EXPECT_EQ(ProcessRegistry::lookup("theirs", false), nullptr);
}

TEST(ProcessRegistry, EntriesHoldReferencesOnTheRecord) {
    ProcessRegistry* r = ProcessRegistry::instance();
    const int64_t before = r->referenceCount();
    int a = 0;
    ProcessRegistry::add("counted", &a);
    EXPECT_EQ(r->referenceCount(), before + 1);
    ProcessRegistry::add("counted", &a); // overwriting adds no second reference
    EXPECT_EQ(r->referenceCount(), before + 1);
    EXPECT_TRUE(ProcessRegistry::remove("counted"));
    EXPECT_EQ(r->referenceCount(), before);
}

TEST(ProcessRegistry, ThreadsShareOneTableSafely) {
    // Two modules, several threads each, adding, looking up and removing names at once.
    Module other;
    ASSERT_NE(other.handle, nullptr) << dlerror();
    std::vector<std::thread> threads;
    std::vector<int> objects(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string name = "thread" + std::to_string(t) + "." + std::to_string(i % 16);
                if (t % 2 == 0)
                    ProcessRegistry::add(name, &objects[t]);
                else
                    other.add(name.c_str(), &objects[t]);
                void* found = t % 2 == 0 ? other.lookup(name.c_str(), true)
                                         : ProcessRegistry::lookup(name, true);
                EXPECT_EQ(found, &objects[t]);
                ProcessRegistry::remove(name);
                other.remove(name.c_str());
            }
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(ProcessRegistry::lookup("thread" + std::to_string(t) + ".0", false), nullptr);
}

TEST(ProcessRegistry, RecordOfAnotherLayoutIsReplaced) {
    const std::string name = ProcessRegistry::variableName();
    // Header words of a foreign layout (layout word 2 is not ours).
    struct {
        uint64_t size;
        uint32_t w1, w2;
        uint64_t magic;
        const void* self;
    } foreign = {sizeof(ProcessRegistry), 1, 1930, 0, nullptr};
    foreign.self = &foreign;
    std::ostringstream text;
    text << static_cast<const void*>(&foreign);
    setenv(name.c_str(), text.str().c_str(), 1);

    Module other;
    ASSERT_NE(other.handle, nullptr) << dlerror();
    void* created = other.instance();
    EXPECT_NE(created, static_cast<void*>(&foreign));
    EXPECT_NE(created, static_cast<void*>(ProcessRegistry::instance()));
    std::ostringstream expected;
    expected << created;
    EXPECT_EQ(variableValue(), expected.str());
}

TEST(ProcessRegistry, StaleAddressFromAnEarlierImageIsNotTrusted) {
    // An address that is not mapped at all must not be read as a record.
    setenv(ProcessRegistry::variableName().c_str(), "0x10", 1);
    Module other;
    ASSERT_NE(other.handle, nullptr) << dlerror();
    EXPECT_NE(other.instance(), nullptr);
    EXPECT_NE(variableValue(), "0x10");
}

class ProcessRegistryBadVariable : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessRegistryBadVariable, EndsTheProgramWithTheErrorText) {
    const std::string value = GetParam();
    EXPECT_EXIT(
        {
            // The death test runs in a child process: the name carries the child's id.
            setenv(ProcessRegistry::variableName().c_str(), value.c_str(), 1);
            Module other; // its start-up reads the variable
            std::exit(other.handle == nullptr ? 2 : 3);
        },
        ::testing::ExitedWithCode(1),
        "ERROR: Invalid environment var KY_SINGLETON_REGISTRY_[0-9]+ value: " + value);
}

INSTANTIATE_TEST_SUITE_P(Values, ProcessRegistryBadVariable,
                         ::testing::Values("0x1234zz", "xyz", "0", ""));

} // namespace
