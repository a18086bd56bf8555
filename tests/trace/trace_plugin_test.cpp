// A trace plug-in, built and loaded as a separate module, drives a component's trace
// sources through the model trace interface only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "trace/trace_source.h"
#include "trace_test_support.h"

namespace {

// Loads a plug-in with dlopen, hands it a fake debug object and compares the text the plug-in
// wrote with what the test fired. The fixture opens the module and then, in SetUp, declares the
// fields and registers two visible sources and a hidden one. A test then attaches, may subscribe
// by source name, fires the sources from its own side and detaches. Fields must be declared before
// attaching, because the plug-in builds its listing at that moment.
enum class Kind : uint32_t { Read = 0, Write = 1 };

// The template signature fixes the type and size of each field, and the index in declareField is
// the position of the argument in fire().
class AccessSource : public trace_source_t<void(uint64_t, Kind, mn::size_and_pointer<8>)>
{
public:
    void declareFields() override
    {
        // Set only while empty, so a name given before the declaration is kept.
        if (!*GetName())
            setName("access");
        if (!*GetDescription())
            setDescription("bus accesses");
        declareField<0>("addr", "address");
        // Added as 1 then 0, yet the listing shows 0=read first: entries are read back in value
        // order.
        declareField<1>("kind", field_description("direction").addEnumValue(1, "write").addEnumValue(0, "read"));
        declareField<2>("data", "bytes");
    }
};

class MessageSource : public trace_source_t<void(trace_fixed_length_string<8>, bool)>
{
public:
    void declareFields() override
    {
        setName("message");
        declareField<0>("text", "what");
        declareField<1>("urgent", "flag");
    }
};

// Owns the library handle. The function pointers can be called only while it is open.
struct PluginModule
{
    PluginModule()
    {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a first call, and
        // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
        handle = dlopen(KT_TRACE_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        // An extern "C" name carries no types, so these casts must be kept equal to the plug-in's
        // definitions by hand; neither compiler nor loader reports a mismatch.
        attach = reinterpret_cast<void* (*)(rezoza::CAInterface*, uint32_t)>(dlsym(handle, "ktTestPluginAttach"));
        revision = reinterpret_cast<uint32_t (*)(void*)>(dlsym(handle, "ktTestPluginRevision"));
        listing = reinterpret_cast<const char* (*)(void*)>(dlsym(handle, "ktTestPluginListing"));
        log = reinterpret_cast<const char* (*)(void*)>(dlsym(handle, "ktTestPluginLog"));
        subscribe = reinterpret_cast<int (*)(void*, const char*, uint32_t)>(dlsym(handle, "ktTestPluginSubscribe"));
        count = reinterpret_cast<uint64_t (*)(void*, const char*)>(dlsym(handle, "ktTestPluginCount"));
        detach = reinterpret_cast<void (*)(void*)>(dlsym(handle, "ktTestPluginDetach"));
    }
    ~PluginModule()
    {
        if (handle)
            dlclose(handle);
    }
    void* handle = nullptr;
    void* (*attach)(rezoza::CAInterface*, uint32_t) = nullptr;
    uint32_t (*revision)(void*) = nullptr;
    const char* (*listing)(void*) = nullptr;
    const char* (*log)(void*) = nullptr;
    int (*subscribe)(void*, const char*, uint32_t) = nullptr;
    uint64_t (*count)(void*, const char*) = nullptr;
    void (*detach)(void*) = nullptr;
};

// Members are destroyed in reverse order, so the module stays loaded until the sources and the
// debug object are gone.
class TracePlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test calls through a null attach.
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_TRUE(module.attach && module.detach && module.subscribe && module.count);
        // Declared in an order that is not the name order: the plug-in sees name order.
        message.declareFields();
        access.declareFields();
        // This source has no declareFields of its own, so its 4-byte field, matching uint32_t, is
        // added by hand.
        secret.addField("value", "", Xolt::v1::Unsigned, 4, 0);
        debug.trace.addTraceSource(&message);
        debug.trace.addTraceSource(&access);
        debug.trace.addHiddenTraceSource(&secret);
    }

