// Which encryption context owns each 4 KiB page: runs of pages sharing one revocable decision
// group, groups recycled through a pool. Claiming a page revokes what its old owner's group
// granted.
#pragma once

#include "bus/remap_decision_group.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace pv {

template <typename T>
class ObjectPool : public std::enable_shared_from_this<ObjectPool<T>>
{
public:
    // Returns a group to the pool while the pool lives, else deletes it.
    struct Deleter
    {
        std::weak_ptr<ObjectPool> pool;
        void operator()(T* object) const
        {
            if (std::shared_ptr<ObjectPool> p = pool.lock())
                p->free_.emplace_back(object);
            else
                delete object;
        }
    };

    static std::shared_ptr<ObjectPool> make(std::function<T*()> create)
    {
        std::shared_ptr<ObjectPool> pool(new ObjectPool(std::move(create)));
        return pool;
    }

    // The most recently returned object, or a new one.
    std::shared_ptr<T> acquire()
    {
        T* object;
        if (!free_.empty()) {
            object = free_.back().release();
            free_.pop_back();
        } else {
            object = create_();
        }
        return std::shared_ptr<T>(object, Deleter{this->weak_from_this()});
    }
    size_t freeCount() const { return free_.size(); }

private:
    explicit ObjectPool(std::function<T*()> create) : create_(std::move(create)) {}

    std::deque<std::unique_ptr<T>> free_;
    std::function<T*()> create_;
};

class PageOwnershipMap
{
public:
    using Group = EC_RemapDecisionGroup;
    static constexpr uint64_t kTop = ~uint64_t(0);

    PageOwnershipMap();

    // The group of the run holding the address; null without owner.
    Group* find(uint64_t address) const { return std::prev(runs_.upper_bound(address))->second.get(); }
    // [first, last] becomes one run of the group (null: no owner).
    void assign(uint64_t first, uint64_t last, const std::shared_ptr<Group>& group);
    // Gives the page to the context, joining a neighbouring run of that context, and revokes
    // every decision of the old owner's group. The group now owning the page.
    Group* claim(uint64_t page, const EncryptionContext& context);

    const std::map<uint64_t, std::shared_ptr<Group>>& runs() const { return runs_; }
    ObjectPool<Group>& pool() { return *pool_; }

private:
    std::shared_ptr<ObjectPool<Group>> pool_; // outlives the runs, so groups go back to it
    std::map<uint64_t, std::shared_ptr<Group>> runs_;
};

} // namespace pv
