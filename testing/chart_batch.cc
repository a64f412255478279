/*
 * Makes numbered chart files of six kinds, kept in memory, and judges what a converter run left of
 * them. The constructor converts one file of each kind in a scratch folder, and the bytes found
 * there become the standard that look_at compares with. write_to prepares a folder, look_at sorts
 * what is in it afterwards, and clean takes it back to the inputs.
 */
#include "testing/chart_batch.h"

#include <cstdio>
#include <cstdlib>

#include "testing/run_program.h"
#include "testing/text_files.h"

namespace testing_support {
namespace {

// The number of a name of the batch and its last letter (W or Z); false for any other name.
bool parse(const std::string& name, std::size_t count, std::size_t& i, char& type) {
  // A name fits with two conversions: a character after the letter would fill `end` and make them
  // three. sscanf also takes fewer digits, so the name is built again from the number and
  // compared: C7.KLW gives 7, but file 7 is C0007.KLW.
  char end = 0;
  if (std::sscanf(name.c_str(), "C%4zu.KL%c%c", &i, &type, &end) != 2 || i >= count) {
    return false;
  }
  return (type == 'W' && name == chart_batch::input(i)) ||
         (type == 'Z' && name == chart_batch::output(i));
}

}  // namespace

chart_batch::chart_batch(const std::string& klw2klz, const std::string& examples_dir, int count,
                         int shift)
    : count_(static_cast<std::size_t>(count)), shift_(static_cast<std::size_t>(shift)) {
  // The names have four digits.
  if (count < 0 || count > 10000 || shift < 0) {
    std::fprintf(stderr, "chart_batch: %d files (at most 10,000), shift %d\n", count, shift);
    std::abort();
  }
  for (const char* name : {"FAULTS.KLW", "SALES.KLW", "FAULTS.KLW", "NUMBERS.KLW"}) {
    inputs_.push_back(read_file(examples_dir + "/" + name));
  }
  inputs_.emplace_back("\\LAYOUT\r\n1,0,2\r\n\\EOF\r\n");
  inputs_.emplace_back(60, '\x01');
  scratch_dir reference;
  for (std::size_t k = 0; k < inputs_.size(); ++k) reference.write(input(k), inputs_[k]);
  run_program(klw2klz, {"*"}, reference.path());
  // A kind without an output still gets an entry, an empty one: kind_of divides by
  // outputs_.size(), and converted_count takes an empty entry as refused.
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    outputs_.push_back(reference.exists(output(k)) ? reference.read(output(k)) : "");
  }
}

std::string chart_batch::input(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "C%04zu.KLW", i);
  return name;
}

std::string chart_batch::output(std::size_t i) {
  std::string name = input(i);
  name.back() = 'Z';
  return name;
}

const std::string& chart_batch::converted(std::size_t i) const {
  return outputs_[kind_of(i)];
}

std::size_t chart_batch::converted_count() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count_; ++i) n += converted(i).empty() ? 0 : 1;
  return n;
}

void chart_batch::write_to(const scratch_dir& dir) const {
  for (const std::string& name : dir.list()) std::remove(dir.file(name).c_str());
  for (std::size_t i = 0; i < count_; ++i) dir.write(input(i), inputs_[kind_of(i)]);
}

chart_batch::folder_view chart_batch::look_at(const scratch_dir& dir) const {
  folder_view view;
  view.has_output.assign(count_, false);
  for (const std::string& name : dir.list()) {
    std::size_t i = 0;
    char type = 0;
    if (!parse(name, count_, i, type)) {
      view.strays.push_back(name + ": not a name of the batch");
    } else if (type == 'Z') {
      if (dir.read(name) == converted(i)) {
        view.has_output[i] = true;
      } else {
        view.strays.push_back(name + ": not the complete KLZ file");
      }
    }
  }
  return view;
}

void chart_batch::clean(const scratch_dir& dir) const {
  for (const std::string& name : dir.list()) {
    std::size_t i = 0;
    char type = 0;
    // Names decide here, not bytes: an input that a run has changed stays as it is.
    if (!parse(name, count_, i, type) || type != 'W') std::remove(dir.file(name).c_str());
  }
}

}  // namespace testing_support
