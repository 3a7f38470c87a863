// The profit-and-loss domain, as the server assembles it.
//
//   MakeHandler          GET /pnl           guarded ("summary", "read")
//   MakeDownloadHandler  GET /pnl/download  guarded ("summary", "read")
//
// Any other method on these paths answers 405. Both read the view
// `daily_pnl`, which the server start makes (view_generator.h), through the
// rows kept of it (day_figures.h); until it exists both answer 500.
#pragma once

#include "internal/app/domain.h"
#include "internal/pnl/service.h"
#include "internal/pnl/transport.h"

namespace quelmar::pnl {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps) : deps_(deps), service_(deps.db) {}

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeDownloadHandler());
  }
  app::Indexes DeclaredIndexes() const override { return {"P&L day", PnlDayFigures::Indexes()}; }

 private:
  const app::Deps deps_;
  const PnlService service_;
  const GetPnlRequestDecoder get_decoder_{};
  const DownloadPnlRequestDecoder download_decoder_{};
};

}  // namespace quelmar::pnl
