// The pattern every protocol port class follows. A protocol is a list of behaviours, each with
// its side (Master, Slave or Peer), result, parameters and argument names:
//
//   #define KT_PROTOCOL_Value(B, P) B(P, Peer, void, setValue, (uint32_t a1), (a1))
//   KT_DECLARE_PROTOCOL_PORT(Value)
//
// gives the port class Value_39 (an mn::Port with one connector member per behaviour, registered
// in list order), the abstract call interface ::protocol_Value with one operation per behaviour,
// and protocol_Value__Implementation, the port's own call interface object.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

// What a protocol port class tells about itself.
struct ProtocolInfo
{
    const char* name;       // the protocol, "Signal" for Signal_39
    const char* protocolId; // "" when the port carries none
    mn::Port* (*make)();
};

// Base of the protocol port classes: an mn::Port that knows its protocol.
class ProtocolPort : public mn::Port
{
public:
    explicit ProtocolPort(const ProtocolInfo& info) : info_(&info) {}
    const ProtocolInfo& protocol() const { return *info_; }

private:
    const ProtocolInfo* info_;
};

// What a protocol port class adds beyond its behaviours: operations of its own and the default
// behaviours it binds when constructed (used while the peer binds nothing else). None, unless
// specialised for the class.
template <typename Port>
struct ProtocolPortExtras
{
    void bindDefaultBehaviours() {}
};

// The protocol port class of that name ("Signal"), or null when this build has none.
const ProtocolInfo* findProtocol(const std::string& name);
// Every protocol port class of this build, ending with a null name.
const ProtocolInfo* const* allProtocols();

} // namespace Dorn_Kestr_Plxv8R_NMS

#define KT_PROTOCOL_PURE(P, side, R, name, params, args) virtual R name params = 0;
#define KT_PROTOCOL_FORWARD_DECL(P, side, R, name, params, args) R name params override;
#define KT_PROTOCOL_FORWARD_DEF(P, side, R, name, params, args) \
    inline R protocol_##P##__Implementation::name params { return owner_->name args; }
#define KT_PROTOCOL_MEMBER(P, side, R, name, params, args) mn::side##Connector<R params> name;
#define KT_PROTOCOL_REGISTER(P, side, R, name, params, args) addBehaviour(#name, &name);
#define KT_PROTOCOL_COUNT(P, side, R, name, params, args) +1

// The interface goes into the global namespace, everything else into the platform's.
#define KT_DECLARE_PROTOCOL_INTERFACE(P)                                                       \
    class protocol_##P                                                                         \
    {                                                                                          \
    public:                                                                                    \
        virtual ~protocol_##P() {}                                                             \
        KT_PROTOCOL_##P(KT_PROTOCOL_PURE, P)                                                   \
    };

#define KT_DECLARE_PROTOCOL_PORT(P)                                                            \
    class P##_39;                                                                              \
    class protocol_##P##__Implementation : public ::protocol_##P                               \
    {                                                                                          \
    public:                                                                                    \
        explicit protocol_##P##__Implementation(P##_39* owner) : owner_(owner) {}              \
        KT_PROTOCOL_##P(KT_PROTOCOL_FORWARD_DECL, P)                                           \
    private:                                                                                   \
        P##_39* owner_;                                                                        \
    };                                                                                         \
    class P##_39 : public ProtocolPort, public ProtocolPortExtras<P##_39>                      \
    {                                                                                          \
    public:                                                                                    \
        P##_39();                                                                              \
        ~P##_39() override;                                                                    \
        KT_PROTOCOL_##P(KT_PROTOCOL_MEMBER, P)                                                 \
        protocol_##P##__Implementation implementation;                                         \
        static const ProtocolInfo info;                                                        \
    };                                                                                         \
    KT_PROTOCOL_##P(KT_PROTOCOL_FORWARD_DEF, P)

#define KT_PROTOCOL_DECLARE_INTERFACE_ENTRY(P, id) KT_DECLARE_PROTOCOL_INTERFACE(P)
#define KT_PROTOCOL_DECLARE_PORT_ENTRY(P, id) KT_DECLARE_PROTOCOL_PORT(P)

// The out-of-line part: construction registers every behaviour in list order, then the
// protocol identifier when the protocol has one.
#define KT_DEFINE_PROTOCOL_PORT(P, id)                                                         \
    const ProtocolInfo P##_39::info = {#P, id, []() -> mn::Port* { return new P##_39(); }};    \
    P##_39::P##_39() : ProtocolPort(info), implementation(this)                                \
    {                                                                                          \
        reserveBehaviours(0 KT_PROTOCOL_##P(KT_PROTOCOL_COUNT, P));                            \
        KT_PROTOCOL_##P(KT_PROTOCOL_REGISTER, P) if (info.protocolId[0] != 0)                  \
            setProtocolName(info.protocolId);                                                  \
        this->bindDefaultBehaviours();                                                         \
    }                                                                                          \
    P##_39::~P##_39() = default;
