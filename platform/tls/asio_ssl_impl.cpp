// The one translation unit that holds Asio's compiled TLS parts.
#include <boost/asio/ssl/impl/src.hpp>
