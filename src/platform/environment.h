#pragma once
// The process environment. Names compare without regard to ASCII case on
// every system, as they do on Windows.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> getEnv(std::string_view name);
void setEnv(std::string_view name, std::string_view value);
void unsetEnv(std::string_view name);

// Replaces every %NAME% by the variable's value; unknown names stay as written.
std::string expandEnvironmentStrings(std::string_view text);

}  // namespace platform
