// The release set's logic: its index in JSON and back, the choice of a file
// for one client, the names and the ratio rule, the JSON reader under it,
// the job pool's limits, and the release command's options.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "io/job_pool.h"
#include "options.h"
#include "release/release_index.h"

namespace {

void Fill(uint8_t digest[kDigestSize], uint8_t value) { memset(digest, value, kDigestSize); }

SetFile File(const char *name, const char *kind, uint8_t required, const char *from, const char *dropped = "") {
  SetFile f;
  f.name = dropped[0] ? "" : name;
  f.kind = kind;
  f.size = 1000;
  f.sha256 = dropped[0] ? "" : std::string(64, 'a');
  Fill(f.installs, 0x33);
  Fill(f.required, required);
  f.fromVersion = from;
  f.url = f.kind == "web" ? "https://dl.example/\"full\".exe" : "";
  f.ratio = 0.25;
  f.dropped = dropped;
  return f;
}

// Version 3 (identity 33..), a delta from 1 (11..) and one from 2 (22..)
// that was too large.
ReleaseIndex SampleIndex() {
  ReleaseIndex index;
  index.productVersion = "3.0 \"beta\"";
  Fill(index.installs, 0x33);
  index.files = {File("full.exe", "full", 0, ""), File("web.exe", "web", 0, ""),
                 File("from-1.exe", "delta", 0x11, "1.0"),
                 File("", "delta", 0x22, "2.0", "larger than 0.8 times the full installer")};
  return index;
}

}  // namespace

TEST(ReleaseIndex, JsonRoundTripKeepsEveryField) {
  ReleaseIndex in = SampleIndex(), out;
  std::string error;
  std::string json = IndexJson(in);
  ASSERT_TRUE(ParseIndexJson(json, &out, &error)) << error << "\n" << json;
  EXPECT_EQ(out.productVersion, in.productVersion);
  EXPECT_EQ(memcmp(out.installs, in.installs, kDigestSize), 0);
  ASSERT_EQ(out.files.size(), in.files.size());
  for (size_t i = 0; i < in.files.size(); i++) {
    const SetFile &a = in.files[i], &b = out.files[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.url, b.url);
    EXPECT_EQ(a.dropped, b.dropped);
    EXPECT_EQ(a.fromVersion, b.fromVersion);
    EXPECT_DOUBLE_EQ(a.ratio, b.ratio);
    if (a.kind == "delta") EXPECT_EQ(memcmp(a.required, b.required, kDigestSize), 0);
  }
  EXPECT_EQ(IndexJson(out), json);
}

TEST(ReleaseIndex, RefusesWhatItDidNotWrite) {
  std::string json = IndexJson(SampleIndex());
  const std::string size = "\"size\": " + std::to_string(SampleIndex().files[0].size);
  const std::pair<std::string, std::string> edits[] = {
      {"\"format\": 1", "\"format\": 2"},
      {"\"installs\": \"3333", "\"installs\": \"zz33"},
      {"\"kind\": \"full\"", "\"kind\": \"fuller\""},
      {"\"sha256\"", "\"sha-256\""},
      {"\"requires\"", "\"required\""},
      // Sizes that no file has: past what 64 bits hold, negative, a fraction.
      {size, "\"size\": 9.9e100"},
      {size, "\"size\": -1"},
      {size, "\"size\": 0.5"},
      // Ratios of sizes that none has: negative, or too large to write back.
      {"\"ratio\": 0.250", "\"ratio\": -0.5"},
      {"\"ratio\": 0.250", "\"ratio\": 8.8e90"},
      // Numbers only in strict JSON form.
      {size, "\"size\": +1000"},
      {size, "\"size\": 01000"},
      {size, "\"size\": 1000."},
      {"\"ratio\": 0.250", "\"ratio\": .250"},
      // Names that open files outside the set, or devices.
      {"\"name\": \"full.exe\"", "\"name\": \"../x\""},
      {"\"name\": \"full.exe\"", "\"name\": \"/etc/passwd\""},
      {"\"name\": \"full.exe\"", "\"name\": \"C:\\\\x.exe\""},
      {"\"name\": \"full.exe\"", "\"name\": \"sub\\\\x.exe\""},
      {"\"name\": \"full.exe\"", "\"name\": \"..\""},
      {"\"name\": \"full.exe\"", "\"name\": \"nul.exe\""},
      {"\"name\": \"full.exe\"", "\"name\": \"COM1\""},
      {"\"name\": \"full.exe\"", "\"name\": \"web.exe\""},
      {"\"sha256\": \"aaaa", "\"sha256\": \"AAaa"},
      {"\"sha256\": \"" + std::string(64, 'a'), "\"sha256\": \"zz"},
      // One file per kind and identity: a second full, a second delta from 1.
      {"\"kind\": \"web\"", "\"kind\": \"full\""},
      {"\"requires\": \"2222222222222222222222222222222222222222\"",
       "\"requires\": \"1111111111111111111111111111111111111111\""},
      // A member given twice, whichever value a reader would keep.
      {"\"kind\": \"full\",", "\"kind\": \"full\", \"kind\": \"full\","},
      {"\"format\": 1", "\"format\": 1.0"},
  };
  for (const auto &edit : edits) {
    std::string broken = json;
    broken.replace(broken.find(edit.first), edit.first.size(), edit.second);
    ReleaseIndex out;
    std::string error;
    EXPECT_FALSE(ParseIndexJson(broken, &out, &error)) << edit.second;
    EXPECT_FALSE(error.empty()) << edit.second;
  }
}

