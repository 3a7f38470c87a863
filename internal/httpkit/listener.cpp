// The one translation unit that includes the HTTP library.
#include "internal/httpkit/listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {

struct HttpListener::Impl {
  Handler handler;  // constant after construction
  ListenerOptions options;
  httplib::Server server;

  std::mutex mu;
  std::condition_variable changed;
  int port = -1;           // guarded by mu
  bool bound = false;      // guarded by mu
  bool serving = false;    // guarded by mu: Serve has begun
  bool done = false;       // guarded by mu: Serve has ended
  bool stopping = false;   // guarded by mu: Shutdown has begun
  bool stop_sent = false;  // guarded by mu: the library was told to stop
  bool abandoned = false;  // guarded by mu: a Shutdown gave up waiting
  std::thread thread;      // the thread of Start, if any

  // The body cap of a request path (options are fixed once serving starts).
  size_t BodyCap(std::string_view path) const {
    auto it = options.path_body_caps.find(path);
    return it == options.path_body_caps.end() ? options.max_body_bytes : it->second;
  }
  // The library reads bodies up to the largest cap; the per-path caps are
  // checked before (declared length) and while (chunks) a body is read.
  void ApplyBodyCaps() {
    size_t largest = options.max_body_bytes;
    for (const auto& [path, cap] : options.path_body_caps) largest = std::max(largest, cap);
    server.set_payload_max_length(largest);
  }
  // The listener's own 413 for a body over its cap, with the headers every
  // answer carries.
  void Refuse(httplib::Response& out) const {
    Response refusal;
    refusal.status = 413;
    if (options.decorate_refusal) options.decorate_refusal(refusal);
    out.status = refusal.status;
    for (const auto& [name, value] : refusal.headers) out.set_header(name, value);
    out.set_header("Connection", "close");
  }
};

namespace {

std::string PeerAddress(const httplib::Request& in) {
  // Written like a dialable address: "ip:port", "[v6]:port".
  if (in.remote_addr.find(':') != std::string::npos) {
    return "[" + in.remote_addr + "]:" + std::to_string(in.remote_port);
  }
  return in.remote_addr + ":" + std::to_string(in.remote_port);
}

// The library would compress bodies for clients that accept it and cut them
// to a requested Range, neither of which our answers want; it also keeps
// multipart bodies for itself, where our upload routes want the raw bytes.
// The request object is the library's own non-const one, handed to us by
// const reference, so taking those headers out of it is well defined.
// Returns the Content-Type as the client sent it, which the handler sees.
std::string HideFromLibrary(const httplib::Request& in) {
  auto& request = const_cast<httplib::Request&>(in);
  std::string sent = request.get_header_value("Content-Type");
  request.headers.erase("Accept-Encoding");
  request.ranges.clear();
  auto type = request.headers.find("Content-Type");
  if (type != request.headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
    type->second = "application/octet-stream";
  }
  return sent;
}

void Dispatch(const Handler& handler, const httplib::Request& in, httplib::Response& out, std::string body,
              const std::string& content_type) {
  Request request;
  request.method = in.method;
  request.path = in.path;
  request.url = in.target;
  size_t query_start = in.target.find('?');
  request.raw_path = in.target.substr(0, query_start);
  if (query_start != std::string::npos) request.query = in.target.substr(query_start + 1);
  request.protocol = in.version;
  for (const auto& [name, value] : in.headers) request.headers.emplace(name, value);
  if (!content_type.empty()) {
    request.headers.erase("Content-Type");
    request.headers.emplace("Content-Type", content_type);
  }
  request.body = std::move(body);
  request.remote_addr = PeerAddress(in);

  Response response;
  try {
    handler(request, response);
  } catch (...) {
    // Handlers answer their own errors; this is the last line of defence.
    response = Response();
    EncodeError(Status::Server("unexpected failure"), response);
  }
  out.status = response.status;
  out.headers.clear();
  for (const auto& [name, value] : response.headers) {
    // A header built from request text could carry a line break and so
    // write header lines of the client's choosing: it is left out.
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    out.headers.emplace(name, value);
  }
  out.body = std::move(response.body);
}

}  // namespace

