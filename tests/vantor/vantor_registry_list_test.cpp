// The instance list with its property fallbacks, resource calls on the caller's call record and
// the storing of received responses, against a registry peer whose answers each test scripts.
#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_interface.h"
#include "debug/vantor/vantor_resource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace vantor::r0main;

// Selects the low 48 bits of a message's first word, which count all words of the message
// including that first one. The 16 bits above them hold the kind of message, so they must be
// masked off before the word is used as a length.
constexpr uint64_t kLow48 = 0x0000FFFFFFFFFFFFull;

// Answers every request at once by handing the response to the client's pending calls, the way
// the transport does for a response that arrives while the caller waits.
class ScriptedRegistry : public VantorInterface {
public:
    // One registered instance as the script describes it. propertiesError makes its own
    // instance_getProperties call fail and has no effect on the list call, so a test can let the
    // list succeed and a single instance refuse.
    struct Instance {
        uint64_t id;
        std::string name;
        VantorValueMap properties;
        VantorErrorCode propertiesError = E_ok;
    };

    explicit ScriptedRegistry(VantorClient& client) : client_(client) {}

    std::vector<Instance> instances;
    bool knowsGetProperties = true;  // else "getProperties" is refused as an unknown argument
    bool listsProperties = true;     // asked for properties, the list carries them
    VantorErrorCode listError = E_ok;
    std::vector<ResourceInfo> resources;

    // "method@target(param,param)" for every request received, in order.
    std::vector<std::string> calls;
    // The raw words behind each entry of calls, at the same index, for tests that check the
    // encoding itself and not just which members were sent.
    std::vector<std::vector<uint64_t>> requests;

    // Runs inside the client's send: the request is decoded and logged, then the answer is built
    // and delivered before this returns. The client therefore finds its response already there
    // when it begins to wait, and no second thread is needed.
    void vantorHandleMessage(const uint64_t* m) override {
        const std::size_t size = std::size_t(m[0] & kLow48);
        requests.emplace_back(m, m + size);
        VantorU64JsonReader r(m, size);
        VantorU64JsonRequestReader req = r.openRequest();
        const std::string method = req.getMethodName();
        const uint64_t target = req.getTargetInstanceId();
        const uint64_t id = req.getRequestId();
        std::map<std::string, VantorValue> params;
        std::string names;
        std::string name;
        VantorValue value;
        // Members come out in the order they were sent, so the logged names also pin the order of
        // the parameters. A repeated name would be logged twice, while the map would keep its last
        // value.
        while (req.params().readNextMember(name, value)) {
            names += (names.empty() ? "" : ",") + name;
            params[name] = value;
        }
        // Logged before the answer is chosen, so refused requests count too. That lets tests see a
        // retry as two entries.
        calls.push_back(method + "@" + std::to_string(target) + "(" + names + ")");

        VantorU64JsonWriter w;
        // The upper half of a request id is the instance id of the caller, which the response is
        // addressed to: 0x700000001 >> 32 is 7.
        VantorU64JsonWriter::MessageScope scope(w, id >> 32);
        scope.setRequestId(id);
        if (method == "instanceRegistry_getList") {
            const bool withProperties = params.count("getProperties") != 0;
            // The argument refusal is tested ahead of listError. With both set, the first list
            // call is refused for its argument and the retry without the argument then meets
            // listError, which is how the failing fallback is staged.
            if (withProperties && !knowsGetProperties) {
                scope.setError(E_unsupported_argument_name, "Unsupported argument 'getProperties'.");
            } else if (listError != E_ok) {
                scope.setError(listError, "Registry unavailable.");
            } else {
                std::vector<InstanceInfo> list;
                for (const Instance& i : instances) {
                    InstanceInfo info;
                    info.instId = i.id;
                    info.instName = i.name;
                    // Without this copy the entry goes out with an empty property map, the state
                    // in which the client asks the instance itself.
                    if (withProperties && listsProperties) info.properties = i.properties;
                    list.push_back(info);
                }
                putTypedValue(scope.beginResult(), list);
            }
        } else if (method == "instance_getProperties") {
            const Instance* found = nullptr;
            for (const Instance& i : instances)
                if (i.id == target) found = &i;
            if (!found)
                scope.setError(E_unknown_instance_id, "No such instance.");
            else if (found->propertiesError != E_ok)
                scope.setError(found->propertiesError, "Properties unavailable.");
            else
                scope.beginResult().putObject(found->properties);
        } else if (method == "resource_getList") {
            putTypedValue(scope.beginResult(), resources);
        } else if (method == "resource_read") {
            VantorU64JsonWriter& out = scope.beginResult();
            VantorU64JsonWriter::ObjectScope o(out);
            // The same single word is returned whatever ids were asked for; tests check the
            // request's encoding through requests instead.
            o.addMember("data").putU64Array(std::vector<uint64_t>{0x1234});
        } else {
            scope.setError(E_unknown_function_name, "Unknown method.");
        }
        // The message has to be ended before its words are handed over. Left to the scope's
        // destructor, that would happen at the end of the function, after the client had already
        // been given the data.
        scope.close();
        client_.pending().vantorHandleMessage(w.data());
    }
    // There is nothing to pump, since every answer has been delivered by the time the request call
    // returns.
    VantorErrorCode vantorProcessMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    VantorInterface* vantorConnect(VantorInterface*, uint64_t*) override { return nullptr; }
    void vantorDisconnect(VantorInterface*) override {}
    bool vantorSubscribeSimulationTime(VantorSimulationTimeListener*) override { return false; }
    void vantorUnsubscribeSimulationTime(VantorSimulationTimeListener*) override {}

private:
    VantorClient& client_;
};

