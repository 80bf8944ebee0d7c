#pragma once

#include <map>
#include <string>

#include "gateway/config/gateway_config.h"

namespace gateway {

// GatewaySnapshot is one configuration as the gateway applies it: the settings and the offered
// data sources, SQLite files already turned into full paths. It is made whole, then never
// changed: the gateway hands it out by shared_ptr, and each session keeps the one it started
// with for as long as it lives, whatever reloads come after. What else is made from the
// configuration for new sessions (a TLS context from its certificates) belongs here too, made
// in Gateway::reload() before the swap, so that a reload replaces it with the rest or not at
// all.
struct GatewaySnapshot {
    GatewayConfig config;
    std::map<std::string, DataSource> sources;
};

}  // namespace gateway
