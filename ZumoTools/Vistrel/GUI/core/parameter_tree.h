// Model parameters as a tree of nodes (groups and categories holding valued nodes: truth values,
// integers, strings, texts, file names), each with a value, a default, an edited value not yet
// taken over, limits and a list of accepted values; and the parameter files exchanged with the
// simulators the debugger starts. A root owns every node registered with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <string>
#include <vector>

class QoParameterRoot;

class QoParameter
{
public:
    enum Kind { Void = 0, Root = 1, Category = 2, Group = 3, Bool = 4, Int = 5, String = 6, Text = 7, Dir = 8,
                File = 9 };

    QoParameter(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                const std::string& description, int kind);
    virtual ~QoParameter() = default;
    QoParameter(const QoParameter&) = delete;
    QoParameter& operator=(const QoParameter&) = delete;

    virtual bool IsTextKind() const;
    virtual bool ToBool(const std::string& text) const;
    virtual int64_t ToNumber(const std::string& text) const;
    virtual std::string FormatValue(const std::string& text, int base) const;
    virtual std::string GetValidationError() const;
    virtual bool IsBool() const { return false; }
    virtual bool IsOn(const std::string&) const { return true; }
    virtual bool HasValue() const;
    virtual bool IsRoot() const { return false; }
    virtual bool IsValid(const std::string& text) const;
    virtual std::string Normalize(const std::string& text) const { return text; }
    virtual std::string GetMinimum() const { return std::string(); }
    virtual std::string GetMaximum() const { return std::string(); }
    virtual void SetMinimumString(const std::string&) {}
    virtual void SetMaximumString(const std::string&) {}
    virtual QoParameter* FindByName(const std::string& name, bool exact);
    virtual void AddChild(QoParameter* node);
    virtual void Register(QoParameter*) {}
    virtual void Unregister(QoParameter*) {}

    static const char* KindName(int kind);
    const char* KindName() const { return KindName(kind); }
    QoParameterRoot* FindRoot();
    int AcceptIndex(const std::string& text) const;
    bool AllInAcceptList(const std::string& text) const;

    void SetDefault(const std::string& text);
    bool SetValue(const std::string& text);
    void SetPendingText(const std::string& text);
    bool Accept(bool recursive);
    void SetDescription(const std::string& text) { description = text; }
    void SetRunTime(bool on) { runTime = on; }
    void SetReadOnly(bool on) { readOnly = on; }
    void SetValidationOn(bool on) { validationOn = on; }

    // Reads a parameter file into the tree below this node; errors get one text per fault.
    bool ReadParameterFile(const std::string& path, std::vector<std::string>& errors);
    bool ReadParameterStream(std::istream& in, std::vector<std::string>& errors, const std::string& fileName);
    // One line of a parameter file; false when the file could not be written.
    bool WriteParameterLine(std::FILE* file, const char* prefix) const;

    QoParameter* parent;
    int kind;
    std::string name, value, defaultValue, label, description, pending;
    bool runTime = false, readOnly = false, hidden = false, changed = false, validationOn = true;
    std::vector<std::string> acceptList;
    std::vector<QoParameter*> children;

protected:
    // Ends every constructor: a unique name in the root's registry, and a place in the parent.
    void RegisterWithRoot();
};

class QoParameterGroup : public QoParameter
{
public:
    QoParameterGroup(const std::string& name, QoParameter* parent, const std::string& description)
        : QoParameter(name, parent, name, std::string(), description, Group) {}
};

class QoParameterCategory : public QoParameter
{
public:
    QoParameterCategory(const std::string& name, QoParameter* parent, const std::string& description)
        : QoParameter(name, parent, name, std::string(), description, Category) {}
};

class QoParameterBool : public QoParameter
{
public:
    QoParameterBool(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                    const std::string& description)
        : QoParameter(name, parent, label, value, description, Bool) {}
    int64_t ToNumber(const std::string& text) const override;
    std::string FormatValue(const std::string& text, int base) const override;
    std::string GetValidationError() const override;
    bool IsBool() const override { return true; }
    bool IsOn(const std::string& text) const override;
    bool IsValid(const std::string& text) const override;
    std::string Normalize(const std::string& text) const override;
};

class QoParameterInt : public QoParameter
{
public:
    QoParameterInt(const std::string& name, QoParameter* parent, const std::string& label, uint64_t defaultValue,
                   const std::string& description);
    int64_t ToNumber(const std::string& text) const override;
    std::string FormatValue(const std::string& text, int base) const override;
    std::string GetValidationError() const override;
    bool IsValid(const std::string& text) const override;
    std::string Normalize(const std::string& text) const override;
    std::string GetMinimum() const override { return minimum; }
    std::string GetMaximum() const override { return maximum; }
    void SetMinimumString(const std::string& text) override { minimum = text; }
    void SetMaximumString(const std::string& text) override { maximum = text; }

    std::string minimum, maximum;
};

class QoParameterString : public QoParameter
{
public:
    QoParameterString(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                      const std::string& description, int kind = String)
        : QoParameter(name, parent, label, value, description, kind) {}
};

class QoParameterRoot : public QoParameter
{
public:
    QoParameterRoot(const std::string& name, const std::string& label, const std::string& description);
    ~QoParameterRoot() override;
    bool IsRoot() const override { return true; }
    QoParameter* FindByName(const std::string& name, bool exact) override;
    void Register(QoParameter* node) override;
    void Unregister(QoParameter* node) override;
    // The first free name of name, name_0, name_1, ... (compared ignoring case).
    std::string UniqueParameterName(const std::string& name);
    void CollectValues(std::map<std::string, std::string>& map, bool onlyChanged) const;
    void ApplyValues(const std::map<std::string, std::string>& map, bool exact);
    // false when the file could not be written.
    bool WriteParameterFile(std::FILE* file, const char* prefix) const;

    std::map<std::string, QoParameter*> registry;

private:
    // Lower-cased names, and the next suffix to try per lower-cased base name: lookups ignoring
    // case and unique names stay logarithmic however many nodes share a name.
    std::map<std::string, QoParameter*> folded_;
    std::map<std::string, size_t> nextSuffix_;
};
