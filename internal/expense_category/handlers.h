// The expense-category domain, as the server assembles it.
//
//   MakeExpenseCategoryHandler  GET  /expense-categories        guarded ("expense", "read")
//                               POST /expense-categories        guarded ("expense", "create")
//   MakePutHandler              PUT  /expense-categories/{id}   guarded ("expense", "update")
//
// Any other method on these paths answers 405; nothing deletes a category
// through the API.
#pragma once

#include "internal/app/domain.h"
#include "internal/expense_category/service.h"
#include "internal/expense_category/transport.h"

namespace quelmar::expense_category {

class Domain final : public app::Domain {
 public:
  explicit Domain(const app::Deps& deps) : deps_(deps), service_(deps.db) {}

  [[nodiscard]] httpkit::Router MakeExpenseCategoryHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeExpenseCategoryHandler());
    top.Include(MakePutHandler());
  }

 private:
  const app::Deps deps_;
  const ExpenseCategoryService service_;
  const httpkit::ListQuery<GetExpenseCategoryRequest> list_decoder_ = GetExpenseCategoryRequestDecoder();
  const httpkit::JsonBodyDecoder<CreateExpenseCategoryRequest> create_decoder_ = CreateExpenseCategoryRequestDecoder();
  const httpkit::BodyWithPathId<UpdateExpenseCategoryRequest> update_decoder_ = UpdateExpenseCategoryRequestDecoder();
};

}  // namespace quelmar::expense_category
