// The request and response every handler of the system sees.
//
// These are our own small records, filled from the HTTP library by the
// server's adapter, so that handlers, the router and the tests never include
// the library's heavy header.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/temp_file.h"

namespace quelmar::httpkit {

// Header names compare without regard to case.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// Values a request carries from one layer to the next (the "request
// context"): what the transport kit and the permission wrapper put there.
struct RequestContext {
  std::string authorization;         // the Authorization header, kept by the kit
  std::optional<int64_t> user_id;    // set by the permission wrapper
  std::string user_name;             // set by the permission wrapper
  std::map<std::string, std::string> values;  // anything else, by key
};

struct Request {
  std::string method;          // "GET", "POST", ...
  std::string path;            // decoded path, "/product/12"
  std::string raw_path;        // path as sent, percent-encoding kept
  std::string query;           // raw query string, without "?"
  std::string url;             // request target as sent ("/product?x=1")
  std::string protocol;        // "HTTP/1.1"
  Headers headers;
  std::string body;
  // The body, when its route spools it to a file as it arrives (an upload);
  // `body` is then empty.
  std::shared_ptr<const platform::TempFile> body_file;
  std::string remote_addr;     // "ip:port" of the peer
  std::map<std::string, std::string> path_params;  // "{id}" -> "12"
  RequestContext context;

  // First value of a header, or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Query values in the order sent, decoded ("a=1&a=2" -> a: [1, 2]).
  std::multimap<std::string, std::string> QueryValues() const;
  // First value of a query key, or nullopt.
  std::optional<std::string> QueryValue(std::string_view key) const;
  // A path parameter, or "".
  std::string PathParam(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's bytes (`body` is ignored), sent a
  // piece at a time as the client reads them: a large download holds no
  // more than a piece of memory per client however slowly it reads.
  std::shared_ptr<const platform::TempFile> body_file;

  void SetHeader(std::string_view name, std::string_view value);
  std::string Header(std::string_view name) const;
};

using Handler = std::function<void(Request&, Response&)>;

// What the listener learns from a request's head before it reads the body
// (see ListenerOptions::inspect_head and
// Router::InspectHead).
struct HeadVerdict {
  // The cap on this request's body, in place of the listener's own.
  std::optional<size_t> max_body_bytes;
  // An answer to send at once, without reading the body; the connection is
  // then closed when a body was announced.
  std::optional<Response> answer;
  // The body goes to a temporary file as it arrives (Request::body_file)
  // instead of memory.
  bool spool_body = false;
};

// Percent-decoding of a query component ("+" is a blank) or a path ("+" stays).
std::string UrlDecode(std::string_view text, bool plus_is_space);
// Splits a raw query string into decoded key/value pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace quelmar::httpkit