VantorValueMap props(const std::string& kind) {
    VantorValueMap m;
    m["componentName"] = VantorValue(kind);
    return m;
}

// A client wired to its scripted registry, with three instances whose ids 1 to 3 sit at positions
// 0 to 2. The members depend on each other in declaration order: the client takes the logger and
// the registry keeps a reference to the client, so they must not be reordered.
struct Peer {
    VantorLogger logger{"component.caller"};
    VantorClient client{logger, false};
    ScriptedRegistry registry{client};
    Peer() {
        client.setConnection(&registry);
        // Stands in for registration. A client without an instance id refuses to send and returns
        // E_not_connected.
        client.setInstanceId(7);
        registry.instances = {{1, "component.a", props("A")}, {2, "component.b", props("B")},
                              {3, "component.c", props("C")}};
    }
};

// Condenses a list to one string, with "+" after a name that has properties and "-" after one that
// has none, so a single comparison covers order, names and which entries were filled. Each entry
// ends in a space, the last one included.
std::string names(const std::vector<InstanceInfo>& list) {
    std::string s;
    for (const InstanceInfo& i : list) {
        s += i.instName;
        s += i.properties.empty() ? "-" : "+";
        s += " ";
    }
    return s;
}

// Properties may arrive in three ways: with the list, by one call per instance when the list
// carries none, or by a second plain list call plus one call per instance when the argument is
// refused. The caller sees the same result in each case; the logged calls tell the ways apart.
TEST(RegistryListTest, PropertiesComeFromTheListOrFromEachInstance) {
    struct Case {
        const char* what;
        bool knows;
        bool lists;
        bool throwFlag;
        std::vector<std::string> calls;
    };
    const std::string list = "instanceRegistry_getList@0(instId,prefix,getProperties)";
    const std::string plainList = "instanceRegistry_getList@0(instId,prefix)";
    const std::vector<std::string> each = {"instance_getProperties@1(instId)", "instance_getProperties@2(instId)",
                                           "instance_getProperties@3(instId)"};
    // Takes head by value, so it can be extended and returned without touching the shared strings
    // of the other cases.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"registry fills properties", true, true, false, {list}},
        {"registry lists none", true, false, false, with({list}, each)},
        {"registry refuses the argument", false, true, false, with({list, plainList}, each)},
        {"refused, client throws on errors", false, true, true, with({list, plainList}, each)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer p;
        // With throwing switched on, the refusal of the argument must still be absorbed by the
        // fallback and not reach the caller as an exception.
        p.client.setThrowOnError(c.throwFlag);
        p.registry.knowsGetProperties = c.knows;
        p.registry.listsProperties = c.lists;
        // Five blank entries go in and three come out, which shows that the list is replaced and
        // not appended to.
        std::vector<InstanceInfo> out(5);
        ASSERT_EQ(p.client.instanceRegistryGetList(out, "component.", true), E_ok);
        EXPECT_EQ(names(out), "component.a+ component.b+ component.c+ ");
        EXPECT_EQ(out[1].properties.at("componentName").getAsString(), "B");
        EXPECT_EQ(p.registry.calls, c.calls);
    }
}

