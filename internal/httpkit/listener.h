// The HTTP listener: sockets in, one Handler for every request.
//
// The only place that knows the HTTP engine (Boost.Beast on Boost.Asio).
// Every request, whatever its method or path, becomes an httpkit::Request
// and goes to the one handler (the server's router); the Response it fills
// is sent as it is: its status, its headers and its body, with nothing added
// but what the protocol needs (Content-Length, Connection). No compression,
// no range handling, no default content type; a 204 goes out without a body
// or Content-Length.
//
// Sockets, parsing and every wait run on a few I/O threads; handlers run on
// a bounded pool of request threads, so an idle, slow or queued connection
// holds no request thread. Heavy routes run on lanes of their own. Every connection has deadlines (see
// ListenerOptions): one past a deadline is closed. Requests sent together
// on one connection (pipelining) are answered in order, one at a time.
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
#include "internal/httpkit/router.h"

namespace quelmar::httpkit {

// What Serve() returns once Shutdown() has closed the listener.
inline const ErrorKind kErrServerClosed{"http: Server closed"};
// What Shutdown() returns when requests were still running at its limit.
inline const ErrorKind kErrShutdownTimeout{"context deadline exceeded"};

struct ListenerOptions {
  size_t threads = 48;     // request threads: the handler runs on these only
  size_t io_threads = 4;   // threads for sockets, parsing and deadlines
  // Open connections at most; a connection past the cap is closed at once.
  size_t max_connections = 10000;
  // Open connections of one client address at most (closed at once past
  // it), so that no single client locks the others out.
  size_t max_connections_per_address = 1000;
  // The whole request head must arrive within read_timeout of its first
  // byte; a body within read_timeout plus its length at
  // min_body_bytes_per_second (a chunked body: plus what has arrived so
  // far, so a sender slower than that runs out of time).
  std::chrono::milliseconds read_timeout{10000};
  size_t min_body_bytes_per_second = 64 * 1024;
  // An answer must be written within this. An answer body larger than 1 MiB
  // that the client does not take at once is sent from a temporary file as
  // the client reads it, as is a Response::body_file.
  std::chrono::milliseconds write_timeout{30000};
  // A kept connection (or a new one) that sends nothing for this long is
  // closed.
  std::chrono::milliseconds keep_alive_timeout{5000};
  size_t keep_alive_max_requests = 100;  // requests per kept connection
  // Cap on any request body (JSON bodies); a route may declare its own
  // through inspect_head. A larger body is refused with 413 and a JSON error
  // naming the cap before it is read, when its length is declared, or as
  // soon as it passes the cap, when it is sent in chunks.
  size_t max_body_bytes = size_t(4) << 20;
  // Exact request paths with a cap of their own in place of max_body_bytes.
  std::map<std::string, size_t, std::less<>> path_body_caps;
  // Headers every answer carries, set also on the answers the listener makes
  // itself (the 413, the answers of inspect_head), which never reach the
  // handler.
  std::function<void(Response&)> decorate_refusal;
  // Called once a request's head is read, before its body is: the route's
  // own body cap, or an answer that ends the request there (a refusal that
  // the headers alone decide). Runs on a request thread, only for requests
  // that announce a body. The head carries no body.
  std::function<HeadVerdict(const Request& head)> inspect_head;
  // Lanes for heavy requests (large uploads and downloads), by name: the
  // number of threads of each. A request whose lane_of names a lane runs on
  // that lane's threads, in the order the requests came, never on the
  // request threads; one that has waited past its body's deadline (one
  // without a body: past write_timeout) for its turn is answered 503.
  // lane_of runs on the I/O threads, so it must be quick (route matching).
  std::map<std::string, size_t, std::less<>> lanes;
  std::function<std::string(const Request& head)> lane_of;
  // Runs on a request thread once the server has been idle for a second
  // after a busy spell, before freed memory goes back to the system (the
  // database's caches are let go there), and every few seconds while no
  // request comes; true when it let memory go (then freed memory goes back
  // to the system too).
  std::function<bool()> on_idle;
};

// The options that serve `routes` as the server does: each route's own body
// cap and head check (InspectHead), its body spooled when it asks, and the
// heavy routes on lanes of their own: at most two uploads and twelve
// downloads are worked at once, and waiting ones hold no request thread.
// Downloads spend much of their time waiting for their reads' turn (a
// commit keeps new readers out of a file in the rollback journal): with
// eight, a busy shop's small statements queued behind catalogue exports for
// over a second. Each holds a pooled connection while it works, so the lane
// stays narrower than the database's pool (16), leaving connections to
// every other request.
[[nodiscard]] ListenerOptions RoutedListenerOptions(std::shared_ptr<const Router> routes);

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
