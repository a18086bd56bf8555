// Reader of the debugger's structured text files (sessions, projects, layouts, view states):
// named, optionally labelled blocks in brackets holding assignment lists of key = value items.
// A parse gives an entry tree whose root is an anonymous block; the caller frees it with
// cfg_free.
#pragma once

#include <cstdint>
#include <string>

enum { CFG_BLOCK = 0, CFG_ASSIGNMENTS = 1, CFG_INCLUDE = 2 };

// Item value kinds.
enum {
    CFG_BOOLEAN = 1,
    CFG_ALL = 2,
    CFG_NONE = 3,
    CFG_INTEGER = 4,
    CFG_REAL = 5,
    CFG_STRING = 6,
    CFG_RANGE = 7,
    CFG_LIST = 8,
    CFG_WORD = 9,
    CFG_PAIR = 10
};

// Base tags of integer items.
enum { CFG_DECIMAL = 1, CFG_HEXADECIMAL = 2, CFG_OCTAL = 3, CFG_BINARY = 4 };

struct cfg_item {
    int type = 0;
    bool hasKey = false;
    std::string key;
    int base = 0;
    int32_t integer = 0; // integers and booleans (1 / 0)
    float real = 0;
    std::string text;    // strings (without quotes) and words
    // Sub-items: lower and upper bound of a range, first and second of a pair, list elements.
    cfg_item* first = nullptr;
    cfg_item* next = nullptr; // the next item of the same list or sub-item chain

    const char* Key() const { return hasKey ? key.c_str() : nullptr; }
    const char* Text() const { return text.c_str(); }
    ~cfg_item();
};

struct cfg_entry {
    explicit cfg_entry(int k) : kind(k) {}
    virtual ~cfg_entry() = default;
    const int kind;
    cfg_entry* next = nullptr; // next sibling in the parent block
};

struct cfg_block : cfg_entry {
    cfg_block() : cfg_entry(CFG_BLOCK) {}
    ~cfg_block() override;
    std::string name;
    bool hasLabel = false;
    std::string label;
    cfg_item* with = nullptr;
    cfg_entry* first = nullptr;
    cfg_entry* last = nullptr;

    const char* Name() const { return name.c_str(); }
    const char* Label() const { return hasLabel ? label.c_str() : nullptr; }
    void Append(cfg_entry* e);
};

struct cfg_list : cfg_entry {
    cfg_list() : cfg_entry(CFG_ASSIGNMENTS) {}
    ~cfg_list() override;
    cfg_item* first = nullptr;
    cfg_item* last = nullptr;
    // Keys are unique ignoring case: an item with the key of an earlier one replaces it and
    // goes to the end.
    void Add(cfg_item* item);
};

struct cfg_include : cfg_entry {
    cfg_include() : cfg_entry(CFG_INCLUDE) {}
    ~cfg_include() override;
    std::string path; // as written
    bool resolved = false;
    std::string directory;
    std::string fileName;
    cfg_block* subtree = nullptr; // included files are not read
};

// Receives the collected messages of a failed parse; context is always null.
typedef int (*cfg_error_callback)(void* context, const char* messages);

cfg_block* cfg_parse_file(const char* path, cfg_error_callback callback);
cfg_block* cfg_parse_string(const char* text, cfg_error_callback callback);
void cfg_free(cfg_block* block);

cfg_block* cfg_first_block(const cfg_block* block);
cfg_block* cfg_next_block(const cfg_block* block);
cfg_list* cfg_first_list(const cfg_block* block);
cfg_list* cfg_next_list(const cfg_list* list);
cfg_item* cfg_next_item(const cfg_list* list);
cfg_item* cfg_next_item(const cfg_item* item);
cfg_item* cfg_find_item(const cfg_list* list, const char* key);
// Null name or label matches anything; a block without label never matches a given label.
cfg_block* cfg_find_block(const cfg_block* block, const char* name, const char* label);

// An include entry for path, resolved against baseDirectory (null: left unresolved).
cfg_include* cfg_include_file(const char* baseDirectory, const char* path);
