/*
 * Keeps a tree of named parameters whose texts can be edited, checked, accepted, and written to or
 * read from a parameter file. New text passes through Normalize and waits in pending until Accept
 * moves it to value, while SetValue stores both at once. A node with a parent enters itself in
 * that parent's list and in the root's name maps during construction. The root deletes the
 * registered nodes with itself and finds them by name, so a name must not change while its node is
 * registered. Numbers and switches are stored as text and converted where they are needed.
 */
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <fstream>
#include <strings.h>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because strcasecmp stops at a zero byte and would ignore what
    // follows it.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Splits at sep outside double quotes; each piece trimmed and freed of surrounding quotes.
std::vector<std::string> splitQuoted(const std::string& text, char sep)
{
    // Quotes stay in the piece while it is collected and only a surrounding pair is removed, so
    // "a,b", c split at ',' gives a,b and c. An empty text gives one empty piece, and an unclosed
    // quote keeps the rest together.
    std::vector<std::string> pieces;
    std::string current;
    bool quoted = false;
    auto finish = [&]() {
        std::string t = StringTrim(current);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
            t = t.substr(1, t.size() - 2);
        pieces.push_back(t);
        current.clear();
    };
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == sep && !quoted)
            finish();
        else
            current += c;
    }
    finish();
    return pieces;
}

bool isTruthWord(const std::string& text)
{
    bool error = false;
    QoStrToBool(text, &error);
    return !error;
}

bool isPartial(const std::string& t)
{
    // Texts that may be the start of a longer number. Normalize of an int leaves them as they are
    // and ToNumber gives 0 for them, both before the accept list is searched.
    return t == "-" || t == "+" || t == "0" || t == "0x" || t == "0x0";
}

// The number and whether characters are left after it.
int64_t readNumber(const std::string& text, char* leftOver)
{
    char* end = nullptr;
    const int64_t n = QoStrToS64(text.c_str(), &end);
    // Callers that pass null, as for the range limits, do not learn about trailing characters.
    if (leftOver)
        *leftOver = end && *end ? *end : '\0';
    return n;
}

// The text after the first quote up to the last one (all after it when there is only one).
std::string betweenQuotes(const std::string& text, char quote)
{
    const size_t first = text.find(quote);
    if (first == std::string::npos)
        return text;
    // Quotes in between are kept: the text "a" b "c" gives a" b "c without the outer pair.
    const size_t last = text.rfind(quote);
    return last == first ? text.substr(first + 1) : text.substr(first + 1, last - first - 1);
}

} // namespace

// ---- QoParameter ---------------------------------------------------------------------------

QoParameter::QoParameter(const std::string& n, QoParameter* p, const std::string& l, const std::string& v,
                         const std::string& d, int k)
    : parent(p), kind(k), name(n), value(v), defaultValue(v), label(l), description(d), pending(v)
{
    // A root does not register: its maps are not yet constructed while this base part runs, and
    // its destructor deletes what is registered, which must not include itself.
    if (k != Root)
        RegisterWithRoot();
}

// Copies the fields of one node but not its children. In a tree that already has the name,
// registration gives the copy a new one, so the name can differ from the source while the label
// stays equal.
QoParameter::QoParameter(const QoParameter& source, QoParameter* newParent)
    : parent(newParent), kind(source.kind), name(source.name), value(source.value),
      defaultValue(source.defaultValue), label(source.label), description(source.description),
      pending(source.pending), runTime(source.runTime), readOnly(source.readOnly), hidden(source.hidden),
      changed(source.changed), validationOn(source.validationOn), acceptList(source.acceptList)
{
    if (kind != Root)
        RegisterWithRoot();
}

QoParameter* QoParameter::Clone(QoParameter* newParent) const
{
    return new QoParameter(*this, newParent);
}

void QoParameter::CopyChildrenFrom(const QoParameter* other)
{
    // Remembers the copies made during the whole descent, so that the recursion can tell them from
    // source nodes.
    std::set<const QoParameter*> made;
    CopyChildrenFrom(other, made);
}

