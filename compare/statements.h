// The statements of one comparison: each runs on the catalogue connection, and a failure is
// logged once and remembered, so that the comparison ends without an answer however many
// steps still run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "catalogue/catalogue.h"
#include "scan/check_events.h"

namespace sondmark {

// The statements of one comparison and whether one of them failed. Used on the thread
// that runs the comparison only.
class ComparisonStatements {
 public:
  // catalogue: the run's, which the statements run on; events: the run's, which get the
  // lines of failed statements; both must outlive the object.
  ComparisonStatements(Catalogue& catalogue, CheckEvents& events)
      : catalogue_(catalogue), events_(events) {}

  Catalogue& catalogue() const { return catalogue_; }
  // Runs a statement through the query runner; a failure (logged by the runner) marks the
  // comparison failed. Returns the table, complete or not.
  ResultTablePtr Query(std::string_view sql);
  // Prepares and steps a statement that returns no rows; a failure marks the comparison
  // failed and is logged ("SQL Error in query'%s': %s").
  void Execute(const char* sql);
  // Whether sql returns a row. Each probe is run once per comparison: the probes ask only
  // about sizes, which the comparison's own writes (checksums) do not change.
  bool Exists(const char* sql);
  // Marks the comparison failed after a statement of its own (what names it) failed,
  // logging it as Execute does.
  void Fail(const char* what);
  // Marks the comparison failed when a step of its own that logs its failure did not
  // succeed (ok false); returns ok.
  bool Check(bool ok) {
    if (!ok) failed_ = true;
    return ok;
  }
  bool failed() const { return failed_; }

 private:
  Catalogue& catalogue_;
  CheckEvents& events_;
  bool failed_ = false;
  std::map<std::string_view, bool> probed_;
};

// Prepares and steps sql on the catalogue's connection, its result not looked at.
void RunIgnoringResult(Catalogue& catalogue, const char* sql);

// The integer in the first column of the first row of sql on the catalogue's connection;
// nullopt when the statement fails or gives no integer there.
std::optional<std::int64_t> QueryInteger(Catalogue& catalogue, std::string_view sql);

}  // namespace sondmark
