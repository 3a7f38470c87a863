// The named errors of the expenses.
#pragma once

#include "internal/core/status.h"

namespace quelmar::expense {

// No live expense has the id asked for.
inline const ErrorKind ErrExpenseNotFound{"expense not found"};
// The category asked for (or category 1, for an expense given none) is
// missing or inactive.
inline const ErrorKind ErrInvalidExpenseCategory{"invalid expense category"};

}  // namespace quelmar::expense