void QoParameter::CopyChildrenFrom(const QoParameter* other, std::set<const QoParameter*>& made)
{
    if (!other)
        return;
    // The children list of other grows while its copies go below it when other is this node
    // or one of its ancestors: walk what was there, and never copy a copy.
    const std::vector<QoParameter*> sources = other->children;
    for (const QoParameter* child : sources) {
        if (made.count(child))
            continue;
        QoParameter* copy = child->Clone(this);
        // Must come before the descent. When the children of A are copied into its own child B,
        // the copy of B lands below B and would be met again while B's children are copied,
        // without end.
        made.insert(copy);
        copy->CopyChildrenFrom(child, made);
    }
}

template <typename F> void QoParameter::ForEach(bool recursive, F f)
{
    // The node itself comes first and its descendants follow. f must not add or remove children,
    // as the loop walks the live list.
    f(this);
    if (recursive)
        for (QoParameter* c : children)
            c->ForEach(true, f);
}

void QoParameter::RegisterWithRoot()
{
    // Without a root above it, a node keeps its name and is only put in its parent's list, so no
    // registry will delete it.
    QoParameterRoot* root = IsRoot() ? static_cast<QoParameterRoot*>(this) : parent ? parent->FindRoot() : nullptr;
    if (root) {
        // The name has to be final before Register, which uses it as the key.
        name = root->UniqueParameterName(name);
        root->Register(this);
    }
    if (parent)
        parent->AddChild(this);
}

const char* QoParameter::KindName(int kind)
{
    // Indexed by kind, so the order must follow the numbers of the kinds, and a new kind needs
    // both an entry here and a larger bound below.
    static const char* const names[] = {"void", "root", "category", "group", "bool",
                                        "int",  "string", "text", "dir", "file"};
    return kind >= 0 && kind < 10 ? names[kind] : "";
}

bool QoParameter::IsTextKind() const
{
    // Defined by exclusion, so Void counts as text, as would a kind added later.
    return kind != Group && kind != Category && kind != Root && kind != Bool && kind != Int;
}

bool QoParameter::HasValue() const
{
    return kind != Group && kind != Category && kind != Root;
}

bool QoParameter::ToBool(const std::string& text) const
{
    bool error = false;
    const bool on = QoStrToBool(text, &error);
    // Text that cannot be read as a truth value counts as false; use isTruthWord to tell it from a
    // real false.
    return !error && on;
}

int64_t QoParameter::ToNumber(const std::string& text) const
{
    // For a kind without a conversion of its own, the number of a text is its place in the accept
    // list, or -1 when it is not listed.
    return AcceptIndex(text);
}

std::string QoParameter::FormatValue(const std::string& text, int) const
{
    return text;
}

QoParameterRoot* QoParameter::FindRoot()
{
    for (QoParameter* p = this; p; p = p->parent)
        if (p->IsRoot())
            return static_cast<QoParameterRoot*>(p);
    return nullptr;
}

int QoParameter::AcceptIndex(const std::string& text) const
{
    // The comparison is exact, including case, and the first of equal entries wins.
    const auto found = std::find(acceptList.begin(), acceptList.end(), text);
    return found == acceptList.end() ? -1 : static_cast<int>(found - acceptList.begin());
}

bool QoParameter::AllInAcceptList(const std::string& text) const
{
    if (text.empty())
        return false;
    // Accepts a comma-separated list in which an element may have the form key=value, where only
    // the value is looked up: core0=fast,slow checks "fast" and "slow". An empty element, as after
    // a trailing comma, must itself be listed.
    for (const std::string& element : splitQuoted(text, ',')) {
        const std::vector<std::string> parts = splitQuoted(element, '=');
        if (AcceptIndex(parts.size() == 1 ? parts[0] : parts[1]) < 0)
            return false;
    }
    return true;
}

bool QoParameter::IsValid(const std::string& text) const
{
    if (validationOn && HasValue() && !acceptList.empty())
        return AllInAcceptList(text);
    return true;
}

std::string QoParameter::GetValidationError() const
{
    // Tests the pending text, not the accepted value, so it explains why Accept would leave this
    // node alone.
    if (HasValue() && validationOn && !acceptList.empty() && !AllInAcceptList(pending))
        return "value '" + pending + "' is not in accept list";
    return std::string();
}

