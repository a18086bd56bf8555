// The breakpoint store of a debug adapter as a debugger drives it: refused requests with their
// error texts, numbering, list order, clearing, configuration, and the watched values of
// memory and register breakpoints read through the adapter itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"
#include "zumo_test_support.h"

namespace {

using namespace rezoza;

// Stands in for target memory behind a block. The read function is static and takes its object as
// an untyped pointer, because the adapter stores it as a plain function beside the pointer to the
// Ram.
struct Ram
{
    std::vector<uint8_t> bytes;
    static AccessFuncResult read(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                                 mn::MemoryAccessRequest* req)
    {
        Ram* r = static_cast<Ram*>(self);
        if (req->mauCount > 1)
            return 0;
        // Each addressable unit takes a whole 64-bit element of the buffer, so a byte such as 0x5A
        // arrives as the number 0x5A in an element of its own and neighbouring bytes are not
        // packed together.
        uint64_t* values = static_cast<uint64_t*>(buffer);
        // The offset counts from the start of the block, not of the space: address 0x204 in the
        // block at 0x200 reads index 4. The bounds-checked at() throws if a read ever leaves the
        // vector.
        for (uint32_t i = 0; i < count; ++i)
            values[i] = r->bytes.at(offset + i);
        return 0;
    }
};

// Gives every test a new adapter with two memory spaces, one block in each, one register and one
// listening client, so ids start again at 1 and no breakpoint is carried over from another test.
class Breakpoints : public testing::Test
{
protected:
    // The body runs after all members are constructed, so handing the adapter the addresses of
    // codeRam, dataRam, r0 and client is valid even though they are declared after it.
    Breakpoints()
    {
        // Added under ids 7 and 3: towards the debugger they are the spaces numbered 0 and 1.
        adapter.AddMemorySpace("prog", "", 7, 8, 0xFFFF, 1, 0, 0, 0, 0);
        adapter.AddMemorySpace("data", "", 3, 8, 0xFFFF, 0, 0, 0, 0, 0);
        // Covers 0x1000 to 0x101F. The refusal test relies on this end: 0x1020 is the first
        // address outside.
        mn::MemoryBlockEntry* code = adapter.AddMemoryBlock(7, "code", "", 0xFFFF, 0x1000, 0x20, 0,
                                                            ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
        code->readMaus = {&codeRam, Ram::read};
        // Covers 0x200 to 0x20F in the other space. The two blocks share no address, which lets a
        // test tell a lookup in the wrong space from one in the right space.
        mn::MemoryBlockEntry* data = adapter.AddMemoryBlock(3, "data", "", 0xFFFF, 0x200, 0x10, 0,
                                                            ZUMO_MEM_ReadWrite, nullptr, nullptr, 0, 0);
        data->readMaus = {&dataRam, Ram::read};
        codeRam.bytes.assign(0x20, 0);
        dataRam.bytes.assign(0x10, 0);
        dataRam.bytes[4] = 0x5A;

        mn::RegisterTableEntry e;
        e.name = "R0";
        e.groups = "core";
        e.bitsWide = 32;
        // Reads are forbidden and writes allowed, so the same register serves for a refused read
        // trigger and for accepted write and modify triggers.
        e.readBreakpointsAllowed = 0;
        e.writeBreakpointsAllowed = 1;
        mn::RegisterAccessFunctions f;
        f.storage = &r0;
        adapter.AddRegister(e, f);
        adapter.features().handledBreakpoints = 0x1F; // types 0 to 4
        // Refresh callbacks let the tests count changes of the breakpoint list, and mode changes
        // show the hits. Other callbacks are not enabled and so cannot disturb the recorded calls.
        adapter.ZumoXfaceAddCallback(&client, zumo_test::flags({ZUMO_CB_Refresh, ZUMO_CB_ModeChange}).data());
    }

    // Builds the plain valid request that the other builders and most refused cases start from; a
    // test then changes just the field it is about.
    static ZumoBptRequest_t program(uint64_t addr, uint32_t space = 0)
    {
        ZumoBptRequest_t r;
        // Zeroing the whole structure gives an empty free-form condition, no ignore count and a
        // breakpoint that is not temporary. Without it those fields would hold stack garbage and
        // the request could be refused at random.
        std::memset(&r, 0, sizeof r);
        r.type = ZUMO_BPT_PROGRAM;
        r.enabled = 1;
        r.address.location.spaceId = space;
        r.address.location.addr = addr;
        return r;
    }
    // The space defaults to 1, the data space, whereas program() defaults to 0. A memory request
    // at 0x1000 is therefore outside the block of its space unless the caller names space 0.
    static ZumoBptRequest_t memory(uint64_t addr, uint8_t trigger, uint32_t space = 1)
    {
        ZumoBptRequest_t r = program(addr, space);
        r.type = ZUMO_BPT_MEMORY;
        r.triggerType = trigger;
        return r;
    }
    // The address stays zero, which lies in no block; a register request is told apart by its type
    // and found by its number.
    static ZumoBptRequest_t reg(uint32_t number, uint8_t trigger)
    {
        ZumoBptRequest_t r = program(0);
        r.type = ZUMO_BPT_REGISTER;
        r.regNumber = number;
        r.triggerType = trigger;
        return r;
    }
    // Fetches the last-error text through the debugger interface and builds the string from the
    // reported length, so the comparison also covers a wrong count.
    std::string error()
    {
        char text[1100];
        uint32_t n = 0;
        adapter.ZumoXfaceGetError(sizeof text, &n, text);
        return std::string(text, n);
    }
    std::vector<ZumoBptDescription_t> list(uint32_t start = 0, uint32_t desired = 10)
    {
        // One element more than asked for keeps data() from being null when desired is 0. A null
        // array is refused with an error, which would hide the empty answer that list(0, 0) is
        // meant to show.
        std::vector<ZumoBptDescription_t> out(desired + 1);
        // The starting value exposes a count that is never written: the result would then have 99
        // entries and no size check would hold.
        uint32_t n = 99;
        EXPECT_EQ(adapter.ZumoBptGetList(start, desired, &n, out.data()), ZUMO_STATUS_OK);
        out.resize(n);
        return out;
    }
    // Adding the comparison adds 1 for a match and 0 otherwise. The count runs from the start of
    // the test, so callers compare totals, or a value taken before and after.
    size_t refreshes() const
    {
        size_t n = 0;
        for (const std::string& c : client.calls)
            n += c == "refresh 4";
        return n;
    }

    mn::ZumoBase adapter{"core", nullptr};
    Ram codeRam, dataRam;
    uint32_t r0 = 0xCAFEF00D;
    zumo_test::RecordingCallback client{"debugger"};
};

TEST_F(Breakpoints, RefusedRequestsAnswerTheirStatusAndText)
{
    struct Case
    {
        const char* what;
        ZumoBptRequest_t request;
        ZumoReturn_t status;
        std::string text; // empty: the last-error text stays empty
    };
    // Types 7 and 0x8000 are both outside the handled types, yet they must be answered
    // differently: an illegal argument for the first, an unsupported one for the user-defined
    // range.
    ZumoBptRequest_t type7 = program(0x1000);
    type7.type = 7;
    ZumoBptRequest_t user = program(0x1000);
    user.type = 0x8000;
    ZumoBptRequest_t exception = program(0x1000);
    exception.type = ZUMO_BPT_EXCEPTION;
    ZumoBptRequest_t unsignedOp = program(0x1000);
    unsignedOp.formalCondition.conditionOperator = ZUMO_BPT_COND_LESS_THAN_UNSIGNED;
    ZumoBptRequest_t freeForm = program(0x1000);
    std::strcpy(freeForm.conditions, "r0 == 3");
    // The start lies inside the block, but 0x1010 plus 0x20 reaches 0x1030, past the block's end
    // at 0x1020. This fails only if the whole range is checked and not just its first address.
    ZumoBptRequest_t tooLong = program(0x1010);
    tooLong.type = ZUMO_BPT_PROGRAM_RANGE;
    tooLong.sizeOfAddressRange = 0x20;
    const std::string z = "Error in Zumo: ZumoBptSet(): ";
    // Each request is meant to break one rule and be valid otherwise, so that the status and text
    // can be traced to a single check. A new case should keep the rest of its request valid too.
    const std::vector<Case> cases = {
        {"no trigger", memory(0x204, 0), ZUMO_STATUS_IllegalArgument,
         z + "No trigger type bit set in 'triggerType' for breakpoint of type 'ZUMO_BPT_MEMORY'."},
        {"trigger bit 3", memory(0x204, 8), ZUMO_STATUS_IllegalArgument,
         z + "Unsupported trigger type bit set in 'triggerType' for breakpoint of type 'ZUMO_BPT_MEMORY'."},
        {"type 7", type7, ZUMO_STATUS_IllegalArgument, z + "Unknown and unsupported breakpoint type '7'."},
        {"exception", exception, ZUMO_STATUS_ArgNotSupported,
         z + "Breakpoint type 'rezoza::ZUMO_BPT_EXCEPTION' is not supported."},
        {"user type", user, ZUMO_STATUS_ArgNotSupported,
         z + "There was an attempt to use an unknown user defined breakpoint type in this model."},
        {"unsigned operator", unsignedOp, ZUMO_STATUS_ArgNotSupported,
         z + "Unsupported condition operator set in 'formalCondition.conditionOperator'."},
        {"unknown space", program(0x1000, 2), ZUMO_STATUS_GeneralError,
         z + "Cannot find memory space requested by breakpoint."},
        {"outside every block", program(0x1020), ZUMO_STATUS_GeneralError,
         z + "Breakpoint for invalid address requested."},
        {"range past the block", tooLong, ZUMO_STATUS_GeneralError, z + "Breakpoint for invalid address requested."},
        {"free-form condition", freeForm, ZUMO_STATUS_ArgNotSupported,
         z + "Free form breakpoint conditions are not supported."},
        {"unknown register", reg(5, ZUMO_BPT_TRIGGER_ON_WRITE), ZUMO_STATUS_GeneralError,
         z + "No register with index 5 found when querying registers for register breakpoint."},
        {"register forbids read triggers", reg(0, ZUMO_BPT_TRIGGER_ON_READ), ZUMO_STATUS_ArgNotSupported, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ZumoBptSet takes the request by a writable pointer and may complete it, while the table
        // is const, so each case works on a copy.
        ZumoBptRequest_t r = c.request;
        // A value that is neither 0 nor a likely id shows that a refused request writes 0 to the
        // id instead of leaving it alone.
        uint32_t id = 77;
        EXPECT_EQ(adapter.ZumoBptSet(&r, &id), c.status);
        EXPECT_EQ(id, 0u);
        // The last case expects an empty text right after a case that produced one, so an old
        // message must not linger into the next request.
        EXPECT_EQ(error(), c.text);
    }
    // A refusal has no side effects: nothing was stored, and no client was told to refresh its
    // list.
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(refreshes(), 0u);

    ZumoBptRequest_t ok = program(0x1000);
    // Either pointer being null is enough according to the text; here both are. This message ends
    // in a newline, unlike the others compared in this test.
    EXPECT_EQ(adapter.ZumoBptSet(nullptr, nullptr), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(error(), "Error in Zumo: ZumoBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not "
                       "be 0.\n");
    // Has to come after the table, since it switches off every breakpoint type for the rest of the
    // test. The request that follows is well formed, so the mask alone causes its refusal.
    adapter.features().handledBreakpoints = 0;
    uint32_t id = 0;
    EXPECT_EQ(adapter.ZumoBptSet(&ok, &id), ZUMO_STATUS_ArgNotSupported);
    EXPECT_EQ(error(), "Error in Zumo: ZumoBptSet(): Breakpoints of type 'ZUMO_BPT_PROGRAM' are not supported in "
                       "this model.");
}

TEST_F(Breakpoints, IdsListOrderClearAndConfigure)
{
    // Set in the order memory, program, register on purpose: the ids then run in a different order
    // from the list, and the two orders cannot be mistaken for each other.
    ZumoBptRequest_t m = memory(0x204, ZUMO_BPT_TRIGGER_ON_MODIFY);
    ZumoBptRequest_t p = program(0x1004);
    ZumoBptRequest_t r = reg(0, ZUMO_BPT_TRIGGER_ON_WRITE);
    uint32_t im = 0, ip = 0, ir = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&m, &im), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoBptSet(&p, &ip), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoBptSet(&r, &ir), ZUMO_STATUS_OK);
    // One counter numbers all kinds of breakpoints and starts at 1.
    EXPECT_EQ(im, 1u);
    EXPECT_EQ(ip, 2u);
    EXPECT_EQ(ir, 3u);
    EXPECT_EQ(refreshes(), 3u);
    // The caller's request was completed: no free-form text means unconditional.
    EXPECT_EQ(p.useFormalCondition, 1);

    std::vector<ZumoBptDescription_t> all = list();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].bptNumber, ip); // program, register, memory
    EXPECT_EQ(all[1].bptNumber, ir);
    EXPECT_EQ(all[2].bptNumber, im);
    // The start is an index into the list and not an id: index 1 is the register breakpoint, whose
    // id is 3.
    std::vector<ZumoBptDescription_t> one = list(1, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bptNumber, ir);
    // A start equal to the number of entries is not an error; it gives a successful answer with a
    // count of 0.
    EXPECT_TRUE(list(3, 5).empty());
    EXPECT_TRUE(list(0, 0).empty());

