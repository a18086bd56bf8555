// The base of hand-written library components: path:instance names, owned children reached
// through an internal control port, published ports, component-debug targets, severity
// messages with five output streams, and the published-port listing.
#pragma once

#include "framework/component/component_base.h"
#include "framework/connect/control_protocol.h"
#include "framework/text/fsstream.h"
#include "framework/connect/typed_connector.h"

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mn {

class SimulationContext;

typedef std::map<std::string, Port*> PublishedPortMap;

class Component : public NodeImplWithBase<ComponentBase>
{
public:
    // Messages written to a severity stream reach message() once per flush.
    class stream_t : public fsostream
    {
    public:
        stream_t(Component& owner, int severity) : fsostream(256), owner_(owner), severity_(severity) {}

    protected:
        void writeText(const char* text) override;

    private:
        Component& owner_;
        int severity_;
        std::string copy_;
    };

    // Serves the published-port map to tools through "$extra_control_port".
    struct internal_t
    {
        class slave_port_t : public Port
        {
        public:
            slave_port_t();
            SlaveConnector<const PublishedPortMap*()> publishedPorts;
        };

        explicit internal_t(Component& owner);
        const PublishedPortMap* portsForDiscovery();

        Component& owner;
        slave_port_t port;
    };

    Component(const std::string& constructionName, SimulationContext* context);
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    std::string getTypeName() const override;
    // The dotted path given at construction, not the parent chain.
    std::string getFullName() const override;
    Port* findPortIndexed(const std::string& name, int index) override;
    Port* findPort(const std::string& name) override;
    Port* lookupPortIndexed(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    virtual void populateZumoMap(ZumoTargetMap& map, const std::string& prefix);

    bool publishPort(const std::string& name, Port* port);
    bool publishPortIndexed(const std::string& name, Port* port, uint32_t index);
    Port* unpublishPort(const std::string& name);
    bool unpublishPort(Port* port);
    void unpublishPortIndexed(const std::string& name, uint32_t count);
    void addZumoTarget(const std::string& name, rezoza::CAInterface* target);
    rezoza::CAInterface* removeZumoTarget(const std::string& name);

    // Takes ownership of the child and wires its "$control" port.
    void addChild(ComponentBase* child);
    void removeChild(ComponentBase* child);

    // Through the message behaviour of "$control" when bound, else printed with its
    // severity prefix; an undeliverable fatal message (-2) aborts.
    void message(const std::string& text, int severity);
    void messagef(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));

    SimulationContext* getSimulationContext() const { return context_; }
    MNControlProtocol& controlPort() { return control_; }
    // Made when first asked for (see InnerControlPort).
    MNControlProtocol& internalControlPort() { return internalControl_.get(); }
    const std::vector<ComponentBase*>& children() const { return children_; }
    // Every published port, those made on first use included.
    const PublishedPortMap& publishedPorts()
    {
        makeDeferredPorts();
        return ports_;
    }

    // Severity streams: -2 fatal, -1 error, 0 warning, 1 info, 2 debug. Each is made when
    // first asked for: most components never write to most of them.
    std::ostream& fatalStream() { return stream(-2); }
    std::ostream& errorStream() { return stream(-1); }
    std::ostream& warningStream() { return stream(0); }
    std::ostream& infoStream() { return stream(1); }
    std::ostream& debugStream() { return stream(2); }

protected:
    // A component that publishes some ports only when they are first asked for makes all of
    // them here; every listing of the published ports calls it first, so a listing is the same
    // whether or not the ports were asked for.
    virtual void makeDeferredPorts() {}

private:
    std::string indexedName(const std::string& name, uint32_t index) const;
    stream_t& stream(int severity);

    std::unique_ptr<stream_t> streams_[5]; // by severity + 2, each made on first use
    std::string path_;
    SimulationContext* context_;
    std::vector<ComponentBase*> children_;
    MNControlProtocol control_;
    InnerControlPort internalControl_;
    PublishedPortMap ports_;
    ZumoTargetMap zumoTargets_;
    internal_t internal_;
};

// Lists the published ports of any component offering "$extra_control_port", grouping
// indexed names of one protocol into ranges.
void dbgPrintPortsOn(ComponentBase* component, std::ostream& out);
// "0x" and 16 zero-padded hexadecimal digits; the stream's format is left as it was.
void printHex64(std::ostream& out, uint64_t value);
// The same as a stream operand: out << Hex64{value}.
struct Hex64
{
    uint64_t value;
};
inline std::ostream& operator<<(std::ostream& out, const Hex64& h)
{
    printHex64(out, h.value);
    return out;
}

} // namespace mn
