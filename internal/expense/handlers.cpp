/*
 * Builds one router per expense route group. Each route joins a permission for the guard, a
 * decoder that makes the request record, and an endpoint bound to a service: reads to reader_,
 * changes to writer_. A new route needs all three, and Mount must include its router.
 */
#include "internal/expense/handlers.h"

namespace quelmar::expense {

httpkit::Router Domain::MakeHandler() const {
  return httpkit::Router()
      .Handle("/expense", {"GET"},
              app::Guarded(deps_, {"expense", "read"}, list_decoder_, app::Bind(GetExpenseEndpoint, reader_)))
      .Handle("/expense", {"POST"},
              app::Guarded(deps_, {"expense", "create"}, create_decoder_, app::Bind(CreateExpenseEndpoint, writer_)));
}

// The answer is a file, not JSON, so this route alone names its own encoder.
httpkit::Router Domain::MakeDownloadHandler() const {
  return httpkit::Router().Handle("/expense/download", {"GET"},
                                  app::Guarded(deps_, {"expense", "read"}, download_decoder_,
                                               app::Bind(DownloadExpenseEndpoint, reader_), encodeDownloadResponse),
                                  app::Download());
}

httpkit::Router Domain::MakePutHandler() const {
  return httpkit::Router().Handle(
      "/expense/{id}", {"PUT"},
      app::Guarded(deps_, {"expense", "update"}, update_decoder_, app::Bind(UpdateExpenseEndpoint, writer_)));
}

httpkit::Router Domain::MakeDeleteHandler() const {
  return httpkit::Router().Handle(
      "/expense/{id}", {"DELETE"},
      app::Guarded(deps_, {"expense", "delete"}, delete_decoder_, app::Bind(DeleteExpenseEndpoint, writer_)));
}

}  // namespace quelmar::expense
