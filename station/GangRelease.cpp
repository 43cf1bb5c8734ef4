#include "station/GangRelease.h"

void handToNewWorkers(GangSettings& settings, const GangImage& image)
{
    settings.imageFd = image.imageFd;
    settings.workerArgs.packageDir = image.folder;
    settings.workerArgs.expectSha256 = image.sha256;
    if (image.releaseId > 0) settings.workerArgs.releaseId = image.releaseId;
    settings.imagePath = image.imagePath;
    settings.imageStamp = image.imageStamp;
    settings.recordTemplate = image.recordTemplate;
    settings.deadlineMs = image.deadlineMs;
}