// The caller gets the complete list of names together with the error, and properties only for
// instances asked before the failing one. The three calls are the list, instance 1 and instance 2;
// instance 3 is not asked.
TEST(RegistryListTest, FirstFailingInstanceEndsTheListAndLaterOnesStayEmpty) {
    Peer p;
    p.registry.listsProperties = false;
    p.registry.instances[1].propertiesError = E_argument_type_mismatch;
    std::vector<InstanceInfo> out;
    EXPECT_EQ(p.client.instanceRegistryGetList(out, "", true), E_argument_type_mismatch);
    EXPECT_EQ(names(out), "component.a+ component.b- component.c- ");
    ASSERT_EQ(p.registry.calls.size(), 3u);
    EXPECT_EQ(p.registry.calls.back(), "instance_getProperties@2(instId)");
    EXPECT_NE(p.client.getLastError().find("Properties unavailable."), std::string::npos);

    // The same failure with the fallback after a refused argument.
    Peer q;
    q.registry.knowsGetProperties = false;
    q.registry.instances[0].propertiesError = E_argument_type_mismatch;
    // out still holds the list from p, where component.a had properties. The "-" after component.a
    // below shows that nothing of that earlier list survives.
    EXPECT_EQ(q.client.instanceRegistryGetList(out, "", true), E_argument_type_mismatch);
    EXPECT_EQ(names(out), "component.a- component.b- component.c- ");
}

// Only a refused argument leads to a second list call. E_internal_error comes back after one
// request whether or not properties were wanted, and the stale entries are gone, so a caller
// cannot mistake them for an answer.
TEST(RegistryListTest, ErrorsOtherThanARefusedArgumentAreReturnedWithTheListCleared) {
    for (bool getProperties : {false, true}) {
        SCOPED_TRACE(getProperties);
        Peer p;
        p.registry.listError = E_internal_error;
        std::vector<InstanceInfo> out(2);
        out[0].instName = "stale";
        EXPECT_EQ(p.client.instanceRegistryGetList(out, "", getProperties), E_internal_error);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(p.registry.calls.size(), 1u);

        // The fallback's own list call failing is returned too.
        Peer q;
        q.registry.knowsGetProperties = false;
        // Without getProperties the argument is not sent, so there is no refusal and no fallback
        // to test. With it, the two requests are the refused one and the plain one that meets
        // listError.
        if (getProperties) {
            q.registry.listError = E_internal_error;
            EXPECT_EQ(q.client.instanceRegistryGetList(out, "", true), E_internal_error);
            EXPECT_EQ(q.registry.calls.size(), 2u);
        }

        // An empty list asks no instance.
        Peer e;
        // With no instances and no listed properties, the per-instance fallback has nothing to go
        // through, so the list request stays the sole call.
        e.registry.instances.clear();
        e.registry.listsProperties = false;
        out.resize(3);
        EXPECT_EQ(e.client.instanceRegistryGetList(out, "", getProperties), E_ok);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(e.registry.calls.size(), 1u);
    }
}

// The defaults leave out prefix and getProperties altogether instead of sending them empty or
// false, so a registry that knows neither still accepts the request. The second half checks that a
// missing instance id is caught before anything is sent.
TEST(RegistryListTest, RequestCarriesOnlyTheMembersGivenAndAnUnregisteredCallerSendsNothing) {
    Peer p;
    std::vector<InstanceInfo> out;
    ASSERT_EQ(p.client.instanceRegistryGetList(out), E_ok);
    EXPECT_EQ(p.registry.calls, std::vector<std::string>{"instanceRegistry_getList@0(instId)"});
    // params {"instId": 0} ends the request: head (four words), one member, the key, the value 0.
    const std::vector<uint64_t>& words = p.registry.requests.at(0);
    // The checks below index back from the end by up to four words, which needs at least that
    // many.
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[words.size() - 1], 0u);
    EXPECT_EQ(words[words.size() - 3], 1u);
    // The object's head carries its own length in words: head, member count, key and value make 4.
    EXPECT_EQ(words[words.size() - 4], 0xB000000000000000ull | 4);

    Peer lone;
    lone.client.clearInstanceId();
    out.resize(1);
    EXPECT_EQ(lone.client.instanceRegistryGetList(out, "x", true), E_not_connected);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(lone.registry.calls.empty());
    EXPECT_NE(lone.client.getLastError().find("Calling instance has no instId yet. "
                                              "instanceRegistry_registerInstance() must be called before calling "
                                              "Vantor functions."),
              std::string::npos);
}

