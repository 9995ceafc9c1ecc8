/*
 * Registers the options on the caller's parser and hands back one typed handle for each.
 */
#include "platform/flags/service_options_fixture.h"

namespace flags {

ServiceOptions DeclareServiceOptions(Parser& parser) {
  TextOption scrape_uri = parser.AddText("scrape_uri", "Scrape URI").Short('s');
  SwitchOption insecure = parser.AddSwitch("insecure", "Ignore server certificate if using https, Default: false.");
  TextOption config =
      parser.AddText("config", "Configuration file").Short('c').Default("/etc/orvan-exporter/quorumscope.yaml");
  // Help is the parser's own option and only gains a short name here, so ServiceOptions has no
  // field for it.
  parser.help().Short('h');
  DurationOption interval = parser.AddDuration("rate_limit_interval", "rate limit interval").Default("1s");
  NumberOption size = parser.AddNumber("rate_limit_size", "rate limit size").Default("100");
  SwitchOption use = parser.AddSwitch("use_ratelimit", "use rate limit");
  return {scrape_uri, insecure, config, interval, size, use};
}

}  // namespace flags
