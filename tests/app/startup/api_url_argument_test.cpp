// "--api-url=" compiled both ways: taken by development and test builds, ignored by release builds.
#include "app/startup/api_url_argument.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk {
namespace {

#if VESK_API_URL_ARGUMENT
#define API_URL_ARGUMENT_SUITE ApiUrlArgumentTaken
constexpr bool kTaken = true;
#else
#define API_URL_ARGUMENT_SUITE ApiUrlArgumentIgnored
constexpr bool kTaken = false;
#endif

ApiUrlArgument parse(std::vector<const char*> arguments) {
  const int argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return apiUrlArgument(argc, arguments.data());
}

TEST(API_URL_ARGUMENT_SUITE, ArgumentsThatNameAnOrigin) {
  struct Case {
    std::vector<const char*> arguments;
    const char* origin;  // what a build that takes the argument uses
  } const cases[] = {
      {{"--api-url=http://127.0.0.1:3002"}, "http://127.0.0.1:3002"},
      {{"--verbose", "--api-url=http://127.0.0.1:4000/api/", "--api-url=http://127.0.0.1:5000"},
       "http://127.0.0.1:4000/api/"},
      {{"--api-url=http://пример.рф"}, "http://пример.рф"},
  };
  for (const Case& c : cases) {
    const ApiUrlArgument result = parse(c.arguments);
    if (kTaken) {
      EXPECT_EQ(result.origin, QString::fromUtf8(c.origin));
      EXPECT_FALSE(result.ignored);
    } else {
      EXPECT_EQ(result.origin, QString()) << c.origin;
      EXPECT_TRUE(result.ignored) << c.origin;
    }
  }
}

TEST(API_URL_ARGUMENT_SUITE, WithoutTheArgumentTheBuiltInOriginHolds) {
  for (const auto& arguments : std::vector<std::vector<const char*>>{
           {}, {"--api-url"}, {"--api-url", "http://127.0.0.1:3002"}, {"-api-url=http://127.0.0.1:1"}}) {
    const ApiUrlArgument result = parse(arguments);
    EXPECT_EQ(result.origin, QString());
    EXPECT_FALSE(result.ignored);
  }
}

TEST(API_URL_ARGUMENT_SUITE, AnEmptyValueMeansTheBuiltInOrigin) {
  const ApiUrlArgument result = parse({"--api-url="});
  EXPECT_EQ(result.origin, QString());
  EXPECT_EQ(result.ignored, !kTaken);
}

}  // namespace
}  // namespace vesk
