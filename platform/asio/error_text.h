// The text of an Asio or Beast error code as the service's messages show it:
// the system's reason in lower case ("connection refused"), the library's
// message otherwise.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace asiox {

std::string ErrorText(const boost::system::error_code& ec);

}  // namespace asiox
