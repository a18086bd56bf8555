// Register description records of register-bank peripherals: one 32-bit register with its name,
// description, reset value, access mode, masks and current value, and the read and write
// chains through which the peripheral's handlers reach it. A peripheral keeps its records in a
// register table keyed by byte offset; its debug adapter lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace reg_ns {

// 0 is success, anything else a failure.
typedef uint32_t reg_access_err_t;

struct access_attributes_t
{
    int32_t mode = 2;      // every access of this system passes 2
    uint8_t qualifier = 1; // must equal the record's qualifier for a chain to run
};

// Access modes of a record.
enum : int32_t
{
    REG_READ_ONLY = 0,
    REG_WRITE_ONLY = 1,
    REG_READ_WRITE = 2
};

// What a read chain answers when the record refuses the access or a hook fails.
const uint32_t kRefusedReadValue = 0xFFFFFFFFu;
// What a write chain answers when the record refuses the access.
const reg_access_err_t kRefusedWrite = 5;

template <typename T>
class register_t
{
public:
    using result_t = std::pair<reg_access_err_t, T>;
    // (value so far, attributes)
    using read_op_t = std::function<result_t(T, const access_attributes_t&)>;
    // (value so far, attributes, written data)
    using write_op_t = std::function<result_t(T, const access_attributes_t&, T)>;

    register_t() { bindDefaults(); }
    register_t(const std::string& name, const std::string& description) : name(name), description(description)
    {
        bindDefaults();
    }
    register_t(const std::string& name, const std::string& description, T resetValue, int32_t access, T readMask,
               T writeMask, uint8_t qualifier, int32_t attribute)
        : name(name), description(description), reset_value(resetValue), access(access), read_mask(readMask),
          write_mask(writeMask), value(resetValue), qualifier(qualifier), attribute(attribute)
    {
        bindDefaults();
    }
    // A copy carries the data, never the hooks: its own default operations are bound to it.
    register_t(const register_t& other) { copyData(other); }
    register_t& operator=(const register_t& other)
    {
        if (this != &other)
            copyData(other);
        return *this;
    }

    // Returns the masked value; ignores the value passed in and changes nothing.
    result_t defaultRead(T, const access_attributes_t&) { return result_t(0, value & read_mask); }
    // Updates the bits under the write mask; ignores the value passed in.
    result_t defaultWrite(T, const access_attributes_t&, T data)
    {
        value = (data & write_mask) | (value & ~write_mask);
        return result_t(0, value);
    }

    std::string name = "UNKNOWN_REGISTER_NAME";
    std::string description = "UNKNOWN_REGISTER_DESCRIPTION";
    T reset_value = 0;
    int32_t access = REG_READ_WRITE;
    T read_mask = static_cast<T>(~T(0));
    T write_mask = static_cast<T>(~T(0));
    T value = 0;
    uint8_t qualifier = 1;
    int32_t attribute = 2;
    read_op_t before_read;
    read_op_t read;
    read_op_t after_read;
    write_op_t before_write;
    write_op_t write;
    write_op_t after_write;

private:
    void bindDefaults()
    {
        before_read = nullptr;
        after_read = nullptr;
        before_write = nullptr;
        after_write = nullptr;
        read = [this](T v, const access_attributes_t& a) { return defaultRead(v, a); };
        write = [this](T v, const access_attributes_t& a, T d) { return defaultWrite(v, a, d); };
    }
    void copyData(const register_t& o)
    {
        name = o.name;
        description = o.description;
        reset_value = o.reset_value;
        access = o.access;
        read_mask = o.read_mask;
        write_mask = o.write_mask;
        value = o.value;
        qualifier = o.qualifier;
        attribute = o.attribute;
        bindDefaults();
    }
};

// Runs the read chain on the record: the value a bus read of it returns.
template <typename T>
T readChain(register_t<T>& r, const access_attributes_t& a)
{
    if (a.qualifier != r.qualifier || (r.access != REG_READ_ONLY && r.access != REG_READ_WRITE))
        return static_cast<T>(kRefusedReadValue);
    T v = r.value;
    if (r.before_read) {
        const typename register_t<T>::result_t b = r.before_read(v, a);
        if (b.first != 0)
            return static_cast<T>(kRefusedReadValue);
        v = b.second;
    }
    const typename register_t<T>::result_t w = r.read(v, a);
    if (w.first != 0 || !r.after_read)
        return w.second;
    const typename register_t<T>::result_t x = r.after_read(w.second, a);
    return x.first != 0 ? static_cast<T>(kRefusedReadValue) : x.second;
}

// Runs the write chain on the record with the written data; 0 on success.
template <typename T>
reg_access_err_t writeChain(register_t<T>& r, const access_attributes_t& a, T data)
{
    if (a.qualifier != r.qualifier || (r.access != REG_WRITE_ONLY && r.access != REG_READ_WRITE))
        return kRefusedWrite;
    T v = r.value;
    if (r.before_write) {
        const typename register_t<T>::result_t b = r.before_write(v, a, data);
        if (b.first != 0)
            return b.first;
        v = b.second;
    }
    r.value = v;
    const typename register_t<T>::result_t w = r.write(v, a, data);
    if (w.first != 0)
        return w.first;
    r.value = w.second;
    if (!r.after_write)
        return 0;
    const typename register_t<T>::result_t x = r.after_write(w.second, a, data);
    if (x.first == 0)
        r.value = x.second;
    return x.first;
}

// Records by byte offset, in ascending order. Records enter as copies; adding at an offset the
// table already holds keeps the record there.
template <typename T>
using register_table_t = std::map<uint32_t, register_t<T>>;

template <typename T>
bool addRegister(register_table_t<T>& table, uint32_t offset, const register_t<T>& record)
{
    return table.emplace(offset, record).second;
}

} // namespace reg_ns
