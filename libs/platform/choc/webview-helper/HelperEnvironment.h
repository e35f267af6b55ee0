#pragma once
// The environment GTK and WebKit run in inside the helper, and the user's own for the programs the helper
// starts on the user's behalf. WebKit's processes inherit the helper's.

namespace choc::ui::helper {

// Keeps a copy of the environment the helper was started with, then sets the helper's own defaults
// (where the user set a variable, the user's value wins). First thing in main, before GTK or WebKit run:
// they read these once, at their start.
void prepareEnvironment();

// The environment as the helper was started with it, for a browser opened from the page.
char** userEnvironment();

} // namespace choc::ui::helper
