// The four-letter-word client: one exchange with the ZooKeeper server at a
// given address, under one absolute five-second deadline that covers the name
// lookup, the connect, the write and every read; exactly the command's bytes
// on the wire; the reply read line by line to the end of the stream, each line
// ending in one line feed (a carriage return before it dropped), at most
// 65,535 bytes a line and 16 MiB in all. The connection is closed on every
// path.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace metrics {

inline constexpr std::chrono::seconds kZkDeadline{5};
inline constexpr size_t kMaxLineBytes = 65535;
// A whole reply: about a thousand times what a ZooKeeper server sends, so
// that a peer that never stops sending cannot exhaust the memory.
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// Sends `command` to `address` ("host:port") and returns the reply with true, or "" with false after
// logging the failure ("Unable to open connection to Zookeeper", "Error
// sending command to Zookeeper", "Error parsing response from Zookeeper",
// each with the field "error").
boost::asio::awaitable<std::pair<std::string, bool>> SendZkCommand(std::string address, std::string command);

}  // namespace metrics