    ZumoBptRequest_t back;
    ASSERT_EQ(adapter.ZumoBptRead(ip, &back), ZUMO_STATUS_OK);
    EXPECT_EQ(back.address.location.addr, 0x1004u);
    EXPECT_EQ(back.useFormalCondition, 1);
    EXPECT_EQ(back.formalCondition.conditionOperator, uint32_t(ZUMO_BPT_COND_UNCONDITIONAL));
    // Reading an unknown id answers ArgNotSupported, whereas configuring or clearing one answers
    // GeneralError. The difference is part of what is tested here.
    EXPECT_EQ(adapter.ZumoBptRead(99, &back), ZUMO_STATUS_ArgNotSupported);

    // After this the breakpoint is still listed and readable, with enabled at 0.
    ASSERT_EQ(adapter.ZumoBptConfigure(ip, ZumoBptConfigure_t(2)), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoBptRead(ip, &back), ZUMO_STATUS_OK);
    EXPECT_EQ(back.enabled, 0u);
    EXPECT_EQ(adapter.ZumoBptConfigure(99, ZUMO_BPT_Enable), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(error(), "Error in Zumo: ZumoBptConfigure(): No breakpoint with id=99 found.");

    ASSERT_EQ(adapter.ZumoBptClear(im), ZUMO_STATUS_OK);
    uint32_t next = 0;
    ZumoBptRequest_t again = program(0x1008);
    ASSERT_EQ(adapter.ZumoBptSet(&again, &next), ZUMO_STATUS_OK);
    EXPECT_EQ(next, 4u); // ids are not given out again at once
    EXPECT_EQ(adapter.ZumoBptClear(im), ZUMO_STATUS_GeneralError);

    // All-ones clears the temporary ones only; with none it answers an error and stays silent.
    const size_t before = refreshes();
    EXPECT_EQ(adapter.ZumoBptClear(0xFFFFFFFFu), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(refreshes(), before);
    ZumoBptRequest_t temp = program(0x100C);
    temp.temporary = 1;
    uint32_t it = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&temp, &it), ZUMO_STATUS_OK);
    EXPECT_EQ(adapter.ZumoBptClear(0xFFFFFFFFu), ZUMO_STATUS_OK);
    // The program, register and again breakpoints remain. The temporary one was the fourth entry
    // and is gone, while the permanent ones survived the all-ones clear.
    EXPECT_EQ(list().size(), 3u);

