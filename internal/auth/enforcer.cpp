#include "internal/auth/enforcer.h"

#include "internal/embed/embed.h"

namespace quelmar::auth {

Result<std::unique_ptr<Enforcer>> Enforcer::New(db::Database& db, std::string_view model_text) {
  auto model = PolicyModel::Parse(model_text);
  if (!model.ok()) return model.status();
  auto conn = db::OpenPlain(db.path());
  if (!conn.ok()) return conn.status();
  std::unique_ptr<Enforcer> enforcer(new Enforcer(db, PolicyEngine(std::move(*model)), *conn));
  QUELMAR_RETURN_IF_ERROR(enforcer->LoadPolicy());
  return enforcer;
}

Status Enforcer::LoadPolicy() {
  Invalidate();
  return Refresh();
}

Status Enforcer::Refresh() {
  // The version is read before the rows: a commit landing in between makes
  // the next Refresh() read once more, never miss a change.
  auto version = reader_.DataVersion();
  if (!version.ok()) return version.status().Wrap("failed to load policy");
  if (loaded_ && *version == version_) return Status::OK();
  auto rows = reader_.LoadAll();
  if (!rows.ok()) {
    loaded_ = false;
    return rows.status().Wrap("failed to load policy");
  }
  auto names = reader_.LoadUserNames();
  if (!names.ok()) {
    loaded_ = false;
    return names.status().Wrap("failed to load policy");
  }
  engine_.SetRows(std::move(*rows));
  user_names_ = std::move(*names);
  version_ = *version;
  loaded_ = true;
  ++load_count_;
  return Status::OK();
}

Result<bool> Enforcer::Enforce(std::string_view subject, std::string_view object, std::string_view action) const {
  return engine_.Enforce({subject, object, action});
}

bool Enforcer::IsCurrentUser(int64_t id, std::string_view name) const {
  auto it = user_names_.find(id);
  return it != user_names_.end() && it->second == name;
}

Result<std::unique_ptr<Enforcer>> NewEnforcerFromBuiltInModel(db::Database& db) {
  auto text = embed::GetFile("model", "model.conf");
  if (!text) return Status::Error("failed to read model.conf file: model.conf is not built in");
  auto enforcer = Enforcer::New(db, *text);
  if (!enforcer.ok()) return enforcer.status().Wrap("failed to read model.conf file");
  return enforcer;
}

}  // namespace quelmar::auth
