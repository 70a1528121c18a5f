// The doctor's console output: the header, each result and the summary.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doctor/check.hpp"

namespace doctor {

// The renderer of the header, the results and the summary.
class Printer {
  public:
    explicit Printer(Writer writer) : writer_(std::move(writer)) {}

    void PrintHeader(std::string_view title) const;
    void PrintResult(const CheckResult& result) const;
    void PrintSummary(const std::vector<CheckResult>& results) const;

  private:
    std::string GetStatusIcon(CheckStatus status) const;
    Writer writer_;
};

// A printer over `writer`.
Printer NewPrinter(Writer writer);

}  // namespace doctor
