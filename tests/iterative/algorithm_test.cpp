// The algorithm settings as users write them, and as they are recorded.
#include <gtest/gtest.h>

#include <string>

#include "algorithm.h"

namespace {

// Each accepted text must record as its canonical form, with defaults filled in, in the fixed
// order iterations, weight, nonnegative, tolerance, and with no settings for fbp.
TEST(AlgorithmSettings, ParsesAndRecordsWhatItTakes) {
  struct Good {
    const char* text;
    const char* recorded;
  };
  const Good good[] = {
      {"fbp", "fbp"},
      {"cgls", "cgls:iterations=30"},
      {"cgls:iterations=7", "cgls:iterations=7"},
      {"sirt:nonnegative=1", "sirt:iterations=100,nonnegative=1"},
      {"tv", "tv:iterations=200,weight=0.1"},
      {"tv:weight=0.5,nonnegative=1,iterations=40", "tv:iterations=40,weight=0.5,nonnegative=1"},
      {"sirt:tolerance=0.001", "sirt:iterations=100,tolerance=0.001"},
      {"tv:weight=0", "tv:iterations=200,weight=0"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    AlgorithmSettings s;
    ASSERT_TRUE(ParseAlgorithm(g.text, &s).ok());
    EXPECT_EQ(AlgorithmText(s), g.recorded);
    // What is recorded reads back as the same settings.
    AlgorithmSettings again;
    // Parsing the recorded text again must give the same record, so the recording is a fixed
    // point.
    ASSERT_TRUE(ParseAlgorithm(AlgorithmText(s), &again).ok());
    EXPECT_EQ(AlgorithmText(again), g.recorded);
  }
}

// Each refusal must carry kBadArgument and a message naming the cause, including the offending
// text where there is one.
TEST(AlgorithmSettings, RefusesWithAMessageThatSaysWhat) {
  struct Bad {
    const char* text;
    const char* says;
  };
  const Bad bad[] = {
      {"art", "unknown algorithm 'art'"},
      {"", "unknown algorithm ''"},
      {"fbp:iterations=3", "takes no settings"},
      {"cgls:iterations=0", "bad iterations '0'"},
      {"cgls:iterations=2.5", "bad iterations"},
      {"cgls:iterations=", "bad algorithm setting 'iterations='"},
      {"cgls:iterations", "bad algorithm setting"},
      {"cgls:weight=1", "takes no weight"},
      {"cgls:nonnegative=1", "takes no nonnegative"},
      {"tv:weight=-1", "bad weight"},
      {"tv:weight=nan", "bad algorithm setting"},
      {"sirt:nonnegative=2", "bad nonnegative"},
      {"sirt:tolerance=1", "bad tolerance"},
      {"sirt:speed=3", "unknown algorithm setting 'speed'"},
      {"sirt:iterations=3,", "bad algorithm setting ''"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    AlgorithmSettings s;
    // A marker value that no refused parse may overwrite: a failed parse must leave the settings
    // untouched.
    s.iterations = 77;
    const Status status = ParseAlgorithm(b.text, &s);
    EXPECT_EQ(status.kind, Failure::kBadArgument);
    EXPECT_NE(status.Text().find(b.says), std::string::npos) << status.Text();
    EXPECT_EQ(s.iterations, 77);  // left as it was
  }
}

}  // namespace
