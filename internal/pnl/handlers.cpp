/*
 * Ties each route to its decoder and endpoint behind the same guard. The download also passes its
 * own encoder, because its answer is the bytes of a file.
 */
#include "internal/pnl/handlers.h"

namespace quelmar::pnl {

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router().Handle(
      "/pnl", {"GET"}, app::Guarded(deps_, {"summary", "read"}, get_decoder_, app::Bind(GetPnlEndpoint, service_)));
}

httpkit::Router Domain::MakeDownloadHandler() const {
  return httpkit::Router().Handle("/pnl/download", {"GET"},
                                  app::Guarded(deps_, {"summary", "read"}, download_decoder_,
                                               app::Bind(DownloadPnlEndpoint, service_), encodeDownloadResponse),
                                  app::Download());
}

}  // namespace quelmar::pnl
