#pragma once
// Checksum of a request and the reading of a reply's parameters: "name=" 16-bit length, value.
// Only the received bytes are ever examined; a parameter whose length field or value runs
// past them counts as absent.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Sum of the bytes modulo 65536; 0 when length is 0 or less.
uint16_t CalcSum16(const uint8_t* data, int32_t length);

// Looks up the first parameter whose name begins with `name` in the first `length` bytes of
// the reply and copies its value into `out`. Returns the value length (0..65535), or -1 when
// there is no such complete parameter (or its value would not fit `out`). A negative length
// is an empty reply.
int32_t FindReplyParam(const uint8_t* reply, int32_t length, std::u16string_view name, std::span<uint8_t> out);

// 0 and the value (up to its first NUL, UTF-8 decoded) in `text` when the parameter is found
// with a value length of at least 1; -1 otherwise, leaving `text` unchanged.
int32_t GetReplyParamText(const uint8_t* reply, int32_t length, std::u16string_view name, std::u16string& text);

// The unit's verdict in the "STATUS" parameter "first-second": 0 when second is 0, -1 when
// there is no such value, -2 when it is not two numbers joined by '-', else first*1000+second.
int32_t CheckReplyStatus(const uint8_t* reply, int32_t length);
