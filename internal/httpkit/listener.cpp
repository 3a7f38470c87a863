// The one translation unit that includes the HTTP engine (Boost.Beast on
// Boost.Asio).
//
// Each connection is a Session living on its own strand: it waits for a
// request, reads its head, asks inspect_head (on a request thread) what the
// body may be, reads the body, hands the request to a request thread, and
// writes the answer; then it waits for the next request, which may already
// be in its buffer (pipelining). Between those steps it holds no thread at
// all. One timer per session enforces the deadline of the step it is in.
#include "internal/httpkit/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__unix__)
#include <sys/socket.h>
#include <sys/uio.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// The request line and headers together; a longer head is refused with 400.
constexpr size_t kHeadLimit = 16 * 1024;
// What one read takes while a connection waits for a request.
constexpr size_t kIdleRead = 4 * 1024;
// Bytes a connection's buffer may hold beyond the head being read.
constexpr size_t kBufferLimit = kHeadLimit + 64 * 1024;
// A buffer that grew past this is given back once it is empty.
constexpr size_t kKeptBuffer = 16 * 1024;
// After an answer that closes the connection, what the client still sends
// is read and dropped for a while, so that closing with unread bytes (which
// resets the connection) does not destroy the answer before the client
// reads it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = size_t(4) << 20;
// A request or answer this large hands its memory back to the system once
// it is done with.
constexpr size_t kLargeMessage = size_t(1) << 20;
// How long after a large request its memory is handed back (requests that
// end within it share the work).
constexpr auto kTrimDelay = std::chrono::milliseconds(200);
// After this many connections have ended their memory is handed back too.
constexpr size_t kClosedBeforeTrim = 256;
// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// What an answer sent from a file holds in memory per connection.
constexpr size_t kPiece = 256 * 1024;
// An answer body larger than this that the client does not take at once is
// sent from a temporary file, so that a client that reads slowly (or never)
// holds a piece of it, not all of it.
constexpr size_t kSpillAbove = size_t(1) << 20;
// Freed memory goes back to the system after this long without a request
// ending, and at least this often while requests keep ending.
constexpr auto kIdleTrim = std::chrono::seconds(1);
constexpr auto kBusyTrim = std::chrono::seconds(5);
// How often the listener looks whether it has become idle. In milliseconds:
// a quarter of kIdleTrim in whole seconds would be no wait at all, and the
// watch would wake its I/O thread without pause.
constexpr auto kIdleWatch = std::chrono::milliseconds(250);

// What a request body is read into: a text, or, for a route that spools
// its body, a temporary file.
struct BodyHolder {
  std::string text;
  std::shared_ptr<platform::TempFile> file;  // set before the body is read
  Status failure;                            // a write to the file that failed
  uint64_t size() const { return file ? file->size() : text.size(); }
};

// The request body. Unlike Beast's string body it does not reserve a
// declared length up front (a client may declare any length and then send
// slowly); it grows as bytes arrive, never past the declared length. A
// spooled body goes to its file a buffer at a time.
struct BodyText {
  using value_type = BodyHolder;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body.text), holder_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      declared_ = length ? *length : 0;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      size_t size = beast::buffer_bytes(buffers);
      if (holder_.file) {
        for (auto piece : beast::buffers_range_ref(buffers)) {
          Status st = holder_.file->Append(std::string_view(static_cast<const char*>(piece.data()), piece.size()));
          if (!st.ok()) {
            holder_.failure = st;
            ec = make_error_code(beast::errc::io_error);
            return 0;
          }
        }
        ec = {};
        return size;
      }
      size_t needed = body_.size() + size;
      if (needed > body_.capacity()) {
        size_t target = std::max(needed, body_.capacity() * 2);
        if (declared_ > 0) target = std::max(needed, std::min<size_t>(target, declared_));
        body_.reserve(target);
      }
      for (auto piece : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(piece.data()), piece.size());
      }
      ec = {};
      return size;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    std::string& body_;
    BodyHolder& holder_;
    uint64_t declared_ = 0;
  };
};
using Parser = http::request_parser<BodyText>;

// The reason phrases of the status line.
const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Internal Server Error";
  }
}

