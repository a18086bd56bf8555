#include "framework/registry/interned_text.h"

#include "framework/registry/process_registry.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace mn {

namespace {

struct TextPool {
    std::mutex lock;
    std::unordered_set<std::string_view> texts; // views of copies that are never freed
};

} // namespace

const char* internText(std::string_view text) {
    // One table for the process, shared with every module that carries this code, so equal
    // texts are one copy everywhere; never destroyed, as objects torn down at exit or in a
    // module being unloaded may still hold its texts.
    static TextPool* pool =
        static_cast<TextPool*>(ProcessRegistry::findOrAdd("mn::InternedTexts", []() -> void* { return new TextPool; }));
    std::lock_guard<std::mutex> guard(pool->lock);
    auto it = pool->texts.find(text);
    if (it != pool->texts.end())
        return it->data();
    char* copy = new char[text.size() + 1];
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    pool->texts.insert(std::string_view(copy, text.size()));
    return copy;
}

} // namespace mn
