// Replays the committed fuzz corpora (our seeds and the inputs of past
// findings, tests/fuzz/corpus/<target>/) through the fuzz steps, so every
// finding stays a regression test of the normal and the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "fuzz/FuzzTargets.h"

namespace dkx::fuzz {

void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

class FuzzCorpus : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzCorpus, EveryInputKeepsTheInvariants) {
  const std::filesystem::path folder = std::filesystem::path(DKX_FUZZ_CORPUS) / GetParam().name;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = test::ReadFile(entry.path().string());
    EXPECT_TRUE(GetParam().step(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << entry.path().filename();
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no seeds for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(kFuzzTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dkx::fuzz
