#include "ZumoTools/Vistrel/GUI/connection/zdi_conn_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rezoza;
using W = ZumoWire;

namespace {

// Copies at most 1023 characters and terminates.
void setText(char* field, const std::string& text, size_t limit = 1023)
{
    const size_t n = std::min(text.size(), limit);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

ZDIConnClient::ZDIConnClient()
{
    codec_.reset(new ZumoWire());
}

ZDIConnClient::~ZDIConnClient() = default;

ConnClient& ZDIConnClient::client()
{
    if (!client_)
        client_.reset(new ConnClient());
    client_->Initialize(static_cast<int>(firstPort_), static_cast<int>(lastPort_), nullptr);
    return *client_;
}

void ZDIConnClient::SetServer(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host_ = text;
        firstPort_ = lastPort_ = 31627;
        return;
    }
    host_ = text.substr(0, colon);
    const std::string number = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(number.c_str(), &end, 10);
    firstPort_ = lastPort_ = (end == number.c_str() || port > 0xFFFFFFFFul) ? 0 : static_cast<uint32_t>(port);
}

bool ZDIConnClient::GetFeatures(const char* address, uint32_t port, std::string& features, std::string& error)
{
    return client().GetFeatures(address, static_cast<int>(port), this, features, error);
}

int ZDIConnClient::ListConnections(std::vector<TCPIPConnection>& list)
{
    TCPIPConnection::getAvailableConnections(host_, static_cast<int>(firstPort_), static_cast<int>(lastPort_), list);
    return 0;
}

int ZDIConnClient::ListSimulations(std::vector<ZumoSimulationInfo_t>& list, std::map<uint32_t, uint32_t>& portMap)
{
    client().GetSimulationInfos(host_, list, portMap, this);
    return 0;
}

int ZDIConnClient::ListFactories(std::vector<ZumoFactoryEntry>& list)
{
    client().GetSimulationFactories(host_, list, *codec_);
    return 0;
}

int ZDIConnClient::GetTargets(uint32_t port, std::vector<ZumoTargetInfo_t>& list)
{
    TCPIPConnection connection;
    if (!connection.connect(host_.empty() ? "localhost" : host_, static_cast<int>(port)))
        return 1;
    const bool ok = client().GetTargets(&connection, this, list);
    connection.shutdown();
    return ok ? 0 : 1;
}

bool ZDIConnClient::decodeFeatures(const uint8_t* reply, size_t size, std::string& features)
{
    WireIn in(reply, size);
    uint32_t kind = 1, type = 0;
    W::ReadU32(in, kind);
    W::ReadU32(in, type);
    if (!in.ok() || kind != 0 || type != ZUMO_DISCOVERY_FEATURES)
        return false;
    std::string text;
    if (!W::ReadCountedString(in, text))
        return false;
    features = text;
    return true;
}

bool ZDIConnClient::decodeSimulationInfo(const uint8_t* reply, size_t size, ZumoSimulationInfo_t& entry,
                                         TCPIPConnection& connection)
{
    client();
    WireIn in(reply, size);
    uint32_t kind = 1, type = 0, unused = 0, valid = 0;
    W::ReadU32(in, kind);
    W::ReadU32(in, type);
    if (!in.ok() || kind != 0 || type != ZUMO_DISCOVERY_SIMULATION_INFO)
        return false;
    W::ReadU32(in, unused);
    std::vector<char> texts[5];
    for (std::vector<char>& t : texts) {
        t.assign(kZumoDiscoveryTextLength, 0);
        W::ReadText(in, t.data(), kZumoDiscoveryTextLength);
    }
    W::ReadU32(in, valid);
    if (!in.ok() || valid == 0)
        return false;
    ZumoSimulationInfo_t result;
    std::memset(&result, 0, sizeof result);
    result.id = static_cast<uint32_t>(connection.getPort());
    const std::string host(texts[0].data());
    std::vector<ZumoTargetInfo_t> targets;
    if (client_->GetTargets(&connection, this, targets) && !targets.empty()) {
        std::string name = targets[0].systemName;
        if (name.compare(0, 8, "Harvane:") == 0)
            name = name.substr(8);
        setText(result.name, name);
        setText(result.description, std::string(targets[0].systemDescription) + ", hostname = " + host);
    } else {
        const size_t limit = std::min<size_t>(codec_->NameLimit(), kZumoDiscoveryTextLength) - 1;
        setText(result.name, host, std::min<size_t>(limit, 1023));
        setText(result.description, texts[1].data());
    }
    entry = result;
    return true;
}

bool ZDIConnClient::decodeTargets(const uint8_t* reply, size_t size, std::vector<ZumoTargetInfo_t>& targets,
                                  uint32_t port)
{
    WireIn in(reply, size);
    uint32_t x0 = 1, x1 = 0;
    W::ReadU32(in, x0);
    W::ReadU32(in, x1);
    if (!in.ok() || x0 != 0 || (x1 != 2 && x1 != 6 && x1 != 8))
        return false;
    // Kind 8 carries long names; the codec goes back to its start version whatever happens.
    struct VersionScope
    {
        ZumoWire& w;
        ~VersionScope() { w.SetVersion(ZUMO_WIRE_VERSION_DEFAULT); }
    } scope{*codec_};
    codec_->SetVersion(x1 == 8 ? 0x70000 : ZUMO_WIRE_VERSION_DEFAULT);
    const size_t names = codec_->NameLimit();
    uint32_t pid = 0, count = 0;
    W::ReadU32(in, pid);
    std::vector<char> texts[5];
    for (std::vector<char>& t : texts) {
        t.assign(kZumoDiscoveryTextLength, 0);
        W::ReadText(in, t.data(), kZumoDiscoveryTextLength);
    }
    W::ReadU32(in, count);
    // A target takes 24 bytes at least: a count beyond the reply cannot be honest.
    if (!in.ok() || count > in.remaining() / 24)
        return false;
    std::vector<ZumoTargetInfo_t> found(count);
    for (ZumoTargetInfo_t& t : found) {
        std::string path;
        W::ReadU32(in, t.id);
        W::ReadText(in, t.targetName, names);
        W::ReadText(in, t.instanceName, names);
        W::ReadText(in, t.version, sizeof t.version);
        W::ReadText(in, t.description, sizeof t.description);
        W::ReadText(in, t.componentType, names);
        W::ReadU32(in, t.numberOfParameters);
        W::ReadBool(in, t.executesSoftware);
        W::ReadU32(in, t.isHardwareModel);
        W::ReadText(in, t.systemName, names);
        W::ReadCountedString(in, path);
        if (!in.ok())
            return false;
        t.systemID = port;
        char description[1024];
        std::snprintf(description, sizeof description, "pid = %u, pwd = %s, start time = %s, nr. targets = %u, path = \"%s\"",
                      pid, texts[1].data(), texts[3].data(), count, path.c_str());
        setText(t.systemDescription, description);
    }
    targets.insert(targets.end(), found.begin(), found.end());
    return true;
}