// An answer ready for the socket: its head, then its body from memory or
// from a file.
struct Outgoing {
  std::string head;
  std::string body;
  std::shared_ptr<const platform::TempFile> file;  // the body, when set
  bool send_body = true;
  std::string piece;  // the part of the file being written
  uint64_t BodySize() const { return file ? file->size() : body.size(); }
  uint64_t Size() const { return head.size() + (send_body ? BodySize() : 0); }
};

// The status line and headers of `response`. Header lines holding a line
// break are left out: a header built from request text could otherwise
// write header lines of the client's choosing.
Outgoing Serialize(Response response, bool head_request, bool close_header) {
  Outgoing out;
  Headers headers;
  for (auto& [name, value] : response.headers) {
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    headers.emplace(std::move(name), std::move(value));
  }
  const int status = response.status;
  const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
  headers.erase("Content-Length");
  const uint64_t length = response.body_file ? response.body_file->size() : response.body.size();
  if (!bodiless) headers.emplace("Content-Length", std::to_string(length));
  if (close_header) {
    headers.erase("Connection");
    headers.emplace("Connection", "close");
  }
  if (head_request && headers.find("Accept-Ranges") == headers.end()) headers.emplace("Accept-Ranges", "bytes");

  out.head.reserve(256);
  out.head += "HTTP/1.1 ";
  out.head += std::to_string(status);
  out.head += ' ';
  out.head += Reason(status);
  out.head += "\r\n";
  for (const auto& [name, value] : headers) {
    out.head += name;
    out.head += ": ";
    out.head += value;
    out.head += "\r\n";
  }
  out.head += "\r\n";
  out.send_body = !head_request && !bodiless;
  if (out.send_body) {
    out.body = std::move(response.body);
    out.file = std::move(response.body_file);
    if (out.file) out.body.clear();
  }
  return out;
}

// "4 MiB", "2112 KiB", "10 bytes".
std::string DescribeBytes(size_t bytes) {
  if (bytes > 0 && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string PeerAddress(const tcp::endpoint& peer) {
  // Written like a dialable address: "ip:port", "[v6]:port".
  const auto address = peer.address();
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(peer.port());
  return address.to_string() + ":" + std::to_string(peer.port());
}

// The request target as a path and query. An absolute-form target
// ("http://host:8080/product?x=1", which proxies send) is read as its path
// and query; its authority replaces the Host header, which no route reads.
std::string OriginForm(std::string_view target) {
  auto starts = [&](std::string_view scheme) {
    return target.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), target.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  size_t after = starts("http://") ? 7 : starts("https://") ? 8 : 0;
  if (after == 0) return std::string(target);
  size_t path = target.find_first_of("/?", after);
  if (path == std::string_view::npos) return "/";
  std::string out(target.substr(path));
  if (out.front() == '?') out.insert(out.begin(), '/');
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The request threads. Jobs wait in order; the queue holds at most one job
// per open connection, as a connection has one request in hand at a time.
// The thread that became idle last takes the next job: under a light load a
// few threads do all the work, with their caches (and the database
// connections they last used) warm.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() { StopAndJoin(); }

  void Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mu_);
    if (idle_.empty()) {
      jobs_.push_back(std::move(job));
      return;
    }
    Idle* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    lock.unlock();
    worker->wake.notify_one();
  }

  // Runs what is queued, then ends the threads.
  void StopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (Idle* worker : idle_) worker->wake.notify_one();
    }
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  struct Idle {
    std::condition_variable wake;
    std::function<void()> job;  // guarded by mu_
  };

  void Work() {
    Idle self;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else if (stopping_) {
          return;
        } else {
          idle_.push_back(&self);
          self.wake.wait(lock, [&] { return self.job != nullptr || stopping_; });
          if (self.job == nullptr) {
            idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
            if (jobs_.empty()) return;
            continue;
          }
          job = std::move(self.job);
          self.job = nullptr;
        }
      }
      job();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_: waiting for a thread
  std::vector<Idle*> idle_;                 // guarded by mu_: the last to become idle at the back
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::thread> threads_;
};

class Session;

// Everything the listener owns, shared by its sessions and threads.
struct Core {
  Handler handler;          // constant after construction
  ListenerOptions options;  // constant once serving starts

  asio::io_context ioc;
  asio::strand<asio::io_context::executor_type> accept_strand{ioc.get_executor()};
  std::optional<tcp::acceptor> acceptor;                    // opened by Bind; used on accept_strand
  asio::steady_timer accept_pause{accept_strand};           // used on accept_strand
  std::unique_ptr<WorkerPool> workers;                      // while serving

