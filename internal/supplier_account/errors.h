// The named errors of the supplier ledger's manual entries. Each answers 400
// with its full text.
#pragma once

#include "internal/core/status.h"

namespace quelmar::supplier_account {

// A type that cannot be entered by hand ("purchase" rows come from purchases).
inline const ErrorKind ErrInvalidTransactionType{"invalid transaction type"};
inline const ErrorKind ErrAmountMustBePositive{"amount must be greater than zero"};
// A payment that would take what is paid against a purchase past its invoice.
inline const ErrorKind ErrPaymentExceedsInvoice{"payment exceeds the invoice's outstanding amount"};
// A "purchase" reference without an id, or naming no live purchase of the
// entry's supplier.
inline const ErrorKind ErrInvalidPurchaseReference{"invalid purchase reference"};

}  // namespace quelmar::supplier_account
