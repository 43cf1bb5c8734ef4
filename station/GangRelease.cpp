/*
 * Overwrites the gang's settings in place, replacing an earlier release's arguments, for
 * startWorker to read at its next start.
 */
#include "station/GangRelease.h"

void handToNewWorkers(GangSettings& settings, const GangImage& image)
{
    settings.imageFd = image.imageFd;
    setWorkerArg(settings, "--package", image.folder);
    setWorkerArg(settings, "--expect-sha256", image.sha256);
    if (image.releaseId > 0) setWorkerArg(settings, "--release-id", std::to_string(image.releaseId));
    settings.imagePath = image.imagePath;
    settings.imageStamp = image.imageStamp;
    // Its imageSha256 also decides whether a unit's earlier run counts as already updated.
    settings.recordTemplate = image.recordTemplate;
    settings.deadlineMs = image.deadlineMs;
}
