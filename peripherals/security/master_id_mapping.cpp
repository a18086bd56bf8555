#include "peripherals/security/master_id_mapping.h"

#include "framework/component/component.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A signed decimal number that fits 32 bits, with blanks around it and nothing else.
bool readNumber(const std::string& part, int32_t& out)
{
    size_t b = 0, e = part.size();
    while (b < e && isBlank(part[b]))
        ++b;
    while (e > b && isBlank(part[e - 1]))
        --e;
    size_t d = b;
    if (d < e && (part[d] == '-' || part[d] == '+'))
        ++d;
    if (d == e)
        return false;
    for (size_t i = d; i < e; ++i)
        if (part[i] < '0' || part[i] > '9')
            return false;
    errno = 0;
    const long long v = std::strtoll(part.substr(b, e - b).c_str(), nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

IdMappingEntries parseIdMapping(const std::string& text)
{
    IdMappingEntries result;
    size_t position = 0;
    while (position < text.size()) {
        const size_t comma = text.find(',', position);
        const std::string entry = text.substr(position, comma == std::string::npos ? std::string::npos : comma - position);
        position = comma == std::string::npos ? text.size() : comma + 1;
        const size_t colon = entry.find(':');
        const std::string key = colon == std::string::npos ? entry : entry.substr(0, colon);
        const std::string value = colon == std::string::npos ? entry : entry.substr(colon + 1);
        int32_t masterId = 0, nsaid = 0;
        if (readNumber(key, masterId) && readNumber(value, nsaid))
            result.pairs.emplace_back(masterId, nsaid);
        else
            result.malformed.push_back(entry);
    }
    return result;
}

void GatekMasterIdMapping::warn(const std::string& text)
{
    if (owner_ != nullptr)
        owner_->message(text, 0);
}

void GatekMasterIdMapping::parse(const std::string& text)
{
    const IdMappingEntries entries = parseIdMapping(text);
    for (const auto& p : entries.pairs)
        table_[p.first] = p.second;
    for (const std::string& bad : entries.malformed)
        warn(name_ + ": ignoring id_mapping entry \"" + bad +
             "\": an entry is a master ID and an NSAID in decimal, separated by ':'\n");
}

int32_t GatekMasterIdMapping::lookup(int32_t masterId)
{
    const auto it = table_.find(masterId);
    if (it != table_.end())
        return it->second;
    warn(name_ + ": unmapped \"Bus Master ID\"(" + std::to_string(masterId) +
         ") found, please check the id_mapping parameter.\n Meanwhile, using default ID '0'\n");
    return 0;
}

std::string GatekMasterIdMapping::tableText() const
{
    std::ostringstream s;
    s << "INFO: " << name_ << " mapping of MasterID to NSAID\n\tMasterID\tNSAID\n" << std::hex;
    for (const auto& e : table_)
        s << "\t0x" << static_cast<uint32_t>(e.first) << "\t0x" << static_cast<uint32_t>(e.second) << "\n";
    return s.str();
}
