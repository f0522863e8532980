#pragma once
// A panel that covers its window (the setup panel): while it is visible, the controls beneath
// it take no keyboard focus. The pointer cannot reach them through the panel, but Tab could,
// and Space would then press a button or switch the camera that the operator cannot see.
class QWidget;

// From now on, showing the cover takes the keyboard focus from every other control of its
// parent (a control beneath that has the focus loses it); hiding it gives the focus back.
void KeepFocusOffCoveredControls(QWidget* cover);
