// The debugger's expression evaluator as the debug engines hold it: one process-wide instance,
// made by the first acquisition and destroyed by the last release, so that every engine of the
// process shares it.
#pragma once

namespace ExpressionEvaluator {

class Evaluator
{
public:
    // The shared evaluator; the first acquisition makes it and keeps owner (opaque, may be null).
    static Evaluator* Acquire(void* owner);
    // Gives one acquisition back; the last one destroys the evaluator. The argument is not
    // consulted. A release without an acquisition changes nothing.
    static void Release(Evaluator* evaluator);
    // How many acquisitions are outstanding (0: no evaluator exists).
    static int AcquisitionCount();
    // The shared instance, or null when none is acquired.
    static Evaluator* Instance();

    void* Owner() const { return owner_; }

private:
    explicit Evaluator(void* owner) : owner_(owner) {}
    ~Evaluator() = default;
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    void* owner_;
};

} // namespace ExpressionEvaluator
