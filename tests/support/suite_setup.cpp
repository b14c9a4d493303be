// Linked into every test program. GoogleTest reports the tests of a suite whose SetUpTestSuite
// failed (a peer that did not start, say) as skipped, and CTest then counts them as skipped, not
// failed. This listener ends such a program with a failure before any of its tests is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SuiteSetUpFailureEndsTheRun : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (!suite || !suite->ad_hoc_test_result().Failed()) return;
    std::fprintf(stdout, "[  FAILED  ] %s: its SetUpTestSuite failed, so %s and the rest of the suite did not run\n",
                 test.test_suite_name(), test.name());
    std::fflush(stdout);
    std::_Exit(1);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailureEndsTheRun);
  return true;
}();

}  // namespace
