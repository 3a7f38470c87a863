// How an endpoint answers its service's errors: the declared kinds answer
// the client with the text of their error, everything else is a server
// error whose text goes to the log.
#include "internal/httpkit/error_answers.h"

#include <gtest/gtest.h>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

const ErrorKind kMissing{"thing not found"};
const ErrorKind kTaken{"thing already exists"};
const ErrorKind kOther{"something else"};
const ErrorKind kUnique{"unique constraint violation"};

TEST(ErrorAnswers, Table) {
  const ErrorAnswers answers{"failed to save thing with params {request}, {error}",
                             {{kMissing, 400},
                              {kTaken, 409, MessageForm::kText},
                              {kUnique, 409, MessageForm::kList, "thing already exist {error}"}}};
  const Status missing = Status::Coded(kMissing, 0, "thing not found with id 7");
  struct Case {
    const char* what;
    Status error;
    int status;
    const char* body;      // the answer's JSON, or "" for a server error
    const char* logged;    // the server error's own text
  } cases[] = {
      {"declared kind, list form", missing, 400, R"({"message":["thing not found with id 7"],"status_code":400})", ""},
      // The service's context around the declared error is not the client's.
      {"wrapped declared kind", missing.Wrap("fail to update thing"), 400,
       R"({"message":["thing not found with id 7"],"status_code":400})", ""},
      {"declared kind, one text", Status::Of(kTaken), 409, R"({"message":"thing already exists","status_code":409})",
       ""},
      // A message of the kind's own around the error's text.
      {"declared kind, own message",
       Status::Coded(kUnique, 0, "unique constraint violation: UNIQUE constraint failed: things.code"), 409,
       R"({"message":["thing already exist unique constraint violation: UNIQUE constraint failed: things.code"],)"
       R"("status_code":409})",
       ""},
      {"undeclared kind", Status::Of(kOther), 500, "", "failed to save thing with params T{ID:7}, something else"},
      {"plain error", Status::Error("disk full").Wrap("fail to save"), 500, "",
       "failed to save thing with params T{ID:7}, fail to save: disk full"},
      // A client error of another layer is not passed through by accident.
      {"client error from below", Status::Client(404, "nope"), 500, "",
       "failed to save thing with params T{ID:7}, nope status code: 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status answer = answers.Answer(c.error, "T{ID:7}");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.http_status(), c.status);
    if (c.status == 500) {
      EXPECT_EQ(answer.error_class(), ErrorClass::kServer);
      EXPECT_EQ(answer.message(), c.logged);
    } else {
      std::string body;
      ASSERT_TRUE(ErrorJson(answer, body));
      EXPECT_EQ(body, c.body);
    }
  }
}

struct Thing {
  int64_t ID = 0;
};
std::string Describe(const Thing& t) { return "Thing{ID:" + std::to_string(t.ID) + "}"; }

TEST(ErrorAnswers, OfPassesValuesAndDescribesTheRequest) {
  const ErrorAnswers answers{"failed for request {request}: {error}"};
  Result<int> value = answers.Of(Result<int>(5), Thing{1});
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 5);
  Result<int> failed = answers.Of(Result<int>(Status::Error("boom")), Thing{2});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "failed for request Thing{ID:2}: boom");
}

TEST(ResultOfStatus, AnOkStatusIsNeverASuccessWithoutAValue) {
  Result<int> mistaken = Status::OK();
  EXPECT_FALSE(mistaken.ok());
  EXPECT_EQ(mistaken.status().error_class(), ErrorClass::kServer);
  EXPECT_EQ(mistaken.status().http_status(), 500);
}

}  // namespace
}  // namespace quelmar::httpkit
