/*
 * Serves files below a URL prefix from a disk folder or an embedded file set, both hidden behind
 * Source. FileServer checks the form of the path, asks Stat for the entry, and then redirects or
 * hands the entry to ServeContent or ServeListing. Stat loads a file whole, so conditional and
 * range requests are worked out on bytes already in memory. Embedded entries carry no modification
 * time, so Last-Modified and 304 arise only for folder sources.
 */
#include "internal/httpkit/static_files.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

#include "internal/httpkit/router.h"

namespace quelmar::httpkit {
namespace {

namespace fs = std::filesystem;

// What a file source answers for one cleaned path ("/", "/a/b.png").
struct Entry {
  bool exists = false;
  bool is_dir = false;
  std::string data;                          // files only
  std::optional<std::time_t> modified;       // folder sources only
  std::vector<std::pair<std::string, bool>> children;  // dirs only: name, is_dir
};

class Source {
 public:
  virtual ~Source() = default;
  // `path` must begin with "/", because both sources cut off the first character. Something that
  // cannot be found is reported as `exists == false`, not as an error.
  virtual Entry Stat(const std::string& path, bool with_content) const = 0;
};

class FolderSource final : public Source {
 public:
  explicit FolderSource(std::string root) : root_(std::move(root)) {}

  Entry Stat(const std::string& path, bool with_content) const override {
    Entry e;
    std::error_code ec;
    // Root and target are both resolved, symbolic links included, so that Within compares like
    // with like. A link that leads out of the root is answered as not existing.
    fs::path root = fs::weakly_canonical(fs::absolute(root_, ec), ec);
    if (ec) return e;
    // The leading slash is cut because appending an absolute path to an fs::path would replace the
    // root instead of extending it.
    fs::path target = fs::weakly_canonical(root / fs::path(path.substr(1)), ec);
    if (ec || !Within(root, target)) return e;
    auto status = fs::status(target, ec);
    if (ec || !fs::exists(status)) return e;
    e.exists = true;
    e.is_dir = fs::is_directory(status);
    auto mtime = fs::last_write_time(target, ec);
    // A file whose time cannot be read is still served, only without Last-Modified.
    if (!ec) {
      auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          fs::file_time_type::clock::to_sys(mtime));
      e.modified = std::chrono::system_clock::to_time_t(sys);
    }
    if (e.is_dir) {
      for (const auto& child : fs::directory_iterator(target, ec)) {
        e.children.emplace_back(child.path().filename().string(), child.is_directory(ec));
      }
    } else if (with_content) {
      std::ifstream in(target, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      e.data = buf.str();
    }
    return e;
  }

 private:
  // Compares component by component: a plain text prefix test would take "/srv/www2" to lie within
  // "/srv/www".
  static bool Within(const fs::path& root, const fs::path& target) {
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
      if (r->empty()) continue;
      if (t == target.end() || *r != *t) return false;
    }
    return true;
  }
  std::string root_;
};

class EmbeddedSource final : public Source {
 public:
  // Only a reference is kept, so the file set must outlive every handler made from it.
  explicit EmbeddedSource(const embed::FileSet& files) : files_(files) {}

  Entry Stat(const std::string& path, bool with_content) const override {
    Entry e;
    std::string rel = path.substr(1);
    // A path ending in a slash can only mean a folder, so the file lookup is skipped.
    if (!rel.empty() && rel.back() != '/') {
      auto it = files_.find(rel);
      if (it != files_.end()) {
        e.exists = true;
        if (with_content) e.data = std::string(it->second);
        return e;
      }
    }
    // A folder exists when some file lies below it.
    std::string dir = rel.empty() ? "" : (rel.back() == '/' ? rel : rel + "/");
    // The keys are sorted, so all files below `dir` stand next to each other, starting at
    // lower_bound. With an empty `dir` the loop runs over the whole set.
    for (auto it = files_.lower_bound(dir); it != files_.end() && it->first.compare(0, dir.size(), dir) == 0;
         ++it) {
      e.exists = true;
      e.is_dir = true;
      std::string rest = it->first.substr(dir.size());
      size_t slash = rest.find('/');
      std::string name = rest.substr(0, slash);
      bool is_dir = slash != std::string::npos;
      // Files of one subfolder are neighbours, so comparing with the last child is enough to drop
      // duplicates: "css/a.css", "css/b.css" and "index.html" give the folder css once and then
      // index.html.
      if (e.children.empty() || e.children.back().first != name) e.children.emplace_back(name, is_dir);
    }
    return e;
  }