QoParameter* QoParameter::FindBy(std::string QoParameter::*field, const std::string& text, bool exact)
{
    if (text.empty())
        return nullptr;
    // The order of search is this node, then the maps of the root, then the direct children. With
    // exact off, this node matching in another case therefore wins over an exact match elsewhere.
    auto matches = [&](const QoParameter* p) {
        return p->*field == text || (!exact && sameIgnoringCase(p->*field, text));
    };
    if (matches(this))
        return this;
    // The root's own FindByName and FindByLabel search its maps and do not come back here, so this
    // cannot recurse.
    if (QoParameterRoot* root = FindRoot()) {
        QoParameter* found =
            field == &QoParameter::name ? root->FindByName(text, exact) : root->FindByLabel(text, exact);
        if (found)
            return found;
    }
    // Matters for a tree without a root, where only one level below this node is searched.
    for (QoParameter* c : children)
        if (matches(c))
            return c;
    return nullptr;
}

QoParameter* QoParameter::FindByName(const std::string& n, bool exact)
{
    return FindBy(&QoParameter::name, n, exact);
}

QoParameter* QoParameter::FindByLabel(const std::string& l, bool exact)
{
    return FindBy(&QoParameter::label, l, exact);
}

QoParameter* QoParameter::CreateChild(const std::string& n, int code)
{
    // The constructors attach the new node to this one, so the result needs no AddChild. A Root is
    // the exception: it starts a tree of its own and belongs to the caller. Dir and File become
    // nodes of kind String, and an unknown code gives null.
    switch (code) {
    case Void: return new QoParameter(n, this, std::string(), std::string(), std::string(), Void);
    case Root: return new QoParameterRoot(n, std::string(), std::string());
    case Category: return new QoParameterCategory(n, this, std::string());
    case Group: return new QoParameterGroup(n, this, std::string());
    case Bool: return new QoParameterBool(n, this, std::string(), "0", std::string());
    case Int: return new QoParameterInt(n, this, std::string(), 0, std::string());
    case String:
    case Dir:
    case File: return new QoParameterString(n, this, std::string(), std::string(), std::string(), String);
    case Text: return new QoParameterText(n, this, std::string(), std::string(), std::string());
    default: return nullptr;
    }
}

void QoParameter::AddChild(QoParameter* node)
{
    // Only the list changes; the node's parent pointer is left to the caller. A second entry for
    // the same node would make the recursive methods visit it twice.
    if (node && node != this && std::find(children.begin(), children.end(), node) == children.end())
        children.push_back(node);
}

void QoParameter::RemoveChild(QoParameter* node)
{
    if (!node)
        return;
    // Only the node itself leaves the maps, while its descendants stay registered. Since the root
    // no longer deletes the node, the caller has to keep or delete it; its parent pointer still
    // leads here.
    node->UnregisterFromRoot();
    children.erase(std::remove(children.begin(), children.end(), node), children.end());
}

void QoParameter::DeleteChild(QoParameter* node)
{
    // Only a child of this node: deleting any other would leave it in its own parent's list.
    if (!node || std::find(children.begin(), children.end(), node) == children.end())
        return;
    RemoveChild(node);
    // The children outlive their parent, so their pointers to it are cleared. Those that are
    // registered stay in the root's registry and are deleted with the root.
    for (QoParameter* c : node->children)
        c->parent = nullptr;
    delete node;
}

void QoParameter::UnregisterFromRoot()
{
    // Finds the root in the same way as RegisterWithRoot, so the parent pointer must still be
    // intact when a node is taken out.
    QoParameterRoot* root = IsRoot() ? static_cast<QoParameterRoot*>(this) : parent ? parent->FindRoot() : nullptr;
    if (root)
        root->Unregister(this);
}

QoParameter* QoParameter::FindNonGroupAncestor() const
{
    // The search begins at the parent, so a node that is not a group does not find itself.
    for (QoParameter* p = parent; p; p = p->parent)
        if (p->kind != Group)
            return p;
    return nullptr;
}

bool QoParameter::HasAncestor(const QoParameter* node) const
{
    if (!node)
        return false;
    for (const QoParameter* p = parent; p; p = p->parent)
        if (p == node)
            return true;
    return false;
}

bool QoParameter::IsHidden() const
{
    // Hiding a node hides everything below it without touching the flags of the descendants.
    for (const QoParameter* p = this; p; p = p->parent)
        if (p->hidden)
            return true;
    return false;
}

