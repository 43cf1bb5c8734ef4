// A failure's detail as a front end or the history reads it back: whatever the bytes, reading
// ends with the fields or with nothing; what is accepted writes back to exactly the bytes read,
// and every reason's text can be filled from it.
#include "FuzzCheck.h"
#include "station/FailureDetail.h"
#include "station/RunFailure.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view detail(reinterpret_cast<const char*>(data), size);
    const auto fields = readFailureDetail(detail);
    if (fields) {
        FUZZ_CHECK(!fields->empty() && fields->size() <= kMaxFailureFields);
        FUZZ_CHECK(writeFailureDetail(*fields) == detail);
        const auto again = readFailureDetail(writeFailureDetail(*fields));
        FUZZ_CHECK(again && *again == *fields);
    }
    for (const std::string_view reason : runFailureReasons()) FUZZ_CHECK(!runReasonText(reason, detail).empty());
    return 0;
}