    uint32_t n = 0;
    EXPECT_EQ(adapter.ZumoBptGetList(0, 1, nullptr, all.data()), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(adapter.ZumoBptGetList(0, 1, &n, nullptr), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(error(), "Error in Zumo: ZumoBptGetList(): pointer 'breakpoints' must not be zero.");
}

TEST_F(Breakpoints, MemoryBreakpointsFindTheirSpaceByNumberAndReadTheWatchedValue)
{
    // Space number 1 is the space added under id 3; a lookup by id would take number 1 as an
    // id no space has.
    ZumoBptRequest_t m = memory(0x204, ZUMO_BPT_TRIGGER_ON_READ | ZUMO_BPT_TRIGGER_ON_WRITE);
    uint32_t id = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&m, &id), ZUMO_STATUS_OK);
    // Passes although reads are not allowed on this register, because neither requested trigger is
    // the read trigger.
    ZumoBptRequest_t r = reg(0, ZUMO_BPT_TRIGGER_ON_WRITE | ZUMO_BPT_TRIGGER_ON_MODIFY);
    uint32_t rid = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&r, &rid), ZUMO_STATUS_OK);
    // The status alone would not prove this: a value that cannot be read may leave just a text
    // behind while the call answers OK, as happens on a reset.
    EXPECT_EQ(error(), ""); // both watched values were read

    // A memory breakpoint outside the block of its space is refused even though another
    // space has a block there.
    ZumoBptRequest_t wrongSpace = memory(0x1000, ZUMO_BPT_TRIGGER_ON_WRITE);
    EXPECT_EQ(adapter.ZumoBptSet(&wrongSpace, &id), ZUMO_STATUS_GeneralError);
}

