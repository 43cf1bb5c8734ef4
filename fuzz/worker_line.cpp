// A line of a gang worker's output as its station reads it: a progress event (stderr) or the
// final --json report (stdout). Whatever the bytes, reading ends with an event or report, or
// with a refusal and its reason; what is accepted writes back to a line that reads back the
// same, and that line is what the writer makes of it again.
#include "FuzzCheck.h"
#include "station/WorkerEvent.h"
#include "station/WorkerReport.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const WorkerLine read = readWorkerEvent(line);
    FUZZ_CHECK(read.event.has_value() == read.error.empty());
    if (read.event) {
        FUZZ_CHECK(read.jsonObject);
        const std::string written = writeWorkerEvent(*read.event);
        const WorkerLine again = readWorkerEvent(written);
        FUZZ_CHECK(again.event && *again.event == *read.event);
        FUZZ_CHECK(writeWorkerEvent(*again.event) == written);
    }

    std::string error;
    const auto report = readWorkerReport(line, error);
    FUZZ_CHECK(report.has_value() == error.empty());
    if (report) {
        const std::string written = writeWorkerReport(*report);
        std::string againError;
        const auto again = readWorkerReport(written, againError);
        FUZZ_CHECK(again && againError.empty());
        // Box texts are taken as UTF-8, invalid bytes as U+FFFD: the second reading is the
        // fixed point.
        FUZZ_CHECK(writeWorkerReport(*again) == written);
    }
    return 0;
}
