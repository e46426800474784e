// Failures and their kinds: a failure is made with its kind or not at all,
// and a wrapper that says where a failure happened keeps its kind and code.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "status.h"

namespace {

// Whether FailErr / FailOut can be called with arguments of these types.
template <typename... Args>
constexpr auto CanFailErr(int) -> decltype(FailErr(std::declval<Args>()...), true) {
  return true;
}
template <typename... Args>
constexpr bool CanFailErr(...) {
  return false;
}
template <typename... Args>
constexpr auto CanFailOut(int) -> decltype(FailOut(std::declval<Args>()...), true) {
  return true;
}
template <typename... Args>
constexpr bool CanFailOut(...) {
  return false;
}

static_assert(CanFailErr<Failure, int, const char*>(0), "a failure with its kind");
static_assert(CanFailOut<Failure, int, const char*>(0), "a failure with its kind");
static_assert(!CanFailErr<int, const char*>(0), "a failure without a kind cannot be written");
static_assert(!CanFailOut<int, const char*>(0), "a failure without a kind cannot be written");
static_assert(!CanFailErr<int, const char*, int>(0), "a failure without a kind cannot be written");

TEST(PrefixErr, KeepsKindAndCodeAndTheText) {
  const Failure kinds[] = {Failure::kBadArgument, Failure::kBadInput, Failure::kIo,
                           Failure::kNoMemory,    Failure::kDevice,   Failure::kOutOfOrder,
                           Failure::kCancelled,   Failure::kStopped};
  int code = -3;
  for (Failure kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    Status from = FailOut(kind, code, "first %d\n", code);
    AddErr(&from, "second\n");
    const Status prefixed = PrefixErr(from, "volrec: %s ", "layer 7:");
    EXPECT_EQ(prefixed.kind, kind);
    EXPECT_EQ(prefixed.code, code);
    ASSERT_EQ(prefixed.messages.size(), 1u);
    EXPECT_EQ(prefixed.messages[0].channel, Channel::kErr);
    EXPECT_EQ(prefixed.messages[0].text,
              "volrec: layer 7: first " + std::to_string(code) + "\nsecond\n");
    code -= 5;
  }
}

}  // namespace
