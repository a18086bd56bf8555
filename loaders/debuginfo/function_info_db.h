/*
 * Holds the range type and the database that searches it. Entries are collected first and
 * processed at the first lookup, which is why even the lookups are non-const.
 */
#pragma once
// Named address ranges (functions and sections) that tell which function holds a code address;
// nested ranges are worked out lazily.

#include <cstdint>
#include <string>
#include <vector>

namespace DebugInfoDB {

class FunctionInfo {
public:
    FunctionInfo() = default;
    FunctionInfo(std::string name, uint64_t start, uint64_t end)
        : name(std::move(name)), start(start), end(end) {}

    // The end is exclusive, so an empty range contains no address.
    bool Contains(uint64_t address) const { return start <= address && address < end; }
    uint64_t Size() const { return end - start; }
    uint64_t GetStart() const { return start; }
    uint64_t GetEnd() const { return end; }
    std::string GetName() const { return name; }

    std::string name;
    uint64_t start = 0;
    uint64_t end = 0;  // exclusive
    // Set by Prepare to an element of the database's own function vector; not owned.
    const FunctionInfo* parent = nullptr;
};

class FunctionInfoDB {
public:
    void AddFunction(const FunctionInfo& entry);
    void AddSection(const FunctionInfo& entry);
    void AdjustTambleFunctions();
    void SetBackSearch(bool enabled) { backSearch_ = enabled; }
    void SetHoleCheckDepth(int32_t depth);
    void MarkDirty();
    void Clear();
    void Prepare();

    const FunctionInfo* FindFunction(uint64_t address);
    const FunctionInfo* FindFunctionCached(uint64_t address);
    int64_t FindFunctionIndex(const std::string& name);
    const FunctionInfo* GetFunction(uint64_t index);
    std::vector<std::string> GetFunctionNames();
    size_t QualifyNestedNames();
    void RemoveNestedFunctions();
    void FixZeroSizeFunctions();

    size_t GetFunctionCount() const { return functions_.size(); }
    // Does not trigger Prepare, so it shows the holes as of the last run with a hole check depth
    // other than -1.
    const std::vector<FunctionInfo>& GetHoles() const { return holes_; }
    const std::vector<FunctionInfo>& GetSections() const { return sections_; }

private:
    std::vector<FunctionInfo> functions_;
    std::vector<FunctionInfo> sections_;
    // Set when the order, holes or parent links may be out of date; Prepare clears it.
    bool dirty_ = false;
    std::vector<FunctionInfo> holes_;
    bool backSearch_ = false;
    int32_t holeCheckDepth_ = -1;
    // Points into functions_, so whatever moves or replaces entries must reset it.
    const FunctionInfo* lastHit_ = nullptr;
};

}  // namespace DebugInfoDB