  std::atomic<size_t> open_connections{0};
  std::atomic<size_t> closed_connections{0};
  std::atomic<bool> closing{false};  // Shutdown has begun: no new request, no kept connection
  std::atomic<bool> trim_pending{false};
  asio::steady_timer trim_timer{accept_strand};  // used on accept_strand
  // The lanes of heavy routes (ListenerOptions::lanes), by name, while serving.
  std::map<std::string, std::unique_ptr<WorkerPool>, std::less<>> lanes;

  // Requests that ended since memory was last handed back, and when the
  // last one ended (steady clock, in its own ticks).
  std::atomic<bool> freed_since_trim{false};
  std::atomic<SteadyClock::rep> last_request_end{0};
  SteadyClock::time_point last_trim;             // used on accept_strand
  asio::steady_timer idle_timer{accept_strand};  // used on accept_strand

  std::mutex peers_mu;
  std::unordered_map<std::string, size_t> connections_by_peer;  // guarded by peers_mu

  std::mutex sessions_mu;
  uint64_t next_session = 0;                                     // guarded by sessions_mu
  std::unordered_map<uint64_t, std::weak_ptr<Session>> sessions;  // guarded by sessions_mu

  std::mutex mu;
  std::condition_variable changed;
  int port = -1;           // guarded by mu
  bool bound = false;      // guarded by mu
  bool serving = false;    // guarded by mu: Serve has begun
  bool done = false;       // guarded by mu: Serve has ended
  bool stopping = false;   // guarded by mu: Shutdown has begun
  bool stop_sent = false;  // guarded by mu: the sessions were told to stop
  bool abandoned = false;  // guarded by mu: a Shutdown gave up waiting
  std::thread thread;      // the thread of Start, if any

  // The body cap of a request path, unless its route names one.
  size_t BodyCap(std::string_view path) const {
    auto it = options.path_body_caps.find(path);
    return it == options.path_body_caps.end() ? options.max_body_bytes : it->second;
  }

  // The listener's own answers (413, the answers of inspect_head) carry the
  // headers every answer carries.
  Response Decorated(Response response) const {
    if (options.decorate_refusal) options.decorate_refusal(response);
    return response;
  }

  // A failure of the listener's own (a body it could not store).
  Response Failed(const Status& why) const {
    Response response;
    EncodeError(Status::Server(why.message()), response);
    return Decorated(std::move(response));
  }

  Response TooLarge(size_t cap) const {
    Response response;
    EncodeError(Status::Client(413, "request body too large: the limit is " + DescribeBytes(cap)), response);
    return Decorated(std::move(response));
  }

  // After a large request the freed memory goes back to the system: glibc
  // keeps freed heap pages otherwise (and raises its mmap threshold after
  // every large block it frees, so the next large body lands in the heap).
  // Large requests that end close together share one trim, shortly after.
  void HandBackMemory() {
#if defined(__GLIBC__)
    if (trim_pending.exchange(true)) return;
    asio::post(accept_strand, [this] {
      trim_timer.expires_after(kTrimDelay);
      trim_timer.async_wait([this](beast::error_code ec) {
        trim_pending.store(false);
        if (!ec && workers) workers->Post([] { malloc_trim(0); });
      });
    });
#endif
  }

  // Counts a new connection of `peer` (its address); false when the peer
  // holds its share of the connections already.
  bool AdmitPeer(const std::string& peer) {
    std::lock_guard<std::mutex> lock(peers_mu);
    size_t& open = connections_by_peer[peer];
    if (open >= options.max_connections_per_address) return false;
    ++open;
    return true;
  }
  void ReleasePeer(const std::string& peer) {
    std::lock_guard<std::mutex> lock(peers_mu);
    auto it = connections_by_peer.find(peer);
    if (it != connections_by_peer.end() && --it->second == 0) connections_by_peer.erase(it);
  }

  void RequestEnded() {
    last_request_end.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
    freed_since_trim.store(true, std::memory_order_relaxed);
  }

