// The template from which components derive their trace sources: one class per kind of
// event, its signature listing the event's arguments in field order. declareFields adds the
// fields (with descriptions and enumeration names) to the event source part.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/component/deferred_trace.h"
#include "trace/event_source.h"

// A text argument of at most N characters; fired as a const char*.
template <unsigned N>
struct trace_fixed_length_string
{
};

namespace trace_source_details {

struct field_override
{
    std::string name;
    std::string description;
    std::vector<std::pair<int32_t, std::string>> enumValues;
    bool mergeEnums = true;
    bool descriptionSet = false;
};

// One field's description as declareFields builds it. Its names are copied into storage
// that lives until the process ends, so descriptions can be copied and dropped freely.
class field_description
{
public:
    field_description() {}
    field_description(const std::string& text) : description(text) {}
    field_description(const char* text) : description(text ? text : "") {}

    field_description& addEnumValue(int32_t value, const char* name);
    field_description& addEnumValue(int32_t value, const std::string& name);
    const char* findEnumName(int32_t value) const;
    size_t enumCount() const { return enumValues.size(); }
    // Throws std::out_of_range for an index not below enumCount().
    const std::pair<int32_t, const char*>& enumAt(size_t i) const;

    std::string description;
    std::vector<std::pair<int32_t, const char*>> enumValues;
};

class base
{
public:
    virtual ~base();
    virtual void declareFields() = 0;

    void addField(mn::EventSourceBase& source, const std::string& name, const field_description& d,
                  uint32_t type, uint16_t size, uint16_t maxSize);
    // Overrides act on fields declared after them: make them before declareFields.
    void renameField(const std::string& field, const std::string& newName);
    void setFieldDescription(const std::string& field, const std::string& text);
    void addFieldEnumValues(const std::string& field, const std::vector<std::pair<int32_t, std::string>>& values);
    void setFieldEnumValues(const std::string& field, const std::vector<std::pair<int32_t, std::string>>& values);
    // A copy of the text that lives as long as this trace source.
    const char* ownString(const std::string& text);
    // Whether any of the overrides above was made.
    bool hasFieldOverrides() const { return overrides && !overrides->empty(); }

protected:
    std::vector<char*> ownedNames;
    std::unique_ptr<std::map<std::string, field_override>> overrides;

private:
    field_override& overrideFor(const std::string& field);
    const char* own(const std::string& text);
};

// How a parameter type of the signature is fired and declared.
template <typename T, typename = void>
struct field_traits;

template <>
struct field_traits<bool>
{
    using fire_type = bool;
    static constexpr uint32_t type = Xolt::v1::Bool;
    static constexpr uint16_t size = 1;
    static constexpr uint16_t maxSize = 0;
};

template <typename T>
struct field_traits<T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value>>
{
    using fire_type = T;
    static constexpr uint32_t type = std::is_signed<T>::value ? Xolt::v1::Signed : Xolt::v1::Unsigned;
    static constexpr uint16_t size = sizeof(T);
    static constexpr uint16_t maxSize = 0;
};

template <typename T>
struct field_traits<T, std::enable_if_t<std::is_enum<T>::value>>
{
    using fire_type = T;
    static constexpr uint32_t type = Xolt::v1::Unsigned;
    static constexpr uint16_t size = sizeof(T);
    static constexpr uint16_t maxSize = 0;
};

template <unsigned N>
struct field_traits<trace_fixed_length_string<N>>
{
    static_assert(N > 0 && N < 65536, "text fields hold 1 to 65535 bytes");
    using fire_type = const char*;
    static constexpr uint32_t type = Xolt::v1::String;
    static constexpr uint16_t size = 0;
    static constexpr uint16_t maxSize = N;
};

template <unsigned N>
struct field_traits<mn::size_and_pointer<N>>
{
    static_assert(N > 0 && N < 65536, "block fields hold 1 to 65535 bytes");
    using fire_type = mn::size_and_pointer<N>;
    static constexpr uint32_t type = Xolt::v1::Unsigned;
    static constexpr uint16_t size = 0;
    static constexpr uint16_t maxSize = N;
};

} // namespace trace_source_details

template <typename Signature, typename Allocator = trace_source_details::default_allocator>
class trace_source_t;

template <typename... Args, typename Allocator>
class trace_source_t<void(Args...), Allocator>
    : public trace_source_details::base,
      public mn::EventSource<typename trace_source_details::field_traits<Args>::fire_type...>
{
public:
    using event_source_type = mn::EventSource<typename trace_source_details::field_traits<Args>::fire_type...>;
    using field_description = trace_source_details::field_description;

    trace_source_t() : event_source_type("", "") {}

    using trace_source_details::base::addField;
    using mn::EventSourceBase::addField;

protected:
    // Declares the field of parameter I with the code, size and maximum size of its type.
    template <size_t I>
    void declareField(const std::string& name, const field_description& d)
    {
        using T = std::tuple_element_t<I, std::tuple<Args...>>;
        using traits = trace_source_details::field_traits<T>;
        this->addField(*this, name, d, traits::type, traits::size, traits::maxSize);
    }
};
