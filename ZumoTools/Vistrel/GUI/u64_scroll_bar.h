// A scroll bar over an unsigned 64-bit range, for views over a 64-bit address space. The
// toolkit's slider stays an int: a range that fits maps one to one, a wider one linearly, with
// the ends of the range on the ends of the slider and inner values never on an end.
#pragma once

#include <QScrollBar>

#include <cstdint>

class U64ScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    U64ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr, const char* name = nullptr);

    void setMinValueU64(uint64_t m);
    void setMaxValueU64(uint64_t m);
    void setValueU64(uint64_t v);
    uint64_t valueU64() const { return value_; }
    uint64_t minValueU64() const { return minimum_; }
    uint64_t maxValueU64() const { return maximum_; }

    // The mappings between a slider position in [a, b] and a value in [lo, hi].
    static uint64_t MapSliderToU64(int v, int a, int b, uint64_t lo, uint64_t hi);
    static int MapU64ToSlider(uint64_t x, uint64_t lo, uint64_t hi, int a, int b);

signals:
    void valueChangedU64(uint64_t value);

private slots:
    void int_valueChanged(int v);
    void int_sliderMoved(int v);
    void int_actionTriggered(int action);

private:
    void updateIntRange();

    uint64_t minimum_ = 0;
    uint64_t maximum_ = 0;
    uint64_t value_ = 0;
    int lastSliderValue_ = 0;
    // A step the toolkit stopped at the slider's end, and the position it stopped at.
    int64_t clampedStep_ = 0;
    int clampedAt_ = 0;
};
