// The discovery client: finds the simulations whose debug servers answer on a host's port range
// (7000 to 7063 on localhost unless told otherwise) and decodes what they say of themselves:
// features, simulation information and target lists. Replies are decoded within their frame;
// one that is cut short or has another header is refused and leaves the output as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "debug/zumo/zumo_wire.h"

class ZDIConnClient : public rezoza::IDiscoveryDecoder
{
public:
    ZDIConnClient();
    ~ZDIConnClient() override;
    ZDIConnClient(const ZDIConnClient&) = delete;
    ZDIConnClient& operator=(const ZDIConnClient&) = delete;

    // "host:port" searches that port only (0 when no number follows); "host" alone port 31627.
    void SetServer(const std::string& text);
    const std::string& host() const { return host_; }
    uint32_t firstPort() const { return firstPort_; }
    uint32_t lastPort() const { return lastPort_; }

    // error: why there are none, for the user ("cannot connect to 127.0.0.1:7000: ...").
    bool GetFeatures(const char* address, uint32_t port, std::string& features, std::string& error);
    int ListConnections(std::vector<TCPIPConnection>& list);
    int ListSimulations(std::vector<rezoza::ZumoSimulationInfo_t>& list, std::map<uint32_t, uint32_t>& portMap);
    int ListFactories(std::vector<ZumoFactoryEntry>& list);
    // 0 with the targets of the server at port, 1 when it cannot be reached or answers badly.
    int GetTargets(uint32_t port, std::vector<rezoza::ZumoTargetInfo_t>& list);

    bool decodeFeatures(const uint8_t* reply, size_t size, std::string& features) override;
    bool decodeSimulationInfo(const uint8_t* reply, size_t size, rezoza::ZumoSimulationInfo_t& entry,
                              TCPIPConnection& connection) override;
    bool decodeTargets(const uint8_t* reply, size_t size, std::vector<rezoza::ZumoTargetInfo_t>& targets,
                       uint32_t port) override;

private:
    rezoza::ConnClient& client();

    std::unique_ptr<ZumoWire> codec_;
    std::unique_ptr<rezoza::ConnClient> client_;
    uint32_t firstPort_ = 7000;
    uint32_t lastPort_ = 7063;
    std::string host_ = "localhost";
};