 private:
  const embed::FileSet& files_;
};

std::string HttpDate(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to gmtime_r. Both fill a
  // caller's buffer, so concurrent requests share no static one.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  // Other date forms end here too; the caller then ignores the condition and sends the content.
  if (in.fail()) return std::nullopt;
#ifdef _WIN32
  return _mkgmtime(&tm);
#else
  // Reads the fields as UTC; mktime would shift the result by the local time zone.
  return timegm(&tm);
#endif
}

// Quotes are escaped as well because the result is also placed inside a quoted href attribute.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// "/" is kept for the slash that ServeListing adds to folder names. ":" becomes "%3A", so a name
// such as "a:b" is not read as a URL scheme in a relative link.
std::string PathEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void Redirect(const Request& req, Response& res, const std::string& location) {
  res.status = 301;
  res.SetHeader("Location", req.query.empty() ? location : location + "?" + req.query);
  res.body.clear();
}

// "/a/b/" gives "b"; the root "/" gives an empty name.
std::string BaseName(const std::string& url_path) {
  std::string p = url_path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Judges by the first 512 bytes at most. Control bytes outside 0x09 to 0x0d, except 0x1b, mean
// binary; bytes from 0x80 up pass, so UTF-8 counts as text, and so does an empty file.
bool LooksLikeText(std::string_view data) {
  size_t n = std::min<size_t>(data.size(), 512);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x09 || (c > 0x0d && c < 0x20 && c != 0x1b)) return false;
  }
  return true;
}

