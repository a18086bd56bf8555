// A trace plug-in built as its own module: it sees the component only through the model
// trace interface, as an outside plug-in does, and decodes records by class offsets.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "trace/xolt_interface.h"

// Exports C functions that a host finds by name with dlsym. Attaching asks the component for its
// trace interface, writes a listing of the sources and returns a Plugin as an opaque pointer,
// which the other calls take back. Subscribing registers onEvent, which turns each record into a
// line of the log, and a counter that the source updates itself. Detaching unregisters and frees
// everything behind the pointer, so it must be the last call.
#define KT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Allocated on its own because the source is given the address of count, which must not move while
// registered.
struct Subscription
{
    Xolt::v1::TraceSource* source;
    Xolt::v1::EventClass* eventClass;
    uint64_t count = 0;
};

struct Plugin
{
    // Borrowed from the component; detaching does not delete it.
    Xolt::v1::ComponentTraceInterface* trace = nullptr;
    uint32_t revision = 0;
    std::string listing;
    std::string log;
    std::map<std::string, Subscription*> subscriptions;
};

// Size 0 means variable length: the field offset points at the data, and the 2-byte length stands
// just before it. In the access record data starts at 16 and its length at 14.
std::string describeValue(const Xolt::v1::EventFieldType* f, const uint8_t* at)
{
    char text[64];
    if (f->GetSize() == 0) {
        uint16_t len;
        std::memcpy(&len, at - 2, 2);
        // The stored length counts the closing zero, so 8 gives 7 characters. The test for 0 keeps
        // len - 1 from turning into a huge count.
        if (f->GetType() == Xolt::v1::String)
            return "\"" + std::string(reinterpret_cast<const char*>(at), len ? len - 1 : 0) + "\"";
        std::string hex = "[" + std::to_string(len) + "]";
        for (uint16_t i = 0; i < len; ++i) {
            std::snprintf(text, sizeof text, "%02x", at[i]);
            hex += text;
        }
        return hex;
    }
    uint64_t v = 0;
    // Copying into a zeroed v gives the right number for fields shorter than 8 bytes on a
    // little-endian host; memcpy also copes with unaligned fields.
    std::memcpy(&v, at, f->GetSize() < 8 ? f->GetSize() : 8);
    std::snprintf(text, sizeof text, "0x%" PRIx64, v);
    std::string s = text;
    if (f->GetSize() == 16) {
        std::memcpy(&v, at + 8, 8);
        std::snprintf(text, sizeof text, ":0x%" PRIx64, v);
        s += text;
    }
    // A value without a name gives null and stays a bare number; kind 1 prints as 0x1(write).
    if (const char* name = f->LookupEnumName(static_cast<uint32_t>(v)))
        s += std::string("(") + name + ")";
    return s;
}

void onEvent(void* userData, const Xolt::v1::EventClass* c, const uint8_t* record)
{
    Plugin* p = static_cast<Plugin*>(userData);
    uint16_t id;
    std::memcpy(&id, record, 2);
    // Each record starts with its class id. A mismatch is written into the line, so a comparison
    // with the expected log fails.
    std::string line = std::string(c->GetSource()->GetName()) + (id == c->GetId() ? "" : " BAD-ID") +
                       " size=" + std::to_string(c->GetRecordSize());
    for (uint32_t k = 0; k < c->GetNumFields(); ++k) {
        const Xolt::v1::EventFieldType* f = c->GetField(k);
        if (!f)
            continue;
        // The offset belongs to position k within this event class, so the field and its offset
        // must use the same index.
        line += std::string(" ") + f->GetName() + "=" + describeValue(f, record + c->GetFieldOffset(k));
    }
    p->log += line + "\n";
}

} // namespace

KT_EXPORT void* ktTestPluginAttach(rezoza::CAInterface* component, uint32_t minRevision)
{
    uint32_t revision = 0;
    rezoza::CAInterface* i = component->ObtainInterface("ComponentTraceInterface1", minRevision, &revision);
    if (!i)
        return nullptr;
    Plugin* p = new Plugin;
    // An unchecked cast: it holds only because the interface was requested by this exact name.
    p->trace = static_cast<Xolt::v1::ComponentTraceInterface*>(i);
    p->revision = revision;
    p->listing = std::string(p->trace->GetTargetName()) + " " + p->trace->GetTargetVersion() + "\n";
    const uint32_t n = p->trace->GetNumOfTraceSources();
    for (uint32_t s = 0; s < n; ++s) {
        Xolt::v1::TraceSource* src = p->trace->GetTraceSource(s);
        p->listing += std::to_string(src->getSourceIndex()) + " " + src->GetName() + ":";
        for (uint32_t f = 0; f < src->GetNumFields(); ++f) {
            const Xolt::v1::EventFieldType* field = src->GetField(f);
            p->listing += std::string(" ") + field->GetName() + "/" + std::to_string(field->GetType()) + "/" +
                          std::to_string(field->GetSize()) + "/" + std::to_string(field->GetMaxSize());
            for (uint32_t e = 0; e < field->GetNumEnumElements(); ++e) {
                Xolt::v1::EnumElement el = field->GetEnumElement(e);
                // The first entry opens the brace and later ones add a comma, giving
                // {0=read,1=write}; a field without entries gets no braces.
                p->listing += std::string(e ? "," : "{") + std::to_string(el.value) + "=" + el.name;
            }
            if (field->GetNumEnumElements())
                p->listing += "}";
        }
        p->listing += "\n";
    }
    return p;
}

KT_EXPORT uint32_t ktTestPluginRevision(void* state) { return static_cast<Plugin*>(state)->revision; }
KT_EXPORT const char* ktTestPluginListing(void* state) { return static_cast<Plugin*>(state)->listing.c_str(); }
// The pointer goes into a string that onEvent appends to, so copy the text before firing again or
// detaching.
KT_EXPORT const char* ktTestPluginLog(void* state) { return static_cast<Plugin*>(state)->log.c_str(); }

// Subscribes to every field the mask selects; a source found only by name (hidden) works too.
KT_EXPORT int ktTestPluginSubscribe(void* state, const char* sourceName, uint32_t mask)
{
    Plugin* p = static_cast<Plugin*>(state);
    Xolt::v1::TraceSource* src = p->trace->GetTraceSourceByName(sourceName);
    if (!src)
        return -1;
    Subscription* sub = new Subscription{src, src->CreateEventClass(mask)};
    // Zero means success for both calls, and the counter is registered only if the callback was.
    // The result -2 tells a refused registration from the -1 of an unknown name.
    if (sub->eventClass->RegisterCallback(onEvent, p) != 0 || src->RegisterCounter(&sub->count) != 0) {
        delete sub;
        return -2;
    }
    p->subscriptions[sourceName] = sub;
    return 0;
}

KT_EXPORT uint64_t ktTestPluginCount(void* state, const char* sourceName)
{
    Plugin* p = static_cast<Plugin*>(state);
    auto it = p->subscriptions.find(sourceName);
    // An unknown name gives 0, the same as a subscription that has seen no events.
    return it == p->subscriptions.end() ? 0 : it->second->count;
}

KT_EXPORT void ktTestPluginDetach(void* state)
{
    Plugin* p = static_cast<Plugin*>(state);
    for (auto& s : p->subscriptions) {
        // Must come before the deletes: the source was given the address of count and this Plugin
        // as callback data, and a later event would use freed memory.
        s.second->source->UnregisterAll();
        delete s.second;
    }
    delete p;
}
