#pragma once
// What a screen reader is told of a Qt Quick control beyond what Qt tells
// it by itself: a control that cannot be used now (disabled, or inside a
// disabled part of a screen) is reported as such, so that a reader says
// "dimmed" for "发送" with nothing to send, as the eye sees it.

namespace brivel {

// Makes every Qt Quick control made from now on report its disabled state.
// Idempotent; call it once the Qt Quick module is loaded (any time after
// the application object exists).
void installAccessibleStates();

} // namespace brivel
