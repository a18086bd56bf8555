// The 64-bit scroll bar on the offscreen platform: its mapping between slider positions and
// 64-bit values over ranges that fit the slider and ranges that do not, clamping, drags and the
// arrow signals with steps of 0.
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "debugger_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using debugger_test::TestApplication;

constexpr uint64_t kAll = ~uint64_t(0);

TEST(U64ScrollBarTest, MapsSliderPositionsAndValuesBothWays)
{
    TestApplication app{true};
    struct Case
    {
        uint64_t lo, hi;
        int sliderMax;        // the int range the scroll bar takes
        int slider;           // a slider position ...
        uint64_t value;       // ... and the value it maps to
        uint64_t backValue;   // a value ...
        int backSlider;       // ... and the position it maps to
    };
    const Case cases[] = {
        {0, 1000, 1000, 17, 17, 999, 999},
        {5000, 6000, 1000, 1000, 6000, 5001, 1},
        {0, uint64_t(1) << 40, 0x7FFFFFFF, 1, 512, 1, 1},
        {0, uint64_t(1) << 40, 0x7FFFFFFF, 0x7FFFFFFF, uint64_t(1) << 40, (uint64_t(1) << 40) - 1, 0x7FFFFFFE},
        {0, uint64_t(1) << 40, 0x7FFFFFFF, 0, 0, 0, 0},
        {0, kAll, 0x7FFFFFFF, 0x7FFFFFFF, kAll - 1, 1, 0},
        {0, kAll, 0x7FFFFFFF, 0, 0, 2, 1},
        {0, kAll, 0x7FFFFFFF, 0, 0, kAll, 0x7FFFFFFF},
        {0x80000000, 0x80000000, 0, 0, 0x80000000, 0x80000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lo << ".." << c.hi);
        U64ScrollBar bar(Qt::Vertical, nullptr, "bar");
        EXPECT_EQ(bar.objectName(), "bar");
        bar.setMaxValueU64(c.hi);
        bar.setMinValueU64(c.lo);
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_EQ(bar.maximum(), c.sliderMax);
        EXPECT_EQ(U64ScrollBar::MapSliderToU64(c.slider, 0, c.sliderMax, c.lo, c.hi), c.value);
        EXPECT_EQ(U64ScrollBar::MapU64ToSlider(c.backValue, c.lo, c.hi, 0, c.sliderMax), c.backSlider);
        bar.setValueU64(c.backValue);
        EXPECT_EQ(bar.valueU64(), c.backValue);
        EXPECT_EQ(bar.value(), c.backSlider);
    }
    // An int range wider than an int: halved until it fits, the position shifted back.
    EXPECT_EQ(U64ScrollBar::MapU64ToSlider(0, 0, 1000, -0x7FFFFFFF - 1, 0x7FFFFFFF), -0x7FFFFFFF - 1);
    EXPECT_EQ(U64ScrollBar::MapSliderToU64(0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFF, 0, 1000), 1000u);
}

TEST(U64ScrollBarTest, ClampsAndReportsEveryChange)
{
    TestApplication app{true};
    U64ScrollBar bar(Qt::Vertical);
    bar.setMinValueU64(0x1000);
    bar.setMaxValueU64(uint64_t(1) << 40);
    QSignalSpy changes(&bar, SIGNAL(valueChangedU64(uint64_t)));
    bar.setValueU64(kAll);
    EXPECT_EQ(bar.valueU64(), uint64_t(1) << 40);
    EXPECT_EQ(bar.value(), bar.maximum());
    bar.setValueU64(3);
    EXPECT_EQ(bar.valueU64(), 0x1000u);
    EXPECT_EQ(bar.value(), 0);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.takeLast().at(0).value<uint64_t>(), 0x1000u);

    // A drag reports the mapped value of every new position.
    changes.clear();
    bar.setSliderDown(true);
    for (int p : {1, 1000, 0x7FFFFFFF}) {
        bar.setSliderPosition(p);
        ASSERT_FALSE(changes.isEmpty()) << p;
        const uint64_t v = changes.takeLast().at(0).value<uint64_t>();
        EXPECT_EQ(v, U64ScrollBar::MapSliderToU64(p, 0, 0x7FFFFFFF, 0x1000, uint64_t(1) << 40)) << p;
        EXPECT_EQ(bar.valueU64(), v);
    }
    bar.setSliderDown(false);

    // With steps of 0 the arrows move nothing but still say which way they went.
    bar.setValueU64(0x5000);
    bar.setSingleStep(0);
    bar.setPageStep(0);
    QSignalSpy actions(&bar, SIGNAL(actionTriggered(int)));
    changes.clear();
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(bar.valueU64(), 0x5000u);
    ASSERT_EQ(actions.count(), 2);
    EXPECT_EQ(actions.at(0).at(0).toInt(), int(QAbstractSlider::SliderSingleStepAdd));
    EXPECT_EQ(actions.at(1).at(0).toInt(), int(QAbstractSlider::SliderPageStepSub));

    // A step of the toolkit's own moves the 64-bit value by as many units, clamped at the ends.
    bar.setSingleStep(1);
    bar.setValueU64(0x1001);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar.valueU64(), 0x1000u);
}

// Over the whole 64-bit range a value near either end sits one slider position from it, where the
// toolkit cuts a step short; the value still moves by the whole step, and stops at the end.
TEST(U64ScrollBarTest, StepsNextToTheSlidersEndsMoveTheirWholeLength)
{
    TestApplication app{true};
    U64ScrollBar bar(Qt::Vertical);
    bar.setMaxValueU64(kAll);
    bar.setSingleStep(4);
    bar.setPageStep(63);
    struct Case
    {
        uint64_t from;
        QAbstractSlider::SliderAction action;
        uint64_t to;
    };
    const Case cases[] = {
        {0x1000, QAbstractSlider::SliderPageStepSub, 0x1000 - 63},
        {0x1000, QAbstractSlider::SliderSingleStepSub, 0x1000 - 4},
        {kAll - 0x1000, QAbstractSlider::SliderPageStepAdd, kAll - 0x1000 + 63},
        {kAll - 0x1000, QAbstractSlider::SliderSingleStepAdd, kAll - 0x1000 + 4},
        {40, QAbstractSlider::SliderPageStepSub, 0},
        {kAll - 40, QAbstractSlider::SliderPageStepAdd, kAll},
        {0x1000, QAbstractSlider::SliderPageStepAdd, 0x1000 + 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.from << " action " << int(c.action));
        bar.setValueU64(c.from);
        QSignalSpy changes(&bar, SIGNAL(valueChangedU64(uint64_t)));
        bar.triggerAction(c.action);
        EXPECT_EQ(bar.valueU64(), c.to);
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(changes.takeLast().at(0).value<uint64_t>(), c.to);
    }
    // At an end, a step towards it moves nothing, and a later step from inside is not taken for it.
    bar.setValueU64(0);
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(bar.valueU64(), 0u);
    bar.setValueU64(0x1000);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar.valueU64(), 0x1000u - 4);
}

} // namespace
