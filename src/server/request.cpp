/*
 * Turns the error a step has stored into its response.
 */
#include "src/server/request.h"

namespace server {

void Request::Fail(int status) {
  response.status = status;
  response.Set("Content-Type", "text/html");
  response.body = error.message();
}

}  // namespace server