TEST_F(Breakpoints, HitsReachTheClientsAsBreakpointModeChanges)
{
    ZumoBptRequest_t p = program(0x1004);
    uint32_t id = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&p, &id), ZUMO_STATUS_OK);
    // Drops the refresh recorded while setting the breakpoint, leaving just what the hit itself
    // causes.
    client.calls.clear();
    adapter.signalBreakpointHit(id);
    // The first number is the mode for a breakpoint stop, the second the breakpoint's id, which is
    // 1 as the first one given out.
    EXPECT_EQ(client.calls, std::vector<std::string>({"modeChange 2 1"}));
}

// Hits pass while the ignore count lasts; a reset of the component's own counts them afresh for
// every breakpoint of the three lists, as the debugger's reset does, without changing anything
// else of them.
TEST_F(Breakpoints, IgnoredHitsAreCountedAfreshAfterTheComponentsReset)
{
    ZumoBptRequest_t p = program(0x1004);
    p.useFormalCondition = 1;
    p.formalCondition.ignoreCount = 2;
    ZumoBptRequest_t m = memory(0x204, ZUMO_BPT_TRIGGER_ON_WRITE);
    m.useFormalCondition = 1;
    m.formalCondition.ignoreCount = 1;
    uint32_t pid = 0, mid = 0;
    ASSERT_EQ(adapter.ZumoBptSet(&p, &pid), ZUMO_STATUS_OK);
    ASSERT_EQ(adapter.ZumoBptSet(&m, &mid), ZUMO_STATUS_OK);
    const std::vector<ZumoBptDescription_t> before = list();
    // With an ignore count of 2 the first two hits answer false and the third is the first to
    // stop; with a count of 1 the second hit already does.
    const std::vector<std::pair<uint32_t, std::vector<bool>>> hits = {{pid, {false, false, true, true}},
                                                                      {mid, {false, true, true, true}}};
    // The second round starts from the same expectations as the first, which holds only if the
    // clearing at the end of the first round restarted both counts.
    for (int round = 0; round < 2; ++round) {
        for (const auto& h : hits)
            for (size_t i = 0; i < h.second.size(); ++i)
                EXPECT_EQ(adapter.countBreakpointHit(h.first), h.second[i]) << "round " << round << ", hit " << i;
        adapter.clearBreakpointHits();
    }
    // An unknown id is no error here; it simply never asks for a stop.
    EXPECT_FALSE(adapter.countBreakpointHit(99));
    const std::vector<ZumoBptDescription_t> after = list();
    ASSERT_EQ(after.size(), before.size());
    // Comparing the raw bytes covers every field at once, the ignore counts of 2 and 1 included,
    // against descriptions taken before any hit was counted.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(std::memcmp(&after[i], &before[i], sizeof after[i]), 0) << i;
}

} // namespace
