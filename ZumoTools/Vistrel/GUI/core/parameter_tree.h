// Model parameters as a tree of nodes (groups and categories holding valued nodes: truth values,
// integers, strings, texts, file names), each with a value, a default, an edited value not yet
// taken over, limits and a list of accepted values; and the parameter files exchanged with the
// simulators the debugger starts. A root owns every node registered with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <set>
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

    // A copy of this node's own kind under newParent (registered there, so its name may get a
    // suffix); without its children. A root copies its whole tree and ignores newParent.
    virtual QoParameter* Clone(QoParameter* newParent) const;
    // Clones every child of other below this node, with their descendants. Nodes made by this
    // copy are not copied again, so a node may copy the children of one of its ancestors.
    virtual void CopyChildrenFrom(const QoParameter* other);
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
    virtual void SetMinimum(uint64_t) {}
    virtual void SetMinimumString(const std::string&) {}
    virtual void SetMaximum(uint64_t) {}
    virtual void SetMaximumString(const std::string&) {}
    virtual QoParameter* FindByName(const std::string& name, bool exact);
    // As FindByName, on labels.
    virtual QoParameter* FindByLabel(const std::string& label, bool exact);
    // A new node of that kind code below this one (a new root, owned by the caller, for 1;
    // null for a code that makes no node).
    virtual QoParameter* CreateChild(const std::string& name, int kindCode);
    virtual void AddChild(QoParameter* node);
    // Unregisters node from the root and takes it out of the children; node is not deleted.
    virtual void RemoveChild(QoParameter* node);
    virtual void Register(QoParameter*) {}
    virtual void Unregister(QoParameter*) {}
    // Removes and deletes a child of this node (nothing for any other node). Its descendants
    // stay registered with the root, which deletes them, and lose their parent.
    virtual void DeleteChild(QoParameter* node);

    static const char* KindName(int kind);
    const char* KindName() const { return KindName(kind); }
    QoParameterRoot* FindRoot();
    const QoParameterRoot* FindRoot() const { return const_cast<QoParameter*>(this)->FindRoot(); }
    void UnregisterFromRoot();
    // The nearest ancestor that is not a group, or null.
    QoParameter* FindNonGroupAncestor() const;
    bool HasChildren() const { return !children.empty(); }
    bool HasAncestor(const QoParameter* node) const;
    // The hidden flag of this node or of any ancestor.
    bool IsHidden() const;
    // Whether the pending value is on, and with recursive that of every ancestor too.
    bool IsActive(bool recursive) const;
    int AcceptIndex(const std::string& text) const;
    bool AllInAcceptList(const std::string& text) const;

    void SetDefault(const std::string& text);
    bool SetValue(const std::string& text);
    void SetPendingText(const std::string& text);
    bool Accept(bool recursive);
    void ResetPending(bool recursive);
    void RevertToDefault(bool recursive);
    void SetDescription(const std::string& text) { description = text; }
    void SetChanged(bool on, bool recursive = false);
    void SetRunTime(bool on, bool recursive = false);
    void SetReadOnly(bool on, bool recursive = false);
    void SetValidationOn(bool on, bool recursive = false);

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
    // Copies every field of source but the children, under newParent, and registers the copy.
    QoParameter(const QoParameter& source, QoParameter* newParent);
    // Ends every constructor: a unique name in the root's registry, and a place in the parent.
    void RegisterWithRoot();

private:
    // This node, else the root's lookup, else a direct child, by name or by label.
    QoParameter* FindBy(std::string QoParameter::*field, const std::string& text, bool exact);
    void CopyChildrenFrom(const QoParameter* other, std::set<const QoParameter*>& made);
    template <typename F> void ForEach(bool recursive, F f);
};

class QoParameterGroup : public QoParameter
{
public:
    QoParameterGroup(const std::string& name, QoParameter* parent, const std::string& description)
        : QoParameter(name, parent, name, std::string(), description, Group) {}
    QoParameterGroup(const QoParameterGroup& source, QoParameter* newParent) : QoParameter(source, newParent) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterGroup(*this, newParent); }
};

class QoParameterCategory : public QoParameter
{
public:
    QoParameterCategory(const std::string& name, QoParameter* parent, const std::string& description)
        : QoParameter(name, parent, name, std::string(), description, Category) {}
    QoParameterCategory(const QoParameterCategory& source, QoParameter* newParent) : QoParameter(source, newParent)
    {
    }
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterCategory(*this, newParent); }
};

class QoParameterBool : public QoParameter
{
public:
    QoParameterBool(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                    const std::string& description)
        : QoParameter(name, parent, label, value, description, Bool) {}
    QoParameterBool(const QoParameterBool& source, QoParameter* newParent) : QoParameter(source, newParent) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterBool(*this, newParent); }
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
    QoParameterInt(const QoParameterInt& source, QoParameter* newParent)
        : QoParameter(source, newParent), minimum(source.minimum), maximum(source.maximum) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterInt(*this, newParent); }
    int64_t ToNumber(const std::string& text) const override;
    std::string FormatValue(const std::string& text, int base) const override;
    std::string GetValidationError() const override;
    bool IsValid(const std::string& text) const override;
    std::string Normalize(const std::string& text) const override;
    std::string GetMinimum() const override { return minimum; }
    std::string GetMaximum() const override { return maximum; }
    void SetMinimum(uint64_t n) override { minimum = std::to_string(n); }
    void SetMinimumString(const std::string& text) override { minimum = text; }
    void SetMaximum(uint64_t n) override { maximum = std::to_string(n); }
    void SetMaximumString(const std::string& text) override { maximum = text; }

    std::string minimum, maximum;
};

class QoParameterString : public QoParameter
{
public:
    QoParameterString(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                      const std::string& description, int kind = String)
        : QoParameter(name, parent, label, value, description, kind) {}
    QoParameterString(const QoParameterString& source, QoParameter* newParent) : QoParameter(source, newParent) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterString(*this, newParent); }
};

// A text value; with the file-chooser flag the parameters dialog offers a file chooser.
class QoParameterText : public QoParameter
{
public:
    QoParameterText(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                    const std::string& description)
        : QoParameter(name, parent, label, value, description, Text) {}
    QoParameterText(const QoParameterText& source, QoParameter* newParent)
        : QoParameter(source, newParent), fileChooser(source.fileChooser) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterText(*this, newParent); }

    bool fileChooser = false;
};

// A file name.
class QoParameterFile : public QoParameter
{
public:
    QoParameterFile(const std::string& name, QoParameter* parent, const std::string& label, const std::string& value,
                    const std::string& description)
        : QoParameter(name, parent, label, value, description, File) {}
    QoParameterFile(const QoParameterFile& source, QoParameter* newParent) : QoParameter(source, newParent) {}
    QoParameter* Clone(QoParameter* newParent) const override { return new QoParameterFile(*this, newParent); }
};

class QoParameterRoot : public QoParameter
{
public:
    QoParameterRoot(const std::string& name, const std::string& label, const std::string& description);
    ~QoParameterRoot() override;
    bool IsRoot() const override { return true; }
    // A new root holding a copy of the whole tree; the parent is ignored.
    QoParameter* Clone(QoParameter* newParent) const override;
    QoParameter* FindByName(const std::string& name, bool exact) override;
    QoParameter* FindByLabel(const std::string& label, bool exact) override;
    void Register(QoParameter* node) override;
    void Unregister(QoParameter* node) override;
    // Deletes any registered node but the root, wherever it hangs.
    void DeleteChild(QoParameter* node) override;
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
