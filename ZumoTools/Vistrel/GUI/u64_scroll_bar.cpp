#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"

namespace {

constexpr uint64_t kHalf = uint64_t(1) << 63;

} // namespace

U64ScrollBar::U64ScrollBar(Qt::Orientation orientation, QWidget* parent, const char* name)
    : QScrollBar(orientation, parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setRange(0, 0x7FFFFFFF);
    setSingleStep(1);
    setPageStep(10);
    setValue(0);
    updateIntRange();
    setValue(MapU64ToSlider(value_, minimum_, maximum_, minimum(), maximum()));
    lastSliderValue_ = 0;
    connect(this, SIGNAL(valueChanged(int)), this, SLOT(int_valueChanged(int)));
    connect(this, SIGNAL(sliderMoved(int)), this, SLOT(int_sliderMoved(int)));
    connect(this, SIGNAL(actionTriggered(int)), this, SLOT(int_actionTriggered(int)));
}

void U64ScrollBar::updateIntRange()
{
    const uint64_t span = maximum_ - minimum_;
    setRange(0, span < 0x80000000ull ? static_cast<int>(span) : 0x7FFFFFFF);
}

void U64ScrollBar::setMinValueU64(uint64_t m)
{
    minimum_ = m;
    updateIntRange();
}

void U64ScrollBar::setMaxValueU64(uint64_t m)
{
    maximum_ = m;
    updateIntRange();
}

void U64ScrollBar::setValueU64(uint64_t v)
{
    clampedStep_ = 0;
    value_ = v > maximum_ ? maximum_ : v < minimum_ ? minimum_ : v;
    lastSliderValue_ = MapU64ToSlider(value_, minimum_, maximum_, minimum(), maximum());
    setValue(lastSliderValue_);
}

void U64ScrollBar::int_valueChanged(int v)
{
    const int64_t clamped = v == clampedAt_ ? clampedStep_ : 0;
    clampedStep_ = 0;
    if (v != lastSliderValue_) {
        // A step of the toolkit's own (arrow or page with non-zero steps): the same number of
        // units on the 64-bit value, below 0 or above the range clamped. A step the slider's end
        // cut short counts whole.
        const int64_t delta = clamped != 0 ? clamped : int64_t(v) - int64_t(lastSliderValue_);
        uint64_t target = value_ + uint64_t(delta);
        if (delta < 0 && uint64_t(-delta) > value_ - minimum_)
            target = minimum_;
        else if (delta > 0 && uint64_t(delta) > maximum_ - value_)
            target = maximum_;
        setValueU64(target);
        lastSliderValue_ = value();
    }
    emit valueChangedU64(value_);
}

// Called when the toolkit has moved the slider's position for an action but not yet its value.
// Over a wide range an inner value lies a position or so from either end of the slider, so the
// toolkit cuts a step towards an end short at the end; the step is noted whole for the value
// change that follows.
void U64ScrollBar::int_actionTriggered(int action)
{
    int64_t step = 0;
    switch (action) {
    case SliderSingleStepAdd: step = singleStep(); break;
    case SliderSingleStepSub: step = -int64_t(singleStep()); break;
    case SliderPageStepAdd: step = pageStep(); break;
    case SliderPageStepSub: step = -int64_t(pageStep()); break;
    default: break;
    }
    clampedStep_ = 0;
    if (step != 0 && int64_t(sliderPosition()) - int64_t(lastSliderValue_) != step) {
        clampedStep_ = step;
        clampedAt_ = sliderPosition();
    }
}

void U64ScrollBar::int_sliderMoved(int v)
{
    clampedStep_ = 0;
    if (v == lastSliderValue_)
        return;
    uint64_t x = MapSliderToU64(v, minimum(), maximum(), minimum_, maximum_);
    value_ = x > maximum_ ? maximum_ : x < minimum_ ? minimum_ : x;
    lastSliderValue_ = MapU64ToSlider(value_, minimum_, maximum_, minimum(), maximum());
    setValue(lastSliderValue_);
    lastSliderValue_ = value();
}

uint64_t U64ScrollBar::MapSliderToU64(int v, int a, int b, uint64_t lo, uint64_t hi)
{
    const int64_t S = int64_t(b) - int64_t(a);
    const uint64_t U = hi - lo;
    if (S >= 0 && uint64_t(S) == U)
        return lo + uint64_t(int64_t(v) - int64_t(a));
    if (S == 0 || U == 0)
        return lo;
    if (S < 0 || U > kHalf) {
        int shift = 0;
        int64_t va = v, aa = a, ba = b;
        while (ba - aa < 0) {
            va >>= 1;
            aa >>= 1;
            ba >>= 1;
        }
        uint64_t l = lo, h = hi;
        if (U > kHalf) {
            l >>= 1;
            h >>= 1;
            shift = 1;
        }
        return MapSliderToU64(int(va), int(aa), int(ba), l, h) << shift;
    }
    // The ends map onto the ends whatever the rounding of the quotient.
    if (v <= a)
        return lo;
    if (v >= b)
        return hi;
    uint64_t x = lo + static_cast<uint64_t>(double(U) / double(S) * double(int64_t(v) - int64_t(a)));
    if (x == lo && v != a)
        x = lo + 1;
    if (x == hi && v != b)
        x = hi - 1;
    if (x > hi)
        x = hi;
    if (x < lo)
        x = lo;
    return x;
}

int U64ScrollBar::MapU64ToSlider(uint64_t x, uint64_t lo, uint64_t hi, int a, int b)
{
    const uint64_t U = hi - lo;
    const int64_t S = int64_t(b) - int64_t(a);
    if (S >= 0 && U == uint64_t(S))
        return int(int64_t(a) + int64_t(x - lo));
    if (U == 0 || S == 0)
        return a;
    if (U > kHalf || S < 0) {
        int shift = 0;
        int64_t aa = a, ba = b;
        while (ba - aa < 0) {
            aa >>= 1;
            ba >>= 1;
            ++shift;
        }
        if (U > kHalf) {
            x >>= 1;
            lo >>= 1;
            hi >>= 1;
        }
        return MapU64ToSlider(x, lo, hi, int(aa), int(ba)) << shift;
    }
    // The slider's int range is narrower than 2^31, so the product stays well inside a double's
    // exact integers before the truncation.
    if (x <= lo)
        return a;
    if (x >= hi)
        return b;
    int64_t y = int64_t(a) + static_cast<int64_t>(double(S) / double(U) * double(x - lo));
    if (y == a && x != lo)
        y = int64_t(a) + 1;
    if (y == b && x != hi)
        y = int64_t(b) - 1;
    if (y > b)
        y = b;
    if (y < a)
        y = a;
    return int(y);
}
