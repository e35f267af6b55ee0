#pragma once
// One web view helper per process, started ahead for the next view to take, since starting one is most of
// what opening a view waits for: the spare has GTK up, its WebKit web context made and WebKit's web
// process started on a blank page, and waits for its page in its sleep. It is kept while a keeper lives
// and ends with the last one. Only a process that has made a view starts one, and only with an X display:
// a host that never opens an editor (a scan, a headless render) pays for no helper. A view takes it only
// when it was made for the view's own settings; the next spare starts a while after a view was made, or
// at once when a view goes. Message thread only.

#include "HelperConnection.h"

#include <memory>
#include <string>

namespace choc::ui::helper {

// While the returned keeper lives, a spare helper is kept, once a view has been made, for views with these
// settings (an init frame's header, without its spare key) started from this executable; the latest
// keeper's settings are kept.
std::shared_ptr<void> keepSpareHelper(const std::string& executable, const value::Value& settings);

// A view is being made: the spare, when it was made for this executable and these settings and still
// runs, its frames held for deliverTo(); otherwise nullptr. A spare that does not match ends. Whether the
// spare still answers is for the view to find out.
std::shared_ptr<HelperConnection> takeSpareHelper(const std::string& executable, const value::Value& settings);

// A view has gone: with keepers and no spare, a spare starts now.
void viewWentAway();

} // namespace choc::ui::helper
