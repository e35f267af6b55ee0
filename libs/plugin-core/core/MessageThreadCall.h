#pragma once
// Runs work that belongs to the message thread from whichever thread the host uses: at once when the
// caller is the message thread or holds its lock, otherwise posted and waited for. When the message thread
// does not take it within the time-out (a host that never runs it), the work runs on the calling thread.

#include <chrono>
#include <functional>

namespace brisel {

void callOnMessageThreadAndWait(const std::function<void()>& work, std::chrono::milliseconds timeout);

} // namespace brisel
