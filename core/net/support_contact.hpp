#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

class AppContext;

inline constexpr std::string_view kSupportContactFailed = "Failed to submit contact";

// Sends the user's contact details as an "install_failed" event with the fields
// `wechat` and `email`, to the website first and the telemetry service second. Only an
// answer from 200 to 299 counts as accepted; anything else moves on to the next address.
Status submit_support_contact(AppContext& app, const std::string& wechat, const std::string& email);

}  // namespace md
