/*
 * Chooses the wire form of an error from its class. EncodeError asks ErrorJson for a JSON body
 * first and falls back to the error's plain text when there is none, then sets the status by the
 * same class.
 */
#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {

Status NewClientError(std::string text) { return Status::ClientList(400, {std::move(text)}); }

bool ErrorJson(const Status& error, std::string& body) {
  JsonWriter w;
  switch (error.error_class()) {
    case ErrorClass::kClient:
      w.BeginObject().Key("message");
      if (error.client_message_is_list()) {
        w.Value(error.client_messages());
      } else {
        // front() on an empty vector is undefined, so an error without messages answers an empty
        // text.
        w.String(error.client_messages().empty() ? std::string() : error.client_messages().front());
      }
      w.Member("status_code", error.http_status()).EndObject();
      break;
    case ErrorClass::kServer:
      w.BeginObject().Member("message", kServerErrorMessage).Member("status_code", 500).EndObject();
      break;
    case ErrorClass::kPlain:
      return false;
  }
  // The body is written only on success; on false the caller's text is untouched.
  body = w.Take();
  return true;
}

void EncodeError(const Status& error, Response& response) {
  std::string body;
  if (ErrorJson(error, body)) {
    response.SetHeader("Content-Type", kJsonContentType);
  } else {
    response.SetHeader("Content-Type", kTextContentType);
    body = error.message();
  }
  switch (error.error_class()) {
    case ErrorClass::kClient: response.status = error.http_status(); break;
    // Server and plain errors both land here; only their bodies and content types differ.
    default: response.status = 500; break;
  }
  response.body = std::move(body);
}

void NotFoundResponse::ToJson(JsonWriter& w) const {
  w.BeginObject().Member("message", Message).EndObject();
}

}  // namespace quelmar::httpkit
