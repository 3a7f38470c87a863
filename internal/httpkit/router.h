// The router: whole-path routes with "{name}" segments, method lists,
// prefix mounts and a not-found handler.
//
// The first registered route whose path matches owns the path: the request
// is served by the first route of that same pattern whose methods include
// the request's method (a route without methods takes every method), or
// answered 405 with an empty body when none does. So "/product/download"
// (GET), registered before "/product/{id}" (PUT), answers PUT with 405, and
// two domains may serve one path with different methods. A router may
// instead let every route be tried in order (LaterRoutesTakeOtherMethods):
// a route whose path matches but whose methods do not lets the later routes
// try, and 405 answers only when no route of the path takes the method.
// Prefix mounts are tried after the routes; the not-found handler answers
// everything else.
//
// Each domain gives the server a Router with its own full paths; the server
// includes them into the top router in the order of its route table.
//
// A route may declare options for its request body (RouteOptions): a cap of
// its own and a check of the head alone that may answer before the body is
// read. InspectHead finds the route a request would take and reports them;
// the server hands it to the listener (ListenerOptions::inspect_head).
//
// A subsystem with its own router (its own not-found answer) is mounted on
// its prefix as a Router, not as a bare handler, so that its routes stay
// visible: Table() lists them with the router's own, and InspectHead finds
// their body options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

// What a router serves, as a reader of its table sees it (the check of the
// API description against the mounted routes).
struct RouteTable {
  struct Route {
    std::string pattern;
    std::vector<std::string> methods;  // empty: every method
  };
  struct Mount {
    std::string prefix;
    bool router = false;  // its routes are listed in `routes`
  };
  // In registration order; the routes of a mounted router follow the
  // router's own.
  std::vector<Route> routes;
  std::vector<Mount> mounts;
};

// The lanes of the server's heavy routes (ListenerOptions::lanes).
inline constexpr char kUploadLane[] = "upload";
inline constexpr char kDownloadLane[] = "download";

// What a route declares about its request body.
struct RouteOptions {
  // The cap on the body, in place of the listener's usual cap.
  std::optional<size_t> max_body_bytes;
  // Runs on the head alone (no body, no path parameters) before the body is
  // read; an answer it returns is sent at once and the body is never read.
  std::function<std::optional<Response>(const Request& head)> before_body;
  // The body goes to a temporary file as it arrives (a large upload).
  bool spool_body = false;
  // The listener's lane the route's requests run on (ListenerOptions::lanes)
  // instead of the request threads: heavy work (a large upload or download)
  // is worked a few at a time and never holds the threads other routes need.
  std::string lane;
};

class Router {
 public:
  Router();

  // Serves `pattern` for `methods` (empty: every method).
  Router& Handle(std::string pattern, std::vector<std::string> methods, Handler handler);
  // The same, with options for the request body.
  Router& Handle(std::string pattern, std::vector<std::string> methods, Handler handler, RouteOptions options);

  // Takes over the routes of `sub`, each with the methods it lists (only
  // those of `methods` among them, when given) and its body options.
  Router& Include(const Router& sub, std::vector<std::string> methods = {});

  // Every path that begins with `prefix` and matched no route.
  Router& Mount(std::string prefix, Handler handler);
  // The same, served by `sub` (copied) with the request's whole path, so
  // its routes carry their full paths; they are listed in Table() and their
  // body options found by InspectHead.
  Router& Mount(std::string prefix, const Router& sub);

  // Answers paths that nothing serves. Defaults to a plain-text
  // "404 page not found".
  Router& NotFound(Handler handler);

  // From now on a route whose path matches but whose methods do not lets
  // the later routes try (so "POST /a/sync" registered after "PUT /a/{id}"
  // is served, and "PUT /a/sync" reaches "/a/{id}").
  Router& LaterRoutesTakeOtherMethods();

  void Serve(Request& req, Response& res) const;

  // The body options of the route that would serve `head` (the same
  // matching as Serve): its cap, and the answer of its before_body when that
  // gives one. Nothing for a request no route serves.
  HeadVerdict InspectHead(const Request& head) const;

  // The lane of the route that would serve `head` (RouteOptions::lane), or
  // "". Route matching only: cheap enough for the listener's I/O threads.
  std::string LaneOf(const Request& head) const;

  // The router as a handler (it is copied; routers are cheap to copy).
  Handler AsHandler() const;

  // Every route and prefix mount, those of mounted routers included.
  [[nodiscard]] RouteTable Table() const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // split pattern
    std::vector<std::string> methods;
    Handler handler;
    RouteOptions options;
  };
  struct Prefix {
    std::string prefix;
    Handler handler;
    std::shared_ptr<const Router> router;  // when mounted as a Router
  };

  // The prefix mount that serves `path`, or nullptr.
  const Prefix* FindPrefix(const std::string& path) const;
  // `parts` is the request path split at its slashes.
  static bool Match(const Route& route, const std::vector<std::string>& parts,
                    std::map<std::string, std::string>* params);
  // The route that serves `method` on the split path, or nullptr; sets
  // `path_owned` when a route owns the path without taking the method.
  const Route* Find(const std::vector<std::string>& parts, const std::string& method,
                    std::map<std::string, std::string>* params, bool* path_owned) const;

  std::vector<Route> routes_;
  std::vector<Prefix> prefixes_;
  Handler not_found_;
  bool later_routes_try_ = false;
};

// The plain-text not-found answer of the HTTP library ("404 page not found").
void PlainNotFound(Request& req, Response& res);

// The canonical form of a path: repeated slashes and "." / ".." segments
// removed, a trailing slash kept.
std::string CleanPath(std::string_view path);

// Answers 301 to the cleaned path when the request path is not canonical;
// otherwise passes the request on.
Handler CanonicalPaths(Handler next);

// The four CORS headers, replacing any earlier value.
void SetCorsHeaders(Response& res);

// Sets the four CORS headers on every answer and ends every OPTIONS request
// with an empty 200.
Handler Cors(Handler next);

}  // namespace quelmar::httpkit
