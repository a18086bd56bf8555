#ifndef FRAMEWORK_SUPPORT_FIXED_VECTOR_H
#define FRAMEWORK_SUPPORT_FIXED_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mn {

// N inline slots and an overflow store, for pointer elements. It can be walked while elements
// are removed: a removal during a walk leaves a null hole that walks skip and that is closed
// when the outermost walk ends.
template <typename T, size_t N>
class FixedVector {
public:
    class OutOfSpace : public std::runtime_error {
    public:
        OutOfSpace() : std::runtime_error("A mn::FixedVector has run out of space") {}
    };

    FixedVector() : inline_(), inlineCount_(0), walkDepth_(0), holes_(0) {}
    FixedVector(const FixedVector&) = delete;
    FixedVector& operator=(const FixedVector&) = delete;

    size_t size() const { return static_cast<size_t>(inlineCount_) + overflow_.size(); }
    // The overflow holds elements only behind full inline slots (every removal takes from the
    // overflow first), so no inline element means none at all.
    bool empty() const { return inlineCount_ == 0; }
    // The elements in inline slots: 0 exactly when empty().
    size_t inlineSize() const { return static_cast<size_t>(inlineCount_); }
    T& at(size_t i) { return i < N ? inline_[i] : overflow_[i - N]; }
    const T& at(size_t i) const { return i < N ? inline_[i] : overflow_[i - N]; }
    T& back() { return at(size() - 1); }
    int walkDepth() const { return walkDepth_; }

    void push_back(const T& element) {
        if (inlineCount_ < N)
            inline_[inlineCount_++] = element;
        else
            overflow_.push_back(element);
    }
    // push_back() into a free inline slot; false, and nothing changed, when all N are in use.
    bool pushBackInline(const T& element) {
        if (inlineCount_ >= N)
            return false;
        inline_[inlineCount_++] = element;
        return true;
    }
    // Only into an inline slot; throws OutOfSpace when all N are in use.
    void pushBackFixed(const T& element) {
        if (inlineCount_ >= N)
            throw OutOfSpace();
        inline_[inlineCount_++] = element;
    }
    void clear() {
        std::vector<T>().swap(overflow_);
        inlineCount_ = 0;
    }
    void pop_back() {
        popOne();
        if (walkDepth_ > 0)
            trimTrailingNulls();
    }
    // pop_back() when the element is the last, held in an inline slot, outside a walk (an
    // element leaving where it was just added); false and nothing changed otherwise.
    bool popBackIfLastInline(const T& element) {
        if (walkDepth_ != 0 || !overflow_.empty() || inlineCount_ == 0 || inline_[inlineCount_ - 1] != element)
            return false;
        --inlineCount_;
        return true;
    }
    // popBackIfLastInline() for an element in an inline slot that is not the last one: the
    // overflow holds elements only behind full inline slots, so it need not be looked at. A
    // list with every inline slot in use gives false, for the caller's general path.
    bool popBackIfLastInlineSlot(const T& element) {
        const uint64_t count = inlineCount_;
        if (walkDepth_ != 0 || count - 1 >= N - 1 || inline_[count - 1] != element)
            return false;
        inlineCount_ = count - 1;
        return true;
    }
    void eraseAt(size_t index) {
        const size_t last = size() - 1;
        if (walkDepth_ == 0) {
            at(index) = at(last);
            popOne();
        } else if (index == last) {
            popOne();
            trimTrailingNulls();
        } else {
            at(index) = nullptr;
            ++holes_;
        }
    }
    bool remove(const T& element) {
        for (size_t i = 0, n = size(); i < n; ++i)
            if (at(i) == element) {
                eraseAt(i);
                return true;
            }
        return false;
    }

    // Walks every non-null element in index order; the bounds are re-read after every step, so
    // elements appended during the walk are visited and removed ones are skipped.
    template <typename F>
    void forEach(F f) {
        beginWalk();
        struct End {
            FixedVector* v;
            ~End() { v->endWalk(); }
        } end{this};
        for (size_t i = 0; i < inlineCount_; ++i)
            if (T element = inline_[i])
                f(element);
        for (size_t i = 0; i < overflow_.size(); ++i)
            if (T element = overflow_[i])
                f(element);
    }

    void beginWalk() { ++walkDepth_; }
    // endWalk() of a walk during which no element was removed: there are no holes to close.
    void endWalkWithoutRemovals() { --walkDepth_; }
    void endWalk() {
        if (--walkDepth_ != 0 || holes_ == 0)
            return;
        holes_ = 0;
        for (size_t i = 0; i < size();) {
            if (at(i) == nullptr) {
                at(i) = back();
                popOne();
                trimTrailingNulls();
            } else {
                ++i;
            }
        }
        trimTrailingNulls();
    }

private:
    void popOne() {
        if (!overflow_.empty())
            overflow_.pop_back();
        else if (inlineCount_ > 0)
            --inlineCount_;
    }
    void trimTrailingNulls() {
        while (size() > 0 && back() == nullptr)
            popOne();
    }

    T inline_[N];
    uint64_t inlineCount_;
    std::vector<T> overflow_;
    int walkDepth_;
    size_t holes_; // nulls left by removals during walks; closed when the outermost walk ends
};

} // namespace mn

#endif
