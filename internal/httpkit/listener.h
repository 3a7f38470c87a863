// The HTTP listener: sockets in, one Handler for every request.
//
// The only place that knows the HTTP library. Every request, whatever its
// method or path, becomes an httpkit::Request and goes to the one handler
// (the server's router); the Response it fills is sent as it is: its status,
// its headers and its body, with nothing added but what the protocol needs
// (Content-Length, Connection). No compression, no range handling, no
// default content type; a 204 goes out without a body or Content-Length.
//
//     HttpListener listener(router);
//     QUELMAR_RETURN_IF_ERROR(listener.Bind("127.0.0.1", 0));  // 0: any free port
//     listener.Start();                                         // serves on its own thread
//     ... listener.port() ...
//     Status s = listener.Shutdown(std::chrono::seconds(30));
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

// What Serve() returns once Shutdown() has closed the listener.
inline const ErrorKind kErrServerClosed{"http: Server closed"};
// What Shutdown() returns when requests were still running at its limit.
inline const ErrorKind kErrShutdownTimeout{"context deadline exceeded"};

struct ListenerOptions {
  size_t threads = 48;                          // request threads
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds keep_alive_timeout{5};   // idle time of a kept connection
  size_t keep_alive_max_requests = 100;         // requests per kept connection
  // Cap on any request body; routes check their own, smaller caps. A larger
  // body is refused with 413 before any handler runs.
  size_t max_body_bytes = 64 * 1024 * 1024;
  // Exact request paths with a cap of their own in place of max_body_bytes
  // (an upload route that takes large files). A body over its path's cap is
  // refused with 413 before it is read, when its length is declared, or as
  // soon as it passes the cap, when it is sent in chunks.
  std::map<std::string, size_t, std::less<>> path_body_caps;
  // Headers every answer carries, set also on the refusals the listener
  // makes itself (the 413), which never reach the handler.
  std::function<void(Response&)> decorate_refusal;
};

class HttpListener {
 public:
  explicit HttpListener(Handler handler, ListenerOptions options = {});
  // Stops serving (Shutdown without a grace period) if still running.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Before Bind only.
  void SetMaxRequestBodyBytes(size_t bytes);
  // Before Bind only: the body cap of one exact path (see ListenerOptions).
  void SetPathBodyCap(std::string path, size_t bytes);

  // Binds host:port ("" is every interface; port 0 picks a free one). A port
  // that is taken or a host that cannot be bound is an error.
  [[nodiscard]] Status Bind(const std::string& host, int port);
  // The bound port (after Bind).
  int port() const;

  // Serves on the calling thread until Shutdown; then returns kErrServerClosed.
  [[nodiscard]] Status Serve();
  // Serves on a thread of its own (after Bind).
  void Start();

  // Closes the listener at once, lets requests in progress finish for up to
  // `grace`, and waits for the serving thread. kErrShutdownTimeout when
  // requests were still running at the limit: their threads are left to the
  // end of the process.
  [[nodiscard]] Status Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quelmar::httpkit
