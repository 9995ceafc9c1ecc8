#include "src/server/request.h"

namespace server {

void Request::Fail(int status) {
  ResponseWriter.status = status;
  ResponseWriter.Set("Content-Type", "text/html");
  ResponseWriter.body = Error.message();
}

}  // namespace server
