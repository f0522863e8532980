#pragma once
// A horizontal track bar whose value is a continuous number (no step) within Min..Max.
#include <QWidget>

class QSlider;

class TTrackBar : public QWidget {
    Q_OBJECT
public:
    TTrackBar(QWidget* parent, double min, double max);

    double Value() const { return FValue; }
    void SetValue(double value);
    double Min() const { return FMin; }
    double Max() const { return FMax; }

private:
    double FMin;
    double FMax;
    double FValue = 0.0;
    QSlider* FSlider;
};
