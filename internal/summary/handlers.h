// The dashboard summary, as the server assembles it.
//
//   MakeHandler  GET /summary  guarded ("summary", "read")
//
// Any other method on the path answers 405.
#pragma once

#include "internal/app/domain.h"
#include "internal/summary/transport.h"

namespace quelmar::summary {

class Domain final : public app::Domain {
 public:
  // The totals are read through the owners' readers in `fetchers`, which
  // must outlive the domain.
  Domain(const app::Deps& deps, const Fetchers& fetchers) : deps_(deps), fetchers_(fetchers) {}

  [[nodiscard]] httpkit::Router MakeHandler() const;
  void Mount(httpkit::Router& top) const override { top.Include(MakeHandler()); }

 private:
  const app::Deps deps_;
  const Fetchers fetchers_;
  const httpkit::ListQuery<GetSummaryRequest> decoder_ = GetSummaryRequestDecoder();
};

}  // namespace quelmar::summary