bool QoParameter::IsActive(bool recursive) const
{
    // Judged by the pending text, so a switch takes effect before it is accepted. With recursive,
    // each ancestor has to be on as well.
    if (!IsOn(pending))
        return false;
    return !recursive || !parent || parent->IsActive(true);
}

void QoParameter::SetDefault(const std::string& text)
{
    // Replaces the current value and any pending edit too, without checking validity, so a value
    // has to be set after its default.
    defaultValue = Normalize(text);
    value = pending = defaultValue;
    changed = false;
}

bool QoParameter::SetValue(const std::string& text)
{
    // Invalid text leaves the value, the pending text and the flag as they were. Valid text marks
    // the node as changed even when it equals the old value.
    if (!IsValid(text))
        return false;
    value = pending = Normalize(text);
    changed = true;
    return true;
}

void QoParameter::SetPendingText(const std::string& text)
{
    // Invalid text is stored as well; GetValidationError reports it and Accept holds it back.
    const std::string t = Normalize(text);
    if (pending != t) {
        pending = t;
        changed = true;
    }
}

bool QoParameter::Accept(bool recursive)
{
    bool any = false;
    // An invalid pending text stays pending and does not keep the children from being accepted.
    if (IsValid(pending) && value != pending) {
        value = pending;
        any = true;
    }
    if (recursive)
        for (QoParameter* c : children)
            any = c->Accept(true) || any;
    return any;
}

void QoParameter::ResetPending(bool recursive)
{
    // Drops edits but leaves the changed flags as they are.
    ForEach(recursive, [](QoParameter* p) { p->pending = p->value; });
}

void QoParameter::RevertToDefault(bool recursive)
{
    // Affects only the pending text; the value itself follows with the next Accept.
    ForEach(recursive, [](QoParameter* p) {
        p->pending = p->defaultValue;
        p->changed = false;
    });
}

void QoParameter::SetChanged(bool on, bool recursive)
{
    ForEach(recursive, [on](QoParameter* p) { p->changed = on; });
}

void QoParameter::SetRunTime(bool on, bool recursive)
{
    ForEach(recursive, [on](QoParameter* p) { p->runTime = on; });
}

void QoParameter::SetReadOnly(bool on, bool recursive)
{
    ForEach(recursive, [on](QoParameter* p) { p->readOnly = on; });
}

void QoParameter::SetValidationOn(bool on, bool recursive)
{
    ForEach(recursive, [on](QoParameter* p) { p->validationOn = on; });
}

bool QoParameter::WriteParameterLine(std::FILE* file, const char* prefix) const
{
    // Text, Dir and File are written as "string" and so come back as String nodes when the file is
    // read.
    const char* type = kind == Text || kind == Dir || kind == File ? "string" : KindName();
    const char* mode = runTime ? "run-time " : "init-time";
    std::string valueText, defaultText;
    if (kind == Bool) {
        valueText = ToBool(value) ? "1" : "0";
        defaultText = ToBool(defaultValue) ? "1" : "0";
    } else if (kind == Int) {
        // Hexadecimal is used unless the number selects a name from the accept list, which is then
        // written instead.
        valueText = FormatValue(value, 16);
        defaultText = FormatValue(defaultValue, 16);
    } else {
        valueText = "\"" + value + "\"";
        defaultText = defaultValue;
    }
    // An int with label cpu.size, value and default 16 and limits 0 and 64 gives cpu.size=0x10,
    // then (int, init-time), default = '0x10', the description and [0..0x40]. The lower limit
    // stays 0 because FormatValue returns such partial texts unchanged.
    const std::string left = label + "=" + valueText;
    const std::string quotedDefault = "'" + defaultText + "'";
    if (prefix)
        std::fputs(prefix, file);
    std::fprintf(file, "%-52s  # (%-6s, %s) default = %-8s", left.c_str(), type, mode, quotedDefault.c_str());
    // The whole entry stays on one line: a description's line breaks are written as blanks,
    // or what follows one would be read back as a line of its own.
    std::string oneLine = description;
    std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::fprintf(file, " : %s", oneLine.c_str());
    if (kind == Int && (!GetMinimum().empty() || !GetMaximum().empty()))
        std::fprintf(file, " : %s",
                     ("[" + FormatValue(GetMinimum(), 16) + ".." + FormatValue(GetMaximum(), 16) + "]").c_str());
    std::fputs("\n", file);
    // Flushing here makes a write error show up with the line that caused it.
    return std::fflush(file) == 0 && !std::ferror(file);
}

