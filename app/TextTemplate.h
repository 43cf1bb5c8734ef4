#pragma once
// Fills the "%d" of a message template with a number. Templates may come from a resource
// package, so they are never handed to printf: only the first "%d" is replaced and every
// other character is kept as it stands.
#include <cstdint>
#include <string>

std::u16string FillCodeTemplate(const std::u16string& templ, int32_t code);
