// Routing loops in the bus topology: a decoder whose default port leads back into itself, two
// mappers that route to each other, and a decoder and a mapper on one loop. Every access is
// refused with one error naming the components on the loop, instead of recursing until the
// stack runs out; the next access is refused the same way.
#include "bus/bus_decoder.h"
#include "mapper_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using mappertest::MessageSink;
using mappertest::ProbeMaster;

struct Shape
{
    const char* name;
    // Builds the loop below the master's port; returns the components, in the order the loop
    // passes them starting from the one the master is connected to, and the port to connect to.
    std::function<mn::Port*(std::vector<std::unique_ptr<mn::Component>>&)> build;
};

TEST(RoutingLoops, EveryShapeIsRefusedWithAnErrorNamingTheComponentsOnTheLoop)
{
    const Shape shapes[] = {
        {"a decoder's default port bound to its own input",
         [](std::vector<std::unique_ptr<mn::Component>>& parts) -> mn::Port* {
             auto* decoder = new pv::BusDecoder("top.decoder");
             parts.emplace_back(decoder);
             decoder->mapDefault()->connect(&decoder->upstream);
             return &decoder->upstream;
         }},
        {"two mappers routing to each other",
         [](std::vector<std::unique_ptr<mn::Component>>& parts) -> mn::Port* {
             auto* a = new pv::PVBusMapper<1, 1>("top.mapperA", nullptr);
             auto* b = new pv::PVBusMapper<1, 1>("top.mapperB", nullptr);
             parts.emplace_back(a);
             parts.emplace_back(b);
             a->downstreamPort(0).connect(&b->pvbus_s);
             b->downstreamPort(0).connect(&a->pvbus_s);
             return &a->pvbus_s;
         }},
        {"a decoder's range leading through a mapper back into the decoder",
         [](std::vector<std::unique_ptr<mn::Component>>& parts) -> mn::Port* {
             auto* decoder = new pv::BusDecoder("top.decoder");
             auto* mapper = new pv::PVBusMapper<1, 1>("top.mapper", nullptr);
             parts.emplace_back(decoder);
             parts.emplace_back(mapper);
             decoder->mapRange(0, 0xFFFF, 0, 0)->connect(&mapper->pvbus_s);
             mapper->downstreamPort(0).connect(&decoder->upstream);
             return &decoder->upstream;
         }},
    };
    for (const Shape& shape : shapes) {
        std::vector<std::unique_ptr<mn::Component>> parts;
        mn::Port* input = shape.build(parts);
        std::vector<std::unique_ptr<MessageSink>> sinks;
        for (auto& part : parts)
            sinks.emplace_back(new MessageSink(*part));
        std::string loop;
        for (auto& part : parts)
            loop += part->getFullName() + " -> ";
        loop += parts.front()->getFullName();

        ProbeMaster master;
        master.connect(input);
        for (int access = 0; access < 2; ++access) {
            uint64_t value = 0;
            const pv::Tx_Result result =
                access == 0 ? master.read64(0x1000, value) : master.write64(0x1008, 0x1234);
            EXPECT_EQ(result, pv::Tx_Result::ABORT) << shape.name;
            std::vector<std::pair<int, std::string>> messages;
            for (auto& sink : sinks) {
                messages.insert(messages.end(), sink->messages.begin(), sink->messages.end());
                sink->messages.clear();
            }
            ASSERT_EQ(messages.size(), 1u) << shape.name;
            EXPECT_EQ(messages[0].first, -1) << shape.name;
            EXPECT_NE(messages[0].second.find("routing loop: " + loop + ")"), std::string::npos)
                << shape.name << ": " << messages[0].second;
            EXPECT_NE(messages[0].second.find(access == 0 ? "0x1000" : "0x1008"), std::string::npos)
                << messages[0].second;
        }
    }
}

} // namespace