bool QoParameter::ReadParameterFile(const std::string& path, std::vector<std::string>& errors)
{
    std::ifstream in(path);
    if (!in) {
        errors.push_back("Fatal error: error opening parameter file '" + path + "'\n");
        return false;
    }
    return ReadParameterStream(in, errors, path);
}

bool QoParameter::ReadParameterStream(std::istream& in, std::vector<std::string>& errors, const std::string& fileName)
{
    bool ok = true;
    std::string line;
    // Records the fault and lets the loop go on, so one pass reports the faults of several lines
    // and still reads the good ones.
    auto fault = [&](int number, const char* what) {
        errors.push_back("Error parsing config file: " + fileName + ": " + std::to_string(number) + ": " + what + "\n");
        ok = false;
    };
    for (int number = 1; std::getline(in, line); ++number) {
        line = StringTrim(line);
        const size_t hash = line.find('#');
        // The '#' is what identifies an entry, as WriteParameterLine puts one on every line; a
        // line without it is passed over silently. Heading and rule lines have nothing before it
        // and are skipped below.
        if (hash == std::string::npos)
            continue;
        const std::string assignment = StringTrim(line.substr(0, hash));
        const std::string comment = StringTrim(line.substr(hash + 1));
        if (assignment.empty())
            continue;
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            fault(number, "missing '='");
            continue;
        }
        const std::string fullName = StringTrim(assignment.substr(0, equals));
        if (fullName.empty()) {
            fault(number, "missing lvalue");
            continue;
        }
        QoParameter* where = this;
        // Splits at the last dot: cpu.cache.size belongs to the category cpu.cache, which is
        // created directly below this node when it is not found, without an extra level for cpu.
        const size_t dot = fullName.rfind('.');
        if (dot != std::string::npos) {
            const std::string part = fullName.substr(0, dot);
            where = FindByName(part, true);
            if (!where)
                where = new QoParameterCategory(part, this, std::string());
        }
        std::string valueText = StringTrim(assignment.substr(equals + 1));
        if (valueText.find('"') != std::string::npos)
            valueText = betweenQuotes(valueText, '"');
        int nodeKind = String;
        std::string rest = comment;
        const size_t open = comment.find('('), close = comment.find(')');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            const std::string bracket = comment.substr(open + 1, close - open - 1);
            rest = comment.substr(close + 1);
            // The type is the word before the comma, so "(int   , init-time)" gives an Int node.
            // Any word but bool and int, or a bracket without a comma, gives a String node, and
            // the mode is not read back.
            const size_t comma = bracket.find(',');
            const std::string type = comma == std::string::npos ? std::string() : StringTrim(bracket.substr(0, comma));
            nodeKind = type == "bool" ? Bool : type == "int" ? Int : String;
        }
        // The constructor attaches the node to where. An existing node of that name is not
        // updated: under a root the new one gets a suffix such as _0, while its label keeps the
        // full name.
        QoParameter* node = nullptr;
        if (nodeKind == Bool)
            node = new QoParameterBool(fullName, where, fullName, "0", "");
        else if (nodeKind == Int)
            node = new QoParameterInt(fullName, where, fullName, 0, "");
        else
            node = new QoParameterString(fullName, where, fullName, "", "");
        // What follows the bracket has the form default = 'x' : description, so the first colon
        // ends the default. Without a colon no default is read and all of it becomes the
        // description.
        const size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            const std::string part = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
            const size_t eq = part.find('=');
            if (eq != std::string::npos) {
                std::string def = StringTrim(part.substr(eq + 1));
                if (def.find('\'') != std::string::npos)
                    def = betweenQuotes(def, '\'');
                node->SetDefault(def);
            }
        }
        // Has to come after SetDefault, which would overwrite the value. A refused text leaves the
        // default in place.
        node->SetValue(valueText);
        std::string text = StringTrim(rest);
        if (nodeKind == Int) {
            // For "size : [0..0x40]" the description is "size", the minimum 0 and the maximum
            // 0x40. A range without ".." sets only the minimum and clears the maximum.
            const size_t c = text.find(':');
            if (c != std::string::npos) {
                const std::string limits = text.substr(c + 1);
                text = text.substr(0, c);
                const size_t from = limits.find('['), to = limits.find(']');
                if (from != std::string::npos && to != std::string::npos && from < to) {
                    const std::string range = limits.substr(from + 1, to - from - 1);
                    const size_t dots = range.find("..");
                    node->SetMinimumString(StringTrim(range.substr(0, dots)));
                    node->SetMaximumString(dots == std::string::npos ? std::string() : StringTrim(range.substr(dots + 2)));
                }
            }
        }
        node->SetDescription(StringTrim(text));
    }
    return ok;
}

