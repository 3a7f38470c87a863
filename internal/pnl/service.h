// The daily profit-and-loss report: a page of days with the number of
// matching days and a summary over all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/json_writer.h"
#include "internal/pnl/answer_cache.h"
#include "internal/pnl/repository.h"

namespace quelmar::pnl {

// The filter with its page (a limit or offset of 0 or less: none).
struct FindPnlParams : PnlFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// {"rows": [...] or null, "meta": {"summary": {...}, "total": n}}; each row
// and the summary with the view's column names, in the view's order.
struct DailyPnlResponse : PnlAnswer {
  void ToJson(httpkit::JsonWriter& w) const;
};

std::string Describe(const FindPnlParams& p);

class PnlService {
 public:
  explicit PnlService(db::Database& db) : reader_(db), cache_(std::make_unique<PnlAnswerCache>(db)) {}
  // The page and the summary of the same filter; an answer given since
  // the last change of the data is given again (answer_cache.h). Errors:
  // the reader's.
  [[nodiscard]] Result<DailyPnlResponse> FindBy(const FindPnlParams& params) const;

 private:
  PnlReader reader_;
  std::unique_ptr<PnlAnswerCache> cache_;
};

}  // namespace quelmar::pnl