// Serves one file's bytes with conditional and single-range support.
void ServeContent(const Request& req, Response& res, const std::string& name, Entry file) {
  if (file.modified) {
    res.SetHeader("Last-Modified", HttpDate(*file.modified));
    std::string since = req.Header("If-Modified-Since");
    // If-None-Match takes precedence over the date in HTTP. No entity tag is produced here, so
    // such a request gets the content.
    if (!since.empty() && req.Header("If-None-Match").empty()) {
      auto t = ParseHttpDate(since);
      // Both sides are whole seconds, so a client that sends back the Last-Modified value it
      // received compares equal and gets 304.
      if (t && *file.modified <= *t) {
        res.status = 304;
        res.headers.erase("Content-Type");
        res.body.clear();
        return;
      }
    }
  }
  std::string type = ContentTypeByExtension(name);
  if (type.empty()) type = LooksLikeText(file.data) ? "text/plain; charset=utf-8" : "application/octet-stream";
  res.SetHeader("Content-Type", type);
  res.SetHeader("Accept-Ranges", "bytes");

  const size_t size = file.data.size();
  std::string range = req.Header("Range");
  // Other units and lists of several ranges are ignored, and the whole file is sent with 200.
  if (!range.empty() && range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
    std::string bounds = range.substr(6);
    size_t dash = bounds.find('-');
    bool ok = dash != std::string::npos;
    size_t first = 0, last = 0;
    if (ok) {
      std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
      try {
        if (a.empty()) {  // suffix range: the last b bytes
          // With 1000 bytes, "bytes=-200" gives first = 800 and last = 999. A suffix longer than
          // the file covers all of it.
          size_t n = std::stoull(b);
          ok = n > 0 && size > 0;
          first = n >= size ? 0 : size - n;
          last = size ? size - 1 : 0;
        } else {
          first = std::stoull(a);
          // With 1000 bytes, "bytes=900-" and "bytes=900-5000" both end at 999. For an empty file
          // `size - 1` wraps around, but `first < size` on the next line then fails and the answer
          // is 416.
          last = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
          ok = first < size && first <= last;
        }
      } catch (...) {
        // std::stoull throws on text without leading digits and on overflow; "bytes=-" ends here
        // because its suffix is empty.
        ok = false;
      }
    }
    if (!ok) {
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      res.SetHeader("Content-Type", "text/plain; charset=utf-8");
      res.body = "invalid range: failed to overlap\n";
      return;
    }
    res.status = 206;
    res.SetHeader("Content-Range",
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    // `last` is inclusive, hence the + 1: 900 to 999 is 100 bytes.
    res.body = file.data.substr(first, last - first + 1);
    return;
  }
  res.status = 200;
  res.body = std::move(file.data);
}

void ServeListing(Response& res, Entry dir) {
  // A directory iterator gives no fixed order, so sorting by name keeps the page stable.
  std::sort(dir.children.begin(), dir.children.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [name, is_dir] : dir.children) {
    std::string shown = is_dir ? name + "/" : name;
    // The link is escaped twice, first as a URL and then as HTML, while the visible name needs
    // only the HTML step. Links are relative, so the page must be served at a URL ending in a
    // slash, which FileServer's redirect ensures.
    body += "<a href=\"" + HtmlEscape(PathEscape(shown)) + "\">" + HtmlEscape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (dir.modified) res.SetHeader("Last-Modified", HttpDate(*dir.modified));
  res.body = std::move(body);
}

Handler FileServer(std::string prefix, std::shared_ptr<Source> source) {
  return [prefix = std::move(prefix), source = std::move(source)](Request& req, Response& res) {
    if (req.path.compare(0, prefix.size(), prefix) != 0) return PlainNotFound(req, res);
    // The prefix has to end in a slash: "/files/" turns "/files/a.png" into "/a.png", while
    // "/files" would give "//a.png", which the CleanPath comparison below turns into a 404.
    std::string url_path = "/" + req.path.substr(prefix.size());
    // The undecoded path is needed for the next check, since a decoded "%2F" can no longer be told
    // from a real slash.
    std::string raw_rest = req.raw_path.size() >= prefix.size() ? req.raw_path.substr(prefix.size()) : "";
    // Encoded separators and NUL could smuggle a path past the checks.
    std::string lowered = raw_rest;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
        url_path.find('\0') != std::string::npos || url_path.find('\\') != std::string::npos) {
      return PlainNotFound(req, res);
    }
    std::string clean = CleanPath(url_path);
    // CleanPath keeps a trailing slash, so folder URLs pass. A path such as "/a//b" is refused
    // here rather than redirected.
    if (clean != url_path && clean + "/" != url_path) return PlainNotFound(req, res);

    static const std::string kIndex = "/index.html";
    if (url_path.size() >= kIndex.size() &&
        url_path.compare(url_path.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
      // "./" resolves against the folder, so "/docs/index.html" leads to "/docs/". This is decided
      // before the source is asked whether the file exists.
      return Redirect(req, res, "./");
    }
    Entry entry = source->Stat(clean, true);
    if (!entry.exists) return PlainNotFound(req, res);
    if (entry.is_dir) {
      // Without the final slash, a browser would resolve the relative links of the folder's page
      // one level too high. The relative target "docs/" works without knowing the prefix.
      if (url_path.back() != '/') return Redirect(req, res, BaseName(url_path) + "/");
      std::string index_path = (clean == "/" ? "" : clean) + kIndex;
      Entry index = source->Stat(index_path, true);
      if (index.exists && !index.is_dir) return ServeContent(req, res, index_path, std::move(index));
      return ServeListing(res, std::move(entry));
    }
    // For "/x/a.png/" the target "../a.png" resolves to "/x/a.png".
    if (url_path.back() == '/') return Redirect(req, res, "../" + BaseName(url_path));
    ServeContent(req, res, clean, std::move(entry));
  };
}

}  // namespace

std::string ContentTypeByExtension(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},           {".yaml", "application/yaml"},
      {".yml", "application/yaml"},           {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".svg", "image/svg+xml"},              {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},  {".csv", "text/csv; charset=utf-8"},
      {".pdf", "application/pdf"},            {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},          {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
  };
  // Only the last dot counts, so "a.tar.gz" is looked up as ".gz" and gives "". A dot in a folder
  // name does no harm: "/v1.2/readme" yields ".2/readme", which matches nothing. On ""
  // ServeContent judges by the bytes.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "";
}

Handler FolderFileServer(std::string prefix, std::string root) {
  return FileServer(std::move(prefix), std::make_shared<FolderSource>(std::move(root)));
}

Handler EmbeddedFileServer(std::string prefix, const embed::FileSet& files) {
  return FileServer(std::move(prefix), std::make_shared<EmbeddedSource>(files));
}

}  // namespace quelmar::httpkit
