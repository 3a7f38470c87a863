/*
 * Speaks HTTP/1.1 over blocking IPv4 sockets and parses what comes back. HttpClient::Send builds
 * the request text, Exchange carries it over a fresh socket and reads until the peer closes, and
 * Send then splits the bytes at the first blank line into head and body. RawConnection instead
 * keeps one socket open and counts whole answers in what it has read to know when to stop. That
 * count and ParseResponses share FirstAnswerLength, so both cut a stream at the same places.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace quelmar::testing {
namespace {

// One send may take only part of the data, so the loop drops what was accepted and goes on with
// the rest. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
// would end the whole test process.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Joins the chunks of a chunked body. For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, "hello"
// is appended, 7 bytes are dropped, and the size 0 ends the loop. Sizes are hexadecimal, so "10"
// means 16 bytes. A chunk that did not arrive whole is left out, and the chunks before it are
// still returned.
std::string DecodeChunked(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) break;
    size_t size = std::strtoul(std::string(body.substr(0, line_end)).c_str(), nullptr, 16);
    body.remove_prefix(line_end + 2);
    if (size == 0 || body.size() < size) break;
    out.append(body.substr(0, size));
    // The extra 2 bytes are the line break after the chunk's data. The minimum covers input that
    // stops right after the data, since remove_prefix must not go past the end.
    body.remove_prefix(std::min(body.size(), size + 2));
  }
  return out;
}

}  // namespace

// A missing header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string HttpResponse::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool HttpResponse::HasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }

HttpClient::HttpClient(int port, std::string host) : port_(port), host_(std::move(host)) {}

// The end of the answer is the end of the stream, so raw requests should make the server close. On
// a connection kept alive, the read ends only when the receive timeout runs out, and the bytes
// read so far are returned. A failed connect or send gives an empty string.
std::string HttpClient::Exchange(std::string_view raw) const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string();
  // The 30 seconds limit each single recv, not the whole exchange: a server that keeps sending
  // small pieces can take longer.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && SendAll(fd, raw)) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

namespace {

// Reads the status line and headers of one answer from `head`.
void ParseHead(HttpResponse& response) {
  // "HTTP/1.1 200 OK"
  size_t space = response.head.find(' ');
  // In "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9 and stops after 200. Text
  // without a number there gives status 0.
  response.status = std::atoi(response.head.c_str() + (space == std::string::npos ? 0 : space + 1));
  size_t line_start = response.head.find("\r\n");
  // The first line break ends the status line, so headers start after it. The head was cut before
  // its blank line, so the last header has no line break: line_end is then npos, the rest of the
  // text is taken, and the loop ends.
  while (line_start != std::string::npos) {
    line_start += 2;
    size_t line_end = response.head.find("\r\n", line_start);
    std::string line = response.head.substr(line_start, line_end == std::string::npos ? std::string::npos
                                                                                     : line_end - line_start);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Only spaces before the value are skipped. The search finds nothing when the value is
      // blank, and substr would throw on npos, hence the separate case below.
      size_t value_start = line.find_first_not_of(' ', colon + 1);
      response.headers.emplace(line.substr(0, colon),
                               value_start == std::string::npos ? std::string() : line.substr(value_start));
    }
    line_start = line_end;
  }
}

// The length of the first whole answer in `raw`, or 0.
size_t FirstAnswerLength(std::string_view raw) {
  // A found answer is at least 4 bytes long, the blank line alone, so 0 can only mean that no
  // whole answer is there yet.
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return 0;
  HttpResponse response;
  response.head = std::string(raw.substr(0, head_end));
  ParseHead(response);
  // Without Content-Length the body counts as empty, and the answer ends at its blank line.
  size_t length = response.HasHeader("Content-Length")
                      ? std::strtoul(response.Header("Content-Length").c_str(), nullptr, 10)
                      : 0;
  // With a head of 40 bytes and Content-Length 5 the answer takes 40 + 4 + 5 = 49 bytes; 48
  // received bytes still give 0.
  if (raw.size() < head_end + 4 + length) return 0;
  return head_end + 4 + length;
}

}  // namespace

std::vector<HttpResponse> ParseResponses(std::string_view raw) {
  std::vector<HttpResponse> out;
  while (size_t length = FirstAnswerLength(raw)) {
    HttpResponse response;
    size_t head_end = raw.find("\r\n\r\n");
    response.head = std::string(raw.substr(0, head_end));
    ParseHead(response);
    response.body = std::string(raw.substr(head_end + 4, length - head_end - 4));
    out.push_back(std::move(response));
    raw.remove_prefix(length);
  }
  return out;
}

RawConnection::RawConnection(int port, std::string host, std::string source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // Binding has to come before connect to fix the source address. The local port stays 0, which
  // lets the kernel pick a free one.
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() { Close(); }

// Setting fd_ to -1 makes a second call harmless, such as the destructor's after an explicit
// Close; the number may by then belong to another open file.
void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(std::string_view data) { return fd_ >= 0 && SendAll(fd_, data); }

// Bytes beyond the requested answers that came in the same read are returned too, not kept for the
// next call. Once closed_ is set, a further call returns an empty string at once.
std::string RawConnection::Receive(std::chrono::milliseconds limit, size_t answers) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string received;
  // Counts from the start of the buffer each time, because an answer may be completed by any later
  // read.
  auto whole = [&] {
    size_t count = 0;
    std::string_view rest = received;
    while (size_t length = FirstAnswerLength(rest)) {
      rest.remove_prefix(length);
      ++count;
    }
    return count;
  };
  char buf[16384];
  while (fd_ >= 0 && !closed_ && whole() < answers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop head, where the time left is worked
    // out anew and the deadline ends the wait.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received.append(buf, static_cast<size_t>(n));
  }
  return received;
}

std::string RawConnection::ReceiveUntilClosed(std::chrono::milliseconds limit) {
  return Receive(limit, SIZE_MAX);
}

HttpResponse HttpClient::Send(std::string_view method, std::string_view target, std::string_view body,
                              const httpkit::Headers& headers) const {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (headers.find("Host") == headers.end()) {
    request += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  }
  // Exchange reads until the server closes, so this header is what lets an ordinary request finish
  // without waiting for the timeout.
  request += "Connection: close\r\n";
  // POST, PUT and PATCH announce "Content-Length: 0" even with an empty body; a GET or DELETE
  // without a body sends no length.
  bool has_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (has_body && headers.find("Content-Length") == headers.end()) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  request.append(body);

  HttpResponse response;
  std::string raw = Exchange(request);
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    response.body = "no complete answer from the server: " + raw;
    return response;
  }
  response.head = raw.substr(0, head_end);
  std::string_view rest = std::string_view(raw).substr(head_end + 4);
  ParseHead(response);
  // Only this exact value is decoded. Otherwise the body is everything up to the end of the
  // stream, whatever Content-Length says.
  if (response.Header("Transfer-Encoding") == "chunked") {
    response.body = DecodeChunked(rest);
  } else {
    response.body.assign(rest);
  }
  return response;
}

HttpResponse HttpClient::Get(std::string_view target, const httpkit::Headers& headers) const {
  return Send("GET", target, {}, headers);
}
HttpResponse HttpClient::Head(std::string_view target, const httpkit::Headers& headers) const {
  return Send("HEAD", target, {}, headers);
}
HttpResponse HttpClient::Options(std::string_view target, const httpkit::Headers& headers) const {
  return Send("OPTIONS", target, {}, headers);
}
HttpResponse HttpClient::Post(std::string_view target, std::string_view body, const httpkit::Headers& headers) const {
  return Send("POST", target, body, headers);
}
HttpResponse HttpClient::Put(std::string_view target, std::string_view body, const httpkit::Headers& headers) const {
  return Send("PUT", target, body, headers);
}
HttpResponse HttpClient::Patch(std::string_view target, std::string_view body, const httpkit::Headers& headers) const {
  return Send("PATCH", target, body, headers);
}
HttpResponse HttpClient::Delete(std::string_view target, std::string_view body,
                                const httpkit::Headers& headers) const {
  return Send("DELETE", target, body, headers);
}

}  // namespace quelmar::testing
