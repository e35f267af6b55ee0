#pragma once
// The page functions that write into the plug-in's log, report an error, and name the host application
// and the plug-in's build.

#include "Arguments.h"

namespace brisel::bindings {

void log(const choc::value::ValueView& args, const Reply& reply);
void reportError(const choc::value::ValueView& args, const Reply& reply);
void getHostApplicationName(const Reply& reply);
void getBuildNumber(const Reply& reply);

} // namespace brisel::bindings
