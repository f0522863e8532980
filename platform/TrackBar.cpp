/*
 * Shows a double range as a horizontal slider of integer positions. A move by the user updates the
 * value through the slider's signal, while SetValue stores the clamped value and moves the slider
 * to match.
 */
#include "platform/TrackBar.h"

#include <QHBoxLayout>
#include <QSlider>
#include <algorithm>

namespace {
// The slider moves in fine steps; the value in between is a plain double.
constexpr int SliderSteps = 20000;
} // namespace

TTrackBar::TTrackBar(QWidget* parent, double min, double max)
    : QWidget(parent), FMin(min), FMax(max), FSlider(new QSlider(Qt::Horizontal, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FSlider);
    FSlider->setRange(0, SliderSteps);
    FSlider->setValue(SliderSteps / 2);
    connect(FSlider, &QSlider::valueChanged, this, [this](int pos) {
        FValue = FMin + (FMax - FMin) * pos / SliderSteps;
    });
    SetValue(0.0);
}

void TTrackBar::SetValue(double value)
{
    FValue = std::clamp(value, FMin, FMax);
    // Otherwise the slot would overwrite the exact value with that of the rounded position.
    const QSignalBlocker block(FSlider);
    FSlider->setValue(int((FValue - FMin) / (FMax - FMin) * SliderSteps + 0.5));
}
