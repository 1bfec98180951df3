// The check every venue's recorded-sample test makes: each sample file of a folder has a row
// saying how it reads (its check returns "" when it reads and converts as stated) or why the
// system does not read it; a file without a row, or a row without a file, fails.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace recorded_samples {

using Check = std::function<std::string(const std::string&)>;

struct Row {
  Check check;
  const char* not_read = nullptr;  // why the system does not read the sample (the check shows its shape)
};

// Every file below `folder` (its path relative to the folder, with '/') against `table`.
inline void expect_every_sample_has_its_row(const std::filesystem::path& folder,
                                            const std::map<std::string, Row>& table) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), folder).generic_string();
    auto row = table.find(name);
    if (row == table.end()) {
      ADD_FAILURE() << name << " has no row: say how it reads or why it is not read";
      continue;
    }
    ++seen;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    EXPECT_EQ(row->second.check(text.str()), "")
        << name << (row->second.not_read ? std::string(" (not read: ") + row->second.not_read + ")" : std::string());
  }
  EXPECT_EQ(seen, table.size()) << "a row names a sample the folder lacks";
}

}  // namespace recorded_samples
