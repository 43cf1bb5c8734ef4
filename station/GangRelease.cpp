#include "station/GangRelease.h"

void setWorkerOption(std::vector<std::string>& args, const std::string& name, const std::string& value)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) {
            args[i + 1] = value;
            return;
        }
    args.insert(args.end(), {name, value});
}

void handToNewWorkers(GangSettings& settings, const GangImage& image)
{
    settings.imageFd = image.imageFd;
    setWorkerOption(settings.workerArgs, "--package", image.folder);
    setWorkerOption(settings.workerArgs, "--expect-sha256", image.sha256);
    settings.imagePath = image.imagePath;
    settings.imageStamp = image.imageStamp;
    settings.recordTemplate = image.recordTemplate;
    settings.deadlineMs = image.deadlineMs;
}