// ---- bool -----------------------------------------------------------------------------------

std::string QoParameterBool::Normalize(const std::string& text) const
{
    // The first two accept list entries are the names for off and on: with little and big, "big"
    // becomes "1". Text that is neither listed nor a truth word is returned as it is, so that
    // IsValid can refuse it.
    const int index = AcceptIndex(text);
    if (index == 0)
        return "0";
    if (index == 1)
        return "1";
    if (isTruthWord(text))
        return ToBool(text) ? "1" : "0";
    return text;
}

bool QoParameterBool::IsValid(const std::string& text) const
{
    return !validationOn || isTruthWord(Normalize(text));
}

bool QoParameterBool::IsOn(const std::string& text) const
{
    const int index = AcceptIndex(text);
    // The position decides for a listed word, whatever the word itself would mean as a truth
    // value.
    if (index >= 0)
        return index > 0;
    return ToBool(text);
}

int64_t QoParameterBool::ToNumber(const std::string& text) const
{
    const int index = AcceptIndex(text);
    if (index >= 0)
        return index == 0 ? 0 : 1;
    // Here -1 means unreadable text, which ToBool alone would report as off.
    return isTruthWord(text) ? (ToBool(text) ? 1 : 0) : -1;
}

std::string QoParameterBool::FormatValue(const std::string& text, int) const
{
    // The reverse of Normalize: with the entries little and big, a text that reads as true is
    // shown as "big". An empty entry, or a number outside the list, leaves the text unchanged.
    const int64_t n = ToNumber(text);
    if (!acceptList.empty() && n >= 0 && n < static_cast<int64_t>(acceptList.size())
        && !acceptList[static_cast<size_t>(n)].empty())
        return acceptList[static_cast<size_t>(n)];
    return text;
}

std::string QoParameterBool::GetValidationError() const
{
    // No look at the accept list is needed, as SetPendingText has already turned its first two
    // words into 0 or 1.
    return validationOn && !isTruthWord(pending) ? "value '" + pending + "' is invalid" : std::string();
}

// ---- int ------------------------------------------------------------------------------------

QoParameterInt::QoParameterInt(const std::string& n, QoParameter* p, const std::string& l, uint64_t def,
                               const std::string& d)
    : QoParameter(n, p, l, std::string(), d, Int)
{
    // The base constructor stores its text without normalizing it, so it gets an empty one and the
    // default is set here, where the int rules apply.
    SetDefault(std::to_string(def));
}

std::string QoParameterInt::Normalize(const std::string& text) const
{
    if (!validationOn || text.empty() || isPartial(text))
        return text;
    // A listed name is stored as its position: with low and high, "high" becomes "1". With
    // validation off the name is kept as typed, and ToNumber still resolves it.
    const int index = AcceptIndex(text);
    return index >= 0 ? std::to_string(index) : text;
}

int64_t QoParameterInt::ToNumber(const std::string& text) const
{
    if (text.empty() || isPartial(text))
        return 0;
    const int index = AcceptIndex(text);
    return index >= 0 ? index : readNumber(text, nullptr);
}