  // Hands freed memory back once the server has been idle for a second, or
  // every few seconds under a steady load: what a burst of requests freed
  // would otherwise stay with the process for good.
  void WatchIdle() {
#if defined(__GLIBC__)
    idle_timer.expires_after(kIdleWatch);
    idle_timer.async_wait([this](beast::error_code ec) {
      if (ec || closing.load()) return;
      const auto now = SteadyClock::now();
      const SteadyClock::time_point ended{SteadyClock::duration(last_request_end.load(std::memory_order_relaxed))};
      const bool idle = now - ended >= kIdleTrim;
      if (freed_since_trim.load(std::memory_order_relaxed) && (idle || now - last_trim >= kBusyTrim)) {
        freed_since_trim.store(false, std::memory_order_relaxed);
        last_trim = now;
        if (workers) {
          workers->Post([this, idle] {
            if (idle && options.on_idle) options.on_idle();
            malloc_trim(0);
          });
        }
      } else if (idle && options.on_idle && now - last_trim >= kBusyTrim) {
        // Idle for requests, the server may still work (background tasks
        // after a load): asked again every few seconds, the owner says
        // whether it let anything go since.
        last_trim = now;
        if (workers) {
          workers->Post([this] {
            if (options.on_idle()) malloc_trim(0);
          });
        }
      }
      WatchIdle();
    });
#endif
  }

  // The pool a request runs on: its lane's, or the request threads.
  WorkerPool& PoolOf(const std::string& lane) {
    auto it = lanes.find(lane);
    return it == lanes.end() ? *workers : *it->second;
  }

