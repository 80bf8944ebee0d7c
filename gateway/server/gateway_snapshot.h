#pragma once

#include <map>
#include <string>

#include "base/tls_stream.h"
#include "gateway/config/gateway_config.h"

namespace gateway {

// GatewaySnapshot is one configuration as the gateway applies it: the settings, the offered
// data sources (SQLite files already turned into full paths) and the TLS context made from its
// certificates. It is made whole, then never changed: the gateway hands it out by shared_ptr,
// and each session keeps the one it started with for as long as it lives, whatever reloads
// come after; a reload replaces all of it or nothing.
struct GatewaySnapshot {
    GatewayConfig config;
    std::map<std::string, DataSource> sources;
    // The TLS settings of both listeners; not valid when TLS is off.
    base::TlsContext tls;
};

}  // namespace gateway