TEST(RegistryListTest, ResourceCallsOnTheCallersCallReplaceTheListAndSendOneId) {
    Peer p;
    ResourceInfo r;
    r.rscId = 4;
    r.name = "R4";
    p.registry.resources = {r};
    // Three blank entries must give way to the single resource returned, and that one in turn to
    // an empty list in the next block.
    std::vector<ResourceInfo> list(3);
    {
        VantorClientCall call;
        ASSERT_EQ(p.client.resourceGetList(call, 2, list), E_ok);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "R4");
    }
    {
        // A new record for this call: one that already holds a request keeps it and refuses to
        // begin another.
        VantorClientCall call;
        p.registry.resources.clear();
        ASSERT_EQ(p.client.resourceGetList(call, 2, list, 9, "Core"), E_ok);
        EXPECT_TRUE(list.empty());
    }
    {
        VantorClientRequest call;
        ResourceReadResult result;
        // The id with all bits set is the telling case. As a member value such a number is written
        // with an escape word before it, whereas inside a raw array it must stay one plain word.
        ASSERT_EQ(p.client.resourceRead(call, 3, result, 0xFFFFFFFFFFFFFFFFull), E_ok);
        EXPECT_EQ(result.data, std::vector<uint64_t>{0x1234});
    }
    EXPECT_EQ(p.registry.calls,
              (std::vector<std::string>{"resource_getList@2(instId)", "resource_getList@2(instId,rscId,group)",
                                        "resource_read@3(instId,rscIds)"}));
    // rscIds: a raw unsigned array of one element, the id as a plain word.
    const std::vector<uint64_t>& read = p.registry.requests.back();
    // The array's head word combines the top bit, marking the raw unsigned array, with the element
    // count 1 in its low bits.
    EXPECT_EQ(read[read.size() - 2], 0x8000000000000001ull);
    EXPECT_EQ(read[read.size() - 1], 0xFFFFFFFFFFFFFFFFull);
}

// A response is stored only if it is a response and its head counts exactly the words handed over.
// Both directions of mismatch are refused, so later reading can rely on the stored length.
TEST(RegistryListTest, StoredResponseIsExactlyTheWordsReceived) {
    VantorU64JsonWriter w;
    {
        VantorU64JsonWriter::MessageScope scope(w, 7);
        scope.setRequestId(0x700000001ull);
        scope.setResult(VantorValue(uint64_t(42)));
    }
    // Copied after the scope above has closed, when the head word has its final count.
    const std::vector<uint64_t> good(w.data(), w.data() + w.size());
    ASSERT_EQ(good[0] & kLow48, good.size());

    struct Case {
        const char* what;
        std::vector<uint64_t> words;
        std::size_t count;
        VantorErrorCode rc;
    };
    std::vector<uint64_t> longer = good;
    // One extra word is appended while the head keeps the old count, so the message is well formed
    // but shorter than what was received.
    longer.push_back(0);
    std::vector<uint64_t> huge = good;
    // Sets all 48 length bits, a count of 2^48 - 1 words. It has to be refused by comparison with
    // the real count, before anything is read or allocated by it.
    huge[0] = (huge[0] & ~kLow48) | kLow48;
    std::vector<uint64_t> request = good;
    // Keeps the correct length and swaps the upper 16 bits, so the kind of message is the one
    // reason left for refusing it.
    request[0] = (request[0] & kLow48) | 0xE120000000000000ull;
    const Case cases[] = {
        {"whole response", good, good.size(), E_ok},
        {"fewer words than the head counts", good, good.size() - 1, E_malformatted_response},
        {"more words than the head counts", longer, longer.size(), E_malformatted_response},
        {"head claims the largest count", huge, huge.size(), E_malformatted_response},
        {"a request, not a response", request, request.size(), E_malformatted_response},
        {"header alone", good, 1, E_malformatted_response},
        {"nothing", good, 0, E_malformatted_response},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VantorClientCall call;
        EXPECT_EQ(VantorClient::storeResponse(call, c.words.data(), c.count), c.rc);
        if (c.rc != E_ok) {
            // A refusal leaves the record without a response, so a caller can tell from the null
            // pointer that there is nothing to read.
            EXPECT_EQ(call.response, nullptr);
            continue;
        }
        ASSERT_NE(call.response, nullptr);
        EXPECT_EQ(*call.response, good);
        // Storing just keeps the words; errorCode and result are filled in by this separate step.
        call.readResponse();
        EXPECT_EQ(call.errorCode, E_ok);
        EXPECT_EQ(VantorU64JsonReader(call.result).readNumberU64(), 42u);
    }
    // A null pointer is refused even though the count claims five words.
    EXPECT_EQ(VantorClient::storeResponse(*std::make_unique<VantorClientCall>(), nullptr, 5), E_malformatted_response);
}

