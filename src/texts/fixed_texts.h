// The texts the service prints that others match: log searches, alerts,
// dashboards and scripts written against its log lines, its standard output
// and standard error, and its metric families' help texts. Each stands here
// exactly as the service has always printed it. Misspellings ("sucessfully",
// "Runing", "syncronizations"), doubled blanks ("Runing  "), a trailing
// blank ("error scraping zookeeper data ") and a line feed inside a log
// message are all intended: "fixing" one breaks whatever matches it. New
// texts of the service need not come here; these must not change.
//
// Placeholders ({}) are filled by {fmt}, in the order of the arguments.
#pragma once

namespace texts {

// ---- Start-up, set-up and stop (log lines) ----
inline constexpr char kVersionLine[] = "{} version: {}\n";  // name, version
inline constexpr char kSetUpError[] = "SetUp error: {}";
inline constexpr char kRunError[] = "Run error: {}";
inline constexpr char kSetUpDone[] = "{} sucessfully setup. SetUp running.";
inline constexpr char kRunning[] = "Runing  {}";
inline constexpr char kListenAndServeError[] = "ListenAndServe Error: {}\n";
inline constexpr char kStopping[] = "Stopping Server";
inline constexpr char kStopped[] = "Server gracefully stopped";
inline constexpr char kStopTimedOut[] = "Server shutdown timed out";
inline constexpr char kStopError[] = "Server Shutdown Error: {}";
inline constexpr char kExitCompleted[] = "Exit exporter server completed";
inline constexpr char kSignalReceived[] = "service received signal: {}";

// ---- Standard output ----
inline constexpr char kListeningBanner[] = "Listening and serving {} on [{}://{}]\n";  // name, scheme, address
inline constexpr char kShuttingDown[] = "Shutting down server...";

// ---- Options ----
inline constexpr char kInvalidScrapeUri[] = "Invalid scrape uri: {}";
inline constexpr char kDefaultScrapeUri[] = "Use default scrape uri: {}";
inline constexpr char kInsecureWarning[] = "Insecure mode enabled, this is not recommended for production use.";
// With TLS in use and the file's `insecure` key true.
inline constexpr char kTlsUnverifiedWarning[] =
    "TLS certificates are not verified (insecure: true): any server can pose as ZooKeeper";
// When the protobuf module is not where the program looks for it: path, why.
inline constexpr char kProtoModuleMissing[] =
    "The protobuf formats are not available, scrapes that ask for them are answered in text: {}: {}";
inline constexpr char kMonitorModuleMissing[] =
    "The AdminServer's answers cannot be read, scrapes that need them fail: {}: {}";
inline constexpr char kHelpScrapeUri[] = "Scrape URI";
inline constexpr char kHelpInsecure[] = "Ignore server certificate if using https, Default: false.";
inline constexpr char kHelpConfig[] = "Configuration file";
inline constexpr char kHelpRateLimitInterval[] = "rate limit interval";
inline constexpr char kHelpRateLimitSize[] = "rate limit size";
inline constexpr char kHelpUseRateLimit[] = "use rate limit";

// ---- The configuration file ----
inline constexpr char kConfigReadFailed[] = "Failed to read config file: {}";
inline constexpr char kConfigParseFailed[] = "Failed to parse config file: {}";
inline constexpr char kUseDefaultConfig[] = "Use default config";
inline constexpr char kConfigLoaded[] = "Loaded config file from: {}";
inline constexpr char kCommonConfigLoaded[] = "CommonConfig file loaded";
inline constexpr char kConfigNotFound[] = "{} file not found";
inline constexpr char kConfigOpenFailed[] = "Failed to open config file: ";
inline constexpr char kUnpackFailed[] = "Failed to unpack config: ";
inline constexpr char kScrapeUriOverride[] = "Using command-line parameters to override configuration parameters";

// ---- The log ----
inline constexpr char kLogWriteFailed[] = "Failed to write to log, {}\n";  // on standard error
inline constexpr char kLogRotateFailed[] = "Failed to rotate log, {}\n";   // on standard error
inline constexpr char kLogSizeUnreadable[] = "Parsing log size failed: {}";
inline constexpr char kUnknownLogLevel[] = "unknown log level: {}, use default level: warn";
inline constexpr char kSupportedLevels[] = "support level is [debug,info,warn]";

// ---- Routes ----
inline constexpr char kRoutesFailed[] = "Failed to set up routes: {}";
inline constexpr char kRateLimitInitError[] = "ratelimit middleware init error: {}";
inline constexpr char kRateLimitInit[] = "ratelimit middleware init";
inline constexpr char kRateLimitSettings[] = "ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n";
inline constexpr char kLandingPageFailed[] = "Failed to create landing page: {}";
inline constexpr char kServerRunningOn[] = "Server is running on {}";
inline constexpr char kHealthzMessage[] = "{} is running normally.";  // name
inline constexpr char kHealthzWriteFailed[] = "Failed to write healthz response to client";

// ---- The scrape ----
inline constexpr char kAddressUnreadable[] = "Error get zookeeper URI {}\n";
inline constexpr char kFetching[] = "Fetching metrics from Zookeeper";
inline constexpr char kFetchFailed[] = "Failed to fetch metrics";
inline constexpr char kScrapeFailed[] = "error scraping zookeeper data ";
inline constexpr char kResetting[] = "Resetting Zookeeper statistics";
inline constexpr char kResetFailed[] = "Failed to reset statistics";
inline constexpr char kConnecting[] = "Connecting to Zookeeper at {}";
inline constexpr char kConnectFailed[] = "Unable to open connection to Zookeeper";
inline constexpr char kSending[] = "Sending four letter word";
inline constexpr char kSendFailed[] = "Error sending command to Zookeeper";
inline constexpr char kReadFailed[] = "Error parsing response from Zookeeper";
inline constexpr char kReplyRead[] = "Successfully retrieved reply";
inline constexpr char kFloatUnreadable[] = "Failed to parse to float64: {}";
inline constexpr char kUnexpectedLine[] = "Unexpected format of returned data, expected tab-separated key/value.";
inline constexpr char kNotFinite[] = "Error encoding to JSON: ";  // on standard output, before the reason

// ---- What ZooKeeper answers ----
inline constexpr char kNotInWhitelist[] = " is not executed because it is not in the whitelist.";  // after the word
inline constexpr char kNotServing[] = "This ZooKeeper instance is not currently serving requests";

// ---- The families' help texts ----
inline constexpr char kHelpUp[] = "Exporter successful";
inline constexpr char kHelpAvgLatency[] = "Average latency of requests";
inline constexpr char kHelpMaxLatency[] = "Maximum seen latency of requests";
inline constexpr char kHelpMinLatency[] = "Minimum seen latency of requests";
inline constexpr char kHelpPacketsReceived[] = "Number of packets received";
inline constexpr char kHelpPacketsSent[] = "Number of packets sent";
inline constexpr char kHelpAliveConnections[] = "Number of active connections";
inline constexpr char kHelpOutstandingRequests[] = "Number of outstanding requests";
inline constexpr char kHelpServerState[] = "Server state (leader/follower)";
inline constexpr char kHelpZnodeCount[] = "Number of znodes";
inline constexpr char kHelpWatchCount[] = "Number of watches";
inline constexpr char kHelpEphemeralsCount[] = "Number of ephemeral nodes";
inline constexpr char kHelpDataSize[] = "Approximate size of data set";
inline constexpr char kHelpOpenFds[] = "Number of open file descriptors";
inline constexpr char kHelpMaxFds[] = "Maximum number of open file descriptors";
inline constexpr char kHelpFollowers[] = "Number of followers";
inline constexpr char kHelpSyncedFollowers[] = "Number of followers in sync";
inline constexpr char kHelpPendingSyncs[] = "Number of followers with syncronizations pending";

}  // namespace texts
