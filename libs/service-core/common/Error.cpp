#include "Error.h"

#include <cstring>

namespace service_core {

Error::Error(std::string message) : message(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message(std::move(message)), cause(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::chain() const {
    std::string text = message;
    for (const Error* inner = cause.get(); inner; inner = inner->cause.get())
        text += ": " + inner->message;
    return text;
}

Error os_error(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return Error(std::string(text) + " (os error " + std::to_string(code) + ")");
}

} // namespace service_core
