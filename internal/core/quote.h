// A text in double quotes with its special characters escaped, for messages
// that name a value given by an operator or a client.
#pragma once

#include <string>
#include <string_view>

namespace quelmar {

// "a \"b\"\n" for: a "b"<line feed>. Bytes outside printable ASCII are
// written as \xNN; valid UTF-8 above ASCII is kept as it is.
std::string Quote(std::string_view text);

}  // namespace quelmar
