// The named errors of the expense categories.
#pragma once

#include "internal/core/status.h"

namespace quelmar::expense_category {

// Another category already has the name (compared exactly).
inline const ErrorKind ErrExpenseCategoryAlreadyExists{"expense category already exists"};
// No category with the id asked for.
inline const ErrorKind ErrExpenseCategoryNotFound{"expense category not found"};

}  // namespace quelmar::expense_category
