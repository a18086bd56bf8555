#include "ZumoTools/Vistrel/evaluator/evaluator.h"

namespace ExpressionEvaluator {

namespace {
// Used on the GUI thread only, like every engine that acquires the evaluator.
Evaluator* instance = nullptr;
int acquisitions = 0;
} // namespace

Evaluator* Evaluator::Acquire(void* owner)
{
    if (acquisitions == 0)
        instance = new Evaluator(owner);
    ++acquisitions;
    return instance;
}

void Evaluator::Release(Evaluator*)
{
    // An unbalanced release must not drive the count negative: the next acquisition would
    // then hand out a null evaluator.
    if (acquisitions <= 0)
        return;
    if (--acquisitions == 0) {
        delete instance;
        instance = nullptr;
    }
}

int Evaluator::AcquisitionCount()
{
    return acquisitions;
}

Evaluator* Evaluator::Instance()
{
    return instance;
}

} // namespace ExpressionEvaluator
