#pragma once

#include <string>

#include <gtest/gtest.h>

namespace md::test {

// Names the instances of a table-driven test after the `name` member of each case.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param_info) const {
    return std::string(param_info.param.name);
  }
};

}  // namespace md::test
