#pragma once
// Fills the "%s" of a message template with a text (a file path, for example). Templates may
// come from a resource package, so they are never handed to printf: only the first "%s" is
// replaced, every other character is kept as it stands, and the text put in is not scanned
// again. The text put in comes from outside (a path, a unit's version, a signer's comment):
// its control characters are shown escaped, so that it cannot drive a terminal or break
// the box's lines.
#include <string>

std::u16string FillTextTemplate(const std::u16string& templ, const std::u16string& text);
// The same with two texts: the first "%s" gets `first`, the next one `second`.
std::u16string FillTextTemplate(const std::u16string& templ, const std::u16string& first, const std::u16string& second);