  void Accept(const std::shared_ptr<Core>& self);
  void Run(const std::shared_ptr<Core>& self);
  void BeginStop(bool running);
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Core> impl, tcp::socket socket, std::string peer)
      : impl_(std::move(impl)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(kBufferLimit),
        peer_(std::move(peer)) {
    impl_->open_connections.fetch_add(1);
  }

  ~Session() {
    {
      std::lock_guard<std::mutex> lock(impl_->sessions_mu);
      impl_->sessions.erase(id_);
    }
    impl_->ReleasePeer(peer_);
    impl_->open_connections.fetch_sub(1);
    // A burst of connections leaves freed buffers all over the heap.
    if (impl_->closed_connections.fetch_add(1) % kClosedBeforeTrim == kClosedBeforeTrim - 1) {
      impl_->HandBackMemory();
    }
  }

  // Registers the session and starts waiting for its first request.
  void Start() {
    bool closing;
    {
      std::lock_guard<std::mutex> lock(impl_->sessions_mu);
      id_ = impl_->next_session++;
      impl_->sessions.emplace(id_, weak_from_this());
      closing = impl_->closing.load();
    }
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    auto peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = PeerAddress(peer);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), closing] {
      if (closing) return self->Close();
      self->WaitForRequest();
    });
  }

  // Shutdown: a connection that has no request in a handler's hands ends
  // now; one that has ends after its answer.
  void Stop() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->stop_requested_ = true;
      switch (self->phase_) {
        case Phase::kIdle:
        case Phase::kHead:
        case Phase::kBody:
        case Phase::kLinger:
          self->Close();
          break;
        default:
          break;
      }
    });
  }

 private:
  enum class Phase { kIdle, kHead, kInspect, kBody, kHandler, kWrite, kLinger, kClosed };

  // Closes the socket when `at` passes while the session is in the step
  // that set it.
  void SetDeadline(SteadyClock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A request in a handler's hands is past its reading deadlines (and
      // its socket belongs to that thread until the answer comes back).
      if (ec == asio::error::operation_aborted || self->phase_ == Phase::kClosed ||
          self->phase_ == Phase::kHandler) {
        return;
      }
      if (self->timer_.expiry() > SteadyClock::now()) return;  // set again meanwhile
      self->Close();
    });
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    beast::error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Waits for the first byte of the next request (or finds it buffered).
  void WaitForRequest() {
    if (stop_requested_ || impl_->closing.load()) return Close();
    phase_ = Phase::kIdle;
    if (buffer_.size() > 0) return ReadHead();
    if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
    SetDeadline(SteadyClock::now() + impl_->options.keep_alive_timeout);
    socket_.async_read_some(buffer_.prepare(kIdleRead),
                            [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                              if (self->phase_ != Phase::kIdle) return;
                              if (ec) return self->Close();
                              self->buffer_.commit(bytes);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    phase_ = Phase::kHead;
    SetDeadline(SteadyClock::now() + impl_->options.read_timeout);
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(boost::none);  // set from the route's cap once the head is known
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnHead(ec);
    });
  }

  void OnHead(beast::error_code ec) {
    if (phase_ != Phase::kHead) return;
    if (ec) {
      if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
          ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
        return Close();
      }
      return SendBadRequest();
    }
    const auto& message = parser_->get();
    // HTTP/1.1 names its host exactly once (RFC 9112, 3.2).
    if (message.version() >= 11 && message.count(http::field::host) != 1) return SendBadRequest();
    head_ = Request();
    head_.method = std::string(message.method_string());
    head_.url = OriginForm(message.target());
    size_t query_start = head_.url.find('?');
    head_.raw_path = head_.url.substr(0, query_start);
    if (query_start != std::string::npos) head_.query = head_.url.substr(query_start + 1);
    head_.path = UrlDecode(head_.raw_path, /*plus_is_space=*/false);
    head_.protocol = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : message) {
      head_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    head_.remote_addr = remote_;
    lane_ = impl_->options.lane_of && !impl_->options.lanes.empty() ? impl_->options.lane_of(head_) : "";

    keep_alive_ = message.keep_alive();
    close_header_ = message.version() >= 11 && !keep_alive_;
    expects_continue_ = HasToken(message[http::field::expect], "100-continue");
    const auto declared = parser_->content_length();
    body_announced_ = parser_->chunked() || (declared && *declared > 0);
    if (!body_announced_) return Dispatch();

    if (!impl_->options.inspect_head) return AfterVerdict(HeadVerdict{});
    phase_ = Phase::kInspect;
    timer_.cancel();
    auto head = std::make_shared<Request>(head_);
    auto work = asio::make_work_guard(impl_->ioc);
    impl_->workers->Post([self = shared_from_this(), head, work]() mutable {
      HeadVerdict verdict;
      try {
        verdict = self->impl_->options.inspect_head(*head);
      } catch (...) {
        verdict = HeadVerdict{};  // the handler will answer the request
      }
      auto executor = self->socket_.get_executor();
      asio::post(executor, [self, verdict = std::move(verdict)]() mutable { self->AfterVerdict(std::move(verdict)); });
      work.reset();
    });
  }

  void AfterVerdict(HeadVerdict verdict) {
    if (phase_ == Phase::kClosed) return;
    if (verdict.answer) return Refuse(impl_->Decorated(std::move(*verdict.answer)));
    cap_ = verdict.max_body_bytes.value_or(impl_->BodyCap(head_.path));
    const auto declared = parser_->content_length();
    if (declared && *declared > cap_) return Refuse(impl_->TooLarge(cap_));
    if (verdict.spool_body) {
      auto file = platform::TempFile::Create();
      if (!file.ok()) return Refuse(impl_->Failed(file.status().Wrap("failed to store the request body")));
      parser_->get().body().file = std::move(*file);
    }
    parser_->body_limit(cap_);
    body_start_ = SteadyClock::now();
    phase_ = Phase::kBody;
    if (!expects_continue_) return ReadBody();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    SetDeadline(SteadyClock::now() + impl_->options.write_timeout);
    asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->phase_ != Phase::kBody) return;
      if (ec) return self->Close();
      self->ReadBody();
    });
  }

  // The body's deadline: read_timeout, plus its length (or, sent in chunks,
  // what has arrived so far) at the slowest rate allowed.
  SteadyClock::time_point BodyDeadline() const {
    const auto declared = parser_->content_length();
    uint64_t counted = declared ? *declared : parser_->get().body().size();  // chunks: what came so far
    size_t rate = std::max<size_t>(impl_->options.min_body_bytes_per_second, 1);
    auto allowance = std::chrono::milliseconds(counted * 1000 / rate);
    return body_start_ + impl_->options.read_timeout + allowance;
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    SetDeadline(BodyDeadline());
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->phase_ != Phase::kBody) return;
      if (ec == http::error::body_limit) return self->Refuse(self->impl_->TooLarge(self->cap_));
      if (!ec) return self->ReadBody();
      const Status& failure = self->parser_->get().body().failure;
      if (!failure.ok()) return self->Refuse(self->impl_->Failed(failure.Wrap("failed to store the request body")));
      // A body that breaks the protocol (a chunk size that is no number, a
      // bad chunk end) is answered before the connection ends; a client
      // that simply went away is not.
      if (ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
          ec != http::error::partial_message && ec != http::error::end_of_stream) {
        return self->SendBadRequest();
      }
      self->Close();
    });
  }

  // Hands the whole request to a request thread; the answer comes back to
  // this strand.
  void Dispatch() {
    phase_ = Phase::kHandler;
    timer_.cancel();
    ++served_;
    if (served_ >= impl_->options.keep_alive_max_requests || impl_->closing.load()) {
      if (keep_alive_) close_header_ = true;
      keep_alive_ = false;
    }
    // A request of a lane waits for its turn no longer than its body had
    // (one without a body: as long as its answer would have).
    const SteadyClock::time_point turn_deadline =
        body_announced_ ? BodyDeadline() : SteadyClock::now() + impl_->options.write_timeout;
    auto request = std::make_shared<Request>(std::move(head_));
    request->body = std::move(parser_->get().body().text);
    request->body_file = std::move(parser_->get().body().file);
    parser_.reset();
    auto work = asio::make_work_guard(impl_->ioc);
    const bool in_lane = !lane_.empty();
    impl_->PoolOf(lane_).Post([self = shared_from_this(), request = std::move(request), work, keep = keep_alive_,
                               close_header = close_header_, in_lane, turn_deadline]() mutable {
      Response response;
      if (in_lane && SteadyClock::now() > turn_deadline) {
        EncodeError(Status::Client(503, "the server is busy with other large requests: try again later"),
                    response);
        response = self->impl_->Decorated(std::move(response));
      } else {
        try {
          self->impl_->handler(*request, response);
        } catch (...) {
          // Handlers answer their own errors; this is the last line of defence.
          response = Response();
          EncodeError(Status::Server("unexpected failure"), response);
        }
      }
      auto out = std::make_shared<Outgoing>(
          Serialize(std::move(response), request->method == "HEAD", close_header));
      const bool large = request->body.size() >= kLargeMessage || request->body_file != nullptr;
      request.reset();
      self->impl_->RequestEnded();
      if (large) self->impl_->HandBackMemory();
      const size_t sent = self->WriteNow(*out);
      if (out->Size() - sent > kSpillAbove && !out->file) Spill(*out);
      auto executor = self->socket_.get_executor();
      asio::post(executor, [self, out = std::move(out), keep, sent]() mutable { self->Write(std::move(out), !keep, sent); });
      work.reset();
    });
  }

  // Writes what is left of `out` (its first `sent` bytes went already),
  // within the write deadline.
  void Write(std::shared_ptr<Outgoing> out, bool close, size_t sent = 0) {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kWrite;
    SetDeadline(SteadyClock::now() + impl_->options.write_timeout);
    WriteFrom(std::move(out), close, sent);
  }

  void WriteFrom(std::shared_ptr<Outgoing> out, bool close, uint64_t sent) {
    if (phase_ != Phase::kWrite) return;
    if (sent >= out->Size()) {
      const bool large = out->Size() >= kLargeMessage;
      out.reset();
      if (large) impl_->HandBackMemory();
      if (close) return Linger();
      return WaitForRequest();
    }
    auto next = [self = shared_from_this(), out, close, sent](beast::error_code ec, size_t n) mutable {
      if (self->phase_ != Phase::kWrite) return;
      if (ec) return self->Close();
      self->WriteFrom(std::move(out), close, sent + n);
    };
    if (!out->file || sent < out->head.size()) {
      std::vector<asio::const_buffer> buffers;
      if (sent < out->head.size()) buffers.push_back(asio::buffer(out->head) + size_t(sent));
      if (!out->file && out->send_body && !out->body.empty()) {
        buffers.push_back(asio::buffer(out->body) + size_t(sent > out->head.size() ? sent - out->head.size() : 0));
      }
      return asio::async_write(socket_, buffers, std::move(next));
    }
    // The body from its file, a piece at a time: the next piece is read only
    // once the client has taken the last one.
    const uint64_t offset = sent - out->head.size();
    out->piece.resize(size_t(std::min<uint64_t>(kPiece, out->file->size() - offset)));
    auto got = out->file->ReadAt(offset, out->piece.data(), out->piece.size());
    if (!got.ok() || *got == 0) return Close();
    out->piece.resize(*got);
    asio::async_write(socket_, asio::buffer(out->piece), std::move(next));
  }

  // Moves a large answer body into a temporary file, so that the connection
  // holds a piece of it while the client reads. On failure the body stays in
  // memory.
  static void Spill(Outgoing& out) {
    auto file = platform::TempFile::Create();
    if (!file.ok() || !(*file)->Append(out.body).ok()) return;
    out.file = std::move(*file);
    std::string().swap(out.body);
  }

  // From the request thread, while the session waits for its answer (no
  // other operation is on the socket then): as much of the answer as the
  // socket takes at once, without waiting. Most answers fit whole, and so
  // reach the client without a turn through an I/O thread.
  size_t WriteNow(const Outgoing& out) {
#if defined(__unix__)
    iovec pieces[2];
    pieces[0] = {const_cast<char*>(out.head.data()), out.head.size()};
    pieces[1] = {const_cast<char*>(out.body.data()), out.send_body && !out.file ? out.body.size() : 0};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? size_t(n) : 0;
#else
    return 0;
#endif
  }

  // An answer sent without reading the body (or after a head that could not
  // be read): the connection ends after it.
  void Refuse(Response response) {
    close_header_ = true;
    keep_alive_ = false;
    parser_.reset();
    Write(std::make_shared<Outgoing>(Serialize(std::move(response), head_.method == "HEAD", true)), true);
  }

  void SendBadRequest() {
    parser_.reset();
    auto out = std::make_shared<Outgoing>();
    // The bytes this answer always had; the connection ends after it, as
    // what follows an unreadable head cannot be told apart.
    out->head = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    Write(std::move(out), true);
  }

  // Ends the connection after its last answer: no more bytes go out, and
  // what still comes in is dropped until the client closes, for a while.
  void Linger() {
    phase_ = Phase::kLinger;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    buffer_.clear();
    if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
    lingered_ = 0;
    SetDeadline(SteadyClock::now() + kLinger);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(buffer_.prepare(kIdleRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (self->phase_ != Phase::kLinger) return;
      self->lingered_ += n;
      if (ec || self->lingered_ > kLingerBytes) return self->Close();
      self->buffer_.clear();
      self->Drain();
    });
  }

  std::shared_ptr<Core> impl_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Request head_;  // the request being read
  std::string remote_;
  const std::string peer_;  // the client's address, as counted by the core
  std::string lane_;        // of the request being read
  uint64_t id_ = 0;
  Phase phase_ = Phase::kIdle;
  size_t served_ = 0;
  size_t cap_ = 0;
  size_t lingered_ = 0;
  SteadyClock::time_point body_start_;
  bool keep_alive_ = true;
  bool close_header_ = false;
  bool expects_continue_ = false;
  bool body_announced_ = false;
  bool stop_requested_ = false;
};

