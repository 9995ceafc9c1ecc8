// The HTTP side of the set-up: the routes (the metrics path with its optional
// rate limit, "/probe" with the same limit, "/healthz", the landing page "/"
// and "/favicon.ico") and the
// HTTP server object on the settings' listen address, not yet listening. It
// writes the listening banner on standard output and logs each step.
#pragma once

#include <memory>
#include <string>

#include "platform/asio/event_loop.h"
#include "platform/core/error.h"
#include "platform/http/server.h"
#include "platform/prom/registry.h"
#include "src/config/command_line.h"
#include "src/config/settings.h"
#include "src/server/probe_endpoint.h"

namespace server {

// `registry` is what the metrics path gathers from; `probe_collectors` what
// "/probe" collects with (none: probing is off, and "/probe" answers 403,
// unless the metrics path is there); the rate limiter, when the options ask
// for one, and the listener run on the first loop of `loop`, and the
// connections on all of its loops in turn. Fails on a metrics path that cannot
// be served, on `probe_targets` that cannot be read, and on a landing page
// that cannot be made.
[[nodiscard]] core::Result<std::unique_ptr<http::Server>> SetUpHttp(asiox::EventLoop& loop,
                                                                    const std::string& name,
                                                                    const std::string& version,
                                                                    const config::Settings& settings,
                                                                    const config::Options& options,
                                                                    std::shared_ptr<prom::Registry> registry,
                                                                    TargetCollectorMaker probe_collectors = {});

}  // namespace server