bool QoParameterInt::IsValid(const std::string& text) const
{
    if (text.empty())
        return false;
    if (!validationOn)
        return true;
    char left = 0;
    // Normalizing first lets a listed name pass as its index. Any character left after the number
    // makes the text invalid.
    const int64_t n = readNumber(Normalize(text), &left);
    if (left)
        return false;
    // With an accept list the number is an index, so a list of two entries allows 0 and 1. The
    // range limits are inclusive and apply in addition, and an empty limit is no limit.
    if (!acceptList.empty() && (n < 0 || n >= static_cast<int64_t>(acceptList.size())))
        return false;
    if (!minimum.empty() && n < readNumber(minimum, nullptr))
        return false;
    if (!maximum.empty() && n > readNumber(maximum, nullptr))
        return false;
    return true;
}

std::string QoParameterInt::FormatValue(const std::string& text, int base) const
{
    const int64_t n = ToNumber(text);
    if (!acceptList.empty() && n >= 0 && n < static_cast<int64_t>(acceptList.size())
        && !acceptList[static_cast<size_t>(n)].empty())
        return acceptList[static_cast<size_t>(n)];
    // Text that is not a valid number is shown as typed, which keeps a half-entered value from
    // being rewritten.
    if (text.empty() || isPartial(text) || !IsValid(text))
        return text;
    char buffer[32];
    // The cast shows negative numbers in two's complement, so -1 becomes 0x followed by sixteen f
    // digits; that still fits the buffer.
    if (base == 16)
        std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, static_cast<uint64_t>(n));
    else if (base == 10)
        std::snprintf(buffer, sizeof buffer, "%" PRId64, n);
    else
        return text;
    return buffer;
}

std::string QoParameterInt::GetValidationError() const
{
    // Makes the same tests as IsValid in the same order, with a message for each; a rule changed
    // in one has to be changed in the other. Empty text is an error even with validation off.
    if (pending.empty())
        return "value is empty";
    if (!validationOn)
        return std::string();
    char left = 0;
    const int64_t n = readNumber(pending, &left);
    if (left)
        return "value '" + pending + "' is invalid - illegal character '" + std::string(1, left) + "' detected";
    if (!acceptList.empty() && (n < 0 || n >= static_cast<int64_t>(acceptList.size())))
        return "value '" + pending + "' is not in accept list";
    const std::string range = "[" + minimum + " , " + maximum + "]";
    if (!minimum.empty() && n < readNumber(minimum, nullptr))
        return "value '" + pending + "' is less than range minimum " + range;
    if (!maximum.empty() && n > readNumber(maximum, nullptr))
        return "value '" + pending + "' is greater than range maximum " + range;
    return std::string();
}

// ---- root -----------------------------------------------------------------------------------

QoParameterRoot::QoParameterRoot(const std::string& n, const std::string& l, const std::string& d)
    : QoParameter(n, nullptr, l, std::string(), d, Root)
{
}

QoParameterRoot::~QoParameterRoot()
{
    std::map<std::string, QoParameter*> nodes;
    // The registry is emptied before the first delete, so nothing done during a deletion can
    // disturb the loop. Names are unique, so each node is met once.
    nodes.swap(registry);
    for (auto& entry : nodes)
        delete entry.second;
}

QoParameter* QoParameterRoot::Clone(QoParameter*) const
{
    // The parent argument is ignored because a copied root starts a separate tree. The constructor
    // takes just three of the fields, so a field added to the class must also be copied here.
    auto* copy = new QoParameterRoot(name, label, description);
    copy->value = value;
    copy->defaultValue = defaultValue;
    copy->pending = pending;
    copy->runTime = runTime;
    copy->readOnly = readOnly;
    copy->hidden = hidden;
    copy->changed = changed;
    copy->validationOn = validationOn;
    copy->acceptList = acceptList;
    // The copy starts with empty maps, so names that are unique in this tree are kept.
    copy->CopyChildrenFrom(this);
    return copy;
}

QoParameter* QoParameterRoot::FindByLabel(const std::string& l, bool exact)
{
    if (l.empty())
        return nullptr;
    // Labels need not be unique: the first node in name order wins, and an exact match anywhere is
    // preferred to one that ignores case. The root's own label is not searched.
    for (const auto& entry : registry)
        if (entry.second->label == l)
            return entry.second;
    if (!exact)
        for (const auto& entry : registry)
            if (sameIgnoringCase(entry.second->label, l))
                return entry.second;
    return nullptr;
}

