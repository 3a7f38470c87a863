/*
 * Turns a decoded customer request into a call of the reader or writer service and shapes the
 * outcome into the route's answer. Each endpoint passes the service's result through one of the
 * ErrorAnswers constants, which hold the wording of its failure. The list and the download share
 * one request type and one service call and differ in the page they ask for; the download then
 * renders the customers as CSV.
 */
#include "internal/customer/endpoint.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/csv/csv.h"
#include "internal/httpkit/error_answers.h"

namespace quelmar::customer {

namespace {

const httpkit::ErrorAnswers kListAnswers{"failed to fetch Customer for request {request}, {error}"};
const httpkit::ErrorAnswers kCreateAnswers{"failed to create customer with params {request}, {error}"};
// The pair goes by error kind, so UpdateCustomer has to report an unknown id as a status coded
// with ErrCustomerNotFound; a plain Status::Error with the same text would be answered as a server
// error.
const httpkit::ErrorAnswers kUpdateAnswers{"failed to Update customer with params {request}, {error}",
                                           {{ErrCustomerNotFound, 400}}};
// The filter still shows in this message without a {request} part, because FindCustomer puts its
// parameters into the text that becomes {error}.
const httpkit::ErrorAnswers kDownloadAnswers{"failed to fetch customer data for download: {error}"};

quelmar::Describe& DescribeTexts(quelmar::Describe& d, const SaveCustomerParams& p) {
  return d.Field("Name", p.Name).Field("Email", p.Email).Field("Phone", p.Phone).Field("Address", p.Address);
}

// Copies only the filter part of the request and leaves its Pagination behind, so the caller
// decides the page.
FindCustomerParams ParamsOf(const GetCustomerRequest& req, int64_t limit, int64_t offset) {
  return {{req}, limit, offset};
}

}  // namespace

std::string Describe(const GetCustomerRequest& r) {
  return quelmar::Describe("endpoint.GetCustomerRequest")
      .Field("ID", r.ID)
      .Field("Name", r.Name)
      .Field("Email", r.Email)
      .Field("Phone", r.Phone)
      .Field("Search", r.Search)
      .Field("OrderBy", r.OrderBy)
      .Field("OrderDirection", r.OrderDirection)
      .Raw("Pagination", httpkit::Describe(r.Pagination))
      .Done();
}

std::string Describe(const CreateCustomerRequest& r) {
  quelmar::Describe d("endpoint.CreateCustomerRequest");
  return DescribeTexts(d, r).Done();
}

std::string Describe(const UpdateCustomerRequest& r) {
  quelmar::Describe d("endpoint.UpdateCustomerRequest");
  d.Field("ID", r.ID);
  return DescribeTexts(d, r).Done();
}

Result<CustomerResponse> GetCustomerEndpoint(const CustomerReaderService& s, httpkit::RequestContext&,
                                             GetCustomerRequest& req) {
  return kListAnswers.Of(s.FindCustomer(ParamsOf(req, req.Pagination.Limit, req.Pagination.Offset)), req);
}

Result<createCustomerResponse> CreateCustomerEndpoint(const CustomerWriterService& s, httpkit::RequestContext&,
                                                      CreateCustomerRequest& req) {
  // CreateCustomer fills in nothing but the ID of its answer, so the other members of `created`
  // hold no stored values.
  auto created = kCreateAnswers.Of(s.CreateCustomer(req), req);
  if (!created.ok()) return created.status();
  return createCustomerResponse{created->ID};
}

Result<UpdateCustomerResponse> UpdateCustomerEndpoint(const CustomerWriterService& s, httpkit::RequestContext&,
                                                      UpdateCustomerRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdateCustomer(req.ID, req), req);
  if (!updated.ok()) return updated.status();
  return UpdateCustomerResponse{updated->ID};
}

Result<DownloadCustomerResponse> DownloadCustomerEndpoint(const CustomerReaderService& s, httpkit::RequestContext&,
                                                          GetCustomerRequest& req) {
  // Limit and offset 0: every matching customer.
  auto found = kDownloadAnswers.Of(s.FindCustomer(ParamsOf(req, 0, 0)), req);
  if (!found.ok()) return found.status();
  auto file = generateCustomerCSV(found->Customers);
  if (!file.ok()) return Status::Server(fmt::format("failed to generate CSV: {}", file.status().message()));
  return DownloadCustomerResponse{std::move(file).value()};
}

Result<std::string> generateCustomerCSV(const std::vector<CustomerAnswer>& customers) {
  // Two customers reserve 64 + 2 * 96 = 256 bytes; longer rows only make the string grow.
  std::string out;
  // About the size of a row with its balance, so the file grows in few steps.
  out.reserve(64 + customers.size() * 96);
  csv::Writer writer(out);
  QUELMAR_RETURN_IF_ERROR(writer.Write({"ID", "Name", "Email", "Phone", "Address", "Balance"}));
  // No customers leaves the header row alone. A balance of 12.5 is written as 12.500, and the
  // first row that fails drops the whole file.
  for (const CustomerAnswer& c : customers) {
    // Typed texts never run as spreadsheet formulas.
    QUELMAR_RETURN_IF_ERROR(writer.Write({std::to_string(c.ID), csv::GuardFormula(c.Name), csv::GuardFormula(c.Email),
                                          csv::GuardFormula(c.Phone), csv::GuardFormula(c.Address),
                                          fmt::format("{:.3f}", c.Balance)}));
  }
  return out;
}

}  // namespace quelmar::customer