HttpListener::HttpListener(Handler handler, ListenerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = options;
  auto& server = impl_->server;
  server.set_tcp_nodelay(true);
  server.set_read_timeout(options.read_timeout);
  server.set_write_timeout(options.write_timeout);
  server.set_keep_alive_timeout(options.keep_alive_timeout.count());
  server.set_keep_alive_max_count(options.keep_alive_max_requests);
  impl_->ApplyBodyCaps();
  size_t threads = options.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // SO_REUSEADDR only: with SO_REUSEPORT (the library's default) a second
  // server on the same port would start without an error.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });

  // Every method to the one handler. The path pattern matches anything,
  // line breaks included (a decoded path may hold one).
  static const std::string kAnyPath = "[\\s\\S]*";
  Impl* impl = impl_.get();  // the server lives inside *impl
  auto plain = [impl](const httplib::Request& in, httplib::Response& out) {
    std::string body = in.body;
    std::string content_type = HideFromLibrary(in);
    Dispatch(impl->handler, in, out, std::move(body), content_type);
  };
  auto with_body = [impl](const httplib::Request& in, httplib::Response& out,
                          const httplib::ContentReader& reader) {
    std::string content_type = HideFromLibrary(in);
    std::string body;
    const size_t cap = impl->BodyCap(in.path);
    bool too_large = false;
    bool read = reader([&](const char* data, size_t length) {
      if (body.size() + length > cap) {
        too_large = true;  // a chunked body: its length was not declared
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (!read) {
      // The library answers a body it could not read.
      if (too_large) impl->Refuse(out);
      return;
    }
    Dispatch(impl->handler, in, out, std::move(body), content_type);
  };
  server.Get(kAnyPath, plain);  // also HEAD
  server.Options(kAnyPath, plain);
  server.Post(kAnyPath, httplib::Server::HandlerWithContentReader(with_body));
  server.Put(kAnyPath, httplib::Server::HandlerWithContentReader(with_body));
  server.Patch(kAnyPath, httplib::Server::HandlerWithContentReader(with_body));
  server.Delete(kAnyPath, httplib::Server::HandlerWithContentReader(with_body));

  // A declared body over its path's cap is refused before it is read (the
  // library would otherwise read up to the largest cap of any path). The
  // library keeps a kept-alive connection open after this answer: a client
  // that waits for "100 Continue" never sends the body, and bytes of a body
  // sent anyway fail as the next request, which closes the connection.
  server.set_pre_routing_handler([impl](const httplib::Request& in, httplib::Response& out) {
    if (!in.has_header("Content-Length")) return httplib::Server::HandlerResponse::Unhandled;
    const std::string declared = in.get_header_value("Content-Length");
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    bool over = ec == std::errc::result_out_of_range ||
                (ec == std::errc() && end == declared.data() + declared.size() && length > impl->BodyCap(in.path));
    if (!over) return httplib::Server::HandlerResponse::Unhandled;
    impl->Refuse(out);
    return httplib::Server::HandlerResponse::Handled;
  });

  // Headers the library adds on its own that our answers do not carry.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& out) {
    out.headers.erase("Keep-Alive");
    if (out.status == 204 || out.status == 304 || (out.status >= 100 && out.status < 200)) {
      out.headers.erase("Content-Length");
    }
  });
}

HttpListener::~HttpListener() {
  if (!impl_) return;
  Status ignored = Shutdown(std::chrono::hours(24));
  ignored.IgnoreError();
}

void HttpListener::SetMaxRequestBodyBytes(size_t bytes) {
  impl_->options.max_body_bytes = bytes;
  impl_->ApplyBodyCaps();
}

void HttpListener::SetPathBodyCap(std::string path, size_t bytes) {
  impl_->options.path_body_caps[std::move(path)] = bytes;
  impl_->ApplyBodyCaps();
}

Status HttpListener::Bind(const std::string& host, int port) {
  std::string bind_host = host.empty() ? "0.0.0.0" : host;
  std::string address = host + ":" + std::to_string(port);
  errno = 0;
  int bound_port = -1;
  if (port == 0) {
    bound_port = impl_->server.bind_to_any_port(bind_host);
  } else if (impl_->server.bind_to_port(bind_host, port)) {
    bound_port = port;
  }
  if (bound_port < 0) {
    int error = errno;
    std::string reason = "cannot bind";
    if (error != 0) {
      reason = std::strerror(error);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return Status::Error("listen tcp " + address + ": bind: " + reason);
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->port = bound_port;
  impl_->bound = true;
  return Status::OK();
}

int HttpListener::port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->port;
}

Status HttpListener::Serve() {
  std::shared_ptr<Impl> impl = impl_;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    if (impl->stopping) return Status::Of(kErrServerClosed);
    if (!impl->bound) return Status::Error("http: listener is not bound");
    impl->serving = true;
  }
  bool clean = impl->server.listen_after_bind();
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->done = true;
    stopping = impl->stopping;
  }
  impl->changed.notify_all();
  if (!clean && !stopping) return Status::Error("http: accepting connections failed");
  return Status::Of(kErrServerClosed);
}

void HttpListener::Start() {
  std::shared_ptr<Impl> impl = impl_;
  impl->thread = std::thread([impl] {
    std::unique_lock<std::mutex> lock(impl->mu);
    if (impl->stopping || !impl->bound) {
      impl->done = true;
      lock.unlock();
      impl->changed.notify_all();
      return;
    }
    impl->serving = true;
    lock.unlock();
    impl->server.listen_after_bind();
    lock.lock();
    impl->done = true;
    lock.unlock();
    impl->changed.notify_all();
  });
  // Return once the listener accepts, so that a Shutdown right after Start
  // finds it running.
  while (!impl->server.is_running()) {
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      if (impl->done) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Status HttpListener::Shutdown(std::chrono::milliseconds grace) {
  std::shared_ptr<Impl> impl = impl_;
  std::unique_lock<std::mutex> lock(impl->mu);
  impl->stopping = true;
  if (impl->abandoned) return Status::Of(kErrShutdownTimeout);
  if (impl->serving && !impl->done) {
    if (!impl->stop_sent) {
      impl->stop_sent = true;
      lock.unlock();
      // Serve may not have reached the library's accept loop yet.
      while (!impl->server.is_running()) {
        {
          std::lock_guard<std::mutex> check(impl->mu);
          if (impl->done) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      impl->server.stop();
      lock.lock();
    }
    if (!impl->changed.wait_for(lock, grace, [&] { return impl->done; })) {
      // Requests still running: leave their threads to the end of the process.
      impl->abandoned = true;
      if (impl->thread.joinable()) impl->thread.detach();
      return Status::Of(kErrShutdownTimeout);
    }
  }
  lock.unlock();
  if (impl->thread.joinable()) impl->thread.join();
  return Status::OK();
}

}  // namespace quelmar::httpkit
