// The plug-in's suppress lists (sources and categories) and its list of tags, as a user types
// them into its parameters: the first three lines of the input are the three lists, each later
// line a component, an event and a category separated by tabs. Every answer of the suppression
// check must equal that of a reference matcher that tries every split at each '*', over words
// split here by the same rule; the tags line is taken as the parameter takes it.
#include "plugins/trace/pimbrel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos)
            return out;
        start = nl + 1;
    }
}

// Words between blanks, tabs and line feeds.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return out;
}

// Every split at each star, memoised on (pattern position, text position).
bool matches(const std::string& p, const std::string& t, size_t i, size_t j, std::vector<signed char>& memo)
{
    signed char& m = memo[i * (t.size() + 1) + j];
    if (m >= 0)
        return m != 0;
    bool r;
    if (i == p.size())
        r = j == t.size();
    else if (p[i] == '*')
        r = matches(p, t, i + 1, j, memo) || (j < t.size() && matches(p, t, i, j + 1, memo));
    else
        r = j < t.size() && (p[i] == '?' || p[i] == t[j]) && matches(p, t, i + 1, j + 1, memo);
    m = r ? 1 : 0;
    return r;
}

bool reference(const std::string& p, const std::string& t)
{
    std::vector<signed char> memo((p.size() + 1) * (t.size() + 1), -1);
    return matches(p, t, 0, 0, memo);
}

rezoza::ZumoParameterValue_t text(uint32_t id, const std::string& value)
{
    rezoza::ZumoParameterValue_t v{};
    v.parameterID = id;
    std::strncpy(v.stringValue, value.c_str(), sizeof v.stringValue - 1);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::vector<std::string> all = lines(std::string(reinterpret_cast<const char*>(data), size));
    const std::string sources = all.size() > 0 ? all[0] : "", categories = all.size() > 1 ? all[1] : "";
    const std::string tags = all.size() > 2 ? all[2] : "";
    const rezoza::ZumoParameterValue_t values[] = {text(0, "/dev/null"), text(2, sources), text(3, categories),
                                                   text(5, tags)};
    pimbrel::Pimbrel* p =
        static_cast<pimbrel::Pimbrel*>(pimbrel::factory().Instantiate("fuzz", 4, values));
    // What the parameters kept: the text up to the first NUL, cut at the parameter's length.
    auto kept = [](const std::string& s) {
        return std::string(s.c_str(), std::min(std::strlen(s.c_str()), sizeof(rezoza::ZumoParameterValue_t().stringValue) - 1));
    };
    const std::vector<std::string> sourceWords = words(kept(sources)), categoryWords = words(kept(categories));
    if (pimbrel::SplitWords(kept(sources)) != sourceWords)
        std::abort();
    for (size_t k = 3; k < all.size(); ++k) {
        const std::string& line = all[k];
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        const std::string component = line.substr(0, tab1);
        const std::string event = tab1 == std::string::npos ? "" : line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string category = tab2 == std::string::npos ? "" : line.substr(tab2 + 1);
        const std::string full = component + "." + event;
        const size_t dot = component.find('.');
        const std::string shortName = dot == std::string::npos ? "" : component.substr(dot + 1);
        bool suppressed = false;
        for (const std::string& w : sourceWords) {
            if (pimbrel::WildcardMatch(w, component) != reference(w, component) ||
                pimbrel::WildcardMatch(w, full) != reference(w, full))
                std::abort();
            suppressed = suppressed || reference(w, component) || reference(w, full) ||
                         (!shortName.empty() && (reference(w, shortName) || reference(w, shortName + "." + event)));
        }
        for (const std::string& w : categoryWords)
            suppressed = suppressed || reference(w, category);
        if (p->PassesSuppression(component, event, category) == suppressed)
            std::abort();
    }
    p->Release();
    return 0;
}
