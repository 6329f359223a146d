#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace orlavent::bench {

// Whether `run` carries its benchmark's figure: with repetitions, the median;
// otherwise the one run.
inline bool IsTheFigure(const benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
  return median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1);
}

// The row and the column of a benchmark registered as "row|column", with
// whatever Google Benchmark appends ("/real_time", "_median") cut off.
struct TableCell {
  std::string row;
  std::string column;
};

inline TableCell CellOf(const benchmark::BenchmarkReporter::Run& run) {
  const std::string name = run.benchmark_name();
  const std::size_t bar = name.find('|');
  return {name.substr(0, bar), name.substr(bar + 1, name.find_first_of("/_", bar) - bar - 1)};
}

}  // namespace orlavent::bench
