/*
 * Translates a library result into a name and a positive number by a linear search through a fixed
 * table, with one fallback for the rest.
 */
#include "comlib/CommErrorNames.h"

#include <array>

namespace halvik::com::VLX730 {

namespace {

struct Entry {
    int32_t result;
    CommError error;
};

// Each number is 1000 minus the result, so -28 gives 1028. The array size must match the rows: a
// larger one would add zeroed entries with a null name that match result 0.
constexpr std::array<Entry, 16> kErrors{{
    {-10, {u"MEMORY_ERR", 1010}},
    {-11, {u"MEMORY_CREATE_ERR", 1011}},
    {-12, {u"SERIALNUM_ERR", 1012}},
    {-13, {u"SEARCH_ERR", 1013}},
    {-14, {u"DIALOG_ERR", 1014}},
    {-15, {u"CREATE_THD_ERR", 1015}},
    {-16, {u"ARGUMENT_ERR", 1016}},
    {-20, {u"CONNECT_ERR", 1020}},
    {-22, {u"COMOPEN_ERR", 1022}},
    {-24, {u"COM_IN_PROGRESS", 1024}},
    {-25, {u"SEND_ERR", 1025}},
    {-26, {u"RECVDATA_ERR", 1026}},
    {-27, {u"RECVSIZE_ERR", 1027}},
    {-28, {u"TIMEOUT_ERR", 1028}},
    {-29, {u"LOGIN_ERR", 1029}},
    {-30, {u"LOGIN_TR_ERR", 1030}},
}};

constexpr CommError kOtherError{u"ERROR", 1099};

} // namespace

CommError commErrorOf(int32_t result)
{
    for (const auto& e : kErrors)
        if (e.result == result) return e.error;
    return kOtherError;
}

} // namespace halvik::com::VLX730
