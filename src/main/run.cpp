#include "src/main/run.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>

#include <thread>

#include "platform/asio/event_loop.h"
#include "platform/core/fd_io.h"
#include "src/config/settings_file.h"
#include "src/config/zookeeper_address.h"
#include "src/logger/log.h"
#include "platform/prom/proto_module.h"
#include "platform/tls/client_context.h"
#include "src/metrics/monitor_module.h"
#include "src/metrics/quorumscope.h"
#include "src/server/setup_http.h"
#include "src/server/setup_log.h"
#include "src/texts/fixed_texts.h"

namespace entry {
namespace {

using logger::LogLevel;

// Ends the run with status 1 and the error's text on standard error (which
// has no one to report its own failure to).
int Failed(const core::Error& err) {
  (void)core::WriteAll(2, err.message() + "\n");
  return 1;
}

core::Error SetUpFailed(const core::Error& err) {
  logger::Logf(LogLevel::Error, texts::kSetUpError, err);
  return err;
}

}  // namespace

core::Result<metrics::CollectorOptions> MakeCollectorOptions(const config::Settings& settings,
                                                            const config::Options& command_line) {
  metrics::CollectorOptions options;
  auto source = metrics::ParseSource(settings.source);
  if (!source) return source.error();
  options.source = *source;
  if (!settings.admin_url.empty()) {
    auto url = metrics::ParseAdminUrl(settings.admin_url);
    if (!url) return url.error();
    options.admin_url = *url;
  }
  options.reset_statistics = settings.reset_statistics;
  options.all_keys = settings.all_keys;
  options.four_letter_words_over_tls = settings.tls.enabled;
  // Where the service shares two cores or fewer with ZooKeeper, the
  // connect and accept of the reset's connection, begun once "mntr" is
  // written, fell due with the reply, which then woke the service's thread
  // on the other core about once a scrape, its caches cold: begun once
  // the reply has begun (ZooKeeper writes it in pieces of a few kilobytes),
  // a scrape cost about 10 to 20 us of CPU less. With more cores, where the
  // early connect moves nothing, the wait for the reply's first bytes
  // costs a wake-up and about 10 us more.
  if (asiox::UsableCores() <= 2) options.reset_connection_ahead = metrics::AheadAt::kFirstBytes;
  if (settings.tls.enabled || (options.admin_url && options.admin_url->https)) {
    // Checking servers can be turned off only by the file's `insecure` key,
    // never silently.
    const bool insecure = config::ReadInsecureKey(command_line.config_path);
    if (insecure) logger::LogParts(LogLevel::Warn, texts::kTlsUnverifiedWarning);
    auto context = tls::ClientContext::Make({.ca_file = settings.tls.ca_file,
                                             .cert_file = settings.tls.cert_file,
                                             .key_file = settings.tls.key_file,
                                             .verify = !insecure});
    if (!context) return context.error();
    options.tls = {std::move(context).value(), settings.tls.server_name};
  }
  return options;
}

core::Result<std::shared_ptr<prom::Collector>> MakeZookeeperCollector(const metrics::CollectorOptions& options) {
  // The collector reads the server's address from the fixed path on every
  // scrape, whatever the `config` option names.
  return std::shared_ptr<prom::Collector>(
      std::make_shared<metrics::Quorumscope>(config::kZookeeperAddressPath, options));
}

server::TargetCollectorMaker MakeProbeCollectors(const config::Settings& settings,
                                                 const metrics::CollectorOptions& options) {
  if (!settings.probe_targets || settings.probe_targets->empty()) {
    return server::TargetCollectorMaker();  // probing is off
  }
  return server::TargetCollectorMaker([options](const std::string& address) -> std::shared_ptr<prom::Collector> {
    return metrics::Quorumscope::ForAddress(address, options);
  });
}

core::Result<std::unique_ptr<Service>> SetUp(const std::string& name, const std::string& version,
                                             const config::Options& options, const CollectorMaker& make_collector) {
  auto service = std::make_unique<Service>();

  // The settings: the defaults, with the configuration file's keys over them.
  config::ReadCommonSettings(options.config_path, service->settings);

  // From here on the log goes to its file.
  if (core::Error err = server::SetUpLog(service->settings.log)) return SetUpFailed(err);

  // The protobuf formats come from a module loaded on the first scrape that
  // asks for one; a module that is not there is told now.
  if (const std::string module = prom::ProtoModulePath(); access(module.c_str(), R_OK) != 0) {
    logger::Logf(LogLevel::Warn, texts::kProtoModuleMissing, module, core::SystemReason(errno));
  }

  // How collections are made (source, TLS, keys, reset), once for the
  // metrics path and "/probe" alike.
  auto collector_options = MakeCollectorOptions(service->settings, options);
  if (!collector_options) return SetUpFailed(collector_options.error());
  // So do the AdminServer's answers, read by a module of their own.
  if (const std::string module = metrics::MonitorModulePath();
      collector_options->source != metrics::Source::kFourLetterWords && access(module.c_str(), R_OK) != 0) {
    logger::Logf(LogLevel::Warn, texts::kMonitorModuleMissing, module, core::SystemReason(errno));
  }

  // What the metrics path serves, in the registry that checks its samples.
  auto collector = make_collector(*collector_options);
  if (!collector) return SetUpFailed(collector.error());
  if (core::Error err = service->registry->Register(std::move(collector).value())) {
    logger::Logf(LogLevel::Error, "{}", err);
    return SetUpFailed(err);
  }

  // What "/probe" collects with, when `probe_targets` turns it on: a
  // collector of the same options for each address a request names.
  // The routes and the HTTP server, on the event loop.
  auto http = server::SetUpHttp(service->loop, name, version, service->settings, options,
                                service->registry, MakeProbeCollectors(service->settings, *collector_options));
  if (!http) return SetUpFailed(http.error());

  // The scrape settings, read and kept.
  config::ReadScrapeSettings(options, service->settings);

  service->server = std::make_unique<server::Server>(name, service->loop, std::move(http).value(),
                                                     service->exit_signal);
  return service;
}

int Run(const std::string& name, const std::string& version, const std::vector<std::string>& args) {
  logger::InitDefaultLog();
  logger::Logf(LogLevel::Info, texts::kVersionLine, name, version);

  // The command line, parsed once; help screens and bad options end here.
  config::CommandLine command_line;
  const std::string argv0 = args.empty() ? name : args[0];
  const flags::Outcome parsed =
      command_line.Parse(argv0, std::vector<std::string>(args.empty() ? args.end() : args.begin() + 1, args.end()));
  if (parsed.exit) {
    (void)core::WriteAll(1, parsed.standard_output);
    (void)core::WriteAll(2, parsed.standard_error);
    return parsed.status;
  }

  auto set_up = SetUp(name, version, command_line.options());
  if (!set_up) {
    logger::Logf(LogLevel::Error, texts::kSetUpError, set_up.error());
    return Failed(set_up.error());
  }
  server::Server& s = *set_up.value()->server;
  // What the set-up used and let go of (the files read, the option tables)
  // goes back to the system rather than waiting in the heap.
  malloc_trim(0);

  core::Error run_error;
  std::thread run_task([&] {
    if (core::Error err = s.Run()) {
      logger::Logf(LogLevel::Error, texts::kRunError, err);
      run_error = err;
    }
    s.Exit();
  });
  s.WaitForExit();
  s.Stop();
  logger::LogParts(LogLevel::Info, texts::kExitCompleted);
  run_task.join();
  return run_error ? Failed(run_error) : 0;
}

}  // namespace entry
