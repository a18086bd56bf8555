#include "cache/engine/cache_config_verifier.h"

#include "bus/fastram/fastram_config.h"
#include "framework/component/component.h"
#include "framework/connect/sim_exec_protocol.h"

#include <cstdio>
#include <cstdlib>

#include <map>
#include <string>
#include <utility>

namespace pv {

namespace {

// The check of each simulation and the number of caches holding it.
std::mutex& holders_mutex()
{
    static std::mutex m;
    return m;
}

std::map<mn::SimulationContext*, std::pair<VerifyCacheConfigSingleton*, uint32_t>>& holders()
{
    static auto* table = new std::map<mn::SimulationContext*, std::pair<VerifyCacheConfigSingleton*, uint32_t>>();
    return *table;
}

bool is_cache(const BusNode* node) { return node != nullptr && node->getNodeKind() == BusNode::CacheNode; }

bool transparent(const CacheBusNode* c) { return c->sets == 1 && c->ways == 1; }

// A cache that models its state and has room for lines of its own.
bool holds_lines(const CacheBusNode* c) { return c->flag && !transparent(c) && c->sets != 0 && c->ways != 0; }

const char* on_off(bool on) { return on ? "on" : "off"; }

} // namespace

VerifyCacheConfigSingleton::VerifyCacheConfigSingleton()
    : fastRamEnabled([] { return FastRAM::isEnabled(); }),
      endRun([this](const std::string& text) {
          mn::Component* engine = context != nullptr ? context->getSimulationEngineComponent() : nullptr;
          mn::Port* simExec = engine != nullptr ? engine->findPort("simExec") : nullptr;
          if (simExec != nullptr) {
              mn::SimExecutionControlProtocolMandrel local;
              local.connect(simExec);
              const bool bound = !local.stopAndFatalError.isUnbound();
              if (bound)
                  local.stopAndFatalError(text);
              local.disconnectFromPort(simExec);
              if (bound)
                  return;
          }
          std::fflush(nullptr);
          std::exit(1);
      })
{
}

VerifyCacheConfigSingleton::~VerifyCacheConfigSingleton() = default;

VerifyCacheConfigSingleton::Holder::Holder(mn::SimulationContext* context) : context_(context), verifier_(nullptr)
{
    if (context_ == nullptr) {
        verifier_ = new VerifyCacheConfigSingleton();
        return;
    }
    std::lock_guard<std::mutex> lock(holders_mutex());
    auto& entry = holders()[context_];
    if (entry.first == nullptr) {
        entry.first = new VerifyCacheConfigSingleton();
        entry.first->context = context_;
    }
    ++entry.second;
    verifier_ = entry.first;
}

VerifyCacheConfigSingleton::Holder::~Holder()
{
    if (context_ == nullptr) {
        delete verifier_;
        return;
    }
    VerifyCacheConfigSingleton* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(holders_mutex());
        auto it = holders().find(context_);
        if (it != holders().end() && --it->second.second == 0) {
            last = it->second.first;
            holders().erase(it);
        }
    }
    delete last;
}

bool VerifyCacheConfigSingleton::onBusMapEvent(int32_t kind, const char*)
{
    if (kind != MapReady)
        return false;
    verify();
    return true;
}

bool VerifyCacheConfigSingleton::takePending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was = pending_ != 0;
    pending_ = 0;
    return was;
}

void VerifyCacheConfigSingleton::reportIncompatibleConfiguration(const std::string& text)
{
    const std::string report = "Incompatible Cache Configuration\n" + text + "\n\n";
    BusMapSingleton::notify(Error, report.c_str());
}

CacheBusNode* VerifyCacheConfigSingleton::findUpstreamCache(BusLink* link)
{
    if (path_.count(link) != 0) {
        reportIncompatibleConfiguration(
            "Unexpected loop in bus connections near\n" +
            (link->downstream != nullptr ? link->downstream->getName() : std::string()) + " and\n" +
            (link->upstream != nullptr ? link->upstream->getName() : std::string()));
        return nullptr;
    }
    BusNode* up = link->upstream;
    if (up == nullptr || link->downstream == nullptr)
        return nullptr;
    if (is_cache(up) && !transparent(static_cast<CacheBusNode*>(up)))
        return static_cast<CacheBusNode*>(up);
    for (size_t i = 0; i < up->upstreamLinkCount(); ++i) {
        path_.insert(link);
        CacheBusNode* found = findUpstreamCache(up->upstreamLink(i));
        path_.erase(link);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}

void VerifyCacheConfigSingleton::verify()
{
    pending_ = 0;
    for (size_t n = 0; n < BusMapSingleton::nodeCount(); ++n) {
        BusNode* node = BusMapSingleton::nodeAt(n);
        if (!is_cache(node))
            continue;
        auto* lower = static_cast<CacheBusNode*>(node);
        for (size_t l = 0; l < lower->upstreamLinkCount(); ++l) {
            BusLink* link = lower->upstreamLink(l);
            BusNode* up = link->upstream;
            if (up == nullptr)
                continue;
            CacheBusNode* upper = nullptr;
            if (is_cache(up) && !transparent(static_cast<CacheBusNode*>(up))) {
                upper = static_cast<CacheBusNode*>(up);
            } else {
                for (size_t i = 0; i < up->upstreamLinkCount() && upper == nullptr; ++i) {
                    path_.insert(link);
                    upper = findUpstreamCache(up->upstreamLink(i));
                    path_.erase(link);
                }
            }
            if (upper == nullptr)
                continue;
            if (lower->flag != upper->flag)
                reportIncompatibleConfiguration(std::string("Cache state modelling is ") + on_off(lower->flag) +
                                                " in " + lower->getName() + "\nCache state modelling is " +
                                                on_off(upper->flag) + " in " + upper->getName());
            if (lower->lineLength != upper->lineLength) {
                reportIncompatibleConfiguration("Line length is " + std::to_string(lower->lineLength) + " bytes in " +
                                                lower->getName() + "\nLine length is " +
                                                std::to_string(upper->lineLength) + " bytes in " + upper->getName());
                // The lower cache never snoops the port a request came from, so the requester's
                // copies of the line's other parts would go stale: refused before any traffic.
                if (holds_lines(lower) && holds_lines(upper)) {
                    const std::string text = "Caches that both hold lines need one line length on a bus path.\n"
                                             "The model will now exit.\n";
                    reportIncompatibleConfiguration(text);
                    if (endRun)
                        endRun(text);
                    return;
                }
            }
            if (lower->flag && fastRamEnabled && fastRamEnabled()) {
                const std::string text = "Cache State modelling & FastRAM detected.\n"
                                         "These two features are incompatible. The model will now exit.\n";
                reportIncompatibleConfiguration(text);
                if (endRun)
                    endRun(text);
                return;
            }
        }
    }
}

} // namespace pv
