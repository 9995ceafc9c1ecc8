// The HTTP side of the set-up: the routes (the metrics path with its optional
// rate limit, "/healthz", the landing page "/" and "/favicon.ico") and the
// HTTP server object on the settings' listen address, not yet listening. It
// writes the listening banner on standard output and logs each step.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/http/server.h"
#include "platform/prom/registry.h"
#include "src/config/command_line.h"
#include "src/config/settings.h"

namespace server {

// `registry` is what the metrics path gathers from; the rate limiter, when
// the options ask for one, and the server run on `ioc`. Fails on a metrics
// path that cannot be served and on a landing page that cannot be made.
[[nodiscard]] core::Result<std::unique_ptr<http::Server>> SetUpHttp(boost::asio::io_context& ioc,
                                                                    const std::string& name,
                                                                    const std::string& version,
                                                                    const config::Settings& settings,
                                                                    const config::Options& options,
                                                                    std::shared_ptr<prom::Registry> registry);

}  // namespace server
