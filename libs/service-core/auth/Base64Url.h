#pragma once
// Base64url without padding (RFC 4648, section 5), as JSON web tokens write their parts: the URL-safe
// alphabet only, "=" refused, and the unused bits of the last character must be zero.

#include "service-core/common/Error.h"

#include <string>
#include <string_view>

namespace service_core::auth {

Expected<std::string> decode_base64url(std::string_view text);

} // namespace service_core::auth
