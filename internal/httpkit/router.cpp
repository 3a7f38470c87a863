/*
 * Routes requests by splitting the path at its slashes and comparing it with the registered
 * patterns in registration order. Serve, InspectHead and LaneOf share one path: Find looks through
 * the routes, and only when no route owns the path does FindPrefix look through the mounts, so
 * what is reported about a head agrees with how the request is served. CanonicalPaths and Cors
 * wrap a handler from outside and know nothing of routes. Nothing here takes a lock, so
 * registration must be finished before requests are served on several threads.
 */
#include "internal/httpkit/router.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace quelmar::httpkit {
namespace {

// The result has at least one element, since an empty path gives [""]. A trailing slash adds an
// empty last part, so "/a" and "/a/" differ in length and never match the same pattern.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  // "/a/b" -> ["a", "b"]; "/a/" -> ["a", ""]; "/" -> [""]
  if (!path.empty() && path[0] == '/') start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// Only a whole segment can be a variable: "{id}.json" is compared literally, and so is "{}", which
// has no name between its braces.
bool IsVariable(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

bool HasMethod(const std::vector<std::string>& methods, const std::string& method) {
  return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

}  // namespace

void PlainNotFound(Request&, Response& res) {
  res.status = 404;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

Router::Router() : not_found_(PlainNotFound) {}

Router& Router::Handle(std::string pattern, std::vector<std::string> methods, Handler handler) {
  return Handle(std::move(pattern), std::move(methods), std::move(handler), RouteOptions{});
}

Router& Router::Handle(std::string pattern, std::vector<std::string> methods, Handler handler,
                       RouteOptions options) {
  Route route;
  // The split must come before the move on the next line, which leaves `pattern` without a
  // reliable value.
  route.segments = SplitPath(pattern);
  route.pattern = std::move(pattern);
  route.methods = std::move(methods);
  route.handler = std::move(handler);
  route.options = std::move(options);
  routes_.push_back(std::move(route));
  return *this;
}

// Copies the routes as they are now; routes added to `sub` later are not seen. With `methods`
// given, a route for GET and PUT included with GET and POST keeps only GET, and a route that took
// every method is narrowed to the given list.
Router& Router::Include(const Router& sub, std::vector<std::string> methods) {
  for (const Route& route : sub.routes_) {
    std::vector<std::string> taken = route.methods;
    if (!methods.empty()) {
      if (taken.empty()) {
        taken = methods;
      } else {
        std::erase_if(taken, [&](const std::string& m) { return !HasMethod(methods, m); });
        // An empty list means every method, so a route left with none must be dropped; registering
        // it would open it to all methods.
        if (taken.empty()) continue;
      }
    }
    Handle(route.pattern, std::move(taken), route.handler, route.options);
  }
  return *this;
}

// The prefix is compared as plain text, not by segments, so "/doc" also takes "/docs/x". The null
// router marks a mount whose routes cannot be looked into.
Router& Router::Mount(std::string prefix, Handler handler) {
  prefixes_.push_back({std::move(prefix), std::move(handler), nullptr});
  return *this;
}

Router& Router::Mount(std::string prefix, const Router& sub) {
  // One copy of `sub` is shared by the handler and the table entry, so serving and inspection see
  // the same routes. Changes made to `sub` after this call do not reach it.
  auto shared = std::make_shared<const Router>(sub);
  Handler handler = [shared](Request& req, Response& res) { shared->Serve(req, res); };
  prefixes_.push_back({std::move(prefix), std::move(handler), std::move(shared)});
  return *this;
}

// The first registered match wins, not the longest, so "/a/b/" must be mounted before "/a/" to be
// reached.
const Router::Prefix* Router::FindPrefix(const std::string& path) const {
  for (const Prefix& p : prefixes_) {
    if (path.compare(0, p.prefix.size(), p.prefix) == 0) return &p;
  }
  return nullptr;
}

Router& Router::NotFound(Handler handler) {
  not_found_ = std::move(handler);
  return *this;
}

Router& Router::LaterRoutesTakeOtherMethods() {
  // The flag is read at each lookup, so it also covers routes registered before this call. Include
  // copies routes only and does not carry the flag over, while a mounted copy keeps its own.
  later_routes_try_ = true;
  return *this;
}

bool Router::Match(const Route& route, const std::vector<std::string>& parts,
                   std::map<std::string, std::string>* params) {
  // Part counts must be equal, so a variable covers exactly one segment. "/user/{id}" against
  // ["user", "42"] yields id = "42", whereas "/user/" fails because a variable refuses an empty
  // part. `params` is replaced only on a full match.
  if (parts.size() != route.segments.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& seg = route.segments[i];
    if (IsVariable(seg)) {
      if (parts[i].empty()) return false;
      found[seg.substr(1, seg.size() - 2)] = parts[i];
    } else if (seg != parts[i]) {
      return false;
    }
  }
  *params = std::move(found);
  return true;
}

const Router::Route* Router::Find(const std::vector<std::string>& parts, const std::string& method,
                                  std::map<std::string, std::string>* params, bool* path_owned) const {
  // The first route whose path matches owns the path: only routes of that
  // same pattern may take the method (unless later routes may try).
  const std::string* owner = nullptr;
  for (const Route& route : routes_) {
    // Patterns are compared as text: "/a/{id}" and "/a/{name}" match the same paths but count as
    // different, so the second cannot supply a method the first lacks unless the flag is set.
    if (owner != nullptr && route.pattern != *owner && !later_routes_try_) continue;
    // A route that matches by path but not by method still fills `params`; the next match replaces
    // the whole map, so no values of the earlier route remain in a successful result.
    if (!Match(route, parts, params)) continue;
    owner = &route.pattern;
    if (HasMethod(route.methods, method)) return &route;
  }
  *path_owned = owner != nullptr;
  return nullptr;
}

HeadVerdict Router::InspectHead(const Request& head) const {
  std::map<std::string, std::string> params;
  bool path_matched = false;
  const Route* route = Find(SplitPath(head.path), head.method, &params, &path_matched);
  if (route == nullptr) {
    // An owned path without a fitting method will be answered 405 by Serve, so the mounts must not
    // be asked here either.
    const Prefix* mounted = path_matched ? nullptr : FindPrefix(head.path);
    if (mounted != nullptr && mounted->router) return mounted->router->InspectHead(head);
    return HeadVerdict{};
  }
  HeadVerdict verdict;
  verdict.max_body_bytes = route->options.max_body_bytes;
  verdict.spool_body = route->options.spool_body;
  if (route->options.before_body) verdict.answer = route->options.before_body(head);
  return verdict;
}

std::string Router::LaneOf(const Request& head) const {
  bool path_matched = false;
  std::map<std::string, std::string> params;
  const Route* route = Find(SplitPath(head.path), head.method, &params, &path_matched);
  if (route != nullptr) return route->options.lane;
  // A path that ends in 405, or one that goes to a bare handler, has no lane of its own and gives
  // "".
  const Prefix* mounted = path_matched ? nullptr : FindPrefix(head.path);
  if (mounted != nullptr && mounted->router) return mounted->router->LaneOf(head);
  return "";
}

void Router::Serve(Request& req, Response& res) const {
  bool path_matched = false;
  std::map<std::string, std::string> params;
  const Route* route = Find(SplitPath(req.path), req.method, &params, &path_matched);
  if (route != nullptr) {
    // Merged into the existing map rather than assigned, so parameters set earlier under other
    // names survive.
    for (auto& [k, v] : params) req.path_params[k] = v;
    route->handler(req, res);
    return;
  }
  if (path_matched) {
    res.status = 405;
    res.body.clear();
    return;
  }
  if (const Prefix* mounted = FindPrefix(req.path)) {
    mounted->handler(req, res);
    return;
  }
  not_found_(req, res);
}

Handler Router::AsHandler() const {
  // The handler works on a snapshot; routes registered on this router afterwards are not served by
  // it.
  auto shared = std::make_shared<Router>(*this);
  return [shared](Request& req, Response& res) { shared->Serve(req, res); };
}

RouteTable Router::Table() const {
  RouteTable table;
  for (const Route& route : routes_) table.routes.push_back({route.pattern, route.methods});
  for (const Prefix& p : prefixes_) {
    table.mounts.push_back({p.prefix, p.router != nullptr});
    if (!p.router) continue;
    RouteTable sub = p.router->Table();
    table.routes.insert(table.routes.end(), sub.routes.begin(), sub.routes.end());
    table.mounts.insert(table.mounts.end(), sub.mounts.begin(), sub.mounts.end());
  }
  return table;
}

// For example, "/a//b/../c/" pushes a and b, drops b at "..", pushes c and gives "/a/c/". A ".."
// at the root is ignored, so "/../x" becomes "/x".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p[0] != '/') p.insert(p.begin(), '/');
  bool trailing = p.size() > 1 && p.back() == '/';
  std::vector<std::string> stack;
  for (const std::string& seg : SplitPath(p)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(seg);
  }
  std::string out;
  for (const auto& seg : stack) out += "/" + seg;
  // Returns before the trailing slash is added, so "/a/../" gives "/" and not "//".
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

namespace {

// The path as a URL path: the decoded path may hold line breaks, blanks,
// "?" or any byte, none of which may reach the Location header as it is.
std::string EscapeUrlPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps `c >> 4` within the hex table for bytes of 0x80 and above. A blank
  // (0x20) becomes "%20", and "%" itself becomes "%25", so the decoded path survives the round
  // trip.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.~$&+,/:;=@").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Handler CanonicalPaths(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    std::string clean = CleanPath(req.path);
    if (clean != req.path) {
      res.status = 301;
      std::string location = EscapeUrlPath(clean);
      res.SetHeader("Location", req.query.empty() ? location : location + "?" + req.query);
      res.body.clear();
      return;
    }
    next(req, res);
  };
}

void SetCorsHeaders(Response& res) {
  res.SetHeader("Access-Control-Allow-Origin", "*");
  res.SetHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS, PUT, PATCH, DELETE");
  res.SetHeader("Access-Control-Allow-Headers", "Origin, Content-Type, Authorization");
  res.SetHeader("Access-Control-Expose-Headers", "Authorization");
}

Handler Cors(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (req.method != "OPTIONS") next(req, res);
    // Set after `next` has run, so these values win over what the inner handler wrote. OPTIONS
    // never reaches `next`.
    SetCorsHeaders(res);
    if (req.method == "OPTIONS") {
      res.status = 200;
      res.body.clear();
    }
  };
}

}  // namespace quelmar::httpkit
