// The two exchanges a scrape needs, made directly with plain blocking
// sockets: the yardstick the scrape benchmarks hold the service against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// One four-letter word as the service sends it: a fresh connection to
// 127.0.0.1:port, the word, the reply read to the end of the stream (five
// seconds at most per call). Throws Failure when it fails.
std::string Exchange(uint16_t port, std::string_view word);

// "mntr", then "srst", each by Exchange; throws Failure unless a standalone
// server answered both.
void DirectMntrSrst(uint16_t port);

}  // namespace bench
