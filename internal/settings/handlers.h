// The business settings domain, as the server assembles it.
//
//   MakeHandler                 GET  /settings              guarded ("settings", "read")
//                               PUT  /settings              guarded ("settings", "update")
//   MakeLogoImageUploadHandler  POST /settings/logo-image   guarded ("settings", "update")
#pragma once

#include "internal/app/domain.h"
#include "internal/settings/service.h"
#include "internal/settings/transport.h"

namespace quelmar::settings {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps) : deps_(deps), reader_(deps.db), writer_(deps.db) {}

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeLogoImageUploadHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeLogoImageUploadHandler());
  }

 private:
  const app::Deps deps_;
  const SettingsReaderService reader_;
  const SettingsWriterService writer_;
  const httpkit::JsonBodyDecoder<UpdateSettingsRequest> update_decoder_ = UpdateSettingsRequestDecoder();
};

}  // namespace quelmar::settings
