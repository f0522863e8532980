#include "platform/widgets/TrackBar.h"

#include <QHBoxLayout>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace {
// The slider moves in steps far finer than a pixel, so a drag gives a practically continuous
// value; the value itself is a plain double. The keys move it by whole units and tens.
constexpr int SliderSteps = 20000;
constexpr double KeyStep = 1.0;
constexpr double PageStep = 10.0;
} // namespace

TTrackBar::TTrackBar(QWidget* parent, double min, double max)
    : QWidget(parent), FMin(min), FMax(max), FSlider(new QSlider(Qt::Horizontal, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FSlider);
    FSlider->setRange(0, SliderSteps);
    FSlider->setValue(SliderSteps / 2);
    FSlider->setSingleStep(std::max(1, int(KeyStep / (FMax - FMin) * SliderSteps)));
    FSlider->setPageStep(std::max(1, int(PageStep / (FMax - FMin) * SliderSteps)));
    connect(FSlider, &QSlider::valueChanged, this, [this](int pos) {
        FValue = FMin + (FMax - FMin) * pos / SliderSteps;
    });
    SetValue(0.0);
}

void TTrackBar::SetValue(double value)
{
    if (std::isnan(value))
        return;
    FValue = std::clamp(value, FMin, FMax);
    const QSignalBlocker block(FSlider);
    FSlider->setValue(int((FValue - FMin) / (FMax - FMin) * SliderSteps + 0.5));
}