void Core::Accept(const std::shared_ptr<Core>& self) {
  acceptor->async_accept(asio::make_strand(ioc), [self](beast::error_code ec, tcp::socket socket) {
    if (!self->acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Most often the process is out of descriptors: pause instead of
      // spinning on the same error.
      self->accept_pause.expires_after(kAcceptPause);
      self->accept_pause.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && self->acceptor->is_open()) self->Accept(self);
      });
      return;
    }
    beast::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    std::string address = peer_ec ? std::string() : peer.address().to_string();
    if (self->open_connections.load() >= self->options.max_connections || self->closing.load() ||
        !self->AdmitPeer(address)) {
      beast::error_code ignored;
      socket.close(ignored);  // over a cap: closed at once, never queued
    } else {
      std::make_shared<Session>(self, std::move(socket), std::move(address))->Start();
    }
    self->Accept(self);
  });
}

void Core::Run(const std::shared_ptr<Core>& self) {
  workers = std::make_unique<WorkerPool>(options.threads);
  for (const auto& [name, threads] : options.lanes) lanes[name] = std::make_unique<WorkerPool>(threads);
  asio::post(accept_strand, [self] { self->Accept(self); });
  asio::post(accept_strand, [this] {
    last_trim = SteadyClock::now();
    WatchIdle();
  });
  auto run = [this] {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (...) {
        // A handler of the engine threw (out of memory): keep serving.
      }
    }
  };
  std::vector<std::thread> others;
  for (size_t i = 1; i < std::max<size_t>(options.io_threads, 1); ++i) others.emplace_back(run);
  run();
  for (auto& t : others) t.join();
  for (auto& [name, lane] : lanes) lane->StopAndJoin();
  workers->StopAndJoin();
}

