// A static-file server over a folder or over a file set built into the
// executable: content types by extension, index pages, directory listings,
// conditional and range requests.
//
// A request path never leaves the root: ".." segments are refused, encoded
// slashes are refused, and for a folder the resolved file (symbolic links
// followed) must still lie inside the folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/embed/embed.h"
#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

// Serves the folder `root` under `prefix` ("/static/" -> "./static").
Handler FolderFileServer(std::string prefix, std::string root);

// Serves a built-in file set under `prefix` ("/docs/" -> set "docs").
Handler EmbeddedFileServer(std::string prefix, const embed::FileSet& files);

// The content type for a file name, by its extension; "" when unknown.
std::string ContentTypeByExtension(std::string_view name);

}  // namespace quelmar::httpkit
