/*
 * Joins both texts into one line, prints it flushed and logs it as an error.
 */
#include "StreamThreadError.h"

#include "../core/Log.h"

#include <iostream>
#include <string>

namespace brisel {

void reportStreamThreadExit(std::string_view prefix, std::string_view error) {
    std::string line(prefix);
    line += error;
    std::cout << line << std::endl;
    Log::error(line);
}

} // namespace brisel
