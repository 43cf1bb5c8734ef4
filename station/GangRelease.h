#pragma once
// A gang station that follows the plant server's releases takes a newer release between
// units: the workers it starts from then on get the release's folder and its sealed image,
// while the running ones keep what they started with. The terminal's gang station and the
// station window make the same change to their gang's settings here.
#include "station/GangSupervisor.h"

#include <cstdint>
#include <optional>
#include <string>

struct GangImage {
    std::string folder;                       // the package folder the workers read (--package)
    int imageFd = -1;                         // the sealed image they send; the caller keeps it open
    std::string imagePath;                    // the image file in that folder, watched for changes
    std::optional<ImageFileStamp> imageStamp;
    std::string sha256;                       // what each worker checks the image against
    int64_t releaseId = 0;                    // the server's release it is, which each worker records
    RunRecord recordTemplate;                 // for records the supervisor writes itself
    int64_t deadlineMs = 0;
};

// Points the workers started from now on at `image`.
void handToNewWorkers(GangSettings& settings, const GangImage& image);
