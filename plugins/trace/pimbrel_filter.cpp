// What decides whether a source is registered (patterns and tags) and whether an event repeats
// an earlier one (key comparators).
#include "plugins/trace/pimbrel.h"

#include <cstring>
#include <set>

namespace pimbrel {

std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::strchr(" \t\n", text[i]) && text[i])
            ++i;
        const size_t start = i;
        while (i < text.size() && !(std::strchr(" \t\n", text[i]) && text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The greedy form with one backtrack point: same answers as trying every split at each '*',
// in time linear in pattern × text rather than exponential in the number of stars.
bool WildcardMatch(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool Pimbrel::PassesSuppression(const std::string& component, const std::string& event,
                                const std::string& category) const
{
    const std::string full = component + "." + event;
    // The names as printed leave out the top instance (bp.refcounter for
    // Dorn_Kestr_Plxv8R.bp.refcounter): patterns may use either.
    const size_t dot = component.find('.');
    const std::string shortName = dot == std::string::npos ? std::string() : component.substr(dot + 1);
    const std::string shortFull = shortName + "." + event;
    for (const std::string& p : sourcePatterns_)
        if (WildcardMatch(p, component) || WildcardMatch(p, full) ||
            (!shortName.empty() && (WildcardMatch(p, shortName) || WildcardMatch(p, shortFull))))
            return false;
    for (const std::string& p : categoryPatterns_)
        if (WildcardMatch(p, category))
            return false;
    return true;
}

void Pimbrel::SetFilterTags(const std::string& text)
{
    filterTags_.clear();
    for (std::string w : SplitWords(text)) {
        for (char& c : w)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (w == "ALL") {
            filterTags_.clear();
            return;
        }
        filterTags_.insert(w);
    }
}

namespace {

template <typename Key>
class KeyCompareImpl : public KeyCompare
{
public:
    explicit KeyCompareImpl(uint64_t offset) : offset_(offset) {}
    bool IsRepeat(const uint8_t* record) override
    {
        Key key;
        std::memcpy(&key, record + offset_, sizeof key);
        // Only whether the value was seen: a count of its repeats would wrap after 2^32 of
        // them and let the next one through as if new.
        last_ = !seen_.insert(key).second;
        return last_;
    }
    bool LastWasRepeat() override { return last_; }

private:
    uint64_t offset_;
    std::set<Key> seen_;
    bool last_ = false;
};

class KeyCompareSupplemental : public KeyCompare
{
public:
    explicit KeyCompareSupplemental(KeyCompare* primary) : primary_(primary) {}
    bool IsRepeat(const uint8_t*) override
    {
        if (primary_)
            last_ = primary_->LastWasRepeat();
        return last_;
    }
    bool LastWasRepeat() override { return last_; }

private:
    KeyCompare* primary_;
    bool last_ = false;
};

} // namespace

// Comparators outlive their source infos (a supplemental one may point at a primary's) and stay
// until the library is unloaded.
std::vector<std::unique_ptr<KeyCompare>>& keptComparators()
{
    static std::vector<std::unique_ptr<KeyCompare>> kept;
    return kept;
}

KeyCompare* makeSupplementalComparator(KeyCompare* primary)
{
    keptComparators().emplace_back(new KeyCompareSupplemental(primary));
    return keptComparators().back().get();
}

void SourceInfo::CreateKeyCompare(int32_t classIndex)
{
    if (classIndex < 0 || !owner->suppressRepeated() || !eventClass)
        return;
    const Xolt::v1::EventFieldType* field = eventClass->GetField(static_cast<uint32_t>(classIndex));
    if (!field)
        return;
    const uint64_t offset = eventClass->GetFieldOffset(static_cast<uint32_t>(classIndex));
    KeyCompare* made = nullptr;
    switch (field->GetSize()) {
    case 1: made = new KeyCompareImpl<uint8_t>(offset); break;
    case 2: made = new KeyCompareImpl<uint16_t>(offset); break;
    case 4: made = new KeyCompareImpl<uint32_t>(offset); break;
    case 8: made = new KeyCompareImpl<uint64_t>(offset); break;
    default: return;
    }
    keptComparators().emplace_back(made);
    keyCompare = made;
}

} // namespace pimbrel
