// Joining a folder and a file name as text.

#include "core/util/paths.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace md {
namespace {

const std::string kSep(1, static_cast<char>(std::filesystem::path::preferred_separator));

TEST(JoinPath, AddsOneSeparatorOnlyWhereNeeded) {
  struct Case {
    std::string dir;
    std::string expected;
  };
  const Case cases[] = {
      {"/tmp", "/tmp" + kSep + "a.log"},
      {"/tmp/", "/tmp/a.log"},
      {"C:\\Temp" + kSep, "C:\\Temp" + kSep + "a.log"},
      {"", "a.log"},
      // Bytes that are not UTF-8 are kept as they are instead of failing the conversion.
      {"/tmp-\xff", "/tmp-\xff" + kSep + "a.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.dir, "a.log"), c.expected) << c.dir;
}

}  // namespace
}  // namespace md
