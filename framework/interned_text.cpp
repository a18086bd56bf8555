#include "framework/interned_text.h"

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
    // Never destroyed: objects torn down at exit may still hold its texts.
    static TextPool* pool = new TextPool;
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