void Core::BeginStop(bool running) {
  closing.store(true);
  if (!running) {
    beast::error_code ec;
    if (acceptor) acceptor->close(ec);
    return;
  }
  // Held until every session has been told: the engine runs while it has
  // work, and a session told after its last operation ended would find it
  // stopped, its handler (holding the session, which holds this core) never
  // run nor freed.
  auto telling = asio::make_work_guard(ioc);
  asio::post(accept_strand, [this] {
    beast::error_code ec;
    acceptor->close(ec);
    accept_pause.cancel();
    trim_timer.cancel();
    idle_timer.cancel();
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard<std::mutex> lock(sessions_mu);
    for (auto& [id, weak] : sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->Stop();
  telling.reset();
}

}  // namespace

struct HttpListener::Impl : Core {};

ListenerOptions RoutedListenerOptions(std::shared_ptr<const Router> routes) {
  ListenerOptions options;
  options.inspect_head = [routes](const Request& head) { return routes->InspectHead(head); };
  options.lanes = {{kUploadLane, 2}, {kDownloadLane, 12}};
  options.lane_of = [routes](const Request& head) { return routes->LaneOf(head); };
  return options;
}

HttpListener::HttpListener(Handler handler, ListenerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = std::move(options);
}

HttpListener::~HttpListener() {
  if (!impl_) return;
  Status ignored = Shutdown(std::chrono::hours(24));
  ignored.IgnoreError();
}

void HttpListener::SetMaxRequestBodyBytes(size_t bytes) { impl_->options.max_body_bytes = bytes; }

void HttpListener::SetPathBodyCap(std::string path, size_t bytes) {
  impl_->options.path_body_caps[std::move(path)] = bytes;
}

Status HttpListener::Bind(const std::string& host, int port) {
  std::string bind_host = host.empty() ? "0.0.0.0" : host;
  std::string address = host + ":" + std::to_string(port);
  auto fail = [&](const beast::error_code& ec) {
    std::string reason = ec.message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Status::Error("listen tcp " + address + ": bind: " + reason);
  };
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto endpoints = resolver.resolve(bind_host, std::to_string(port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec);
  if (endpoints.empty()) return Status::Error("listen tcp " + address + ": bind: cannot bind");
  tcp::acceptor acceptor(impl_->accept_strand);
  for (const auto& entry : endpoints) {
    ec = {};
    beast::error_code ignored;
    acceptor.close(ignored);
    // SO_REUSEADDR only: with SO_REUSEPORT a second server on the same port
    // would start without an error.
    if (acceptor.open(entry.endpoint().protocol(), ec)) continue;
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) continue;
    if (acceptor.bind(entry.endpoint(), ec)) continue;
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) continue;
    break;
  }
  if (ec) return fail(ec);
  int bound_port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->acceptor.emplace(std::move(acceptor));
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
  impl->Run(impl);
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->done = true;
  }
  impl->changed.notify_all();
  return Status::Of(kErrServerClosed);
}

void HttpListener::Start() {
  std::shared_ptr<Impl> impl = impl_;
  std::lock_guard<std::mutex> lock(impl->mu);
  if (impl->stopping || !impl->bound || impl->serving) return;
  impl->serving = true;
  // The socket listens from Bind on: connections made now wait in its queue.
  impl->thread = std::thread([impl] {
    impl->Run(impl);
    {
      std::lock_guard<std::mutex> done_lock(impl->mu);
      impl->done = true;
    }
    impl->changed.notify_all();
  });
}

Status HttpListener::Shutdown(std::chrono::milliseconds grace) {
  std::shared_ptr<Impl> impl = impl_;
  std::unique_lock<std::mutex> lock(impl->mu);
  impl->stopping = true;
  if (impl->abandoned) return Status::Of(kErrShutdownTimeout);
  if (!impl->stop_sent) {
    impl->stop_sent = true;
    bool running = impl->serving && !impl->done;
    lock.unlock();
    impl->BeginStop(running);
    lock.lock();
  }
  if (impl->serving && !impl->done) {
    if (!impl->changed.wait_for(lock, grace, [&] { return impl->done; })) {
      // Requests still running: leave them (and the threads that will write
      // their answers) to the end of the process.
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
