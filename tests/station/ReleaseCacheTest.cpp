// A station's cached releases are checked again, with today's trusted keys, before one is
// used: whatever lies in the cache folder (planted by someone who could write there, or
// changed since it was kept) serves no unit unless the site's key signed exactly its bytes.
#include "station/ReleaseFollower.h"
#include "station/ReleasePackage.h"
#include "tests/common/SaidLines.h"
#include "tests/common/SignedPackages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ReleaseCache, OnlyACachedReleaseSignedByATrustedKeyIsUsed)
{
    testsupport::MinisignKeys keys;
    testsupport::ScratchFolder scratch("vlx-release-cache");
    keys.trustIn(scratch.path() / "trusted", {"new"});
    const auto trusted = vlxtrust::loadTrustedKeys({scratch.path() / "trusted"});
    ASSERT_FALSE(trusted.unusable);

    const auto writeText = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    // A cached release as the follower keeps it: control file, image, manifest, signature.
    const auto cacheRelease = [&](const fs::path& dir, const std::string& key) {
        fs::create_directories(dir);
        writeText(dir / "UpDateMng.txt", "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        writeText(dir / "firm.bin", std::string(4000, '\x5a'));
        testsupport::MinisignKeys::writeManifest(dir, "UpDateMng.txt firm.bin");
        if (!key.empty()) keys.sign(dir, key);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool used;
    };
    const Case cases[] = {
        {"signed by the trusted key", [&](const fs::path& d) { cacheRelease(d, "new"); }, true},
        {"signed by a key the site does not trust", [&](const fs::path& d) { cacheRelease(d, "other"); }, false},
        {"unsigned", [&](const fs::path& d) { cacheRelease(d, ""); }, false},
        {"another image after signing",
         [&](const fs::path& d) {
             cacheRelease(d, "new");
             writeText(d / "firm.bin", std::string(4000, '\x5b'));
         },
         false},
        {"another image, manifest made again",
         [&](const fs::path& d) {
             cacheRelease(d, "new");
             writeText(d / "firm.bin", std::string(4000, '\x5b'));
             testsupport::MinisignKeys::writeManifest(d, "UpDateMng.txt firm.bin");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cache = scratch.path() / "cache" / c.name;
        c.plant(cache / "release-7");
        ReleaseFollower::Settings settings;
        // No server to be reached: only the cache can give the station a release.
        settings.connection = "host=/nonexistent-vlx730-socket-folder connect_timeout=1";
        settings.group = "line3";
        settings.host = "bench-1";
        settings.cacheFolder = cache;
        settings.keys = trusted;
        testsupport::SaidLines said;
        ReleaseFollower follower(settings, said.sink());
        follower.start();
        const auto standing = follower.standing();
        {
            const auto lines = said.lines();
            ASSERT_FALSE(lines.empty());
            const std::string& first = lines.front();
            if (c.used) {
                EXPECT_NE(first.find("release 7 from the cache"), std::string::npos) << first;
            } else {
                EXPECT_NE(first.find("the cached release 7 is not used"), std::string::npos) << first;
            }
        }
        EXPECT_EQ(standing.state == ReleaseFollower::Standing::State::Ready, c.used);
        if (c.used) {
            ASSERT_TRUE(standing.files);
            EXPECT_EQ(standing.files->image, std::string(4000, '\x5a'));
        }
    }
}

} // namespace
