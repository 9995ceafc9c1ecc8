/*
 * Picks the wording of an error code by its category.
 */
#include "platform/asio/error_text.h"

#include "platform/core/error.h"

namespace asiox {

std::string ErrorText(const boost::system::error_code& ec) {
  // A value has meaning only within its category.
  if (ec.category() == boost::system::system_category()) return core::SystemReason(ec.value());
  return ec.message();
}

}  // namespace asiox
