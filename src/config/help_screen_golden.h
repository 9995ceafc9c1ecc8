// The service's help screen at 80 columns, exactly: the golden text that
// both the in-process tests of the option declarations and the process
// tests of the built program compare against. For tests only.
#pragma once

namespace config::golden {

// Help column 33: two spaces, the 28 characters of the rate_limit_interval
// row, two spaces. The config row is 30 or more and stands alone.
inline constexpr char kHelp80[] =
    "usage: quorumscope [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                    Show context-sensitive help (also try\n"
    "                                --help-long and --help-man).\n"
    "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
    "      --insecure                Ignore server certificate if using https,\n"
    "                                Default: false.\n"
    "  -c, --config=\"/etc/orvan-exporter/quorumscope.yaml\"  \n"
    "                                Configuration file\n"
    "      --rate_limit_interval=1s  rate limit interval\n"
    "      --rate_limit_size=100     rate limit size\n"
    "      --use_ratelimit           use rate limit\n"
    "\n";

}  // namespace config::golden