// Short-string words as the format lays them out, built here independently of the writer.
std::vector<uint64_t> shortString(const std::string& text) {
    // The length byte comes first, then the characters. "instId" gives 7 bytes and with the
    // closing 0x20 byte fills one word; "resource_read" gives 14 bytes, padded to 16, so two
    // words.
    std::vector<uint8_t> bytes{uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Texts under seven characters leave the top byte of their single word free, and it takes the
    // mark 0x20. With seven characters the last one fills that byte and no mark is added.
    if (text.size() < 7) {
        bytes.resize(7, 0);
        bytes.push_back(0x20);
    }
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    std::vector<uint64_t> words(bytes.size() / 8);
    // Byte i goes to bits 8 * (i % 8) of word i / 8, lowest byte first, so the result does not
    // depend on the byte order of the machine.
    for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
    return words;
}

// The same number is encoded in two ways within one request. As the target it is the plain third
// word; as the instId member it gets the escape word 0xC000000000000000 in front when its top four
// bits are not zero, since those bits mark the type of a value.
TEST(RegistryListTest, BegunRequestCarriesTheTargetPlainAndTheInstIdMemberEscaped) {
    struct Case {
        uint64_t instId;
        std::vector<uint64_t> member;  // the value words of "instId"
    };
    const Case cases[] = {
        {0, {0}},
        {0x0FFFFFFFFFFFFFFFull, {0x0FFFFFFFFFFFFFFFull}},
        {0x1000000000000000ull, {0xC000000000000000ull, 0x1000000000000000ull}},
        {0xF000000000000000ull, {0xC000000000000000ull, 0xF000000000000000ull}},
        {0xFFFFFFFFFFFFFFFFull, {0xC000000000000000ull, 0xFFFFFFFFFFFFFFFFull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instId);
        // The method name can be given as a std::string, a C string or a prepared key, and all
        // three must produce identical words.
        for (int form = 0; form < 3; ++form) {
            VantorClientRequest call;
            if (form == 0) call.beginRequest(std::string("resource_read"), c.instId);
            if (form == 1) call.beginRequest("resource_read", c.instId);
            if (form == 2) call.beginRequest(VantorU64JsonKey("resource_read"), c.instId);
            call.setRequestId(0x0000000700000003ull);
            const uint64_t* w = call.finishRequest();
            std::vector<uint64_t> params = shortString("instId");
            params.insert(params.end(), c.member.begin(), c.member.end());
            // The object's length is known once key and value are in place. For instId 0 that is 2
            // words, plus this head and the member count, so 4; an escaped value makes it 5.
            params.insert(params.begin(), {0xB000000000000000ull | (params.size() + 2), 1});
            std::vector<uint64_t> expected{0, 0x0000000700000003ull, c.instId};
            const std::vector<uint64_t> method = shortString("resource_read");
            expected.insert(expected.end(), method.begin(), method.end());
            expected.insert(expected.end(), params.begin(), params.end());
            // Filled in last because the head counts itself and everything after it: for instId 0,
            // 3 words, 2 for the method and 4 for the params give 9.
            expected[0] = 0xE020000000000000ull | expected.size();
            EXPECT_EQ(std::vector<uint64_t>(w, w + (w[0] & kLow48)), expected) << "form " << form;
            // A call holding its request sends it unchanged.
            EXPECT_FALSE(call.beginRequest("other", 1));
        }
        // The reader takes both the escaped and the plain one-word form of the high values.
        const uint64_t plain[] = {c.instId};
        // The unescaped single word is read back only for values whose top four bits are all clear
        // or all set. 0x1000000000000000 is neither and is checked in its escaped form alone.
        if ((c.instId >> 60) == 0 || (c.instId >> 60) == 0xF) {
            VantorU64JsonReader r(plain, 1);
            EXPECT_EQ(r.readNumberU64(), c.instId);
        }
        VantorU64JsonReader r(c.member.data(), c.member.size());
        EXPECT_EQ(r.readNumberU64(), c.instId);
    }
}

TEST(RegistryListTest, ExceptionTextsAnswerUnderBothNames) {
    // The attached request is a lone head word that counts one word, so there is no id, target or
    // method behind it for the call text to draw on.
    VantorErrorExceptionRequest e(E_io_error, "disk gone", "", std::vector<uint64_t>{0xE120000000000001ull}, "component.a",
                                  "component.b");
    EXPECT_EQ(e.getCallText(), e.getCall());
    EXPECT_EQ(e.getErrorText(), e.toString());
    EXPECT_STREQ(e.getTypeName(), e.getExceptionName());
    // A call text cut short still renders, and what() never throws.
    EXPECT_NO_THROW(e.getCallText());
    EXPECT_NE(std::string(e.what()).find("disk gone"), std::string::npos);
}

}  // namespace
