// Fuzz target: decodes arbitrary bytes into records shaped like the service's
// settings, through the whole-buffer and the streaming entry points, and
// checks that both agree. Built with clang's libFuzzer by the fuzzing build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/yaml/decode.h"

namespace {

struct LogRecord {
  std::string level;
  std::string log_path;
  std::string max_size;
  core::Duration max_age;
  bool operator==(const LogRecord&) const = default;
};

struct Record {
  LogRecord log;
  std::string address;
  int64_t port = 0;
  std::string metrics_path;
  std::string scrape_uri;
  bool insecure = false;
  std::string zookeeper_uri;
  bool operator==(const Record&) const = default;
};

const yaml::Schema<Record>& RecordSchema() {
  static const yaml::Schema<Record> schema = [] {
    yaml::Schema<LogRecord> log("logger.Config");
    log.Text("level", &LogRecord::level)
        .Text("log_path", &LogRecord::log_path)
        .Text("max_size", &LogRecord::max_size)
        .Duration("max_age", &LogRecord::max_age, "core.Duration");
    yaml::Schema<Record> s("exporter.Config");
    s.Record("log", &Record::log, log)
        .Text("address", &Record::address)
        .Int("port", &Record::port)
        .Text("metricsPath", &Record::metrics_path)
        .Text("scrape_uri", &Record::scrape_uri)
        .Bool("insecure", &Record::insecure)
        .Text("zookeeper_uri", &Record::zookeeper_uri);
    return s;
  }();
  return schema;
}

Record Start() {
  Record r;
  r.log = {"debug", "/var/log/exporter.log", "10MB", core::Duration{168 * core::Duration::kHour}};
  r.address = "0.0.0.0";
  r.port = 8080;
  r.metrics_path = "/metrics";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Record whole = Start();
  core::Error whole_err = yaml::Decode(text, RecordSchema(), whole);

  if (size == 0) return 0;  // fmemopen needs at least one byte
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  Record streamed = Start();
  core::Error stream_err = yaml::DecodeFile(f, RecordSchema(), streamed);
  std::fclose(f);

  // The two entry points differ only for an input without any document.
  bool eof = stream_err.kind() == core::ErrorKind::kEndOfInput;
  if (eof ? (whole_err || !(whole == Start())) : (whole_err.message() != stream_err.message() || !(whole == streamed))) {
    std::abort();
  }
  return 0;
}
