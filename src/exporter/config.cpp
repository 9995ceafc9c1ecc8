/*
 * Holds the built-in common settings as one constant record; the rotation age of 168 hours is
 * seven days.
 */
#include "src/exporter/config.h"

namespace exporter {

const Config kDefaultConfig = {
    .Logging =
        {
            .Level = "debug",
            .LogPath = "/var/log/exporter.log",
            .MaxSize = "10MB",
            .MaxAge = core::Duration{168 * core::Duration::kHour},
        },
    .Address = "0.0.0.0",
    .Port = 8080,
    .MetricsPath = "/metrics",
};

}  // namespace exporter
