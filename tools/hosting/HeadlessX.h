#pragma once

namespace quenvar::hosting
{
// A console program that opens plug-in editors under a bare X server (Xvfb without a window
// manager) must allow Xlib calls from several threads and survive the harmless X errors such a
// server raises; a JUCEApplication would do both itself. Call once before creating any window.
void prepareHeadlessX();
} // namespace quenvar::hosting
