// A folder's worth of KLW charts for runs that are stopped part way: numbered files of a few
// kinds in turn, with the KLZ file that a complete run writes for each, and a look at a folder
// that tells apart the inputs, complete KLZ files and anything else a run left there.
#ifndef TESTING_CHART_BATCH_H_
#define TESTING_CHART_BATCH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace testing_support {

class chart_batch {
 public:
  // `count` files C0000.KLW, C0001.KLW, ... (at most 10,000, else the test process aborts);
  // file i is of kind (i + shift) % 6: the example charts FAULTS.KLW (whose translation prints
  // remarks while its KLZ file is being written), SALES.KLW, FAULTS.KLW again and NUMBERS.KLW
  // from `examples_dir`, one that the translation refuses, and one that is not text.
  // `klw2klz` converts one file of each kind to learn the KLZ file it gives.
  chart_batch(const std::string& klw2klz, const std::string& examples_dir, int count,
              int shift = 0);

  std::size_t size() const { return count_; }
  static std::string input(std::size_t i);
  static std::string output(std::size_t i);
  // The KLZ file of file i; empty for a kind that is refused.
  const std::string& converted(std::size_t i) const;
  std::size_t converted_count() const;

  // Makes `dir` hold the inputs and nothing else.
  void write_to(const scratch_dir& dir) const;

  struct folder_view {
    std::vector<bool> has_output;     // by file: its KLZ file is there, and complete
    std::vector<std::string> strays;  // everything else that is not an input, with why
  };
  folder_view look_at(const scratch_dir& dir) const;
  // Removes every name of `dir` that is not an input.
  void clean(const scratch_dir& dir) const;

 private:
  std::size_t kind_of(std::size_t i) const { return (i + shift_) % outputs_.size(); }
  std::size_t count_;
  std::size_t shift_;
  std::vector<std::string> inputs_;   // by kind
  std::vector<std::string> outputs_;  // by kind; empty when refused
};

}  // namespace testing_support

#endif  // TESTING_CHART_BATCH_H_
