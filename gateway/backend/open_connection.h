#pragma once

#include <memory>
#include <string>

#include "gateway/backend/backend.h"

namespace gateway {

struct DataSource;
struct GatewayConfig;

// The one place that knows every implementation of BackendConnection: the kind of a data
// source chooses its backend.
// Opens a connection to source with the client's user and password (used only by sources
// that let the database check the login), with the settings of config. Throws DatabaseError.
std::unique_ptr<BackendConnection> openConnection(const DataSource& source,
                                                  const GatewayConfig& config,
                                                  const std::string& user,
                                                  const std::string& password);

}  // namespace gateway