    trace_test::ScopedEnv noShow{"KELTRA_SHOW_HIDDEN_TRACE_SOURCES", nullptr};
    trace_test::ScopedEnv noBypass{"KY_TRACE_BYPASS", nullptr};
    PluginModule module;
    trace_test::FakeDebugObject debug{"top.dev0", "DevType", "11.28.23"};
    AccessSource access;
    MessageSource message;
    mn::EventSource<uint32_t> secret{"secret", "hidden one"};
};

TEST_F(TracePlugin, ListsSourcesFieldsAndEnumerationsInNameOrder)
{
    void* p = module.attach(&debug, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(module.revision(p), 2u);
    // Fields print as name/type/size/maximum, so data/0/0/8 has size 0 for variable length and a
    // limit of 8 bytes. The hidden source is absent.
    EXPECT_EQ(std::string(module.listing(p)),
              "DevType 11.28.23\n"
              "0 access: addr/0/8/8 kind/3/4/4{0=read,1=write} data/0/0/8\n"
              "1 message: text/5/0/8 urgent/2/1/1\n");
    module.detach(p);
}

TEST_F(TracePlugin, RefusesARevisionAboveTwo)
{
    EXPECT_EQ(module.attach(&debug, 3), nullptr);
}

TEST_F(TracePlugin, ReceivesDecodedRecordsAndCountsEvents)
{
    void* p = module.attach(&debug, 0);
    ASSERT_NE(p, nullptr);
    // Mask bit n selects field n: 0x7 takes addr, kind and data, while 0x1 on message leaves out
    // urgent.
    ASSERT_EQ(module.subscribe(p, "access", 0x7), 0);
    ASSERT_EQ(module.subscribe(p, "message", 0x1), 0);
    ASSERT_EQ(module.subscribe(p, "secret", 0x1), 0); // hidden, found by name
    ASSERT_EQ(module.subscribe(p, "nosuch", 0x1), -1);

    const uint8_t bytes[] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13};
    access.fire(0x1c, Kind::Write, mn::size_and_pointer<8>{3, bytes});
    access.fire(0x20, Kind::Read, mn::size_and_pointer<8>{10, bytes}); // cut to the field's 8
    message.fire("a long text", true);                                 // cut to 7 + zero
    secret.fire(0xdeadbeef);

    // A record has a fixed size: 2 bytes of id, 8 of addr, 4 of kind, 2 of length and 8 of data
    // make 24, even when only 3 data bytes are used.
    EXPECT_EQ(std::string(module.log(p)),
              "access size=24 addr=0x1c kind=0x1(write) data=[3]0a0b0c\n"
              "access size=24 addr=0x20 kind=0x0(read) data=[8]0a0b0c0d0e0f1011\n"
              "message size=12 text=\"a long \"\n"
              "secret size=6 value=0xdeadbeef\n");
    EXPECT_EQ(module.count(p, "access"), 2u);
    EXPECT_EQ(module.count(p, "message"), 1u);
    EXPECT_EQ(access.getEventCount(), 2u);

    module.detach(p);
    // Nothing of the plug-in (its callback data is freed) is reached after it is gone.
    access.fire(0x30, Kind::Read, mn::size_and_pointer<8>{0, nullptr});
    secret.fire(1);
}

TEST_F(TracePlugin, ComponentObtainsItsRegistryThroughTheDebugObject)
{
    rezoza::CAInterface* i = debug.ObtainInterface("mn.ComponentTrace", 0, nullptr);
    EXPECT_EQ(i, &debug.trace);
    // The registry answers only its own name; the rest goes to its parent.
    uint32_t rev = 0;
    EXPECT_EQ(debug.trace.ObtainInterface("ComponentTraceInterface1", 2, &rev), &debug.trace);
    EXPECT_EQ(rev, 2u);
    // This name reaches the registry by way of its parent; the orphan below has no parent and
    // returns null for it.
    EXPECT_EQ(debug.trace.ObtainInterface("mn.ComponentTrace", 0, nullptr), &debug.trace);
    EXPECT_EQ(debug.trace.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(debug.trace.ObtainInterface("no.such", 0, nullptr), nullptr);
    mn::ComponentTrace orphan;
    EXPECT_EQ(orphan.ObtainInterface("mn.ComponentTrace", 0, nullptr), nullptr);
}

} // namespace
