// The address that counts a download or an install of an app, and the
// percent-encoding of the texts in it (also used for other query values).
#pragma once

#include <string>
#include <string_view>

namespace kvx {

enum class CounterEvent { Download, Install };
enum class CounterSource { Web, Launcher, Android };

// "<base>/stats.php?event=..&source=..&app=..&version=..", the base without
// its trailing "/"s, app id and version percent-encoded.
std::string download_counter_url(std::string_view base, CounterEvent event, CounterSource source,
                                 std::string_view app_id, std::string_view version);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace kvx