TEST(ReleaseIndex, RefusesDeepNestingAndMalformedText) {
  for (std::string text : {std::string(100000, '['), std::string("{\"format\": 1, \"files\": ["), std::string("")}) {
    ReleaseIndex out;
    std::string error;
    EXPECT_FALSE(ParseIndexJson(text, &out, &error)) << text.substr(0, 40);
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReleaseIndex, ChoosesTheFileForEachClient) {
  ReleaseIndex index = SampleIndex();
  uint8_t v1[kDigestSize], v2[kDigestSize], v3[kDigestSize], other[kDigestSize];
  Fill(v1, 0x11);
  Fill(v2, 0x22);
  Fill(v3, 0x33);
  Fill(other, 0x44);
  struct Case {
    const uint8_t *identity;
    const char *kind, *file, *mentions;
  } cases[] = {
      {v1, "delta", "from-1.exe", "1.0"},
      {v2, "full", "full.exe", "not kept"},
      {v3, "none", nullptr, "already"},
      {other, "full", "full.exe", "4444"},
      {nullptr, "full", "full.exe", "no inst_ver.dat here"},
  };
  for (const Case &c : cases) {
    SetChoice choice = ChooseSetFile(index, c.identity, "no inst_ver.dat here");
    EXPECT_EQ(choice.kind, c.kind) << c.mentions;
    EXPECT_EQ(choice.file ? choice.file->name : "-", c.file ? c.file : "-") << c.mentions;
    EXPECT_NE(choice.why.find(c.mentions), std::string::npos) << choice.why;
  }
}

TEST(ReleaseIndex, DeltaNamesDifferWheneverIdentitiesDo) {
  OldVersion beta{"1.0 beta", {}}, underscore{"1.0_beta", {}}, none{"", {}}, plain{"2.0", {}};
  Fill(beta.identity, 0x11);
  Fill(underscore.identity, 0x22);
  Fill(none.identity, 0x33);
  Fill(plain.identity, 0x44);
  std::vector<std::string> names = DeltaInstallerNames("3.0", {beta, underscore, none, plain});
  EXPECT_EQ(names, (std::vector<std::string>{"QuarnelBetaSetup-3.0-from-1.0_beta-111111111111.exe",
                                             "QuarnelBetaSetup-3.0-from-1.0_beta-222222222222.exe",
                                             "QuarnelBetaSetup-3.0-from-333333333333.exe",
                                             "QuarnelBetaSetup-3.0-from-2.0.exe"}));
  // Identities alike in their first 12 digits take all 40.
  OldVersion a{"x", {}}, b{"x", {}};
  Fill(a.identity, 0x55);
  Fill(b.identity, 0x55);
  b.identity[kDigestSize - 1] = 0x56;
  names = DeltaInstallerNames("3.0", {a, b});
  EXPECT_EQ(names[0], "QuarnelBetaSetup-3.0-from-x-" + std::string(40, '5') + ".exe");
  EXPECT_NE(names[0], names[1]);
}

TEST(ReleaseIndex, NamesAndTheRatioRule) {
  EXPECT_EQ(FullInstallerName("1.2.0.5.gabc"), "QuarnelBetaSetup-1.2.0.5.gabc.exe");
  EXPECT_EQ(WebInstallerName("1.2"), "QuarnelBetaSetup-1.2-web.exe");
  EXPECT_EQ(DeltaInstallerName("1.2", "1.1 beta/2"), "QuarnelBetaSetup-1.2-from-1.1_beta_2.exe");
  EXPECT_EQ(VersionForFileName(""), "unknown");
  EXPECT_EQ(VersionForFileName("../x\\y:z"), ".._x_y_z");
  EXPECT_TRUE(KeepDelta(80, 100, 0.8));
  EXPECT_FALSE(KeepDelta(81, 100, 0.8));
  EXPECT_TRUE(KeepDelta(0, 0, 0.8));
}

TEST(JobPool, KeepsToTheJobLimitAndTheMemoryBudget) {
  struct Case {
    std::vector<uint64_t> memory;
    unsigned parallel;
    uint64_t budget;
    unsigned expectedMostRunning;
  } cases[] = {
      {{10, 10, 10, 10}, 2, 1000, 2},  // the job limit
      {{60, 60, 60}, 3, 100, 1},       // two do not fit together
      {{50, 50, 200, 50}, 4, 100, 2},  // the large one runs alone
      {{10, 10, 10}, 1, 1000, 1},
  };
  for (const Case &c : cases) {
    std::mutex lock;
    unsigned mostRunning = 0;
    uint64_t mostMemory = 0;
    PoolObserver observer = {[&](unsigned running, uint64_t inUse) {
      mostRunning = std::max(mostRunning, running);
      if (running > 1) mostMemory = std::max(mostMemory, inUse);
    }};
    std::atomic<int> done{0};
    std::vector<PoolJob> jobs;
    for (uint64_t m : c.memory)
      jobs.push_back({m, [&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        done++;
                      }});
    RunPoolJobs(jobs, c.parallel, c.budget, nullptr, &observer);
    EXPECT_EQ(done, static_cast<int>(c.memory.size()));
    EXPECT_EQ(mostRunning, c.expectedMostRunning);
    EXPECT_LE(mostMemory, c.budget);
  }
}

TEST(JobPool, StopKeepsTheRestFromStarting) {
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::vector<PoolJob> jobs;
  for (int i = 0; i < 5; i++)
    jobs.push_back({1, [&] {
                      ran++;
                      stop = true;
                    }});
  RunPoolJobs(jobs, 1, 100, &stop);
  EXPECT_EQ(ran, 1);
}

TEST(PackOptions, ReadsReleaseAndIndex) {
  std::vector<const char *> args = {"qnpack", "release", "--stub", "s", "--new", "n", "--previous", "a.exe",
                                    "--previous", "b.exe", "--url-base", "https://dl.example/", "-o", "set",
                                    "--jobs", "3", "--max-delta-ratio", "0.5", "--memory-mib", "2048"};
  CommandLine o;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(static_cast<int>(args.size()), args.data(), &o, &error)) << error;
  EXPECT_EQ(o.command, kCommandRelease);
  EXPECT_EQ(o.release.previous, (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(o.release.jobs, 3u);
  EXPECT_DOUBLE_EQ(o.release.maxDeltaRatio, 0.5);
  EXPECT_EQ(o.release.memoryMib, 2048u);
  const char *index[] = {"qnpack", "index", "set", "client/"};
  ASSERT_TRUE(ParseCommandLine(4, index, &o, &error)) << error;
  EXPECT_EQ(o.index.set, "set");
  EXPECT_EQ(o.index.installed, "client/");
  const char *oldInstaller[] = {"qnpack", "delta", "--stub", "s", "--old-installer", "f.exe", "--new", "n", "-o", "d"};
  ASSERT_TRUE(ParseCommandLine(10, oldInstaller, &o, &error)) << error;
  EXPECT_EQ(o.delta.oldInstaller, "f.exe");
  const char *badRatio[] = {"qnpack", "release", "--max-delta-ratio", "-1"};
  EXPECT_FALSE(ParseCommandLine(4, badRatio, &o, &error));
  const char *webBase[] = {"qnpack", "release", "--url-base", "ftp://x/"};
  EXPECT_FALSE(ParseCommandLine(4, webBase, &o, &error));
}
