/*
 * Builds the product services once and wires them to their routes. Each Make method returns a
 * router that joins a permission, a decoder and an endpoint bound to the reader or writer service,
 * and Mount adds the four to the server's router.
 */
#include "internal/product/handlers.h"

#include "internal/product/csv_endpoint.h"
#include "internal/product/endpoint.h"

namespace quelmar::product {

// Members are initialised in the order the class declares them, so repository_ must stay declared
// before reader_ and writer_, which both receive it.
Domain::Domain(const app::Deps& deps, const options::OptionValuesValidator& options)
    : deps_(deps),
      repository_(NewProductReaderRepository(deps.db)),
      reader_(repository_),
      writer_(NewProductWriter(deps.db), repository_),
      create_decoder_(options),
      update_decoder_(options) {}

void Domain::Mount(httpkit::Router& top) const {
  top.Include(MakeHandler());
  // Download and upload go in before the put router, whose "/product/{id}" pattern fits their
  // paths as well.
  top.Include(MakeDownloadHandler());
  top.Include(MakeUploadHandler());
  top.Include(MakePutHandler());
}

httpkit::Router Domain::MakeHandler() const {
  httpkit::Router router;
  router.Handle("/product", {"GET"},
                app::Guarded(deps_, {"product", "read"}, list_decoder_, app::Bind(GetProductEndpoint, reader_)));
  router.Handle("/product", {"POST"},
                app::Guarded(deps_, {"product", "create"}, create_decoder_,
                             app::Bind(CreateProductEndpoint, writer_)));
  return router;
}

httpkit::Router Domain::MakeDownloadHandler() const {
  httpkit::Router router;
  // Passes its own encoder, since the answer is a file and not a JSON record.
  router.Handle("/product/download", {"GET"},
                app::Guarded(deps_, {"product", "read"}, download_decoder_,
                             app::Bind(DownloadProductEndpoint, reader_), encodeDownloadResponse),
                app::Download());
  return router;
}

httpkit::Router Domain::MakeUploadHandler() const {
  httpkit::Router router;
  // The permission is given twice: to Guarded for the request, and to app::Upload for the check
  // made before the body is read. Keep the two pairs equal.
  router.Handle("/product/upload", {"POST"},
                app::Guarded(deps_, {"product", "create"}, UploadProductRequestDecoder,
                             app::Bind(UploadProductEndpoint, writer_)),
                app::Upload(deps_, {"product", "create"}, kUploadListenerBodyBytes));
  return router;
}

httpkit::Router Domain::MakePutHandler() const {
  httpkit::Router router;
  router.Handle("/product/{id}", {"PUT"},
                app::Guarded(deps_, {"product", "update"}, update_decoder_,
                             app::Bind(UpdateProductEndpoint, writer_)));
  return router;
}

}  // namespace quelmar::product
