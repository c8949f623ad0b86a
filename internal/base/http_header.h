// An HTTP answer's header as the bytes Beast's serializer writes for it:
// status line, fields, blank line. For an answer with a Content-Length
// (never a chunked body) the header and then the body are byte for byte
// what http::async_write sends, so a server can send them with
// asio::async_write and spare compiling Beast's whole serializer, chunked
// encoding and all, which is most of a small Beast server's build time.
// Thread safety: a pure function of the answer.
#pragma once

#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/message.hpp>

namespace brisel {

template <class Body, class Fields>
std::string HeaderBytes(const boost::beast::http::response<Body, Fields>& res) {
  const typename Fields::writer header(res, res.version(), res.result_int());
  return boost::beast::buffers_to_string(header.get());
}

}  // namespace brisel
