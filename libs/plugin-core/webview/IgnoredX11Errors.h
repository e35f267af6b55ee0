#pragma once
// Inside a plug-in, Xlib's default error handler would end the host. While one of these lives, the X
// errors of requests made on JUCE's display connection are ignored: for requests on windows that another
// process owns and may destroy at any moment. Message thread only.

namespace brisel {

class IgnoredX11Errors {
public:
    IgnoredX11Errors();
    ~IgnoredX11Errors();   // waits until the requests made meanwhile are answered, then restores the handler

    IgnoredX11Errors(const IgnoredX11Errors&) = delete;
    IgnoredX11Errors& operator=(const IgnoredX11Errors&) = delete;

private:
    void (*previousHandler)();   // Xlib's handler type, kept without Xlib's declarations
};

} // namespace brisel
