// The command names the session's records (score, plan, sound, result) as
// its own.
#pragma once

namespace session {}

namespace cli {
using namespace session;
}  // namespace cli
