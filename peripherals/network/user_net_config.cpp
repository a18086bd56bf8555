#include "peripherals/network/user_net_config.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace usernet {

namespace {

// A printf-style "%d": optional white space and sign, then at least one digit; false when it
// does not read or leaves the int range.
bool readInt(const char*& p, long& value)
{
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q)))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return false;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        v = v * 10 + (*q++ - '0');
        if (v > static_cast<long>(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = v;
    p = q;
    return true;
}

// Reads the fields of a form of n octets and a prefix: "%d.%d/%d" and the like.
bool readForm(const std::string& text, int octets, long fields[5])
{
    const char* p = text.c_str();
    for (int i = 0; i < octets; ++i) {
        if (!readInt(p, fields[i]))
            return false;
        if (*p++ != (i + 1 < octets ? '.' : '/'))
            return false;
    }
    return readInt(p, fields[4]);
}

bool readDecimalPort(const std::string& text, uint32_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535)
        return false;
    port = v;
    return true;
}

std::string trim(const std::string& s, const char* blanks)
{
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool parseIPv4(const std::string& text, uint32_t& address)
{
    uint32_t value = 0;
    size_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
        size_t digits = 0;
        uint32_t v = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            v = v * 10 + static_cast<uint32_t>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || v > 255)
            return false;
        value = value << 8 | v;
        if (octet < 3 && (at >= text.size() || text[at++] != '.'))
            return false;
    }
    if (at != text.size())
        return false;
    address = value;
    return true;
}

std::string formatIPv4(uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
           "." + std::to_string(a & 255);
}

bool parseSubnet(const std::string& text, Subnet& subnet)
{
    for (int octets = 4; octets >= 1; --octets) {
        long f[5] = {0, 0, 0, 0, 0};
        if (!readForm(text, octets, f))
            continue;
        uint32_t address = 0;
        for (int i = 0; i < 4; ++i)
            address = address << 8 | (i < octets ? static_cast<uint32_t>(f[i]) & 0xFF : 0);
        long prefix = f[4];
        if (prefix < 1)
            prefix = 24;
        if (prefix > 29)
            prefix = 29;
        subnet.prefix = static_cast<uint32_t>(prefix);
        subnet.network = address & ~(0xFFFFFFFFu >> prefix);
        return true;
    }
    subnet = Subnet();
    return false;
}

std::vector<std::string> splitOptions(const std::string& text)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, ',')) {
        piece = trim(piece, " \n\r\t");
        if (piece.empty())
            continue;
        for (char& c : piece)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const size_t split = piece.find_first_of("=:");
        out.push_back(split == std::string::npos ? piece : piece.substr(0, split));
        out.push_back(split == std::string::npos ? std::string() : piece.substr(split + 1));
    }
    return out;
}

uint32_t parseSize(const std::string& text)
{
    const char* p = text.c_str();
    long value = 0;
    if (!readInt(p, value) || value <= 0)
        return 0;
    uint64_t multiplier = 1;
    if (*p == 'k')
        multiplier = 1024, ++p;
    else if (*p == 'm')
        multiplier = 1048576, ++p;
    else if (*p == 'g')
        multiplier = 1073741824, ++p;
    if (*p != '\0')
        return 0;
    const uint64_t size = static_cast<uint64_t>(value) * multiplier;
    return size > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(size);
}

TcpOptions readTcpOptions(const std::vector<std::string>& kv, uint32_t offload)
{
    TcpOptions o;
    auto bufferSize = [](const std::string& value) {
        uint32_t size = parseSize(value);
        if (size > 0 && size < 256)
            size = 256;
        if (size > 536870912u)
            size = 536870912u;
        return size;
    };
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
        const std::string& key = kv[i];
        const std::string& value = kv[i + 1];
        if (key == "tcp.recv_buffer")
            o.recvBuffer = bufferSize(value);
        else if (key == "tcp.send_buffer")
            o.sendBuffer = bufferSize(value);
        else if (key == "tcp.recv_limit")
            o.recvLimit = parseSize(value);
        else if (key == "tcp.dack") {
            const char* p = value.c_str();
            long ms = 0;
            if (value == "false" || value == "f" || value == "off" || value == "0")
                o.delayedAck = false;
            else if (value == "true" || value == "t" || value == "on")
                o.delayedAck = true, o.delayedAckMs = 18;
            else if (readInt(p, ms) && *p == '\0' && ms > 0)
                o.delayedAck = true, o.delayedAckMs = static_cast<uint32_t>(ms);
        } else if (key == "tcp.forward_wait") {
            const char* p = value.c_str();
            long ms = 0;
            if (readInt(p, ms) && *p == '\0' && ms > 0)
                o.forwardWaitMs = static_cast<uint32_t>(ms);
        }
    }
    if (o.recvBuffer == 0)
        o.recvBuffer = (offload & 4) ? 262144 : 32768;
    if (o.sendBuffer == 0)
        o.sendBuffer = (offload & 1) ? 262144 : 32768;
    return o;
}

std::vector<PortForward> parsePortForwards(const std::string& text, uint32_t network,
                                           const std::function<void(const std::string&)>& warn)
{
    std::vector<PortForward> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            warn("Unable to find '=' in port specification '" + item + "'");
            continue;
        }
        PortForward f;
        const std::string hostPart = item.substr(0, equals);
        f.guestPart = item.substr(equals + 1);
        f.guestAddress = network + 1;
        bool ok = true;
        for (const std::string* part : {&hostPart, static_cast<const std::string*>(&f.guestPart)}) {
            const bool host = part == &hostPart;
            const size_t colon = part->rfind(':');
            uint32_t& address = host ? f.hostAddress : f.guestAddress;
            uint32_t& port = host ? f.hostPort : f.guestPort;
            if ((colon != std::string::npos && !parseIPv4(part->substr(0, colon), address)) ||
                !readDecimalPort(colon == std::string::npos ? *part : part->substr(colon + 1), port)) {
                warn("Unable to parse IP & Port specification '" + *part + "'");
                ok = false;
                break;
            }
        }
        if (ok)
            out.push_back(f);
    }
    return out;
}

std::string openPortForwards(const std::vector<PortForward>& forwards,
                             const std::function<uint32_t(const PortForward&)>& listen,
                             const std::function<void(const std::string&)>& info)
{
    std::string actual;
    for (const PortForward& f : forwards) {
        const uint32_t bound = listen(f);
        if (bound == 0)
            continue;
        if (bound != f.hostPort)
            info("...binding to port " + std::to_string(bound) + " instead");
        actual += std::to_string(bound) + "=" + f.guestPart + ",";
    }
    if (!actual.empty())
        actual.pop_back();
    return actual;
}

Resolver parseResolvConf(const std::string& text)
{
    Resolver r;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos)
            line.resize(comment);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        if (keyword == "nameserver") {
            std::string server;
            uint32_t address = 0;
            if (words >> server && parseIPv4(server, address))
                r.servers.push_back(address);
        } else if (keyword == "search" || keyword == "domain") {
            r.domains.clear();
            for (std::string d; words >> d;) {
                std::istringstream pieces(d);
                for (std::string p; std::getline(pieces, p, ',');)
                    if (!p.empty())
                        r.domains.push_back(p);
                if (keyword == "domain")
                    break;
            }
        }
    }
    return r;
}

Resolver readResolvConf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return parseResolvConf(text.str());
}

} // namespace usernet
