// Qt-free: also meant for the Windows cross-build.
#include "engine/method_result.h"
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vesk {
namespace {

class MethodResultTest : public ::testing::Test {
 protected:
  // Decodes each envelope as it is sent and appends it to replies, so the tests compare replies
  // instead of bytes. The callback refers to the fixture, which has to outlive the result.
  std::unique_ptr<MethodResult> makeResult() {
    return std::make_unique<MethodResult>(
        [this](std::vector<std::uint8_t> envelope) { replies.push_back(StandardCodec::decodeEnvelope(envelope)); });
  }
  std::vector<MethodReply> replies;
};

TEST_F(MethodResultTest, EachAnswerSendsItsEnvelopeOnce) {
  // Each result is destroyed at the end of its statement. Exactly three replies therefore also
  // show that destroying an answered result sends nothing more.
  makeResult()->Success(EncodableMap{{"connected", true}});
  makeResult()->Error("INVALID_ARGS", "configPath required");
  makeResult()->NotImplemented();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], MethodReply::success(EncodableMap{{"connected", true}}));
  EXPECT_EQ(replies[1], MethodReply::error("INVALID_ARGS", "configPath required"));
  EXPECT_EQ(replies[2], MethodReply::notImplemented());
}

TEST_F(MethodResultTest, DroppedResultAnswersWithAnError) {
  { auto result = makeResult(); }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::Error);
  EXPECT_EQ(replies[0].errorCode, MethodResult::kUnansweredCode);
}

TEST_F(MethodResultTest, ValueTooDeepToEncodeBecomesAnError) {
  EncodableValue deep = 1;
  // Wraps the number in kMaxDepth + 1 lists; counting the number itself as a level, that is two
  // more than the codec accepts.
  for (int i = 0; i < StandardCodec::kMaxDepth + 1; ++i) deep = EncodableList{deep};
  auto result = makeResult();
  result->Success(deep);
  // The failed encoding counts as the answer, so the destructor triggered below does not send a
  // second reply.
  EXPECT_TRUE(result->answered());
  result.reset();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].errorCode, MethodResult::kEncodeFailedCode);
}

TEST_F(MethodResultTest, SecondAnswerIsAProgrammingError) {
#ifdef _WIN32
  GTEST_SKIP() << "death tests are not run under Wine";
#else
  // This style runs the test anew in a child process instead of only forking, which matters if
  // other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto result = makeResult();
  result->Success(1);
  // Debug builds stop at the assertion; release builds ignore the second answer.
  EXPECT_DEBUG_DEATH(result->Error("E"), "answered twice");
  // Destroying the result must not add a reply, so the first answer stays the only one.
  result.reset();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], MethodReply::success(1));
#endif
}

}  // namespace
}  // namespace vesk
