/*
 * Checks that start-up registrations run in the order given and that one which throws is caught,
 * reported to the stream and skipped, so the rest still run.
 */
#include "app/startup/platform_registrant.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace vesk {
namespace {

TEST(PlatformRegistrantTest, AFailingRegistrationIsReportedAndTheOthersStillRun) {
  std::vector<std::string> installed;
  std::ostringstream out;
  PlatformRegistrant::registerAll(
      {
          {"package_info", [&] { installed.push_back("package_info"); }},
          {"key_value_store", [] { throw std::runtime_error("no settings store"); }},
          {"folders", [] { throw 42; }},
          {"link_opener", [&] { installed.push_back("link_opener"); }},
      },
      out);

  EXPECT_EQ(installed, (std::vector<std::string>{"package_info", "link_opener"}));
  // One line per failure, in order: a std::exception gives its what() text, while the thrown int
  // 42 has none and becomes "unknown error".
  EXPECT_EQ(out.str(),
            "`key_value_store` threw an error: no settings store. The app may not function as expected until you "
            "remove this plugin from app/CMakeLists.txt\n"
            "`folders` threw an error: unknown error. The app may not function as expected until you remove this "
            "plugin from app/CMakeLists.txt\n");
}

}  // namespace
}  // namespace vesk
