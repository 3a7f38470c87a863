/*
 * Routes GET /summary through the permission guard and the query decoder to GetSummaryEndpoint.
 */
#include "internal/summary/handlers.h"

namespace quelmar::summary {

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router().Handle(
      "/summary", {"GET"},
      app::Guarded(deps_, {"summary", "read"}, decoder_, app::Bind(GetSummaryEndpoint, fetchers_)));
}

}  // namespace quelmar::summary