void QoParameterRoot::DeleteChild(QoParameter* node)
{
    // Unlike the version in QoParameter, this deletes a registered node at any depth, not just a
    // direct child.
    if (!node || node == this)
        return;
    // A node of another tree is not this root's to delete.
    const auto found = registry.find(node->name);
    if (found == registry.end() || found->second != node)
        return;
    Unregister(node);
    // RemoveChild unregisters the node a second time, which has no effect because Unregister finds
    // no entry for it.
    if (node->parent)
        node->parent->RemoveChild(node);
    for (QoParameter* c : node->children)
        c->parent = nullptr;
    delete node;
}

QoParameter* QoParameterRoot::FindByName(const std::string& n, bool exact)
{
    if (n.empty())
        return nullptr;
    auto found = registry.find(n);
    if (found != registry.end())
        return found->second;
    // The second map is keyed by the lower-case name, so this search needs no walk over the nodes.
    if (!exact) {
        auto f = folded_.find(lower(n));
        if (f != folded_.end())
            return f->second;
    }
    return nullptr;
}

void QoParameterRoot::Register(QoParameter* node)
{
    registry[node->name] = node;
    // emplace keeps an existing entry, so the node registered first stays the one found when case
    // is ignored.
    folded_.emplace(lower(node->name), node);
}

void QoParameterRoot::Unregister(QoParameter* node)
{
    // Only the node itself: a name given up earlier may belong to another node by now.
    const auto entry = registry.find(node->name);
    if (entry != registry.end() && entry->second == node)
        registry.erase(entry);
    auto f = folded_.find(lower(node->name));
    if (f != folded_.end() && f->second == node)
        folded_.erase(f);
}

std::string QoParameterRoot::UniqueParameterName(const std::string& n)
{
    // A taken name (an empty one included) is never handed out again: the node registered
    // under it would drop out of the registry and be lost.
    auto taken = [this](const std::string& c) { return registry.count(c) || folded_.count(lower(c)); };
    if (!taken(n))
        return n;
    // Counts per lower-case name: when clk is taken the next node becomes clk_0, then clk_1, and
    // CLK after that becomes CLK_2. The counter does not go back when a node is removed, and the
    // loop skips suffixed names already in use.
    size_t& next = nextSuffix_[lower(n)];
    std::string candidate;
    do
        candidate = n + "_" + std::to_string(next++);
    while (taken(candidate));
    return candidate;
}

void QoParameterRoot::CollectValues(std::map<std::string, std::string>& map, bool onlyChanged) const
{
    // Delivers accepted values, not pending ones. Entries already in map are overwritten when the
    // name matches and kept otherwise.
    for (const auto& entry : registry)
        if (entry.second->HasValue() && (!onlyChanged || entry.second->changed))
            map[entry.first] = entry.second->value;
}

void QoParameterRoot::ApplyValues(const std::map<std::string, std::string>& map, bool exact)
{
    // Unknown names, nodes without a value and texts refused by SetValue are passed over without a
    // report, so a caller that needs to know has to compare afterwards.
    for (const auto& entry : map)
        if (!entry.first.empty())
            if (QoParameter* node = FindByName(entry.first, exact))
                if (node->HasValue())
                    node->SetValue(entry.second);
}

bool QoParameterRoot::WriteParameterFile(std::FILE* file, const char* prefix) const
{
    // The heading and rule lines begin with '#', so ReadParameterStream sees no assignment in them
    // and skips them.
    const std::string rule = "#" + std::string(94, '-') + "\n";
    std::fputs("# Parameters:\n", file);
    std::fputs("# instance.parameter=value       # (type, mode) default = 'def value' : description : [min..max]\n",
               file);
    std::fputs(rule.c_str(), file);
    bool ok = std::fflush(file) == 0;
    // Entries come out in name order, the order of the map, not in tree order. The write call
    // stands before ok, so a failed line does not stop the following ones from being tried.
    for (const auto& entry : registry)
        if (entry.second != this && entry.second->HasValue())
            ok = entry.second->WriteParameterLine(file, prefix) && ok;
    std::fputs(rule.c_str(), file);
    // A full disk or a closed pipe is reported, not taken for a written file.
    return std::fflush(file) == 0 && !std::ferror(file) && ok;
}
